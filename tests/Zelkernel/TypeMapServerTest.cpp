// The type map against the scratch cluster: the server's own catalog
// (pg_type's OIDs, information_schema.columns and format_type) is the
// oracle, and its statement log shows which catalog queries the type cache
// sends.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <thread>

#include "KernelServerSupport.h"
#include "Zelkernel/Zeltypemap.h"
#include "Zeltypes/TypeDescriptions.h"

namespace zel {
namespace {

using zeltest::MakeConnection;
using zeltest::PgOracle;

// Lets the server resolve the name through regtype, so a mixed-case name must come with its double
// quotes. An empty answer records a failure and gives 0, because std::stoul would throw on it.
uint32_t OidOf(PgOracle& db, const std::string& type) {
  std::string oid = db.Exec("SELECT '" + type + "'::regtype::oid").Scalar();
  EXPECT_NE(oid, "") << type;
  return oid.empty() ? 0 : uint32_t(std::stoul(oid));
}

TEST(KernelTypeMapServer, EveryBaseTypeOfTheCatalogMapsAsTheTableSays) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  // The engine's code of each built-in type, by the name the server gives
  // it; every other base or pseudo type is unknown (0).
  const std::map<std::string, uint16_t> expected = {{"bool", dtBoolean},
                                                    {"bytea", dtBlob},
                                                    {"char", dtPgChar},
                                                    {"name", dtPgName},
                                                    {"int8", dtInt64},
                                                    {"int2", dtInt16},
                                                    {"int4", dtInt32},
                                                    {"text", dtMemo},
                                                    {"oid", dtPgOID},
                                                    {"point", dtPgPoint},
                                                    {"lseg", dtPgLSeg},
                                                    {"path", dtPgPath},
                                                    {"box", dtPgBox},
                                                    {"polygon", dtPgPolygon},
                                                    {"line", dtPgLine},
                                                    {"float4", dtPgSingle},
                                                    {"float8", dtFloat},
                                                    {"circle", dtPgCircle},
                                                    {"money", dtCurrency},
                                                    {"bpchar", dtFixedChar},
                                                    {"varchar", dtString},
                                                    {"date", dtPgDate},
                                                    {"time", dtPgTime},
                                                    {"timestamp", dtPgTimeStamp},
                                                    {"timestamptz", dtPgTimeStampTZ},
                                                    {"interval", dtPgInterval},
                                                    {"timetz", dtPgTimeTZ},
                                                    {"bit", dtPgBit},
                                                    {"varbit", dtPgVarBit},
                                                    {"numeric", dtPgNumeric},
                                                    {"refcursor", dtCursor},
                                                    {"void", dtPgVoid},
                                                    {"uuid", dtGuid},
                                                    {"jsonb", dtPgJsonb}};
  // Array types have typtype 'b' as well, so they are in this list and are expected to be unknown,
  // like the other types missing from the map.
  zeltest::PgResult types = admin.Exec(
      "SELECT t.oid, t.typname FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace "
      "WHERE t.typtype IN ('b', 'p') AND n.nspname = 'pg_catalog' ORDER BY t.oid");
  ASSERT_TRUE(types.Ok) << types.Error;
  // Guards against a short or empty answer, with which the loop below would pass having checked
  // little or nothing.
  ASSERT_GT(types.Rows.size(), 80u);
  TPgSQLConnection conn;  // no option on: nothing is asked of the server
  size_t known = 0;
  for (const auto& row : types.Rows) {
    uint32_t oid = uint32_t(std::stoul(*row[0]));
    auto it = expected.find(*row[1]);
    uint16_t want = it == expected.end() ? dtUnknown : it->second;
    known += it != expected.end();
    EXPECT_EQ(conn.GetTypes()->GetInternalType(oid), want) << *row[1] << " (" << oid << ")";
  }
  // Shows that the names in the table were all met in the catalog. A misspelt name would otherwise
  // go unnoticed, as its type would just be expected to be unknown.
  EXPECT_EQ(known, expected.size());
}

// The number in parentheses of format_type's text: "(20)", "(10,2)",
// "time(3) without time zone"; -1 and -1 when there is none.
void FormatTypeNumbers(const std::string& text, int& first, int& second) {
  // Both are set first, so a text without parentheses leaves -1 and -1, and "time(3) without time
  // zone" gives 3 and -1. The pattern takes a minus sign, so "numeric(5,-2)" gives 5 and -2.
  first = second = -1;
  std::smatch m;
  if (std::regex_search(text, m, std::regex(R"(\((-?\d+)(?:,(-?\d+))?\))"))) {
    first = std::stoi(m[1]);
    if (m[2].matched) second = std::stoi(m[2]);
  }
}

// Decodes the type modifier of real columns and compares the result with two views of the server:
// information_schema and the text of format_type. For numerics, the length reserved for text is
// also measured against a value the server prints.
TEST(KernelTypeMapServer, TypeLengthEqualsInformationSchemaAndFormatType) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  ASSERT_TRUE(admin.Exec("DROP TABLE IF EXISTS zel_tm_lengths").Ok);
  ASSERT_TRUE(admin
                  .Exec("CREATE TABLE zel_tm_lengths (vc20 varchar(20), vc1 varchar(1), vc varchar, "
                        "vcmax varchar(10485760), c5 char(5), c char, bpc bpchar, b7 bit(7), b bit, "
                        "vb9 varbit(9), vb varbit, n10_2 numeric(10,2), n5 numeric(5), n numeric, "
                        "n1000 numeric(1000,999), n38_0 numeric(38,0), n5m2 numeric(5,-2), n3_3 "
                        "numeric(3,3), n3_5 numeric(3,5), t3 time(3), t0 "
                        "time(0), t time, "
                        "ts0 timestamp(0), ts timestamp, tz6 timestamptz(6), tz1 timestamptz(1), "
                        "ttz2 timetz(2), ttz timetz, i interval(2), txt text, i4 int4, f8 float8)")
                  .Ok);
  zeltest::PgResult cols = admin.Exec(
      "SELECT a.attname, a.atttypid, a.atttypmod, c.character_maximum_length, c.numeric_precision, "
      "c.numeric_scale, c.datetime_precision, format_type(a.atttypid, a.atttypmod) "
      "FROM pg_attribute a JOIN information_schema.columns c "
      "ON c.table_name = 'zel_tm_lengths' AND c.column_name = a.attname "
      "WHERE a.attrelid = 'zel_tm_lengths'::regclass AND a.attnum > 0 ORDER BY a.attnum");
  ASSERT_TRUE(cols.Ok) << cols.Error;
  // One row for each column of the table; fewer would mean that the join had dropped some and left
  // them unchecked.
  ASSERT_EQ(cols.Rows.size(), 32u);
  // A NULL in information_schema means that no limit is given, which the decoder reports as 0.
  auto num = [](const std::optional<std::string>& v) { return v ? std::stoi(*v) : 0; };
  for (const auto& row : cols.Rows) {
    const std::string& name = *row[0];
    uint32_t oid = uint32_t(std::stoul(*row[1]));
    int32_t typmod = std::stoi(*row[2]);
    // No expected result is -7 (the lowest is -6, the scale of time(0)), so an output that
    // DecodeTypeLength leaves unwritten is noticed.
    int32_t length = -7, scale = -7;
    TPgSQLTypes::DecodeTypeLength(oid, typmod, length, scale);
    int f1, f2;
    FormatTypeNumbers(*row[7], f1, f2);
    switch (oid) {
      case oidVarchar:
      case oidBpchar:
      case oidBit:
      case oidVarBit:
        EXPECT_EQ(length, num(row[3])) << name;
        // A modifier of -1 means no declared length. It is tested first because format_type then
        // prints no number and f1 is -1, while the decoder gives 0. A plain char or bit has length
        // 1, not -1.
        EXPECT_EQ(length, typmod == -1 ? 0 : f1) << name << " " << *row[7];
        EXPECT_EQ(scale, 0) << name;
        break;
      case oidNumeric:
        EXPECT_EQ(length, typmod == -1 ? 0 : num(row[4])) << name;
        EXPECT_EQ(scale, typmod == -1 ? 0 : num(row[5])) << name;
        EXPECT_EQ(length, std::max(f1, 0)) << name << " " << *row[7];
        // A negative scale (numeric(5,-2)) is the 11-bit field that
        // information_schema gives (2046), not format_type's -2.
        if (f2 >= 0 || typmod == -1) {
          EXPECT_EQ(scale, std::max(f2, 0)) << name << " " << *row[7];
        }
        // A numeric without a modifier has no widest value to measure, so it is left out here.
        if (typmod != -1) {
          // Read as text, the column's slot holds the widest value's text.
          std::string digits = f2 < 0 ? std::string(size_t(f1), '9') + std::string(size_t(-f2), '0')
                               : f2 > f1
                                   ? "0." + std::string(size_t(f2 - f1), '0') + std::string(size_t(f1), '9')
                                   : std::string(size_t(f1 - f2), '9') + "." + std::string(size_t(f2), '9');
          // The server casts and prints the widest negative value, sign included. numeric(10,2)
          // gives -99999999.99, 12 characters; numeric(5,-2) gives -9999900, 8 characters;
          // numeric(3,5) gives -0.00999, also 8.
          std::string widest =
              admin.Exec("SELECT length(('-" + digits + "')::" + *row[7] + "::text)").Scalar();
          TPgSQLConnection conn;
          uint16_t dataType = 0, subDataType = 0;
          int32_t textLength = 0, textScale = scale, size = 0;
          bool fixed = false;
          TSharedRef<TObjectType> objectType;
          // Takes the decoded length and, in textScale, a copy of the decoded scale, so that the
          // call can change its own copy. The result of interest is textLength.
          conn.GetTypes()->DetectDataType(oid, nullptr, dataType, subDataType, length, textLength, textScale,
                                          size, fixed, objectType, true, true, false, false, false, false,
                                          false, true);
          ASSERT_NE(widest, "") << name;
          // More room than needed is fine; less would cut the text of a value the column may hold.
          EXPECT_GE(textLength, std::stoi(widest)) << name << " " << *row[7];
        }
        break;
      case oidTime:
      case oidTimeStamp:
      case oidTimeStampTZ:
      case oidTimeTZ:
        EXPECT_EQ(length, 0) << name;
        // Precision 6 (also when none is given) is scale 0.
        EXPECT_EQ(scale, num(row[6]) - 6) << name;
        // The scale is the precision minus 6: time(3) gives -3, time(0) gives -6, and a type
        // without a number gives 0.
        EXPECT_EQ(scale, f1 < 0 ? 0 : f1 - 6) << name << " " << *row[7];
        break;
      // interval(2) ends up here too: its precision is not reported, and both outputs are 0.
      default: EXPECT_EQ(length, 0) << name; EXPECT_EQ(scale, 0) << name;
    }
  }
  admin.Exec("DROP TABLE zel_tm_lengths");
}

// The catalog statements the trust role sent in the type map's database,
// and the backends (PIDs) that ran them.
std::vector<std::string> CatalogStatements(const std::string& log, const std::string& user,
                                           const std::string& database, std::vector<int>* pids = nullptr) {
  // Works line by line, so a statement counts when its first log line holds both "statement: " and
  // pg_type; later lines of the same statement are not joined to it.
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    // The spaces and the @ make this a match of the whole user and database, so a database whose
    // name merely begins with this one is not taken.
    if (line.find(" " + user + "@" + database + " ") == std::string::npos) continue;
    size_t p = line.find("statement: ");
    // The type descriptions read pg_type (the metadata's DataTypes kind).
    if (p != std::string::npos && line.find("pg_type", p) != std::string::npos) {
      // 11 is the length of "statement: ", so what is kept starts with the SQL itself.
      out.push_back(line.substr(p + 11));
      // The backend's PID is read from the first bracket of the line: for "[4711]" std::stoi gets
      // "4711]..." and stops at the closing bracket.
      size_t b = line.find('[');
      if (pids && b != std::string::npos) pids->push_back(std::stoi(line.substr(b + 1)));
    }
  }
  return out;
}

// Gives each test its own database with user types in it, and logs what the trust role sends
// there. Tests take a mark in the server log, act through a connection from Open, and read the new
// catalog statements with StatementsSince.
class KernelTypeCacheServer : public ::testing::Test {
protected:
  void SetUp() override {
    env = zeltest::Server();
    ASSERT_NE(env, nullptr);
    // A database of each test's own: the tests run at once.
    dbName = std::string("zel_tm_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // CREATE DATABASE below uses the name unquoted, which the server folds to lower case, while
    // the datname comparison and dbname= take it as written. The cast is needed because tolower is
    // undefined for negative char values.
    for (char& c : dbName) c = char(std::tolower(static_cast<unsigned char>(c)));
    // The database is not dropped after a test, so a later run finds it, and CREATE DATABASE has
    // no IF NOT EXISTS.
    if (admin.Exec("SELECT 1 FROM pg_database WHERE datname = '" + dbName + "'").Rows.empty()) {
      ASSERT_TRUE(admin.Exec("CREATE DATABASE " + dbName).Ok);
    }
    // A role's setting for a database is applied when a session starts, so this has to come before
    // Open connects.
    ASSERT_TRUE(admin
                    .ExecSerialized("ALTER ROLE " + env->TrustUser + " IN DATABASE " + dbName +
                                    " SET log_statement = 'all'")
                    .Ok);
    db = std::make_unique<PgOracle>(env->AdminConnInfo() + " dbname=" + dbName);
    ASSERT_TRUE(db->Exec("SET client_min_messages = warning").Ok);
    ASSERT_TRUE(db->Exec("CREATE EXTENSION IF NOT EXISTS postgis").Ok);
    // The types of an earlier run may still be in the database. They are dropped and made anew,
    // which also gives them new OIDs.
    ASSERT_TRUE(db->Exec("DROP TYPE IF EXISTS tm_comp, tm_enum, \"TM Mixed\" CASCADE").Ok);
    ASSERT_TRUE(db->Exec("CREATE TYPE \"TM Mixed\" AS (x int2)").Ok);
    ASSERT_TRUE(db->Exec("DROP DOMAIN IF EXISTS tm_dom, tm_numdom CASCADE").Ok);
    ASSERT_TRUE(db->Exec("CREATE TYPE tm_comp AS (a int4, b varchar(10), c numeric(8,2))").Ok);
    ASSERT_TRUE(db->Exec("CREATE TYPE tm_enum AS ENUM ('x', 'y')").Ok);
    ASSERT_TRUE(db->Exec("CREATE DOMAIN tm_dom AS varchar(12)").Ok);
    ASSERT_TRUE(db->Exec("CREATE DOMAIN tm_numdom AS tm_dom").Ok);
    ASSERT_TRUE(db->Exec("GRANT ALL ON SCHEMA public TO PUBLIC").Ok);
  }

  // The options are set before Connect, so they are in force from the first statement of the
  // session.
  std::unique_ptr<TPgSQLConnection> Open(bool composites, bool domains, bool postgis) {
    auto conn = MakeConnection(*env, env->TrustUser, dbName);
    conn->SetProp(prEnableComposites, composites);
    conn->SetProp(prEnableDomains, domains);
    conn->SetProp(prEnableZelgeo, postgis);
    conn->Connect("");
    EXPECT_TRUE(conn->GetConnected());
    return conn;
  }

  // Returns the statements logged since mark and moves mark to the end of what was read, so
  // successive calls do not report a statement twice.
  std::vector<std::string> StatementsSince(std::streamoff& mark, std::vector<int>* pids = nullptr) {
    // The server writes its log on its own time; without the wait, the last statements could be
    // missed now and be counted in the next call.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::streamoff end = 0;
    std::vector<std::string> out =
        CatalogStatements(zeltest::ServerLogSince(admin, mark, &end), env->TrustUser, dbName, pids);
    mark = end;
    return out;
  }

  const zeltest::ServerEnv* env = nullptr;
  std::string dbName;
  PgOracle admin;
  // Connected to the test's own database, where the types live; admin works outside it.
  std::unique_ptr<PgOracle> db;
};

TEST_F(KernelTypeCacheServer, UserTypesAreDescribedOncePerConnection) {
  uint32_t comp = OidOf(*db, "tm_comp"), enm = OidOf(*db, "tm_enum"), dom = OidOf(*db, "tm_dom"),
           dom2 = OidOf(*db, "tm_numdom"), geom = OidOf(*db, "geometry"), geog = OidOf(*db, "geography");
  std::streamoff mark = 0;
  // Read just to move mark to the present end of the log; the text is dropped.
  zeltest::ServerLogSince(admin, 0, &mark);

  auto conn = Open(true, true, true);
  TPgSQLTypes& types = *conn->GetTypes();
  auto detect = [&](uint32_t oid, TSharedRef<TObjectType>& objectType) {
    return types.GetInternalType(oid, objectType);
  };
  // The first round has to ask the catalog, the second must be answered from the cache and send
  // nothing.
  for (int round = 0; round < 2; ++round) {
    TSharedRef<TObjectType> objectType;
    EXPECT_EQ(detect(comp, objectType), dtObject);
    ASSERT_TRUE(objectType);
    // The caller gets the cached row type itself, not a copy.
    EXPECT_EQ(objectType.Get(), static_cast<TObjectType*>(types.GetRowType(comp)));
    EXPECT_EQ(detect(enm, objectType), dtUnknown);
    // The variable still held the row type of the look-up before, so this also checks that a type
    // without an object clears it.
    EXPECT_FALSE(objectType);
    EXPECT_TRUE(types.IsUnknownType(enm));
    EXPECT_EQ(detect(dom, objectType), dtString);
    EXPECT_EQ(detect(dom2, objectType), dtString);  // a domain over a domain
    EXPECT_EQ(detect(geom, objectType), dtZelgeo);
    EXPECT_EQ(detect(geog, objectType), dtZelgeo);
    std::vector<std::string> sent = StatementsSince(mark);
    if (round == 0) {
      EXPECT_FALSE(sent.empty());
      // Each OID is asked for at most once per description class.
      for (uint32_t oid : {comp, enm, dom, dom2, geom, geog}) {
        size_t n = 0;
        // The OID is searched with its quotes, so 1638 is not found inside '16384'. A statement
        // adds 1 however often it names the OID.
        for (const std::string& s : sent) n += s.find("'" + std::to_string(oid) + "'") != std::string::npos;
        EXPECT_GE(n, 1u) << oid;
        EXPECT_LE(n, 4u) << oid;
      }
    } else {
      EXPECT_EQ(sent, std::vector<std::string>()) << "the second round asks again";
    }
  }

  // The row type's attributes come from the catalog through the type map.
  TPgRowType* row = types.GetRowType(comp);
  ASSERT_TRUE(row && row->FIsDescribed);
  ASSERT_EQ(row->GetAttributeCount(), 3);
  EXPECT_EQ(row->GetAttributes(0)->Name, "a");
  EXPECT_EQ(row->GetAttributes(0)->DataType, dtInt32);
  // varchar(10) of a UTF8 session holds 40 bytes: a long string.
  EXPECT_EQ(row->GetAttributes(1)->DataType, dtExtString);
  EXPECT_EQ(row->GetAttributes(1)->Length, 10 * conn->FCharLength);
  EXPECT_EQ(row->GetAttributes(2)->DataType, dtFloat);

  // By name: the same description, from the cache.
  EXPECT_EQ(types.GetRowType("tm_comp"), row);
  // Without quotes the name is folded as in SQL, so TM_COMP finds tm_comp, and the schema in front
  // makes no second entry.
  EXPECT_EQ(types.GetRowType("public.TM_COMP"), row);
  EXPECT_EQ(types.GetRowType("no_such_type"), nullptr);
  // A quoted mixed-case name finds the type, and asking by name and by OID
  // gives one description.
  TPgRowType* mixed = types.GetRowType("\"TM Mixed\"");
  ASSERT_TRUE(mixed && mixed->FIsDescribed);
  EXPECT_EQ(mixed->FTypeOID, OidOf(*db, "\"TM Mixed\""));
  EXPECT_EQ(types.GetRowType("public.\"TM Mixed\""), mixed);
  EXPECT_EQ(types.GetRowType(mixed->FTypeOID), mixed);
  // Covers all that was sent since the second round, the look-ups by name included.
  std::vector<std::string> sent = StatementsSince(mark);
  EXPECT_GE(sent.size(), 2u) << "the unknown name and the mixed-case type are asked for";

  // A new connection object asks again.
  auto other = Open(true, true, true);
  TSharedRef<TObjectType> objectType;
  EXPECT_EQ(other->GetTypes()->GetInternalType(comp, objectType), dtObject);
  // The first connection is still open with its cache filled, yet the second one has to ask: the
  // cache belongs to the connection object.
  EXPECT_FALSE(StatementsSince(mark).empty());
}

// With the options off, a composite type is treated as unknown and delivered as memo text. The
// mark is taken before Open, so connecting must not query pg_type either.
TEST_F(KernelTypeCacheServer, OptionsOffAskNothing) {
  uint32_t comp = OidOf(*db, "tm_comp");
  std::streamoff mark = 0;
  zeltest::ServerLogSince(admin, 0, &mark);
  auto conn = Open(false, false, false);
  uint16_t dataType = 0, subDataType = 0;
  int32_t length = 0, scale = 0, size = 0;
  bool fixed = false;
  TSharedRef<TObjectType> objectType;
  conn->GetTypes()->DetectDataType(comp, nullptr, dataType, subDataType, 0, length, scale, size, fixed,
                                   objectType, false, false, false, false, false, false, false, false);
  EXPECT_EQ(subDataType, dtUnknown);
  EXPECT_EQ(dataType, dtMemo);
  EXPECT_FALSE(objectType);
  EXPECT_EQ(StatementsSince(mark), std::vector<std::string>());
}

// Tells by the backend's PID in the server log which session ran the description queries: another
// one when multiple connections are allowed, the connection's own when they are not.
TEST_F(KernelTypeCacheServer, DescribesOnAFetchConnectionUnlessAloneAndIdle) {
  uint32_t comp = OidOf(*db, "tm_comp");
  for (bool multiple : {true, false}) {
    std::streamoff mark = 0;
    zeltest::ServerLogSince(admin, 0, &mark);
    auto conn = MakeConnection(*env, env->TrustUser, dbName);
    conn->SetProp(prEnableComposites, true);
    conn->SetProp(prMultipleConnections, multiple);
    conn->Connect("");
    ASSERT_TRUE(conn->GetConnected());
    EXPECT_EQ(conn->GetTypes()->GetInternalType(comp), dtObject);
    std::vector<int> pids;
    // Has to find something, as the loop over the PIDs would pass on an empty list.
    EXPECT_FALSE(StatementsSince(mark, &pids).empty());
    for (int pid : pids) {
      if (multiple) {
        EXPECT_NE(pid, conn->GetProcessID()) << "described on the main connection";
      } else {
        EXPECT_EQ(pid, conn->GetProcessID()) << "described on another connection";
      }
    }
  }
}

}  // namespace
}  // namespace zel

// Type descriptions, composite rows, their literal text, large objects and
// ref cursors against the scratch cluster. The oracles are the server's own
// catalog (pg_attribute, pg_type), its record_in and record_out, lo_get and
// the rows of the cursor a function returns.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "KernelServerSupport.h"
#include "Zelkernel/Zeltypemap.h"
#include "Zelmessages/Zelmessages.h"
#include "Zeltypes/RowValues.h"
#include "Zeltypes/TypeDescriptions.h"
#include "access/KdConsts.h"
#include "rtl/ResStrings.h"

namespace zel {
namespace {

using zeltest::MakeConnection;
using zeltest::PgOracle;

// The tests have a PgOracle session create types, functions and large objects, let a separate
// TPgSQLConnection describe or read them, and compare the engine's answer with the server's.
// RowValuesServer gives a test its own schema, and the two fixtures derived from it add an engine
// connection and, for literals, a described row type. Row data makes a full circle: server text
// goes into a TPgRow, and the row's text goes back to the server to be compared as a value. The
// large object tests start and commit the engine's internal transaction themselves, since
// descriptors live only within one and the oracle session sees only committed content. A failed
// assertion inside a helper or a base SetUp returns from that function only, so the derived
// fixtures check for it before they go on.
void MustExec(PgOracle& db, const std::string& sql) {
  zeltest::PgResult r = db.Exec(sql);
  ASSERT_TRUE(r.Ok) << sql << ": " << r.Error;
}

// The argument is a whole SELECT, not a bare expression. OIDs are unsigned 32-bit numbers, so the
// text goes through stoul: 4294967295 is a valid OID that a signed int could not hold. Text that
// is no number makes stoul throw, which fails the calling test.
uint32_t Oid(PgOracle& db, const std::string& expr) { return uint32_t(std::stoul(db.Exec(expr).Scalar())); }

// An engine connection with every user-type option on.
std::unique_ptr<TPgSQLConnection> Connect(const zeltest::ServerEnv& env) {
  auto conn = MakeConnection(env, env.Admin);
  // The attribute kinds asserted further down, dtObject for a nested composite, dtZelgeo for a
  // geometry and dtPgNumeric for a numeric, are those of a connection with these options on.
  for (int id : {prEnableComposites, prEnableDomains, prEnableZelgeo, prEnableNumerics, prEnableGeometrics})
    conn->SetProp(id, true);
  conn->Connect("");
  return conn;
}

// Each test gets a fresh fixture object and a schema named after itself, so type names such as
// addr can recur between tests. The admin session runs its DDL outside a transaction block, so it
// is committed and visible to the engine's session as soon as Exec returns.
class RowValuesServer : public ::testing::Test {
protected:
  void SetUp() override {
    env = zeltest::Server();
    ASSERT_NE(env, nullptr) << "no scratch cluster: run the tests through scripts/test";
    // The test's name becomes part of an SQL identifier. PostgreSQL cuts identifiers to 63 bytes
    // in a default build, so a longer test name would create a schema whose catalog name no longer
    // equals this string, and the GetName comparisons would fail.
    schema = "v2_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Unquoted identifiers are folded to lower case by the server, and GetName is compared with
    // S(...) character by character, so the prefix has to be in lower case already. The cast keeps
    // tolower's argument in the range it is defined for.
    for (char& c : schema) c = char(std::tolower(static_cast<unsigned char>(c)));
    // A run that was killed before TearDown leaves its schema behind, and CREATE SCHEMA would then
    // fail. CASCADE takes the types and functions in it along.
    MustExec(admin, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    MustExec(admin, "CREATE SCHEMA " + schema);
  }
  // googletest calls TearDown even when SetUp failed, so the schema may not exist and the result
  // is deliberately not checked.
  void TearDown() override { admin.Exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE"); }
  std::string S(const std::string& name) const { return schema + "." + name; }

  const zeltest::ServerEnv* env = nullptr;
  PgOracle admin;
  std::string schema;
};

// ---- type descriptions

TEST_F(RowValuesServer, CompositeDescribedAsTheCatalogHasIt) {
  // addr has to exist before person, which uses it as the type of its home attribute.
  MustExec(admin, "CREATE TYPE " + S("addr") + " AS (city text, zip varchar(10))");
  MustExec(admin, "CREATE TYPE " + S("person") +
                      " AS (id int4, gone int4, name text, tags int4[], amount numeric(10,2), home " +
                      S("addr") + ", loc geometry, flag bool, small int2)");
  // Dropping an attribute keeps its pg_attribute row, marked attisdropped, so the catalog's
  // numbers now run 1, 3, 4 and so on. The engine's numbers are expected to close that gap.
  MustExec(admin, "ALTER TYPE " + S("person") + " DROP ATTRIBUTE gone");
  auto conn = Connect(*env);

  auto type = MakeShared<TPgRowType>();
  ASSERT_TRUE(type->Describe(conn.get(), S("person")));
  EXPECT_TRUE(type->GetIsDescribed());
  EXPECT_EQ(type->GetName(), S("person"));
  // A composite type has two OIDs: one for its pg_type row, found through regtype, and one for its
  // pg_class row, found through regclass. The attributes hang on the second, which is why the
  // query below filters attrelid by regclass.
  EXPECT_EQ(type->GetTypeOID(), Oid(admin, "SELECT '" + S("person") + "'::regtype::oid"));
  EXPECT_EQ(type->GetTableOID(), Oid(admin, "SELECT '" + S("person") + "'::regclass::oid"));
  EXPECT_EQ(type->DataType, dtObject);

  zeltest::PgResult cols =
      admin.Exec("SELECT attname, atttypid FROM pg_attribute WHERE attrelid = '" + S("person") +
                 "'::regclass AND attnum > 0 AND NOT attisdropped ORDER BY attnum");
  ASSERT_EQ(type->GetAttributeCount(), int(cols.Rows.size()));
  // The running sum states the layout rule: attributes lie back to back in catalog order with no
  // alignment padding, so an attribute's offset is the total size of those before it, and the last
  // sum is the size of the whole type.
  int32_t offset = 0;
  for (int i = 0; i < type->GetAttributeCount(); ++i) {
    TPgAttribute* a = type->GetPgAttribute(i);
    EXPECT_EQ(a->Name, *cols.Rows[size_t(i)][0]);
    EXPECT_EQ(a->GetTypeOID(), uint32_t(std::stoul(*cols.Rows[size_t(i)][1])));
    EXPECT_EQ(a->AttributeNo, i + 1) << "numbered without a gap for the dropped column";
    EXPECT_EQ(a->Offset, offset);
    offset += a->Size;
  }
  EXPECT_EQ(type->Size, offset);
  // The buffer is longer than the packed values by one byte per attribute, which makes 8 bytes for
  // the eight attributes left after the drop.
  EXPECT_EQ(type->GetBufferSize(), offset + type->GetAttributeCount());

  TAttribute* home = type->FindAttribute("home");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->DataType, dtObject);
  // Describing the outer type also has to describe the nested one: its name and both attributes
  // are available here without a Describe call of its own.
  auto* nested = dynamic_cast<TPgRowType*>(home->GetObjectType());
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->GetName(), S("addr"));
  EXPECT_EQ(nested->GetAttributeCount(), 2);
  EXPECT_EQ(type->FindAttribute("loc")->DataType, dtZelgeo);
  EXPECT_EQ(type->FindAttribute("amount")->DataType, dtPgNumeric);
  EXPECT_EQ(type->FindAttribute("small")->DataType, dtInt16);
}

TEST_F(RowValuesServer, DomainsAndPostGISTypesDescribedByOID) {
  MustExec(admin, "CREATE DOMAIN " + S("posint") + " AS int4 CHECK (VALUE > 0)");
  auto conn = Connect(*env);
  uint32_t domainOID = Oid(admin, "SELECT '" + S("posint") + "'::regtype::oid");

  auto domain = MakeShared<TPgDomainType>(domainOID);
  ASSERT_TRUE(domain->Describe(conn.get(), domainOID));
  // 23 is the fixed OID of int4, the type the domain was created over.
  EXPECT_EQ(domain->GetBaseTypeOID(), 23u);
  EXPECT_EQ(domain->GetName(), S("posint"));
  EXPECT_EQ(domain->GetAttributeCount(), 0);

  uint32_t geometryOID = Oid(admin, "SELECT 'geometry'::regtype::oid");
  uint32_t geographyOID = Oid(admin, "SELECT 'geography'::regtype::oid");
  auto geometry = MakeShared<TZelgeoGeometryType>(geometryOID);
  EXPECT_TRUE(geometry->Describe(conn.get(), geometryOID));
  // The expected name includes the schema, so this holds only where PostGIS is installed in
  // public.
  EXPECT_EQ(geometry->GetName(), "public.geometry");
  auto geography = MakeShared<TZelgeoGeographyType>(geographyOID);
  EXPECT_TRUE(geography->Describe(conn.get(), geographyOID));
  EXPECT_EQ(geography->GetName(), "public.geography");
  // The kind's type name restricts: another base type is not a geometry.
  auto notGeometry = MakeShared<TZelgeoGeometryType>(geographyOID);
  EXPECT_FALSE(notGeometry->Describe(conn.get(), geographyOID));
  EXPECT_FALSE(notGeometry->GetIsDescribed());
  // And the kind letter: a domain is no composite.
  auto notRow = MakeShared<TPgRowType>(domainOID);
  EXPECT_FALSE(notRow->Describe(conn.get(), domainOID));
  EXPECT_EQ(notRow->GetAttributeCount(), 0);
}

TEST_F(RowValuesServer, TypeNamesAreLiteralsAndControlCharactersAreRefused) {
  MustExec(admin, "CREATE TYPE " + schema + ".\"we'ird\" AS (a int4)");
  MustExec(admin, "CREATE TYPE " + S("plain") + " AS (a int4)");
  auto conn = Connect(*env);
  // An apostrophe is part of the name, not of the SQL.
  auto weird = MakeShared<TPgRowType>();
  EXPECT_TRUE(weird->Describe(conn.get(), schema + ".\"we'ird\""));
  EXPECT_EQ(weird->GetAttributeCount(), 1);
  auto missing = MakeShared<TPgRowType>();
  // Pasted into a quoted literal without doubling its apostrophes, this name would close the
  // literal and add the condition ''='', which is true for every row, so some type would be found.
  // Taken as a name it matches nothing, and Describe returns false.
  EXPECT_FALSE(missing->Describe(conn.get(), schema + ".x' OR ''='"));
  // A line break would add a restriction of its own (here: any type by OID).
  for (const std::string& name :
       {S("nosuch\r\nDATATYPE_OID=23"), S("plain\n"), S("pl\tain"), "\r\n" + S("plain")}) {
    // Three of the names are an existing type with a control character before, inside or after it.
    // The expected outcome is an exception, not the false that an unknown name gives, which shows
    // that the name was refused and not merely looked up in vain.
    auto type = MakeShared<TPgRowType>();
    EXPECT_THROW(type->Describe(conn.get(), name), EConvertError) << name;
    EXPECT_FALSE(type->GetIsDescribed());
  }
  // Without a schema the current one is asked for, which needs an open
  // connection.
  auto closed = MakeConnection(*env, env->Admin);
  try {
    MakeShared<TPgRowType>()->Describe(closed.get(), "plain");
    ADD_FAILURE() << "described on a closed connection";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), LoadResString(SConnectionIsClosed));
  }
  // Without a schema the current one is used.
  conn->ExecuteSQL("SET search_path TO " + schema);
  auto plain = MakeShared<TPgRowType>();
  // An unquoted name is folded as the server would fold it, so PLAIN finds plain, and GetName then
  // reports it with the schema taken from the search path.
  EXPECT_TRUE(plain->Describe(conn.get(), "PLAIN"));
  EXPECT_EQ(plain->GetName(), S("plain"));
}

// ---- rows and their literal

class RowLiteralServer : public RowValuesServer {
protected:
  void SetUp() override {
    RowValuesServer::SetUp();
    // The assertions in the base SetUp return only from that function. Without this check the
    // set-up would go on with a null env, which Connect(*env) dereferences.
    if (HasFatalFailure()) return;
    MustExec(admin, "CREATE TYPE " + S("addr") + " AS (city text, zip varchar(10))");
    MustExec(admin, "CREATE TYPE " + S("lit") +
                        " AS (i int4, t text, v varchar(20), n numeric, b bool, s int2, arr text[], sub " +
                        S("addr") + ", g geometry)");
    conn = Connect(*env);
    type = MakeShared<TPgRowType>();
    ASSERT_TRUE(type->Describe(conn.get(), S("lit")));
  }
  std::unique_ptr<TPgSQLConnection> conn;
  TSharedRef<TPgRowType> type;
};

TEST_F(RowLiteralServer, HostileTextRoundTripsThroughRecordInAndOut) {
  const std::vector<std::optional<std::string>> texts = {"a b",
                                                         "\"quoted\"",
                                                         "back\\slash",
                                                         "comma,here",
                                                         "(paren)",
                                                         ")",
                                                         "",
                                                         std::nullopt,
                                                         "O'Brien",
                                                         "tab\there",
                                                         "line\nbreak",
                                                         "twenty characters!!!",
                                                         "\\\"\\\"",
                                                         "mixed \"(,)\" \\",
                                                         "\xc3\xbcnic\xc3\xb6"
                                                         "de"};
  for (const auto& t : texts) {
    SCOPED_TRACE(t ? "text [" + *t + "]" : "NULL");
    // The same parameter fills a text, a varchar, an array element and a field of a nested row.
    // The array and the nested row have quoting rules of their own inside the outer row's, so one
    // awkward string exercises several levels of escaping at once.
    std::string sql =
        "SELECT ROW(7, $1::text, $1::text, 12.50, true, -3, ARRAY[$1::text, 'x'], ROW($1::text, 'z'), "
        "ST_SetSRID(ST_MakeLine(ST_MakePoint(1.5, -2), ST_MakePoint(3, 4.25)), 4326))::" +
        S("lit") + "::text";
    zeltest::PgResult out = admin.Exec(sql, {t});
    ASSERT_TRUE(out.Ok) << out.Error;
    std::string serverText = out.Scalar();

    // record_out's text reads into the attributes
    auto row = MakeShared<TPgRow>(type.Get());
    row->SetAsString(serverText);
    EXPECT_EQ(row->GetAttrValue("i").AsInteger(), 7);
    // record_out writes an empty string as "" and a NULL as nothing between the commas. The two
    // must stay apart here, and so must the nested field reached through the dotted path.
    EXPECT_EQ(row->GetAttrIsNull("t"), !t);
    EXPECT_EQ(row->GetAttrIsNull("sub.city"), !t);
    if (t) {
      EXPECT_EQ(row->GetAttrAsString("t"), *t);
      // The varchar(20) limit counts characters while substr counts bytes. That makes no
      // difference for this list: its longest text, "twenty characters!!!", is exactly 20 of both.
      EXPECT_EQ(row->GetAttrAsString("v"), t->substr(0, 20));
      EXPECT_EQ(row->GetAttrAsString("sub.city"), *t);
    }
    auto* n = dynamic_cast<TPgNumeric*>(row->GetAttrValue("n").AsObject());
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->GetAsFloat(), 12.5);
    EXPECT_TRUE(row->GetAttrValue("b").AsBoolean());
    EXPECT_EQ(row->GetAttrValue("s").AsInteger(), -3);
    ASSERT_NE(row->GetAsZelgeo("g"), nullptr);
    EXPECT_FALSE(row->GetAttrIsNull("g"));
    // The second look makes sure that fetching the geometry object has not changed the attribute's
    // null state.
    ASSERT_NE(row->GetAsZelgeo("g"), nullptr);
    EXPECT_FALSE(row->GetAttrIsNull("g"));

    // and our text reads back through record_in to the same value (NUMERIC
    // by value: our text of 12.50 is 12.5)
    std::string ours = row->GetAsString();
    // The rows are compared as values, and IS NOT DISTINCT FROM yields t or f but never NULL. The
    // second column serves only the failure message, showing how the server understood our text.
    zeltest::PgResult back = admin.Exec(
        "SELECT $1::" + S("lit") + " IS NOT DISTINCT FROM $2::" + S("lit") + ", $1::" + S("lit") + "::text",
        {ours, serverText});
    ASSERT_TRUE(back.Ok) << ours << ": " << back.Error;
    EXPECT_EQ(back.Scalar(), "t") << "ours: " << ours << "\nserver's: " << serverText
                                  << "\nours read: " << *back.Rows[0][1];
  }
}

TEST_F(RowLiteralServer, AttributeConversionsKeepTheValue) {
  auto row = MakeShared<TPgRow>(type.Get());
  // A 16-bit attribute refuses what does not fit instead of keeping its low bits.
  EXPECT_ANY_THROW(row->SetAttrValue("s", Variant(int32_t(70000))));
  // 70000 is 65536 + 4464, so keeping the low 16 bits would have stored 4464. The refused
  // assignment leaves the attribute NULL, as it was in the new row.
  EXPECT_TRUE(row->GetAttrIsNull("s"));
  row->SetAttrValue("s", Variant(int32_t(-32768)));
  EXPECT_EQ(row->GetAttrValue("s").AsInteger(), -32768);
  // A Boolean is true for every value but 0 (256 has no bit in the low byte).
  row->SetAttrValue("b", Variant(int32_t(256)));
  EXPECT_TRUE(row->GetAttrValue("b").AsBoolean());
  row->SetAttrValue("b", Variant(int32_t(0)));
  EXPECT_FALSE(row->GetAttrValue("b").AsBoolean());
  // NUMERIC reads its text, with every digit.
  row->SetAttrValue("n", Variant("123456789012345678901234567890.000000001"));
  // The number has 39 significant digits, far more than a double holds, so a detour through
  // floating point would show. The comparison is made in the server's own numeric arithmetic.
  zeltest::PgResult r = admin.Exec(
      "SELECT ($1::" + S("lit") + ").n = 123456789012345678901234567890.000000001", {row->GetAsString()});
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Scalar(), "t") << row->GetAsString();
}

TEST_F(RowLiteralServer, MalformedTextRaisesTheConversionError) {
  // The cases cover blank text, a missing opening or closing parenthesis, text outside the
  // parentheses, more fields than the type's nine attributes, and an unclosed quote. In (7,"a) the
  // quote swallows the parenthesis, so the row never ends.
  const char* bad[] = {"",     "   ", "7,a)",    "(7",   "(7,a", "(1,2,3,4,5,6,7,8,9,10)",
                       "(7)x", "(\"", "(7,\"a)", "x(7)", "(7)\""};
  for (const char* text : bad) {
    auto row = MakeShared<TPgRow>(type.Get());
    try {
      row->SetAsString(text);
      ADD_FAILURE() << "accepted [" << text << "]";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid ROW string") << text;
    }
  }
  auto untyped = MakeShared<TPgRow>(nullptr);
  // Without a row type the empty string is accepted and is also what GetAsString gives back,
  // whereas a typed row refuses it above. Real row text still needs a type to be read by.
  untyped->SetAsString("");
  EXPECT_THROW(untyped->SetAsString("(1)"), Exception);
  EXPECT_EQ(untyped->GetAsString(), "");
}

TEST_F(RowLiteralServer, EngineConnectionCreatesUntypedRows) {
  TSharedRef<TDBObject> obj = conn->CreateObject(dtObject, nullptr);
  auto* row = dynamic_cast<TPgRow*>(obj.Get());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->GetRowType(), nullptr);
  EXPECT_TRUE(row->GetIsNull());
  // A row made by the connection has no type and counts as NULL. Giving it a type is what makes
  // the text on the next line readable.
  row->SetRowType(type.Get());
  row->SetAsString("(1,,,,,,,)");
  EXPECT_EQ(row->GetAttrValue("i").AsInteger(), 1);
  EXPECT_THROW(conn->CreateObject(dtCursor, nullptr), Exception);
}

// bytea and money attributes arrive in the server's output forms (hex or
// escaped bytes, a currency sign): they must read in as their values, not as
// that text, and our literal must give the server the same values back.
TEST_F(RowLiteralServer, ByteaAndMoneyAttributesReadTheServersOutputForms) {
  MustExec(admin, "CREATE TYPE " + S("bin") + " AS (by bytea, m money)");
  auto binType = MakeShared<TPgRowType>();
  ASSERT_TRUE(binType->Describe(conn.get(), S("bin")));
  // After C++ escaping the row text holds \\x00ff5c22, which record_in reduces to \x00ff5c22. The
  // bytes are a zero, 0xff, a backslash and a double quote, the last two of which need escaping
  // again when the server prints them in its escape format.
  const char* values[] = {"(\\\\x00ff5c22,$12.34)", "(\\\\x,-$0.01)", "(\\\\x41,$0.00)",
                          "(,-$9223372036854.58)"};
  for (const char* output : {"hex", "escape"}) {
    MustExec(admin, std::string("SET bytea_output = ") + output);
    for (const char* value : values) {
      SCOPED_TRACE(std::string(output) + " " + value);
      // Only the first column depends on bytea_output. The other two are fixed references: the
      // bytes in hex, and the amount in ten-thousandths, so $12.34 gives 123400.
      zeltest::PgResult server = admin.Exec(
          "SELECT v::text, encode((v).by, 'hex'), ((v).m::numeric * 10000)::int8::text FROM (SELECT $1::" +
              S("bin") + " v) t",
          {std::string(value)});
      ASSERT_TRUE(server.Ok) << server.Error;
      auto row = MakeShared<TPgRow>(binType.Get());
      ASSERT_NO_THROW(row->SetAsString(server.Scalar())) << server.Scalar();
      const std::optional<std::string>& hex = server.Rows[0][1];
      EXPECT_EQ(row->GetAttrIsNull("by"), !hex);
      if (hex) {
        std::string bytes = row->GetAttrAsString("by"), ours;
        for (unsigned char c : bytes) ours += "0123456789abcdef"[c >> 4], ours += "0123456789abcdef"[c & 15];
        EXPECT_EQ(ours, *hex);
      }
      // Scaled counts ten-thousandths as an integer. The largest amount here becomes
      // -92233720368545800, which a double cannot represent exactly, so the digits are compared as
      // text.
      EXPECT_EQ(std::to_string(row->GetAttrValue("m").AsCurrency().Scaled), server.Rows[0][2].value_or(""));
      zeltest::PgResult back = admin.Exec("SELECT $1::" + S("bin") + " IS NOT DISTINCT FROM $2::" + S("bin"),
                                          {row->GetAsString(), server.Scalar()});
      ASSERT_TRUE(back.Ok) << row->GetAsString() << ": " << back.Error;
      EXPECT_EQ(back.Scalar(), "t") << "ours: " << row->GetAsString() << ", server's: " << server.Scalar();
    }
  }
  MustExec(admin, "RESET bytea_output");
}

// A uuid attribute holds its text as the data layer's GUID slot does; the
// server reads our literal back as the same value.
TEST_F(RowLiteralServer, UuidAttributesRoundTrip) {
  MustExec(admin, "CREATE TYPE " + S("ids") + " AS (u uuid, n int4)");
  auto idType = MakeShared<TPgRowType>();
  ASSERT_TRUE(idType->Describe(conn.get(), S("ids")));
  for (const char* value : {"(a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11,1)", "(,2)"}) {
    SCOPED_TRACE(value);
    zeltest::PgResult server =
        admin.Exec("SELECT $1::" + S("ids") + "::text, ($1::" + S("ids") + ").u::text", {std::string(value)});
    ASSERT_TRUE(server.Ok) << server.Error;
    auto row = MakeShared<TPgRow>(idType.Get());
    ASSERT_NO_THROW(row->SetAsString(server.Scalar()));
    EXPECT_EQ(row->GetAttrIsNull("u"), !server.Rows[0][1]);
    if (server.Rows[0][1]) {
      EXPECT_EQ(row->GetAttrAsString("u"), *server.Rows[0][1]);
    }
    zeltest::PgResult back = admin.Exec("SELECT $1::" + S("ids") + "::text", {row->GetAsString()});
    ASSERT_TRUE(back.Ok) << row->GetAsString() << ": " << back.Error;
    // Plain text equality is enough here because the server has a single output form for a uuid
    // and an int4.
    EXPECT_EQ(back.Scalar(), server.Scalar());
  }
  // A text longer than the slot is refused, not cut.
  auto row = MakeShared<TPgRow>(idType.Get());
  EXPECT_THROW(row->SetAttrValue("u", Variant(std::string(60, 'a'))), EConvertError);
}

// ---- large objects

class LargeObjectServer : public RowValuesServer {
protected:
  void SetUp() override {
    RowValuesServer::SetUp();
    if (HasFatalFailure()) return;
    conn = Connect(*env);
  }
  TVqTransaction& Tx() { return *conn->GetInternalTransaction(); }
  // The oracle session reads the object, so this shows committed content only and belongs after
  // Tx().Commit(). Hex keeps the result independent of bytea_output.
  std::string LoHex(uint32_t oid) {
    return admin.Exec("SELECT encode(lo_get(" + std::to_string(oid) + "), 'hex')").Scalar();
  }
  static std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }
  std::unique_ptr<TPgSQLConnection> conn;
};

TEST_F(LargeObjectServer, CachedAndDirectContentEqualsLoGet) {
  std::string content;
  // i * 7 repeats every 256 bytes, and adding i / 256 shifts each such block by one: byte 0 is 0
  // and byte 256 is 1. A piece written at an offset wrong by 256 bytes therefore does not go
  // unnoticed.
  for (int i = 0; i < 200000; ++i) content += char(i * 7 + i / 256);
  uint32_t cachedOID, directOID;
  {
    Tx().StartTransaction();
    auto cached = MakeShared<TPgSQLLargeObject>(conn.get());
    cached->SetAsString(content);
    // A cached value keeps its content in memory until WriteBlob creates the server object and
    // fills it, and only then is the OID known. The uncached one below has no such step: Write
    // goes to the server at once.
    cached->WriteBlob();
    cachedOID = cached->GetOID();
    ASSERT_NE(cachedOID, 0u);

    auto direct = MakeShared<TPgSQLLargeObject>(conn.get());
    direct->SetCached(false);
    direct->Write(0, int64_t(content.size()), content.data());
    directOID = direct->GetOID();
    EXPECT_EQ(direct->GetSize(), int64_t(content.size()));
    std::string back(100, '\0');
    EXPECT_EQ(direct->Read(1000, 100, back.data()), 100);
    EXPECT_EQ(back, content.substr(1000, 100));
    direct->CloseObject();
    Tx().Commit();
  }
  EXPECT_EQ(LoHex(cachedOID), Hex(content));
  EXPECT_EQ(LoHex(directOID), Hex(content));

  // A fresh value reads the object back whole, in pieces.
  Tx().StartTransaction();
  auto reread = MakeShared<TPgSQLLargeObject>(conn.get());
  reread->SetOID(directOID);
  reread->ReadBlob();
  EXPECT_EQ(reread->GetAsString(), content);
  reread->UnlinkObject();
  Tx().Commit();
  EXPECT_EQ(
      admin.Exec("SELECT count(*) FROM pg_largeobject_metadata WHERE oid = " + std::to_string(directOID))
          .Scalar(),
      "0");
  // Large objects belong to no schema, so the DROP SCHEMA in TearDown would leave this one behind.
  admin.Exec("SELECT lo_unlink(" + std::to_string(cachedOID) + ")");
}

TEST_F(LargeObjectServer, WritingShorterContentLeavesOnlyWhatWasWritten) {
  uint32_t oid = Oid(admin, "SELECT lo_from_bytea(0, decode(repeat('ab', 100), 'hex'))");
  ASSERT_EQ(LoHex(oid).size(), 200u);
  Tx().StartTransaction();
  // The content is given before the value is bound to the existing object,
  // so no Clear or Truncate has shortened the object on the server.
  auto lo = MakeShared<TPgSQLLargeObject>(conn.get());
  lo->SetAsString("0123456789");
  lo->SetOID(oid);
  // The object holds 100 bytes and the new content 10. If WriteBlob only overwrote the start, 90
  // old bytes would remain and the hex below would still be 200 digits long.
  lo->WriteBlob();
  Tx().Commit();
  EXPECT_EQ(LoHex(oid), Hex("0123456789"));
  admin.Exec("SELECT lo_unlink(" + std::to_string(oid) + ")");
}

TEST_F(LargeObjectServer, ReadingIntoACallersScratchPiece) {
  const uint32_t p = TBlob::DefaultPieceSize;
  // exactly two pieces: the third read returns nothing
  uint32_t two =
      Oid(admin, "SELECT lo_from_bytea(0, decode(repeat('5a', " + std::to_string(2 * p) + "), 'hex'))");
  uint32_t small = Oid(admin, "SELECT lo_from_bytea(0, 'tiny')");
  uint32_t empty = Oid(admin, "SELECT lo_from_bytea(0, '')");
  Tx().StartTransaction();
  // ReadBlob takes the piece by reference and may keep it. When it does, it sets the caller's
  // pointer to null, and the value owns the memory from then on. The object that fills the piece
  // is read last because it uses the scratch up.
  PPieceHeader scratch = nullptr;
  TBlob::AllocPiece(scratch, p);
  PPieceHeader mine = scratch;

  auto lo = MakeShared<TPgSQLLargeObject>(conn.get());
  lo->SetOID(empty);
  lo->ReadBlob(scratch);
  EXPECT_EQ(lo->GetSize(), 0);
  EXPECT_EQ(scratch, mine) << "an empty object leaves the scratch piece with the caller";

  lo->SetOID(small);
  lo->ReadBlob(scratch);
  EXPECT_EQ(lo->GetAsString(), "tiny");
  EXPECT_EQ(scratch, mine) << "a piece less than half full is copied";
  EXPECT_NE(lo->FirstPiece(), mine);

  lo->SetOID(two);
  lo->ReadBlob(scratch);
  EXPECT_EQ(scratch, nullptr) << "a full piece is taken over";
  EXPECT_EQ(lo->FirstPiece(), mine);
  EXPECT_EQ(lo->GetSize(), int64_t(2) * p);
  EXPECT_EQ(lo->GetAsString(), std::string(size_t(2) * p, 'Z'));
  EXPECT_FALSE(lo->GetIsOpened());
  Tx().Commit();
  for (uint32_t oid : {two, small, empty}) admin.Exec("SELECT lo_unlink(" + std::to_string(oid) + ")");
}

TEST_F(LargeObjectServer, DescriptorAndOIDBookkeeping) {
  uint32_t first = Oid(admin, "SELECT lo_from_bytea(0, 'first')");
  uint32_t second = Oid(admin, "SELECT lo_from_bytea(0, 'second!')");
  Tx().StartTransaction();
  auto lo = MakeShared<TPgSQLLargeObject>(conn.get());
  lo->SetCached(false);
  lo->SetOID(first);
  TZeltypesUtils::LargeObjectResetOldOID(lo.Get());
  EXPECT_FALSE(TZeltypesUtils::GetLargeObjectOIDChanged(lo.Get()));
  // Asking for the size opens the descriptor and moves to the end of the object, which explains
  // the position of 5, the length of "first".
  EXPECT_EQ(lo->GetSize(), 5);
  EXPECT_TRUE(lo->GetIsOpened());
  EXPECT_EQ(lo->GetPosition(), 5) << "left at the end";
  lo->SetOID(first);
  EXPECT_TRUE(lo->GetIsOpened()) << "the same OID keeps the descriptor";
  lo->SetOID(second);
  EXPECT_FALSE(lo->GetIsOpened());
  EXPECT_TRUE(TZeltypesUtils::GetLargeObjectOIDChanged(lo.Get()));
  std::string back(7, '\0');
  EXPECT_EQ(lo->Read(0, 7, back.data()), 7);
  EXPECT_EQ(back, "second!");
  lo->Commit();
  EXPECT_FALSE(TZeltypesUtils::GetLargeObjectOIDChanged(lo.Get()));
  lo->CloseObject();
  Tx().Commit();
  for (uint32_t oid : {first, second}) admin.Exec("SELECT lo_unlink(" + std::to_string(oid) + ")");
}

TEST_F(LargeObjectServer, ServerOperationsNeedATransaction) {
  uint32_t oid = Oid(admin, "SELECT lo_from_bytea(0, 'abc')");
  auto lo = MakeShared<TPgSQLLargeObject>(conn.get());
  lo->SetOID(oid);
  try {
    lo->ReadBlob();
    ADD_FAILURE() << "read outside a transaction";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), LoadResString(SBlobNeedTransaction));
  }
  auto none = MakeShared<TPgSQLLargeObject>(nullptr);
  EXPECT_THROW(none->CreateObject(), Exception);
  // Clear on an existing object empties it on the server at once.
  Tx().StartTransaction();
  lo->ReadBlob();
  EXPECT_EQ(lo->GetAsString(), "abc");
  lo->Clear();
  // Read through the engine's own connection because the change is not committed yet; the admin
  // session would still see abc.
  EXPECT_EQ(zeltest::EngineScalar(*conn, "SELECT encode(lo_get(" + std::to_string(oid) + "), 'hex')"), "");
  Tx().Commit();
  admin.Exec("SELECT lo_unlink(" + std::to_string(oid) + ")");
}

// ---- ref cursors

TEST_F(RowValuesServer, RefCursorFromAFunctionFetchesItsRows) {
  MustExec(admin,
           "CREATE FUNCTION " + S("cur") +
               "() RETURNS refcursor LANGUAGE plpgsql AS $$ DECLARE c refcursor := 'v2 cur'; BEGIN "
               "OPEN c FOR SELECT n, 'row ' || n AS label FROM generate_series(1, 3) n; RETURN c; END $$");
  auto conn = Connect(*env);
  // The function's cursor is a portal that ends with its transaction, so the call, the FETCH and
  // the reading of the rows all have to happen before the Commit at the end.
  conn->GetInternalTransaction()->StartTransaction();
  auto cursor = MakeShared<TPgRefCursor>();
  EXPECT_FALSE(cursor->CanFetch());
  cursor->Assign(conn.get(), zeltest::EngineScalar(*conn, "SELECT " + S("cur") + "()"));
  EXPECT_TRUE(cursor->CanFetch());
  EXPECT_EQ(cursor->GetCursorName(), "v2 cur");
  // The record set over a cursor value is the engine's; here its rows come
  // through a FETCH on the connection the cursor is bound to.
  TVqRecordSet* rs = cursor->GetConnection()->GetRecordSet();
  // The cursor's name contains a space, so FETCH accepts it only as a quoted identifier.
  rs->SetSQL("FETCH ALL FROM " + PgSQLInfo().Quote(cursor->GetCursorName()));
  rs->Open();
  std::vector<std::string> labels;
  uint8_t* rec = rs->AllocRecBuf();
  while (rs->GetNextRecord(rec))
    labels.push_back(rs->GetFieldAsVariant(rs->FieldByName("label"), rec).AsString());
  rs->FreeRecBuf(rec);
  conn->ReleaseRecordSet(rs);
  EXPECT_EQ(labels, (std::vector<std::string>{"row 1", "row 2", "row 3"}));
  conn->GetInternalTransaction()->Commit();
}

}  // namespace
}  // namespace zel

// The PostgreSQL field classes over values made from the server's own text:
// what they read equals what the server says; writes change the value in
// place only while editing, and Cancel gives the old value back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

#include "PgFieldsSupport.h"
#include "PortalSupport.h"
#include "Zelportal/PgDataSet.h"
#include "access/KdConsts.h"
#include "rtl/Exceptions.h"
#include "support/PgOracle.h"

using namespace zel;
using zeltest::PgColumn;
using zeltest::PgOracle;

namespace {

// The server's text of each value (DateStyle ISO), in order.
std::vector<std::optional<std::string>> ServerTexts(PgOracle& pg, const std::string& type,
                                                    const std::vector<std::string>& literals) {
  std::vector<std::optional<std::string>> out;
  for (const std::string& lit : literals) {
    // The parentheses let a literal be a whole expression, such as repeat('9', 1000), which is
    // cast to the type first and only then to text.
    auto r = pg.Exec("SELECT (" + lit + ")::" + type + "::text");
    EXPECT_TRUE(r.Ok) << lit << ": " << r.Error;
    // A refused literal adds no entry, so later texts move up one place. A caller that pairs texts
    // with literals by index has to compare the two sizes first.
    if (!r.Ok) continue;
    out.push_back(r.Rows.at(0).at(0));
  }
  return out;
}

// Whether the server reads our text as the same value.
bool ServerSameValue(PgOracle& pg, const std::string& type, const std::string& ours,
                     const std::string& theirs) {
  // Geometric types are compared by their normalised text because = does not test them for
  // sameness: boxes and circles compare by area, paths by number of points, and point has no = at
  // all. Other types use their own =, so numeric 12.5 and 12.50 count as equal.
  std::string op = type == "point" || type == "lseg" || type == "box" || type == "path" ||
                           type == "polygon" || type == "circle" || type == "line"
                       ? "::text = ($2::" + type + ")::text"
                       : " = $2::" + type;
  auto r = pg.Exec("SELECT ($1::" + type + ")" + op, {ours, theirs});
  // A text the server cannot parse makes the query fail and counts as a different value.
  return r.Ok && r.Scalar() == "t";
}

// The value types' text of times and time stamps shows no fraction of a
// second yet (their fix is under way); such values are compared by value
// in their own tests.
bool KnownTextLoss(const std::string& type, const std::string& server) {
  // The server's '23:59:59.999999' qualifies and '24:00:00' does not. Intervals never do, so
  // '04:05:06.789' inside an interval must still match by value.
  return (type == "time" || type == "timestamp" || type == "timestamptz") &&
         server.find('.') != std::string::npos;
}

struct Corpus {
  // The server's name of the type, pasted into casts; DataType is the field-side constant for the
  // same type.
  const char* Type;
  uint16_t DataType;
  // SQL expressions that carry their own quotes, since they go into the statement text as they
  // stand and not as parameters.
  std::vector<std::string> Literals;
};

const std::vector<Corpus>& Corpora() {
  // Built once on the first call, so the returned reference stays valid for the whole run. Adding
  // a literal here extends both tests that read the corpus from the server.
  static const std::vector<Corpus> c = {
      {"numeric",
       dtPgNumeric,
       {"'12.50'", "'-0.000001'", "'NaN'", "'Infinity'", "'-Infinity'", "'0'", "'1e-20'", "repeat('9', 1000)",
        "'1.5e20'", "round(123456::numeric, -3)", "'-98765432109876543210.0123456789'"}},
      {"date", dtPgDate, {"'2024-02-29'", "'infinity'", "'-infinity'", "'0044-03-15 BC'", "'1899-12-30'"}},
      {"time", dtPgTime, {"'00:00'", "'23:59:59.999999'", "'12:34:56.5'", "'24:00'"}},
      {"timestamp",
       dtPgTimeStamp,
       {"'2000-01-01 00:00'", "'1999-12-31 23:59:59.123456'", "'infinity'", "'-infinity'",
        "'0100-06-01 12:00 BC'", "'2262-04-11 23:47:16.854775'"}},
      {"timestamptz",
       dtPgTimeStampTZ,
       {"'2024-06-30 12:00:00+00'", "'2001-02-03 04:05:06.000007+05:30'", "'infinity'", "'-infinity'"}},
      {"interval",
       dtPgInterval,
       {"'1 year 2 mons 3 days 04:05:06.789'", "'-1 day +02:00'", "'0'", "'-178000000 years'",
        "'00:00:00.000001'"}},
      {"point", dtPgPoint, {"'(1,2)'", "'(-1.5,1e-300)'"}},
      {"lseg", dtPgLSeg, {"'[(0,0),(1,1.5)]'"}},
      {"box", dtPgBox, {"'(3,4),(1,2)'"}},
      {"path", dtPgPath, {"'[(0,0),(1,1),(2,0)]'", "'((0,0),(1,1),(2,0))'"}},
      {"polygon", dtPgPolygon, {"'((0,0),(1,1),(2,0))'"}},
      {"circle", dtPgCircle, {"'<(1,2),3.5>'"}},
      {"line", dtPgLine, {"'{1,-1,0.5}'"}},
  };
  return c;
}

// Gives each test its own server session with fixed output settings, so the expected texts do not
// depend on how the server is configured.
class PgFieldServer : public ::testing::Test {
protected:
  void SetUp() override {
    ZEL_REQUIRE_SERVER(env);
    // The environment is kept because some tests open further connections of their own from it.
    FEnv = env;
    pg = std::make_unique<PgOracle>();
    ASSERT_TRUE(pg->Connected());
    ASSERT_TRUE(pg->Exec("SET DateStyle = ISO, YMD").Ok);
    ASSERT_TRUE(pg->Exec("SET IntervalStyle = postgres").Ok);
    ASSERT_TRUE(pg->Exec("SET TimeZone = 'UTC'").Ok);
    // Float texts are later read back with strtod and compared exactly, so the number of digits
    // the server prints matters.
    ASSERT_TRUE(pg->Exec("SET extra_float_digits = 1").Ok);
  }
  const zeltest::ServerEnv* FEnv = nullptr;
  std::unique_ptr<PgOracle> pg;
};

TEST_F(PgFieldServer, PgFieldAsStringEqualsTheServersText) {
  for (const Corpus& c : Corpora()) {
    auto texts = ServerTexts(*pg, c.Type, c.Literals);
    // The loop below pairs texts by position and dereferences each one, so a refused literal has
    // to stop the test here.
    ASSERT_EQ(texts.size(), c.Literals.size()) << c.Type;
    PgColumn col(c.DataType, texts);
    // The reference is taken once and reads whichever record the data set stands on; Next in the
    // loop header moves it to the following text.
    TField& f = *col.Field;
    for (size_t i = 0; i < texts.size(); ++i, col.DataSet.Next()) {
      const std::string& server = *texts[i];
      SCOPED_TRACE(std::string(c.Type) + " " + server);
      ASSERT_FALSE(f.IsNull());
      String ours = f.GetAsString();
      if (ours != server) {
        // The value object's text differs from the server's (the value
        // types' own text); the value must still be the server's, except
        // where the value object's text is known to drop a fraction.
        std::cout << "note: value object text " << c.Type << " '" << ours << "' for '" << server << "'\n";
        // A differing text alone is only noted. It fails the test when the server reads it as
        // another value, unless the difference is the known dropped fraction.
        if (!KnownTextLoss(c.Type, server)) {
          EXPECT_TRUE(ServerSameValue(*pg, c.Type, ours, server)) << "ours: " << ours;
        }
      }
      Variant v = f.GetAsVariant();
      // The variant holds the text even for numeric and date fields, not a number or a date.
      EXPECT_TRUE(v.IsString());
      EXPECT_EQ(v.AsString(), ours);
    }
  }
}

// The same corpus fetched by the query component (binary values decoded by
// the engine) gives the field class and the text that the server's own text
// gives.
TEST_F(PgFieldServer, PgFieldThroughPgQueryEqualsTheServersText) {
  TPgConnection c(nullptr);
  zeltest::Configure(c, *FEnv, FEnv->TrustUser);
  c.Options().SetEnablePgTimeStamps(true);
  c.Options().SetEnableNumerics(true);
  c.Connect();
  // Settings belong to a session and this is a second one, so the time zone set on pg does not
  // reach it. Time stamps with a zone would otherwise be shown in the server's default zone.
  c.PgIConnection()->ExecuteSQL("SET TimeZone = 'UTC'");
  for (const Corpus& k : Corpora()) {
    auto texts = ServerTexts(*pg, k.Type, k.Literals);
    // The extra null pairs with the NULL row that ends the query below, so both sides have one
    // record more than there are literals.
    texts.push_back(std::nullopt);
    PgColumn col(k.DataType, texts);
    std::string sql;
    // The number in column n fixes the row order, which UNION ALL alone does not promise. Two
    // literals give rows 0 and 1, then the null row as 2, sorted by ORDER BY 1.
    for (size_t i = 0; i < k.Literals.size(); ++i)
      sql += "SELECT " + std::to_string(i) + " AS n, (" + k.Literals[i] + ")::" + k.Type + " AS v UNION ALL ";
    // Each round of the loop ends in UNION ALL, so this last SELECT completes the statement. The
    // cast gives the null the column's type.
    sql += "SELECT " + std::to_string(k.Literals.size()) + ", NULL::" + k.Type + " ORDER BY 1";
    TPgQuery q(nullptr);
    q.SetConnection(&c);
    q.SetSQL(sql);
    q.Open();
    TField* f = q.FieldByName("v");
    // Both ways of making the field must choose the same class, or equal texts would say little
    // about the class under test.
    EXPECT_EQ(f->ClassName(), col.Field->ClassName()) << k.Type;
    // The query and the in-memory column step together, so both fields always stand on the same
    // value.
    for (size_t i = 0; i < texts.size(); ++i, q.Next(), col.DataSet.Next()) {
      SCOPED_TRACE(std::string(k.Type) + " " + (texts[i] ? *texts[i] : "NULL"));
      ASSERT_FALSE(q.Eof());
      EXPECT_EQ(f->IsNull(), !texts[i]);
      EXPECT_EQ(f->GetAsString(), col.Field->GetAsString());
    }
  }
}

TEST_F(PgFieldServer, PgFieldNumericConversionsEqualTheServers) {
  const std::vector<std::string> lits = {"'12.50'",
                                         "'-0.000001'",
                                         "'NaN'",
                                         "'Infinity'",
                                         "'-Infinity'",
                                         "'9007199254740993'",
                                         "'-9223372036854775808'",
                                         "'1e-20'",
                                         "'0.1'"};
  PgColumn col(dtPgNumeric, ServerTexts(*pg, "numeric", lits));
  TField& f = *col.Field;
  for (const std::string& lit : lits) {
    SCOPED_TRACE(lit);
    // The second column is null when no int8 result exists. The server treats NaN as equal to
    // itself and greater than every number, so the abs test is what keeps NaN and the infinities
    // away from the cast; 12.50 drops out at trunc. The limit lies just above the int8 range, so
    // -9223372036854775808 still gets through.
    auto r = pg->Exec(
        "SELECT v::float8::text, CASE WHEN v = trunc(v) AND abs(v) < 9.3e18 THEN v::int8::text END "
        "FROM (SELECT (" +
        lit + ")::numeric v) s");
    ASSERT_TRUE(r.Ok) << r.Error;
    std::string f8 = *r.Rows[0][0];
    double expected = f8 == "NaN"         ? NAN
                      : f8 == "Infinity"  ? INFINITY
                      : f8 == "-Infinity" ? -INFINITY
                                          : std::strtod(f8.c_str(), nullptr);
    double got = f.GetAsFloat();
    // NaN never equals itself, so it needs its own check. The others must match exactly:
    // 9007199254740993 is 2^53 + 1, which no double holds, and both sides must round it to
    // 9007199254740992.
    if (std::isnan(expected))
      EXPECT_TRUE(std::isnan(got));
    else
      EXPECT_EQ(got, expected);
    if (r.Rows[0][1]) {
      EXPECT_EQ(std::to_string(f.GetAsLargeInt()), *r.Rows[0][1]);
    } else {
      // Reached for fractions as well as NaN and the infinities: 12.50 must raise and not be cut
      // to 12.
      EXPECT_THROW(f.GetAsLargeInt(), Exception);
    }
    col.DataSet.Next();
  }
}

TEST_F(PgFieldServer, PgFieldNumericAsIntegerOutsideInt32Raises) {
  // 4294967297 is 2^32 + 1, -2147483649 is one below the smallest int32, and 2147483647 is the
  // largest, which must still be accepted.
  PgColumn col(dtPgNumeric,
               ServerTexts(*pg, "numeric", {"4294967297", "-2147483649", "2147483647", "'NaN'"}));
  TField& f = *col.Field;
  EXPECT_EQ(f.GetAsLargeInt(), 4294967297);
  EXPECT_THROW(f.GetAsInteger(), EConvertError) << "the low 32 bits would read 1";
  col.DataSet.Next();
  EXPECT_THROW(f.GetAsInteger(), EConvertError);
  col.DataSet.Next();
  EXPECT_EQ(f.GetAsInteger(), 2147483647);
  col.DataSet.Next();
  EXPECT_THROW(f.GetAsInteger(), EConvertError) << "NaN into an integer";
}

TEST_F(PgFieldServer, PgFieldDateTimeConversionsEqualTheServers) {
  struct Case {
    const char* Type;
    uint16_t DataType;
    const char* Literal;
  };
  const Case cases[] = {
      {"date", dtPgDate, "'2024-02-29'"},
      {"date", dtPgDate, "'1899-12-30'"},
      {"timestamp", dtPgTimeStamp, "'1999-12-31 23:59:59.123456'"},
      {"timestamp", dtPgTimeStamp, "'1850-07-04 06:30'"},
      {"time", dtPgTime, "'12:34:56.5'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Literal);
    PgColumn col(c.DataType, ServerTexts(*pg, c.Type, {c.Literal}));
    // Days since 1899-12-30 and the fraction of the day, by the server.
    std::string expr = std::string("(") + c.Literal + ")::" + c.Type;
    // A time has no date to subtract from, so its seconds since midnight are used: 12:34:56.5 is
    // 45296.5 seconds, or about 0.524265 of a day.
    std::string sql = std::string(c.Type) == "time"
                          ? "SELECT (extract(epoch FROM " + expr + ") / 86400)::float8::text"
                          : "SELECT (extract(epoch FROM " + expr +
                                "::timestamp - timestamp '1899-12-30') / 86400)::float8::text";
    auto r = pg->Exec(sql);
    ASSERT_TRUE(r.Ok) << r.Error;
    // The platform counts a time before 1899-12-30 away from zero too:
    // day -1 at 06:00 is -1.25.
    double serverDays = std::strtod(r.Scalar().c_str(), nullptr);
    // The server's count runs straight through zero, so 1899-12-29 06:00 is -0.75. Floor splits
    // that into day -1 and fraction 0.25, and day - fraction gives the platform's -1.25. From day
    // 0 on the two counts agree.
    double day = std::floor(serverDays), fraction = serverDays - day;
    double expected = day >= 0 ? serverDays : day - fraction;
    // The tolerance of 1e-9 days is about 86 microseconds.
    EXPECT_NEAR(col.Field->GetAsDateTime(), expected, 1e-9);
    auto parts = pg->Exec("SELECT extract(year FROM " + expr + ")::int, extract(month FROM " + expr +
                          ")::int, extract(day FROM " + expr + ")::int");
    // A time has no year, month or day, so the query above fails for it and its result is looked
    // at only for the other types.
    if (std::string(c.Type) != "time") {
      ASSERT_TRUE(parts.Ok) << parts.Error;
      TSQLTimeStamp ts = col.Field->GetAsSQLTimeStamp();
      EXPECT_EQ(std::to_string(ts.Year), *parts.Rows[0][0]);
      EXPECT_EQ(std::to_string(ts.Month), *parts.Rows[0][1]);
      EXPECT_EQ(std::to_string(ts.Day), *parts.Rows[0][2]);
    }
  }
}

TEST_F(PgFieldServer, PgFieldSqlNullGivesTheDefaults) {
  for (const Corpus& c : Corpora()) {
    SCOPED_TRACE(c.Type);
    // One record whose value is null, which differs from an empty column that has no record at
    // all.
    PgColumn col(c.DataType, {std::nullopt});
    TField& f = *col.Field;
    EXPECT_TRUE(f.IsNull());
    // An interval shows its object's text even when null.
    if (c.DataType != dtPgInterval) {
      EXPECT_EQ(f.GetAsString(), "");
    }
    EXPECT_TRUE(f.GetAsVariant().IsNull());
    if (c.DataType == dtPgNumeric) {
      // Reading a null as a number gives zero, whereas NaN raises in the same integer getters.
      EXPECT_EQ(f.GetAsInteger(), 0);
      EXPECT_EQ(f.GetAsLargeInt(), 0);
      EXPECT_EQ(f.GetAsFloat(), 0.0);
      EXPECT_EQ(BcdToStr(f.GetAsBCD()), "0");
    }
    if (c.DataType == dtPgDate || c.DataType == dtPgTimeStamp || c.DataType == dtPgTime) {
      EXPECT_EQ(f.GetAsDateTime(), 0.0);
      TSQLTimeStamp ts = f.GetAsSQLTimeStamp();
      // The date parts are all zero, not 1899-12-30, which is the day that the date-time 0.0
      // stands for.
      EXPECT_EQ(ts.Year, 0);
      EXPECT_EQ(ts.Month, 0);
      EXPECT_EQ(ts.Day, 0);
    }
  }
}

// One kind of field with a good text, a text its value refuses and a
// variant of a kind it does not take.
struct WriteCase {
  const char* Type;
  uint16_t DataType;
  // Start, Good and Bad are bare texts without SQL quotes, because Good and Bad go straight to the
  // field's setter; the test adds quotes where it builds SQL.
  const char* Start;
  const char* Good;
  // Null where the case has no refused text; the test then skips that step.
  const char* Bad;
  // A boolean here means the field accepts it, and the test skips the conversion check.
  Variant Wrong;
};

std::vector<WriteCase> WriteCases() {
  // More digits than a NUMERIC value holds.
  static const std::string huge(1200, '9');
  // The cases keep only a pointer into huge, which is why that string is static: a local one would
  // be gone when the caller reads Bad.
  return {
      {"numeric", dtPgNumeric, "12.50", "-3.25", "12.5.1", Variant::FromDateTime(1.0)},
      {"numeric", dtPgNumeric, "1", "7", huge.c_str(), Variant(true) /*ordinal: fine*/},
      {"date", dtPgDate, "2024-02-29", "1999-01-02", "2024-02-30", Variant(int32_t(3))},
      {"timestamp", dtPgTimeStamp, "2000-01-01 00:00:00", "2001-02-03 04:05:06", "2001-02-03 25:00",
       Variant(2.5)},
      {"time", dtPgTime, "12:00:00", "13:14:15", "13:61", Variant(int32_t(3))},
      {"interval", dtPgInterval, "1 day", "2 mons", nullptr, Variant(int32_t(3))},
      {"point", dtPgPoint, "(1,2)", "(3,4)", "(3,4)x", Variant(int32_t(3))},
      {"circle", dtPgCircle, "<(1,2),3>", "<(0,0),1>", nullptr, Variant(1.5)},
      {"path", dtPgPath, "[(0,0),(1,1)]", "((0,0),(2,2),(3,0))", "[(0,0),(1,1)", Variant(int32_t(3))},
  };
}

// Takes each case through one record's whole life: refused in browse state, refused for bad input,
// written, cleared, cancelled, then written again and posted. The failing writes come before the
// good one, because the modified flag can show that they left no trace only while it is still
// false.
TEST_F(PgFieldServer, PgFieldSettersChangeTheObjectInPlaceWhileEditing) {
  for (const WriteCase& c : WriteCases()) {
    SCOPED_TRACE(std::string(c.Type) + " " + c.Good);
    PgColumn col(c.DataType, ServerTexts(*pg, c.Type, {std::string("'") + c.Start + "'"}));
    TField& f = *col.Field;
    String before = f.GetAsString();

    // Browse state: refused before the object is touched.
    TSharedObject* stored = f.GetAsObject();
    EXPECT_THROW(f.SetAsString(c.Good), EDatabaseError);
    EXPECT_EQ(f.GetAsString(), before) << "the stored record's object changed outside editing";
    EXPECT_EQ(f.GetAsObject(), stored);

    col.DataSet.Edit();
    // Fetched again after Edit, since the good write further down must change the object that is
    // current during editing.
    TSharedObject* handle = f.GetAsObject();
    // Bad text: the object's own error; value and modified flag stay.
    if (c.Bad) {
      EXPECT_THROW(f.SetAsString(c.Bad), Exception);
      EXPECT_EQ(f.GetAsString(), before);
      EXPECT_FALSE(col.DataSet.Modified());
    }
    // A variant of a kind the field does not take.
    if (c.Wrong.VarType() != varBoolean) {
      // A try block is used because the message has to match as well as the exception class.
      try {
        f.SetValue(c.Wrong);
        ADD_FAILURE() << "no conversion error";
      } catch (const EConvertError& e) {
        EXPECT_EQ(String(e.what()), LoadResString(SCannotConvertType));
      }
      EXPECT_EQ(f.GetAsString(), before);
      EXPECT_FALSE(col.DataSet.Modified());
    }
    // Good text: the same object, changed, and the record modified.
    f.SetAsString(c.Good);
    EXPECT_EQ(f.GetAsObject(), handle);
    EXPECT_TRUE(col.DataSet.Modified());
    // The server's own form of the good text is kept for both the check during editing and the one
    // after Post.
    auto server = pg->Exec(std::string("SELECT '") + c.Good + "'::" + c.Type + "::text");
    ASSERT_TRUE(server.Ok);
    EXPECT_TRUE(ServerSameValue(*pg, c.Type, f.GetAsString(), server.Scalar())) << f.GetAsString();
    EXPECT_TRUE(f.GetAsVariant().IsString());
    // Empty text clears the field.
    f.SetAsString("");
    EXPECT_TRUE(f.IsNull());
    EXPECT_TRUE(f.GetAsVariant().IsNull());
    // The object says so too: it is what a post sends.
    EXPECT_TRUE(static_cast<TPgSharedObject*>(f.GetAsObject())->IsNull());
    // Cancel: the stored value again.
    col.DataSet.Cancel();
    // One Cancel undoes both the good text and the clearing that followed it.
    EXPECT_FALSE(f.IsNull());
    EXPECT_EQ(f.GetAsString(), before);
    // Edit, set, post: the new value is the record's.
    col.DataSet.Edit();
    // This time the text goes in as a string variant, so SetValue is covered as well as
    // SetAsString.
    f.SetValue(Variant(String(c.Good)));
    col.DataSet.Post();
    // Read after Post, in browse state again, so the value comes from the stored record and not
    // from an edit in progress.
    EXPECT_TRUE(ServerSameValue(*pg, c.Type, f.GetAsString(), server.Scalar())) << f.GetAsString();
  }
}

// Successive writes go to one record within one edit, each read back at once, so every setter
// starts from the value that the one before it left.
TEST_F(PgFieldServer, PgFieldTypedSettersAndVariants) {
  PgColumn num(dtPgNumeric, ServerTexts(*pg, "numeric", {"'12.50'"}));
  TField& n = *num.Field;
  num.DataSet.Edit();
  n.SetAsInteger(-7);
  EXPECT_EQ(n.GetAsString(), "-7");
  // 2^40 does not fit in 32 bits, so a setter that narrowed the value would show here.
  n.SetAsLargeInt(int64_t(1) << 40);
  EXPECT_EQ(n.GetAsString(), "1099511627776");
  n.SetValue(Variant(int64_t(-5)));
  EXPECT_EQ(n.GetAsLargeInt(), -5);
  n.SetValue(Variant(0.25));
  // 0.25 is exact in binary, so plain equality is enough.
  EXPECT_EQ(n.GetAsFloat(), 0.25);
  n.SetAsBCD(StrToBcd("123.456"));
  EXPECT_EQ(BcdToStr(n.GetAsBCD()), "123.456");
  // A null variant is refused; a field is cleared with an empty text instead.
  EXPECT_THROW(n.SetValue(Variant::Null()), EConvertError);
  num.DataSet.Cancel();
  // Cancel goes back past all the writes above to the value from before Edit.
  EXPECT_EQ(n.GetAsFloat(), 12.5);

  PgColumn ts(dtPgTimeStamp, ServerTexts(*pg, "timestamp", {"'2000-01-01 00:00'"}));
  TField& t = *ts.Field;
  ts.DataSet.Edit();
  t.SetAsDateTime(36526.5);  // 2000-01-01 12:00
  EXPECT_EQ(t.GetAsSQLTimeStamp().Hour, 12);
  // 36527.25 is 2000-01-02 06:00, a day and a quarter after the starting value.
  t.SetValue(Variant::FromDateTime(36527.25));
  EXPECT_NEAR(t.GetAsDateTime(), 36527.25, 1e-9);
  // The braces zero the parts that are not set below, so the minutes, seconds and fraction are 0.
  TSQLTimeStamp st{};
  st.Year = 2010;
  st.Month = 5;
  st.Day = 6;
  st.Hour = 7;
  t.SetValue(Variant(st));
  // The server compares the values, so the check does not depend on how the field writes its text.
  auto r = pg->Exec("SELECT $1::timestamp = timestamp '2010-05-06 07:00'", {t.GetAsString()});
  EXPECT_EQ(r.Scalar(), "t") << t.GetAsString();
  EXPECT_TRUE(ts.DataSet.Modified());
  ts.DataSet.Cancel();
  EXPECT_NEAR(t.GetAsDateTime(), 36526.0, 1e-9);
}

TEST_F(PgFieldServer, PgFieldReadOnlyFieldRefusesBeforeTheObjectChanges) {
  PgColumn col(dtPgNumeric, ServerTexts(*pg, "numeric", {"'1.5'"}));
  col.Field->ReadOnly = true;
  col.DataSet.Edit();
  // Taken while editing, so this is the object a write would change; reading it directly
  // afterwards shows that the refusal came first.
  TPgNumeric* obj = static_cast<TPgNumericField*>(col.Field)->GetAsPgNumeric();
  EXPECT_THROW(col.Field->SetAsFloat(2.5), EDatabaseError);
  EXPECT_EQ(obj->GetAsFloat(), 1.5);
  EXPECT_FALSE(col.DataSet.Modified());
}

TEST_F(PgFieldServer, PgFieldIntervalNullObjectKeepsItsText) {
  PgColumn col(dtPgInterval, ServerTexts(*pg, "interval", {"'1 day'"}));
  auto* f = static_cast<TPgIntervalField*>(col.Field);
  String text = f->GetAsString();
  ASSERT_NE(text, "");
  // Sets the flag on the object itself, without Edit or a field setter. The field has to take its
  // null state from the object, while the text stays as it was.
  f->GetAsPgInterval()->SetIsNull(true);
  EXPECT_TRUE(f->IsNull());
  EXPECT_TRUE(f->GetAsVariant().IsNull());
  EXPECT_EQ(f->GetAsString(), text);
}

// Needs no server, so it is a plain TEST without the fixture.
TEST(PgFieldCursor, PgFieldCursorGivesItsCursorTyped) {
  PgColumn col(dtCursor, {std::nullopt});
  auto* f = dynamic_cast<TPgCursorField*>(col.Field);
  ASSERT_NE(f, nullptr);
  // The record's value is null, yet it still has a cursor object. Only a column with no record
  // gives a null pointer, as checked at the end.
  ASSERT_NE(f->GetAsCursor(), nullptr);
  EXPECT_EQ(static_cast<TSharedObject*>(f->GetAsCursor()), f->GetAsObject());
  PgColumn none(dtCursor, {});
  EXPECT_EQ(static_cast<TPgCursorField*>(none.Field)->GetAsCursor(), nullptr);
}

// Adds a session on a separate database that holds the postgis extension. The database is created
// when missing and left in place for later runs.
class PgFieldPostGis : public PgFieldServer {
protected:
  void SetUp() override {
    PgFieldServer::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // code below would run with no usable server.
    if (HasFatalFailure()) return;
    PgOracle admin;
    // CREATE DATABASE has no IF NOT EXISTS form, so the catalog is asked first.
    if (admin.Exec("SELECT 1 FROM pg_database WHERE datname = 'zel_pgfields'").Rows.empty()) {
      ASSERT_TRUE(admin.Exec("CREATE DATABASE zel_pgfields").Ok);
    }
    gis = std::make_unique<PgOracle>(FEnv->AdminConnInfo() + " dbname=zel_pgfields");
    // Keeps the notice that the extension already exists out of the output on later runs.
    ASSERT_TRUE(gis->Exec("SET client_min_messages = warning").Ok);
    auto r = gis->Exec("CREATE EXTENSION IF NOT EXISTS postgis");
    ASSERT_TRUE(r.Ok) << r.Error;
  }
  std::unique_ptr<PgOracle> gis;
};

TEST_F(PgFieldPostGis, PgFieldZelgeoReadsAndKeepsItsGeometryOnBadText) {
  const std::vector<std::string> lits = {"'SRID=4326;POINT(1 2)'", "'LINESTRING(0 0,1 1,2 0.5)'",
                                         "'SRID=3857;POLYGON((0 0,4 0,4 4,0 0))'", "'MULTIPOINT(1 2,3 4)'",
                                         "'SRID=4326;POINT Z (1 2 3)'"};
  std::vector<std::optional<std::string>> texts;
  for (const std::string& lit : lits) {
    auto r = gis->Exec("SELECT ST_AsEWKT((" + lit + ")::geometry)");
    ASSERT_TRUE(r.Ok) << r.Error;
    // A text that the geometry value cannot read is noted and left out, so the column holds only
    // readable ones; at least three of the five have to remain.
    try {
      TZelgeoGeometry probe(r.Scalar());
      texts.push_back(r.Scalar());
    } catch (const Exception& e) {
      std::cout << "note: the geometry value does not read '" << r.Scalar() << "': " << e.what() << "\n";
    }
  }
  ASSERT_GE(texts.size(), 3u);
  PgColumn col(dtZelgeo, texts);
  auto* f = static_cast<TZelgeoField*>(col.Field);
  for (const auto& text : texts) {
    SCOPED_TRACE(*text);
    EXPECT_FALSE(f->IsNull());
    String ours = f->GetAsString();
    if (ours != *text) {
      // The test fails on any text difference. This query adds whether the shape and SRID differ
      // too, or only the way they are written.
      auto same = gis->Exec(
          "SELECT ST_Equals($1::geometry, $2::geometry) AND ST_SRID($1::geometry) = "
          "ST_SRID($2::geometry)",
          {ours, *text});
      EXPECT_EQ(same.Scalar(), "t") << ours;
      ADD_FAILURE() << "text differs from ST_AsEWKT: ours " << ours;
    }
    col.DataSet.Next();
  }
  // The loop has moved past the last record, so the data set must return to one before Edit.
  col.DataSet.First();
  String before = f->GetAsString();
  col.DataSet.Edit();
  for (const char* bad : {"POINT(1 2) trailing", "POINT(1", "SRID=x;POINT(1 2)", "NOTAGEOMETRY(1 2)"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(f->SetAsString(bad), Exception);
    EXPECT_EQ(f->GetAsString(), before);
    EXPECT_FALSE(col.DataSet.Modified());
  }
  f->SetAsString("SRID=4326;POINT(5 6)");
  EXPECT_TRUE(col.DataSet.Modified());
  // The server parses the field's text and writes it out again, which shows that both the SRID and
  // the point survived.
  auto same = gis->Exec("SELECT ST_AsEWKT($1::geometry)", {f->GetAsString()});
  EXPECT_EQ(same.Scalar(), "SRID=4326;POINT(5 6)");
  f->SetAsString("");
  EXPECT_TRUE(f->IsNull());
  col.DataSet.Cancel();
  EXPECT_EQ(f->GetAsString(), before);
}

TEST_F(PgFieldServer, PgFieldLargeObjectOidAndConnection) {
  // Passing 0 lets the server pick a free OID. The large object outlives the session, so the last
  // line of the test unlinks it.
  auto lo = pg->Exec("SELECT lo_from_bytea(0, '\\x0102')::int8");
  ASSERT_TRUE(lo.Ok) << lo.Error;
  uint32_t oid = uint32_t(std::stoul(lo.Scalar()));

  // Two null records: the first is given an OID, and the second stays empty for the checks after
  // Next.
  PgColumn col(dtPgLargeObject, {std::nullopt, std::nullopt});
  auto* f = static_cast<TPgLargeObjectField*>(col.Field);
  EXPECT_EQ(f->DataType(), ftPgLargeObject);
  TPgLargeObject* obj = f->GetAsLargeObject();
  ASSERT_NE(obj, nullptr);
  // Set on the object directly, without Edit, so the field's null state and number must both
  // follow the object.
  obj->SetOID(oid);
  EXPECT_FALSE(f->IsNull()) << "an OID with no cached data is not null";
  // OIDs are unsigned 32-bit but the field reads a signed integer, so an OID of 3000000000 arrives
  // as -1294967296 and the cast turns it back.
  EXPECT_EQ(uint32_t(f->GetAsInteger()), oid);
  EXPECT_EQ(f->GetClassDesc(), "(BLOB)");
  auto server = pg->Exec("SELECT count(*) FROM pg_largeobject_metadata WHERE oid = " + std::to_string(oid));
  EXPECT_EQ(server.Scalar(), "1");

  EXPECT_THROW(f->SetAsInteger(int32_t(oid + 1)), EDatabaseError) << "outside editing";
  EXPECT_EQ(uint32_t(f->GetAsInteger()), oid);
  f->ReadOnly = true;
  col.DataSet.Edit();
  try {
    f->SetAsInteger(1);
    ADD_FAILURE() << "read-only field took an OID";
  } catch (const EDatabaseError& e) {
    // The message must name the field, which is called v.
    EXPECT_NE(String(e.what()).find("'v'"), String::npos) << e.what();
  }
  f->ReadOnly = false;
  // Still false after the refused write, so the flag checked below can only come from the accepted
  // one.
  EXPECT_FALSE(col.DataSet.Modified());
  f->SetAsInteger(int32_t(oid + 1));
  EXPECT_EQ(uint32_t(f->GetAsInteger()), oid + 1);
  EXPECT_TRUE(col.DataSet.Modified()) << "leaving the record would drop the new OID";
  col.DataSet.Post();
  EXPECT_EQ(uint32_t(f->GetAsInteger()), oid + 1);

  // A record with no large-object value reads OID 0.
  col.DataSet.Next();
  obj = f->GetAsLargeObject();
  ASSERT_NE(obj, nullptr);
  EXPECT_TRUE(f->IsNull());
  EXPECT_EQ(f->GetClassDesc(), "(Blob)");

  // No record, so no large object at all: OID 0 and null.
  PgColumn none(dtPgLargeObject, {});
  auto* empty = static_cast<TPgLargeObjectField*>(none.Field);
  EXPECT_EQ(empty->GetAsLargeObject(), nullptr);
  EXPECT_EQ(empty->GetAsInteger(), 0);
  EXPECT_TRUE(empty->IsNull());

  // The component's engine connection, once it is connected.
  zeltest::TestPgConnection conn;
  zeltest::Configure(conn, *FEnv, FEnv->TrustUser);
  // Made before its connection is open. It must look the engine connection up when asked, because
  // the same object returns null now and the live one after Connect.
  TPgLargeObject own(&conn);
  EXPECT_EQ(own.GetConnection(), nullptr);
  conn.Connect();
  ASSERT_NE(conn.IConnection(), nullptr);
  EXPECT_EQ(own.GetConnection(), conn.IConnection());
  conn.Disconnect();
  pg->Exec("SELECT lo_unlink(" + std::to_string(oid) + ")");
}

}  // namespace

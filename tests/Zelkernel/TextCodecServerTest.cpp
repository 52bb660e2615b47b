// The text codecs against the scratch cluster. Literals: the server decodes
// what we write, and its binary form of the result is compared with the
// value we meant (and, for bytea, with what libpq's PQescapeByteaConn gives),
// under both settings of standard_conforming_strings and in LATIN1 and
// WIN1251 clients. Readers: the server's text output under each DateStyle,
// bytea_output and time zone, read through the protocol object, equals the
// server's binary form of the same values.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>

#include "KernelServerSupport.h"
#include "Zelkernel/Zelconverters.h"
#include "Zelwire/Zelwire.h"
#include "rtl/CodePages.h"
#include "support/Seed.h"

namespace zel {
namespace {

using zeltest::MakeConnection;

// Readers are tested by fetching a value as the server's own text over the engine connection,
// decoding it with TPgTextConverter, and comparing the result with a reference that is mostly the
// binary form a second, plain libpq connection gets for the same expression. Literals go the other
// way: ValueToText writes SQL or COPY text, and the server itself compares it with a reference
// expression. The two connections are separate sessions, so a setting has to be made on the one
// whose text it governs. Where a reader depends on a setting, the connection object's own fields
// are changed together with the session, because the decoder works from those fields.
constexpr uint32_t CP_LATIN1 = 28591;
constexpr uint32_t CP_WIN1251 = 1251;

// Assembles n bytes in network order, so 00 00 01 02 gives 258. With n above 8 the first bytes
// would be shifted out. at() throws when the value is shorter than expected, so a wrong binary
// length fails the test instead of reading past the end.
uint64_t Be(const std::string& b, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(b.at(at + i));
  return v;
}
int64_t Be64(const std::string& b, size_t at = 0) { return static_cast<int64_t>(Be(b, at, 8)); }
// The cast keeps the low 32 bits as a signed number, so ff ff ff ff reads as -1.
int32_t Be32(const std::string& b, size_t at = 0) { return static_cast<int32_t>(Be(b, at, 4)); }

// The result is plain ASCII, so wrapped in decode('...', 'hex') it carries arbitrary bytes, zeros
// included, through a statement whatever the client encoding and the string settings are. That
// makes it the reference that needs no escaping.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// ---- libpq side -------------------------------------------------------------

struct PqFinish {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using PqConn = std::unique_ptr<PGconn, PqFinish>;

// libpq returns a connection object even when connecting failed, and it still has to be released
// with PQfinish, which the deleter does. The failure is recorded here with libpq's message, while
// the caller gets the object all the same.
PqConn PqConnect(const zeltest::ServerEnv& env) {
  PqConn c(PQconnectdb(("host=" + env.Host + " port=" + std::to_string(env.Port) + " dbname=" + env.Database +
                        " user=" + env.TrustUser)
                           .c_str()));
  EXPECT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
  return c;
}

// The check does not return early, so the result is freed on failure too.
void PqCommand(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(c);
  PQclear(r);
}

// The first value of the statement's first row in binary (nullopt and an
// error text when it fails).
std::optional<std::string> PqBinary(PGconn* c, const std::string& sql, std::string* error = nullptr) {
  // The last argument asks for the result columns in binary. This call uses the extended protocol,
  // which accepts a single statement only.
  PGresult* r = PQexecParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
  std::optional<std::string> out;
  // The length comes from PQgetlength because binary values contain zero bytes. A NULL has length
  // 0 and thus comes back as an empty string, not as nullopt; nullopt means that the statement
  // failed or gave no row.
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0)
    out = std::string(PQgetvalue(r, 0, 0), static_cast<size_t>(PQgetlength(r, 0, 0)));
  else if (error)
    *error = PQerrorMessage(c);
  PQclear(r);
  return out;
}

// ---- our side ---------------------------------------------------------------

using Row = std::vector<std::optional<std::string>>;

struct Fetched {
  TPgSQLItemDescs Fields;
  std::vector<Row> Rows;
};

// The statement's rows as the server sent them, in text (simple query).
Fetched FetchText(TPgSQLConnection& conn, const std::string& sql) {
  TZelwire* wire = conn.GetProtocol();
  auto stmt = std::make_shared<TPgSQLStatement>();
  Fetched out;
  // Called once per field in column order, so field 0 opens a new row. A negative size stands for
  // NULL and has no bytes to read. Otherwise exactly size bytes are taken from the source, which
  // leaves it at the start of the next field.
  TFetchFieldProc proc = [&out](TPgBufferProvider& source, int32_t size, void*, int32_t, int32_t fieldNo) {
    if (fieldNo == 0) out.Rows.emplace_back();
    if (size < 0) {
      out.Rows.back().push_back(std::nullopt);
      return;
    }
    std::string value(static_cast<size_t>(size), '\0');
    if (size > 0) source.ReadBytes(reinterpret_cast<uint8_t*>(value.data()), 0, size);
    out.Rows.back().push_back(std::move(value));
  };
  wire->ExecuteStmt(stmt, sql, 2);
  while (!wire->NoData(*stmt)) wire->FetchStmt(stmt, 100, 0, nullptr, proc);
  out.Fields = stmt->FFields;
  wire->CloseStmt(stmt);
  return out;
}

// Reads one text value through the in-memory provider into slot.
void ReadInto(TPgSQLConnection& conn, const std::string& text, void* slot, uint16_t dataType,
              uint16_t subDataType, int32_t capacity = -1, const String& name = String(), bool trim = false) {
  // The provider gets the connection's encoding settings, so text is decoded as if it had come
  // over that connection.
  TPgMemoryBufferProvider src(reinterpret_cast<const uint8_t*>(text.data()), text.size(), conn.FUseUnicode,
                              conn.FEncoding);
  int32_t size = static_cast<int32_t>(text.size());
  TPgTextConverter::ReadValue(src, size, slot, dataType, subDataType, trim, &conn, capacity, name);
  // Whatever the slot can hold, the reader must consume the whole value; on a real connection
  // leftover bytes would be taken for the next field.
  EXPECT_EQ(src.Remaining(), 0u);
}

// For object types the slot holds a handle to an object that already exists. The reader gets the
// address of that handle and fills the object behind it, so the object has to be created before
// the call, and its reference is kept here and returned.
template <typename T>
TSharedRef<T> ReadObject(TPgSQLConnection& conn, const std::string& text, uint16_t dataType,
                         uint16_t subDataType) {
  auto object = MakeShared<T>();
  void* handle = object->GetGCHandle();
  ReadInto(conn, text, &handle, dataType, subDataType);
  return object;
}

// The process's local zone for the length of a test.
class LocalZone {
public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  // Whether the variable existed is remembered separately so that the destructor can tell an empty
  // value from an unset one. tzset makes the C library take up the change.
  explicit LocalZone(const char* zone) {
    const char* old = std::getenv("TZ");
    FHad = old != nullptr;
    if (FHad) FOld = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~LocalZone() {
    if (FHad)
      setenv("TZ", FOld.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  bool FHad;
  std::string FOld;
};

// Holds two independent sessions as the same user: Conn, whose codecs are tested, and Pq, which
// supplies binary references and runs the literals. A SET on one has no effect on the other.
class TextCodecServer : public ::testing::Test {
public:
  void SetUp() override {
    Env = zeltest::Server();
    ASSERT_NE(Env, nullptr);
    Conn = MakeConnection(*Env, Env->TrustUser);
    Conn->Connect("");
    ASSERT_TRUE(Conn->GetConnected());
    ASSERT_TRUE(Conn->FUnicodeServer);
    Pq = PqConnect(*Env);
  }

  // The session setting, and the connection's knowledge of it.
  void SetDateStyle(const std::string& style) {
    Conn->ExecuteSQL("SET DateStyle = '" + style + "'");
    // The style is read back from the server, so the fields follow what the session really uses.
    // They decide how ambiguous text is read: 01/02/2024 is 1 February under DMY and 2 January
    // under MDY. ParseDateStyle is given the text in upper case.
    std::string shown = zeltest::EngineScalar(*Conn, "SHOW DateStyle");
    for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ParseDateStyle(shown, Conn->FDateStyle, Conn->FDateOrder);
  }

  const zeltest::ServerEnv* Env = nullptr;
  std::unique_ptr<TPgSQLConnection> Conn;
  PqConn Pq;
};

// ---- readers ----------------------------------------------------------------

const char* const DateStyles[] = {"ISO, MDY",      "SQL, DMY",    "SQL, MDY",   "Postgres, DMY",
                                  "Postgres, MDY", "German, DMY", "German, MDY"};

// The values of one type as text in the connection's session, each
// compared with the server's binary form of it; check gets our text,
// libpq's binary and the value as written.
void CheckValues(
    TextCodecServer& t, const std::string& type, const std::vector<std::string>& values,
    const std::function<void(const std::string&, const std::string&, const std::string&)>& check) {
  std::string list;
  // For dates this builds ('2024-02-29'::date), ('1999-12-31'::date) and so on. The rows are
  // matched to the values by position below, so the result has to keep the order of the list.
  for (const std::string& v : values) list += (list.empty() ? "('" : ", ('") + v + "'::" + type + ")";
  Fetched f = FetchText(*t.Conn, "SELECT v FROM (VALUES " + list + ") t(v)");
  ASSERT_EQ(f.Rows.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(values[i] + " read as " + *f.Rows[i][0]);
    // The binary form is computed in the libpq session, which has neither the DateStyle nor
    // possibly the time zone of Conn. Values therefore have to be written so that those settings
    // do not matter: ISO dates, and an explicit offset for types with a zone. value() throws if
    // the server rejects the expression.
    check(*f.Rows[i][0], PqBinary(t.Pq.get(), "SELECT '" + values[i] + "'::" + type).value(), values[i]);
  }
}

TEST_F(TextCodecServer, DatesAndTimeStampsInEveryDateStyle) {
  // The process and the server session are put in the same zone, because local readings are
  // compared with the offset the server reports for Europe/Berlin.
  LocalZone zone("Europe/Berlin");
  Conn->ExecuteSQL("SET TimeZone = 'Europe/Berlin'");
  for (const char* style : DateStyles) {
    SetDateStyle(style);
    SCOPED_TRACE(style);
    CheckValues(*this, "date",
                {"2024-02-29", "1999-12-31", "2000-01-01", "0044-03-15 BC", "0001-01-01", "9999-12-31",
                 "infinity", "-infinity"},
                [&](const std::string& text, const std::string& bin, const std::string&) {
                  auto date = ReadObject<TPgDate>(*Conn, text, dtPgDate, dtPgDate);
                  // A binary date is the number of days since 2000-01-01, so that day is 0 and
                  // 1999-12-31 is -1. The infinities are the two extremes of the 32-bit range.
                  EXPECT_EQ(date->GetDays(), Be32(bin));
                  double dt = 0;
                  ReadInto(*Conn, text, &dt, dtDate, dtPgDate);
                  EXPECT_EQ(dt, TPgDate::ToDateTime(Be32(bin)));
                });
    CheckValues(*this, "timestamp",
                {"2024-02-29 12:34:56.789012", "1999-12-31 23:59:59.999999", "0044-03-15 10:00:00 BC",
                 "infinity", "-infinity"},
                [&](const std::string& text, const std::string& bin, const std::string&) {
                  auto stamp = ReadObject<TPgTimeStamp>(*Conn, text, dtPgTimeStamp, dtPgTimeStamp);
                  int64_t expected = Be64(bin);
                  // A finite stamp is split into days and microseconds within the day, and their
                  // sum must equal the server's count since 2000-01-01; for 1999-12-31
                  // 23:59:59.999999 that is -1. The infinities are single extreme values kept in
                  // the ticks, so they are compared without the sum.
                  if (expected == INT64_MAX || expected == INT64_MIN)
                    EXPECT_EQ(stamp->GetTicks(), expected);
                  else
                    EXPECT_EQ(stamp->GetDays() * PgTicksPerDay + stamp->GetTicks(), expected);
                  // Both structures start zeroed because memcmp compares every byte, including
                  // those that no field covers.
                  TSQLTimeStamp sql{};
                  ReadInto(*Conn, text, &sql, dtSQLTimeStamp, dtPgTimeStamp);
                  TSQLTimeStamp want{};
                  TPgTimeStamp::ToSQLTimeStamp(stamp->GetDays(), stamp->GetTicks(), want);
                  EXPECT_EQ(std::memcmp(&sql, &want, sizeof sql), 0);
                });
    // Around the end of summer time 02:00-03:00 local comes twice; the
    // stored offset and the instant follow the zone the server named.
    CheckValues(*this, "timestamptz",
                {"2024-10-27 00:30:00+00", "2024-10-27 01:30:00+00", "2024-03-31 00:59:59.5+00",
                 "2024-03-31 01:00:00+00", "2024-02-29 12:34:56.789012+05:30", "infinity", "-infinity"},
                [&](const std::string& text, const std::string& bin, const std::string& v) {
                  int64_t utc = Be64(bin);
                  // 00:30 and 01:30 UTC on 2024-10-27 are both 02:30 in Berlin, once with an
                  // offset of 7200 seconds and once with 3600. The clock time alone cannot tell
                  // them apart, so the reading has to keep the offset as well.
                  auto local = ReadObject<TPgTimeStamp>(*Conn, text, dtPgTimeStampTZ, dtPgTimeStampTZ);
                  // FTimeKind belongs to the connection and affects later reads, so it goes back
                  // to tkLocal right after this one value.
                  Conn->FTimeKind = TTimeKind::tkUTC;
                  auto asUtc = ReadObject<TPgTimeStamp>(*Conn, text, dtPgTimeStampTZ, dtPgTimeStampTZ);
                  Conn->FTimeKind = TTimeKind::tkLocal;
                  if (utc == INT64_MAX || utc == INT64_MIN) {
                    EXPECT_EQ(local->GetTicks(), utc);
                    return;
                  }
                  EXPECT_EQ(asUtc->GetDays() * PgTicksPerDay + asUtc->GetTicks(), utc);
                  EXPECT_EQ(asUtc->GetStoredTimeZoneOffset(), 0);
                  // The server gives the offset in seconds east of UTC for its session zone. The
                  // query has to run on Conn, where TimeZone was set, since the libpq session may
                  // use another zone.
                  std::string tz = zeltest::EngineScalar(
                      *Conn, "SELECT extract(timezone FROM '" + v + "'::timestamptz)::int");
                  EXPECT_EQ(local->GetStoredTimeZoneOffset(), std::stoi(tz));
                  int32_t d = local->GetDays();
                  int64_t tk = local->GetTicks();
                  // The conversion changes days and ticks in place, hence the copies. Taking the
                  // stored offset off the local time must give the server's instant again.
                  LocalTimeToUTCTime(d, tk, local->GetStoredTimeZoneOffset());
                  EXPECT_EQ(d * PgTicksPerDay + tk, utc);
                  // Written back, both readings are the same instant.
                  for (const TSharedRef<TPgTimeStamp>& stamp : {local, asUtc}) {
                    // This test sets no time zone on the libpq session, so the literal has to
                    // carry its own offset to name the same instant. A rejected literal becomes an
                    // empty string and fails the comparison too.
                    String literal =
                        TPgTextConverter::ValueToText(Variant(stamp), dtPgTimeStamp, dtPgTimeStampTZ, false,
                                                      true, true, false, true, false, CP_UTF8);
                    EXPECT_EQ(PqBinary(Pq.get(), "SELECT (" + literal + ")::timestamptz").value_or(""), bin)
                        << literal;
                  }
                });
  }
}

TEST_F(TextCodecServer, TimesAndIntervals) {
  LocalZone zone("Europe/Berlin");
  for (const char* style : {"ISO, MDY", "SQL, DMY", "Postgres, MDY", "German, DMY"}) {
    SetDateStyle(style);
    SCOPED_TRACE(style);
    // 24:00:00 is a valid time in PostgreSQL and must stay 86400000000 microseconds, not wrap to
    // 0.
    CheckValues(*this, "time", {"00:00:00", "23:59:59.999999", "12:34:56.5", "24:00:00"},
                [&](const std::string& text, const std::string& bin, const std::string&) {
                  EXPECT_EQ(ReadObject<TPgTime>(*Conn, text, dtPgTime, dtPgTime)->GetTicks(), Be64(bin));
                });
    CheckValues(*this, "timetz", {"10:00:00+02", "23:30:00.25-05:30", "00:00:00+14"},
                [&](const std::string& text, const std::string& bin, const std::string&) {
                  int64_t ticks = Be64(bin);
                  // A binary timetz is 8 bytes of local time followed by 4 bytes of zone in
                  // seconds west of UTC. The object stores seconds east, hence the sign change
                  // below: +02 arrives as -7200 and is stored as 7200.
                  int32_t west = Be32(bin, 8);
                  Conn->FTimeKind = static_cast<TTimeKind>(2);  // as the server sent it
                  auto sent = ReadObject<TPgTime>(*Conn, text, dtPgTime, dtPgTimeTZ);
                  EXPECT_EQ(sent->GetTicks(), ticks);
                  EXPECT_EQ(sent->GetStoredTimeZoneOffset(), -west);
                  Conn->FTimeKind = TTimeKind::tkUTC;
                  auto utc = ReadObject<TPgTime>(*Conn, text, dtPgTime, dtPgTimeTZ);
                  Conn->FTimeKind = TTimeKind::tkLocal;
                  int64_t day = PgTicksPerDay;
                  // Adding the westward offset gives UTC, wrapped into one day. 23:30:00.25-05:30
                  // is 84600.25 s + 19800 s, which wraps to 05:00:00.25. For 00:00:00+14 the sum
                  // is negative, and C++ keeps the sign in a remainder, so a day is added before
                  // the second one, giving 10:00:00.
                  EXPECT_EQ(utc->GetTicks(), ((ticks + int64_t(west) * 1000000) % day + day) % day);
                  EXPECT_EQ(utc->GetStoredTimeZoneOffset(), 0);
                });
  }
  CheckValues(*this, "interval",
              {"1 year 2 mons -3 days 04:05:06.789", "-1 days +02:00:00", "00:00:00", "-00:00:00.000001",
               "178000000 years"},
              [&](const std::string& text, const std::string& bin, const std::string&) {
                auto interval = ReadObject<TPgInterval>(*Conn, text, dtPgInterval, dtPgInterval);
                // The binary interval is 8 bytes of microseconds, then days at offset 8 and months
                // at offset 12. The three parts stay independent: 1 year 2 mons is 14 months, and
                // 178000000 years is 2136000000 months, just within 32 bits.
                EXPECT_EQ(interval->GetMonthsFull(), Be32(bin, 12));
                EXPECT_EQ(interval->GetDays(), Be32(bin, 8));
                EXPECT_DOUBLE_EQ(interval->GetSecondsFull(), double(Be64(bin)) / 1e6);
              });
}

TEST_F(TextCodecServer, NumbersAndNumericEdges) {
  Fetched f = FetchText(
      *Conn,
      "SELECT 'NaN'::numeric, 'Infinity'::numeric, '-Infinity'::numeric, "
      "repeat('9', 1000)::numeric, ('-0.' || repeat('0', 300) || '1')::numeric, '-123.4500'::numeric, "
      "1.5e-300::float8, 'NaN'::float8, '-Infinity'::float8, 3.4028235e38::float4, "
      "'-32768'::int2, '-9223372036854775808'::int8, '1234567.89'::money, '-0.01'::money");
  ASSERT_EQ(f.Rows.size(), 1u);
  const Row& r = f.Rows[0];
  // A second client fetches the same numerics as text, so the expected strings are the server's
  // own, display scale included: -123.4500 keeps its two trailing zeros in the value object.
  zeltest::PgOracle pq;
  // The value object keeps the value with its display scale; a BCD keeps the
  // value.
  Row text = pq.Exec(
                   "SELECT 'NaN'::numeric, 'Infinity'::numeric, '-Infinity'::numeric, "
                   "repeat('9', 1000)::numeric, ('-0.' || repeat('0', 300) || '1')::numeric, "
                   "'-123.4500'::numeric")
                 .Rows.at(0);
  for (size_t i = 0; i < 6; ++i) {
    auto numeric = ReadObject<TPgNumeric>(*Conn, *r[i], dtPgNumeric, dtPgNumericUnbounded);
    EXPECT_EQ(numeric->ToText(TFormatSettings::Invariant()), *text[i]);
  }
  TBcd bcd;
  ReadInto(*Conn, *r[5], &bcd, dtFMTBCD, dtPgNumeric);
  EXPECT_EQ(BcdToStr(bcd, TFormatSettings::Invariant()), "-123.45");
  int64_t scaled = 0;
  ReadInto(*Conn, *r[5], &scaled, dtBCD, dtPgNumeric);
  // A dtBCD slot is a 64-bit integer of ten-thousandths, so -123.4500 becomes -1234500.
  EXPECT_EQ(scaled, -1234500);
  // No silent truncation: these do not fit the field.
  EXPECT_THROW(ReadInto(*Conn, *r[3], &bcd, dtFMTBCD, dtPgNumeric), EConvertError);
  EXPECT_THROW(ReadInto(*Conn, *r[0], &scaled, dtBCD, dtPgNumeric), EConvertError);

  std::string binary[] = {PqBinary(Pq.get(), "SELECT 1.5e-300::float8").value(),
                          PqBinary(Pq.get(), "SELECT 'NaN'::float8").value(),
                          PqBinary(Pq.get(), "SELECT '-Infinity'::float8").value()};
  for (size_t i = 0; i < 3; ++i) {
    double d = 0;
    ReadInto(*Conn, *r[6 + i], &d, dtFloat, dtFloat);
    // Compared bit by bit, because NaN is unequal to itself and because 1.5e-300 has to come back
    // as exactly the same double.
    EXPECT_EQ(std::bit_cast<int64_t>(d), Be64(binary[i])) << *r[6 + i];
  }
  double d = 0;
  ReadInto(*Conn, *r[9], &d, dtFloat, dtPgSingle);
  // The slot is a double even for a float4 column. 3.4028235e38 is the largest finite float4, so
  // the value read must narrow back to exactly that float and not to infinity.
  EXPECT_EQ(std::bit_cast<int32_t>(static_cast<float>(d)),
            Be32(PqBinary(Pq.get(), "SELECT 3.4028235e38::float4").value()));
  int16_t i16 = 0;
  ReadInto(*Conn, *r[10], &i16, dtInt16, dtInt16);
  EXPECT_EQ(i16, -32768);
  int64_t i64 = 0;
  ReadInto(*Conn, *r[11], &i64, dtInt64, dtInt64);
  EXPECT_EQ(i64, INT64_MIN);
  ReadInto(*Conn, *r[12], &d, dtCurrency, dtCurrency);
  // Binary money is an integer count of cents, 123456789 here. 1234567.89 has no exact double, so
  // the product is rounded before it is compared.
  EXPECT_EQ(std::llround(d * 100), Be64(PqBinary(Pq.get(), "SELECT '1234567.89'::money").value()));
  ReadInto(*Conn, *r[13], &d, dtCurrency, dtCurrency);
  EXPECT_EQ(d, -0.01);
}

TEST_F(TextCodecServer, ByteaInHexAndEscapeOutput) {
  std::mt19937 rng(zeltest::TestSeed(14));
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // The length is given explicitly because the string contains a zero byte, which would end it
  // otherwise. The five bytes are two backslashes, an apostrophe, the zero and an x.
  std::vector<std::string> corpus = {all, "", std::string("\\\\'\0x", 5)};
  for (int n = 0; n < 20; ++n) {
    std::string bytes(rng() % 300, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    corpus.push_back(bytes);
  }
  for (bool hex : {true, false}) {
    SCOPED_TRACE(hex ? "hex" : "escape");
    Conn->ExecuteSQL(hex ? "SET bytea_output = 'hex'" : "SET bytea_output = 'escape'");
    // Kept in step with the session setting made on the line before.
    Conn->FByteaOutputAsHex = hex;
    for (const std::string& bytes : corpus) {
      // The server builds the value from hex digits, so our own bytea writer plays no part and a
      // failure points at the reader.
      Fetched f = FetchText(*Conn, "SELECT decode('" + Hex(bytes) + "', 'hex')");
      auto blob = MakeShared<TCompressedBlob>();
      void* handle = blob->GetGCHandle();
      ReadInto(*Conn, *f.Rows.at(0).at(0), &handle, dtBlob, dtBlob);
      EXPECT_EQ(Hex(blob->GetAsString()), Hex(bytes));
    }
  }
}

TEST_F(TextCodecServer, StringsGeometricValuesAndMalformedText) {
  Fetched f = FetchText(*Conn,
                        "SELECT repeat('\xc3\xa9', 200)::varchar AS long_text, 'ab   '::char(5) AS code, "
                        "'{\"a\": [1, 2.50]}'::jsonb AS doc, '(1.5,-2)'::point AS pt, "
                        "'((0,0),(1,1),(2,0))'::polygon AS poly, '<(1,2),3>'::circle AS circ, "
                        "'{1,2,3}'::line AS ln, 'not a number' AS qty");
  const Row& r = f.Rows.at(0);
  // An over-long value: exactly the slot's capacity is written (the slot
  // is its own allocation, so the address sanitizer sees any byte more).
  auto slot = std::make_unique<char[]>(32 + 1);
  int32_t size = static_cast<int32_t>(r[0]->size());
  TPgMemoryBufferProvider src(reinterpret_cast<const uint8_t*>(r[0]->data()), r[0]->size());
  TPgTextConverter::ReadValue(src, size, slot.get(), dtString, dtString, false, Conn.get(), 32);
  // The size is passed by reference and reports what was stored. The text is 200 two-byte letters,
  // 400 bytes, of which 32 bytes, that is 16 whole letters, fit. The rest still has to be
  // consumed, as the check of the source shows.
  EXPECT_EQ(size, 32);
  EXPECT_EQ(std::string(slot.get()), r[0]->substr(0, 32));
  EXPECT_EQ(src.Remaining(), 0u);

  // Five characters and the terminator. The server pads char(5) with blanks, and the trim flag
  // takes them off again.
  char code[6];
  ReadInto(*Conn, *r[1], code, dtString, dtString, 5, String(), true);
  EXPECT_STREQ(code, "ab");

  auto memo = MakeShared<TCompressedBlob>();
  void* handle = memo->GetGCHandle();
  ReadInto(*Conn, *r[2], &handle, dtMemo, dtPgJsonb);
  // jsonb prints numbers with the scale they were entered with, so 2.50 must arrive unchanged.
  EXPECT_EQ(memo->GetAsString(), "{\"a\": [1, 2.50]}");

  zeltest::PgOracle pq;
  Row text = pq.Exec(
                   "SELECT '(1.5,-2)'::point, '((0,0),(1,1),(2,0))'::polygon, '<(1,2),3>'::circle, "
                   "'{1,2,3}'::line")
                 .Rows.at(0);
  EXPECT_EQ(ReadObject<TPgPoint>(*Conn, *r[3], dtPgPoint, dtPgPoint)->GetAsString(), *text[0]);
  EXPECT_EQ(ReadObject<TPgPolygon>(*Conn, *r[4], dtPgPolygon, dtPgPolygon)->GetAsString(), *text[1]);
  EXPECT_EQ(ReadObject<TPgCircle>(*Conn, *r[5], dtPgCircle, dtPgCircle)->GetAsString(), *text[2]);
  EXPECT_EQ(ReadObject<TPgLine>(*Conn, *r[6], dtPgLine, dtPgLine)->GetAsString(), *text[3]);

  // Text that is no value of the field's type: an error naming the column.
  int32_t number = 7;
  try {
    ReadInto(*Conn, *r[7], &number, dtInt32, dtInt32, -1, f.Fields[7].FieldName);
    FAIL() << "read 'not a number' as an integer";
  } catch (const EConvertError& e) {
    EXPECT_NE(std::string(e.what()).find("\"qty\""), std::string::npos) << e.what();
  }
  // The failed read must leave the slot as it was.
  EXPECT_EQ(number, 7);
}

// ---- literals ---------------------------------------------------------------

struct Literal {
  // The codec sees only Value with the two type codes, and the server only the literal it
  // produces. Cast is applied to the literal and to Reference alike, so both are compared in one
  // type.
  Variant Value;
  uint16_t DataType;
  uint16_t SubDataType;
  std::string Cast;       // the server type the literal is read as
  std::string Reference;  // an SQL expression of the expected value
};

// Entries take an edge of their type where it has one: the lowest signed and highest unsigned
// integers, the smallest positive double, NaN and infinities, and a thousand-digit numeric.
// Geometric and temporal types are given partly as objects and partly as strings, which take
// different ways into the writer.
std::vector<Literal> LiteralCorpus() {
  auto numeric = [](const char* text) { return Variant(MakeShared<TPgNumeric>(String(text))); };
  auto point = MakeShared<TPgPoint>();
  point->SetAsString("(1.5,-0.1)");
  auto box = MakeShared<TPgBox>();
  box->SetAsString("(3,4),(1,2)");
  auto interval = MakeShared<TPgInterval>();
  interval->SetAsString("1 years 2 mons -3 days 04:05:06.789");
  auto bcStamp = MakeShared<TPgTimeStamp>();
  bcStamp->SetAsString("0044-03-15 10:00:00.5 BC");
  auto inf = MakeShared<TPgTimeStamp>();
  // Despite the variable's name this is negative infinity.
  inf->SetIsNegInfinity(true);
  auto geometry = MakeShared<TZelgeoGeometry>();
  geometry->SetAsString("SRID=4326;LINESTRING(0.1 0.2,-1e-300 3)");
  double nan = std::nan(""), infinity = std::numeric_limits<double>::infinity();
  // Some references differ from the input on purpose. Money is rounded to cents, so -3.456 is
  // expected as -3.46. The date 36526.75 is day 36526, 2000-01-01, and loses its time of 18:00.
  // 08:00 at -05 is expected as 13:00 UTC. Currency values built with FromScaled are in
  // ten-thousandths, so -123456 means -12.3456.
  return {
      {int16_t(-32768), dtInt16, dtInt16, "int2", "'-32768'::int2"},
      {-1, dtInt32, dtInt32, "int4", "'-1'::int4"},
      {INT64_MIN, dtInt64, dtInt64, "int8", "'-9223372036854775808'::int8"},
      {uint8_t(255), dtUInt8, dtUInt8, "int2", "255::int2"},
      {uint16_t(65535), dtUInt16, dtUInt16, "int4", "65535"},
      {uint32_t(4294967295u), dtUInt32, dtUInt32, "int8", "4294967295::int8"},
      {0.1, dtFloat, dtFloat, "float8", "float8 '0.1'"},
      {1.0 / 3.0, dtFloat, dtFloat, "float8", "float8 '0.3333333333333333'"},
      {-2.5e-300, dtFloat, dtFloat, "float8", "float8 '-2.5e-300'"},
      {5e-324, dtFloat, dtFloat, "float8", "float8 '4.9406564584124654e-324'"},
      {nan, dtFloat, dtFloat, "float8", "float8 'NaN'"},
      {-infinity, dtFloat, dtFloat, "float8", "float8 '-Infinity'"},
      {0.1f, dtSingle, dtSingle, "float4", "float4 '0.1'"},
      {-3.456, dtCurrency, dtCurrency, "money", "'-3.46'::money"},
      {Currency::FromScaled(9000000000000012300), dtCurrency, dtCurrency, "money",
       "'900000000000001.23'::money"},
      {Currency::FromScaled(-123456), dtBCD, dtBCD, "numeric", "'-12.3456'::numeric"},
      {StrToBcd("-98765432109876543210.0123456789", TFormatSettings::Invariant()), dtFMTBCD, dtFMTBCD,
       "numeric", "'-98765432109876543210.0123456789'::numeric"},
      {numeric("NaN"), dtPgNumeric, dtPgNumeric, "numeric", "'NaN'::numeric"},
      {numeric("-Infinity"), dtPgNumeric, dtPgNumeric, "numeric", "'-Infinity'::numeric"},
      {Variant(MakeShared<TPgNumeric>(String(std::string(1000, '7')))), dtPgNumeric, dtPgNumericUnbounded,
       "numeric", "repeat('7', 1000)::numeric"},
      {true, dtBoolean, dtBoolean, "bool", "true"},
      {false, dtBoolean, dtBoolean, "bool", "false"},
      {String("2024-02-29"), dtPgDate, dtPgDate, "date", "'2024-02-29'::date"},
      {Variant::FromDateTime(36526.75), dtDate, dtDate, "date", "'2000-01-01'::date"},
      {String("12:34:56.789012"), dtPgTime, dtPgTime, "time", "'12:34:56.789012'::time"},
      {String("10:00:00+02"), dtPgTime, dtPgTimeTZ, "timetz", "'10:00:00+02'::timetz"},
      {String("2024-02-29 12:34:56.789012"), dtPgTimeStamp, dtPgTimeStamp, "timestamp",
       "'2024-02-29 12:34:56.789012'::timestamp"},
      {Variant(bcStamp), dtPgTimeStamp, dtPgTimeStamp, "timestamp", "'0044-03-15 10:00:00.5 BC'::timestamp"},
      {String("2024-07-01 12:00:00+00"), dtPgTimeStamp, dtPgTimeStampTZ, "timestamptz",
       "'2024-07-01 12:00:00+00'::timestamptz"},
      {String("2024-01-15 08:00:00-05"), dtDateTime, dtPgTimeStampTZ, "timestamptz",
       "'2024-01-15 13:00:00+00'::timestamptz"},
      {Variant(inf), dtPgTimeStamp, dtPgTimeStampTZ, "timestamptz", "'-infinity'::timestamptz"},
      {Variant(interval), dtPgInterval, dtPgInterval, "interval",
       "'1 year 2 mons -3 days 04:05:06.789'::interval"},
      {String("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"), dtGuid, dtGuid, "uuid",
       "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid"},
      {uint32_t(4294967295u), dtPgLargeObject, dtPgLargeObject, "oid", "4294967295::oid"},
      {Variant(point), dtPgPoint, dtPgPoint, "point", "point '(1.5,-0.1)'"},
      {Variant(box), dtPgBox, dtPgBox, "box", "box '(3,4),(1,2)'"},
      {String("[(0,0),(1.5,-2)]"), dtPgLSeg, dtPgLSeg, "lseg", "lseg '[(0,0),(1.5,-2)]'"},
      {String("[(0,0),(1,1),(2,0)]"), dtPgPath, dtPgPath, "path", "path '[(0,0),(1,1),(2,0)]'"},
      {String("((0,0),(1,1),(2,0))"), dtPgPath, dtPgPath, "path", "path '((0,0),(1,1),(2,0))'"},
      {String("((0,0),(1,1),(2,0))"), dtPgPolygon, dtPgPolygon, "polygon", "polygon '((0,0),(1,1),(2,0))'"},
      {String("<(1,2),0.5>"), dtPgCircle, dtPgCircle, "circle", "circle '<(1,2),0.5>'"},
      {String("{1,-2,3.5}"), dtPgLine, dtPgLine, "line", "line '{1,-2,3.5}'"},
      {String("zel cursor \"1\""), dtCursor, dtCursor, "refcursor", "'zel cursor \"1\"'::refcursor"},
      {Variant(geometry), dtZelgeo, dtZelgeo, "geometry",
       "ST_SetSRID(ST_MakeLine(ST_MakePoint(0.1, 0.2), ST_MakePoint(-1e-300, 3)), 4326)"},
      {String("ab"), dtFixedChar, dtFixedChar, "char(3)", "'ab '::char(3)"},
  };
}

// Text of every kind a literal must carry through intact.
std::vector<std::string> StringCorpus() {
  // The texts hold what a literal could lose or misread: apostrophes, backslashes, control
  // characters, and UTF-8 sequences of two, three and four bytes. The last one looks like bytea
  // escapes but is ordinary text. There is no zero byte, because a PostgreSQL text value cannot
  // contain one.
  return {"",
          "O'Reilly",
          "a\\b",
          "\\'",
          "'; SELECT 1; --",
          "tab\tnl\ncr\r bell\x07 del\x7f",
          "caf\xc3\xa9 \xc3\x9f\xc3\xbf",
          "\xd0\xb6\xd0\xb8\xd0\xb7\xd0\xbd\xd1\x8c",
          "\xf0\x9f\x98\x80 \xe2\x82\xac",
          "\\x41\\000"};
}

// ClientEncoding is what the server is told and CodePage is what the writer is told. They have to
// name the same encoding, or the server would decode the bytes as other characters.
struct Session {
  const char* Name;
  const char* ClientEncoding;
  uint32_t CodePage;
  bool StandardStrings;
};

const Session Sessions[] = {
    {"UTF8, scs on", "UTF8", CP_UTF8, true},          {"UTF8, scs off", "UTF8", CP_UTF8, false},
    {"LATIN1, scs on", "LATIN1", CP_LATIN1, true},    {"LATIN1, scs off", "LATIN1", CP_LATIN1, false},
    {"WIN1251, scs on", "WIN1251", CP_WIN1251, true}, {"WIN1251, scs off", "WIN1251", CP_WIN1251, false}};

// True when the client encoding can carry the text (else the case is not
// one this session can send).
bool Encodable(uint32_t codePage, const std::string& utf8, std::string& out) {
  if (codePage == CP_UTF8) {
    out = utf8;
    return true;
  }
  WideString wide;
  RawByteString bytes;
  // The output is assigned only after both conversions succeeded; the comma expression then yields
  // true. Cyrillic text for LATIN1 fails in the second conversion and leaves it untouched.
  return TryUtf8ToUtf16(utf8, wide) && TryUnicodeToCodePage(codePage, wide, bytes) && ((out = bytes), true);
}

TEST_F(TextCodecServer, LiteralsReadBackAsTheValueInEverySession) {
  LocalZone zone("Europe/Berlin");
  std::vector<Literal> corpus = LiteralCorpus();
  for (const std::string& s : StringCorpus()) {
    // The reference is made from hex digits, so it does not depend on the escaping under test. The
    // same text goes in as a string, as a memo and, byte for byte, as a blob.
    corpus.push_back(
        {String(s), dtString, dtString, "text", "convert_from(decode('" + Hex(s) + "', 'hex'), 'UTF8')"});
    corpus.push_back(
        {String(s), dtMemo, dtMemo, "text", "convert_from(decode('" + Hex(s) + "', 'hex'), 'UTF8')"});
    corpus.push_back(
        {Variant(TBytes(s.begin(), s.end())), dtBlob, dtBlob, "bytea", "decode('" + Hex(s) + "', 'hex')"});
  }
  for (const Session& session : Sessions) {
    SCOPED_TRACE(session.Name);
    PqCommand(Pq.get(), std::string("SET client_encoding = '") + session.ClientEncoding + "'");
    PqCommand(Pq.get(),
              std::string("SET standard_conforming_strings = ") + (session.StandardStrings ? "on" : "off"));
    PqCommand(Pq.get(), "SET TimeZone = 'Europe/Berlin'");
    // With standard_conforming_strings off, the server warns about backslashes in plain quoted
    // strings; this keeps those notices out of the output.
    PqCommand(Pq.get(), "SET escape_string_warning = off");
    for (bool useUnicode : {false, true}) {
      for (const Literal& c : corpus) {
        String literal = TPgTextConverter::ValueToText(c.Value, c.DataType, c.SubDataType, useUnicode, true,
                                                       true, false, true, false, session.CodePage);
        // The server's text of both, in this session: every type has one.
        std::string sql = "SELECT ((" + literal + ")::" + c.Cast + ")::text IS NOT DISTINCT FROM ((" +
                          c.Reference + ")::" + c.Cast + ")::text";
        std::string wire;
        // The whole statement has to go over in the session's encoding. A literal that contains a
        // Cyrillic letter as itself cannot be sent from a LATIN1 session, so that combination is
        // skipped and not counted as a failure.
        if (!Encodable(session.CodePage, sql, wire)) continue;
        std::string error;
        std::optional<std::string> same = PqBinary(Pq.get(), wire, &error);
        ASSERT_TRUE(same.has_value()) << literal << ": " << error;
        // The comparison comes back as a binary boolean, a single byte of value 1 for true.
        EXPECT_EQ(*same, std::string(1, '\1')) << c.Cast << " " << literal;
      }
    }
  }
}

TEST_F(TextCodecServer, ByteaLiteralsAgreeWithLibpq) {
  std::mt19937 rng(zeltest::TestSeed(1414));
  for (const Session& session : Sessions) {
    SCOPED_TRACE(session.Name);
    PqCommand(Pq.get(), std::string("SET client_encoding = '") + session.ClientEncoding + "'");
    PqCommand(Pq.get(),
              std::string("SET standard_conforming_strings = ") + (session.StandardStrings ? "on" : "off"));
    PqCommand(Pq.get(), "SET escape_string_warning = off");
    for (int n = 0; n < 40; ++n) {
      TBytes bytes(rng() % 200);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
      size_t len = 0;
      // libpq adapts the escaping to the connection's current string setting, so this has to
      // follow the SET commands above. The result is zero-terminated, has no surrounding quotes,
      // and must be freed with PQfreemem.
      unsigned char* escaped = PQescapeByteaConn(Pq.get(), bytes.data(), bytes.size(), &len);
      ASSERT_NE(escaped, nullptr);
      std::string theirs(reinterpret_cast<char*>(escaped));
      PQfreemem(escaped);
      String ours = TPgTextConverter::ValueToText(Variant(bytes), dtBlob, dtBlob, false, true, true, false,
                                                  true, false, session.CodePage);
      std::string hex = Hex(std::string(bytes.begin(), bytes.end()));
      // Two checks in one: our literal equals libpq's, and it equals the original bytes given in
      // hex, so a mistake shared by both writers would still show.
      std::optional<std::string> r =
          PqBinary(Pq.get(), "SELECT (" + ours + ")::bytea = '" + theirs + "'::bytea AND (" + ours +
                                 ")::bytea = decode('" + hex + "', 'hex')");
      ASSERT_TRUE(r.has_value()) << ours;
      EXPECT_EQ(*r, std::string(1, '\1')) << ours;
    }
  }
}

TEST_F(TextCodecServer, CopyFieldsLoadAsTheirValues) {
  // Text COPY: each field as the loader writes it, then the table against
  // the values themselves.
  std::mt19937 rng(zeltest::TestSeed(1415));
  std::vector<std::pair<std::string, std::string>> rows;  // bytes, text
  for (const std::string& s : StringCorpus()) rows.emplace_back(s, s);
  for (int n = 0; n < 20; ++n) {
    std::string bytes(rng() % 100, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    // In text COPY these sequences have a meaning of their own: \N is NULL, a tab ends the field,
    // a newline ends the row and \. ends the data. Written without escaping, this one string would
    // break the load in several ways.
    rows.emplace_back(bytes, "\\N\t\n\\.");
  }
  PqCommand(Pq.get(), "SET client_encoding = 'UTF8'");
  PqCommand(Pq.get(), "CREATE TEMP TABLE zel_tc_copy (n int4, b bytea, t text, d float8)");
  // From here until the copy is ended the session accepts copy data only, so the fields are
  // written by the codec alone, with no query in between.
  PGresult* r = PQexec(Pq.get(), "COPY zel_tc_copy FROM STDIN");
  ASSERT_EQ(PQresultStatus(r), PGRES_COPY_IN) << PQerrorMessage(Pq.get());
  PQclear(r);
  std::string data;
  for (size_t i = 0; i < rows.size(); ++i) {
    auto field = [](const Variant& v, uint16_t dataType) {
      return TPgTextConverter::ValueToText(v, dataType, dataType, false, true, false, true, true, false,
                                           CP_UTF8);
    };
    const std::string& b = rows[i].first;
    // The negated index is the row's key for the lookup below, and it also sends negative integers
    // through the writer. Odd rows hold NaN and even rows -1/3.
    data += field(Variant(int32_t(-int32_t(i))), dtInt32) + "\t" +
            field(Variant(TBytes(b.begin(), b.end())), dtBlob) + "\t" +
            field(Variant(String(rows[i].second)), dtMemo) + "\t" +
            field(Variant(i % 2 ? std::nan("") : -1.0 / 3.0), dtFloat) + "\n";
  }
  ASSERT_EQ(PQputCopyData(Pq.get(), data.data(), static_cast<int>(data.size())), 1);
  ASSERT_EQ(PQputCopyEnd(Pq.get(), nullptr), 1);
  // The outcome of the load arrives only after the end of the data was sent. libpq then needs its
  // results read until it returns null before it accepts the next command.
  r = PQgetResult(Pq.get());
  ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(Pq.get());
  PQclear(r);
  while ((r = PQgetResult(Pq.get())) != nullptr) PQclear(r);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    std::string sql = "SELECT b = decode('" + Hex(rows[i].first) + "', 'hex') AND t = convert_from(decode('" +
                      Hex(rows[i].second) + "', 'hex'), 'UTF8') AND d::text = '" +
                      (i % 2 ? std::string("NaN") : std::string("-0.3333333333333333")) +
                      "' FROM zel_tc_copy WHERE n = " + std::to_string(-int64_t(i));
    // A missing row or a failed statement gives "?", which cannot equal the one-byte true.
    EXPECT_EQ(PqBinary(Pq.get(), sql).value_or("?"), std::string(1, '\1'));
  }
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// Every column of one row fetched through the extended protocol, each in
// the format asked for it.
Fetched FetchExtended(TPgSQLConnection& conn, const std::string& sql, const std::vector<int16_t>& formats) {
  TZelwire* wire = conn.GetProtocol();
  auto stmt = std::make_shared<TPgSQLStatement>();
  wire->PrepareStmt(stmt, sql, 1, {});
  // Result formats are sent with the bind message, so they have to be set after PrepareStmt has
  // described the columns and before the statement is bound. at() throws when the caller lists
  // fewer formats than there are columns.
  for (size_t i = 0; i < stmt->FFields.Length(); ++i) stmt->FFields[i].FormatCode = formats.at(i);
  stmt->FParamsCount = 0;
  wire->BindExecutePreparedStmt(
      stmt, [](TPgSQLNet&, int32_t, TPgSQLItemDesc&) {}, false);
  Fetched out;
  TFetchFieldProc proc = [&out](TPgBufferProvider& source, int32_t size, void*, int32_t, int32_t fieldNo) {
    if (fieldNo == 0) out.Rows.emplace_back();
    // Unlike FetchText, this turns a NULL into an empty string, so it suits only rows without
    // NULLs.
    std::string value(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) source.ReadBytes(reinterpret_cast<uint8_t*>(value.data()), 0, size);
    out.Rows.back().push_back(std::move(value));
  };
  while (!wire->NoData(*stmt)) wire->FetchStmt(stmt, 100, 0, nullptr, proc);
  out.Fields = stmt->FFields;
  wire->UnPrepareStmt(stmt);
  return out;
}

TEST_F(TextCodecServer, ColumnsAreReadInTheFormatTheServerSent) {
  // Protocol 3.0 with text asked for some columns: each is read by its
  // descriptor's format code, not by the protocol version.
  Fetched f =
      FetchExtended(*Conn, "SELECT 42::int4, -1.5::float8, '2024-02-29'::date, 7::int8", {0, 1, 0, 1});
  ASSERT_EQ(f.Rows.size(), 1u);
  const Row& r = f.Rows[0];
  // The format code comes from the fetched descriptor, not from the list that was asked for. Here
  // 42 and the date travel as text, while -1.5 and 7 arrive as 8 binary bytes each.
  auto read = [&](size_t i, void* dest, uint16_t dataType, uint16_t subDataType) {
    TPgMemoryBufferProvider src(reinterpret_cast<const uint8_t*>(r[i]->data()), r[i]->size());
    int32_t size = static_cast<int32_t>(r[i]->size());
    TPgTextConverter::ReadColumn(src, size, dest, f.Fields[i].FormatCode, dataType, subDataType, false,
                                 Conn.get());
    EXPECT_EQ(src.Remaining(), 0u);
  };
  int32_t i4 = 0;
  double f8 = 0;
  int64_t i8 = 0;
  read(0, &i4, dtInt32, dtInt32);
  read(1, &f8, dtFloat, dtFloat);
  auto date = MakeShared<TPgDate>();
  void* handle = date->GetGCHandle();
  read(2, &handle, dtPgDate, dtPgDate);
  read(3, &i8, dtInt64, dtInt64);
  EXPECT_EQ(i4, 42);
  EXPECT_EQ(f8, -1.5);
  EXPECT_EQ(date->GetAsString(), "2024-02-29");
  EXPECT_EQ(i8, 7);
}

TEST_F(TextCodecServer, RowsLargeObjectsUuidsAndGeometry) {
  zeltest::PgOracle admin;
  // The type is not in a schema made for this test, so one left by an earlier run is dropped
  // first.
  admin.Exec("DROP TYPE IF EXISTS zel_tc_row");
  ASSERT_TRUE(
      admin.Exec("CREATE TYPE zel_tc_row AS (a int4, b text, c float8, d numeric(10,2), e text, f timestamp)")
          .Ok);
  uint32_t oid = static_cast<uint32_t>(std::stoul(admin.Exec("SELECT 'zel_tc_row'::regtype::oid").Scalar()));
  // Composites are switched on before the type is looked up by its OID, and the rows below are
  // read with the description that this gives.
  Conn->FEnableComposites = true;
  TPgRowType* rowType = Conn->GetTypes()->GetRowType(oid);
  ASSERT_NE(rowType, nullptr);
  ASSERT_TRUE(rowType->GetIsDescribed());

  // Doubles each apostrophe and adds the outer quotes, so O'Reilly becomes 'O''Reilly'. The search
  // goes on two places further, past the pair just made; one place further it would find the
  // second apostrophe again and never finish.
  auto sqlText = [](std::string v) {
    for (size_t i = v.find('\''); i != std::string::npos; i = v.find('\'', i + 2)) v.insert(i, 1, '\'');
    return "'" + v + "'";
  };
  // The first row needs quoting in several ways at once: apostrophe, doubled quotes, backslashes,
  // comma and parentheses. The second is NULL throughout. The third sets an empty string in b
  // against a NULL in f.
  const char* values[] = {
      "(-5,\"O'Reilly \"\"q\"\" \\\\ (x,y)\",-1.5e-300,-123.45,\"\\\\x00ff\\\"\",\"2024-02-29 12:00:00.5\")",
      "(,,,,,)", "(0,\"\",0,0,\"\\\\\",)"};
  for (const char* v : values) {
    SCOPED_TRACE(v);
    std::string sql = "SELECT " + sqlText(v) + "::zel_tc_row";
    Fetched f = FetchText(*Conn, sql);
    auto row = MakeShared<TPgRow>(rowType);
    void* handle = row->GetGCHandle();
    ReadInto(*Conn, *f.Rows.at(0).at(0), &handle, dtObject, dtObject);
    // Written back as a literal, the row is the same row to the server.
    String literal = TPgTextConverter::ValueToText(Variant(row), dtObject, dtObject, false, true, true, false,
                                                   true, false, CP_UTF8);
    std::string error;
    std::optional<std::string> same =
        PqBinary(Pq.get(),
                 "SELECT (" + literal + ")::zel_tc_row::text = " + sqlText(v) + "::zel_tc_row::text", &error);
    ASSERT_TRUE(same.has_value()) << literal << ": " << error;
    EXPECT_EQ(*same, std::string(1, '\1')) << literal;
  }

  Fetched f = FetchText(*Conn,
                        "SELECT 4294967295::oid, 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid, "
                        "'SRID=4326;LINESTRING(0.1 0.2,-1e-300 3)'::geometry");
  const Row& r = f.Rows.at(0);
  auto lob = MakeShared<TPgSQLLargeObject>(Conn.get());
  // The cast selects the handle of the TSharedObject base, which is what the reader expects in an
  // object slot. Reading an oid column only sets the OID, so no such object has to exist.
  void* handle = static_cast<TSharedObject*>(lob.Get())->GetGCHandle();
  ReadInto(*Conn, *r[0], &handle, dtPgLargeObject, dtPgLargeObject);
  EXPECT_EQ(lob->GetOID(), 4294967295u);

  // A uuid has 36 characters; the braces make it 38, and one more is for the terminator.
  char uuid[38 + 1];
  Conn->FUuidWithBraces = true;
  ReadInto(*Conn, *r[1], uuid, dtGuid, dtGuid, 38);
  EXPECT_STREQ(uuid, "{a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11}");

  auto geometry = MakeShared<TZelgeoGeometry>();
  handle = geometry->GetGCHandle();
  ReadInto(*Conn, *r[2], &handle, dtZelgeo, dtZelgeo);
  String literal = TPgTextConverter::ValueToText(Variant(geometry), dtZelgeo, dtZelgeo, false, true, true,
                                                 false, true, false, CP_UTF8);
  // The server's text for a geometry encodes the SRID and the full coordinates, so this equality
  // shows that even -1e-300 was written back without rounding.
  EXPECT_EQ(PqBinary(Pq.get(), "SELECT (" + literal + ")::geometry::text = '" + *r[2] + "'").value_or(""),
            std::string(1, '\1'))
      << literal;
}

TEST_F(TextCodecServer, ConnectionsWithAClientEncodingOfTheirOwn) {
  struct Case {
    const char* Charset;
    uint32_t CodePage;
    std::string Text;  // UTF-8
    std::u16string Wide;
  } cases[] = {{"LATIN1", CP_LATIN1, "caf\xc3\xa9 \xc3\x9f 'q' \\", u"caf\u00e9 \u00df 'q' \\"},
               {"WIN1251", CP_WIN1251, "\xd0\xb6\xd0\xb8\xd0\xb7\xd0\xbd\xd1\x8c 'q' \\",
                u"\u0436\u0438\u0437\u043d\u044c 'q' \\"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Charset);
    auto conn = MakeConnection(*Env, Env->TrustUser);
    // The character set has to be chosen before connecting; the assertions below then check that
    // the connection took up the matching code page.
    conn->SetProp(prCharset, String(c.Charset));
    conn->Connect("");
    ASSERT_TRUE(conn->GetConnected());
    ASSERT_EQ(conn->FEncoding, c.CodePage);
    ASSERT_TRUE(conn->FUnicodeServer);
    for (bool useUnicode : {false, true}) {
      // A literal written for this client reaches the UTF-8 server intact,
      // its letters converted by the server rather than escaped.
      String literal =
          TPgTextConverter::ValueToText(Variant(String(c.Text)), dtString, dtString, useUnicode,
                                        conn->FUnicodeServer, true, false, true, false, conn->FEncoding);
      // The statement is sent through the connection under test, so the literal passes through its
      // encoding on the way. The reference is ASCII hex of the UTF-8 bytes and is not affected by
      // it.
      Fetched same = FetchText(
          *conn, "SELECT (" + literal + ") = convert_from(decode('" + Hex(c.Text) + "', 'hex'), 'UTF8')");
      EXPECT_EQ(same.Rows.at(0).at(0).value_or(""), "t") << literal;
    }
    // The server's text in the client encoding, read into a wide field.
    Fetched f = FetchText(*conn, "SELECT convert_from(decode('" + Hex(c.Text) + "', 'hex'), 'UTF8')");
    const std::string& bytes = *f.Rows.at(0).at(0);
    // The server converts its text to the client encoding: é is c3 a9 in UTF-8 but the single byte
    // e9 in LATIN1. This confirms the input before the wide reader is judged on it.
    EXPECT_EQ(bytes, UnicodeToCodePage(c.CodePage, c.Wide));
    // Room for 31 UTF-16 units and a terminator; the array starts zeroed.
    char16_t wide[32] = {};
    ReadInto(*conn, bytes, wide, dtWideString, dtWideString, 31);
    EXPECT_EQ(std::u16string(wide), c.Wide);
  }
}

}  // namespace
}  // namespace zel

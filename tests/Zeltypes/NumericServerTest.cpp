// NUMERIC against the server: its binary groups and its text are the oracle
// for our parser and printer, over a corpus of long, tiny, huge and special
// values; our text must be read back by the server as the same number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "ServerValues.h"
#include "Zeltypes/Zeltypes.h"
#include "rtl/Exceptions.h"
#include "support/PgOracle.h"
#include "support/Seed.h"

using namespace zel;
using zeltest::BinFloat8;
using zeltest::BinInt16;
using zeltest::BinInt64;
using zeltest::PgOracle;

namespace {

// The server's binary NUMERIC as our value.
TSharedRef<TPgNumeric> FromBinary(const std::string& b) {
  int count = static_cast<uint16_t>(BinInt16(b, 0));
  auto n =
      MakeShared<TPgNumeric>(count, int32_t(BinInt16(b, 2)), int32_t(static_cast<uint16_t>(BinInt16(b, 6))),
                             int32_t(static_cast<uint16_t>(BinInt16(b, 4))));
  for (int i = 0; i < count; ++i)
    n->Digits()[size_t(i)] = static_cast<uint16_t>(BinInt16(b, 8 + 2 * size_t(i)));
  return n;
}

std::vector<std::string> Corpus() {
  std::vector<std::string> v = {"0",
                                "-0",
                                "0.000",
                                "1",
                                "-1",
                                "0.05",
                                ".05",
                                "100",
                                "10000",
                                "9999.9999",
                                "NaN",
                                "Infinity",
                                "-Infinity",
                                "1e-1000",
                                "-1e1000",
                                "12.50e1",
                                "+7",
                                "123456789012345678901234567890.123456789012345678901234567890",
                                "-9223372036854775808",
                                "9223372036854775808",
                                "2147483647",
                                "0.0000000000001"};
  v.push_back(std::string(1000, '9'));
  v.push_back("-0." + std::string(999, '0') + "1");
  v.push_back(std::string(500, '1') + "." + std::string(500, '2'));
  std::mt19937_64 rng(zeltest::TestSeed(3));
  std::uniform_int_distribution<int> len(1, 60), digit(0, 9), coin(0, 3), expo(-40, 40);
  for (int i = 0; i < 400; ++i) {
    std::string s = coin(rng) == 0 ? "-" : "";
    int n = i % 50 == 0 ? 990 : len(rng);
    int point = std::uniform_int_distribution<int>(0, n)(rng);
    for (int k = 0; k < n; ++k) {
      if (k == point && k > 0) s += '.';
      s += static_cast<char>('0' + digit(rng));
    }
    if (coin(rng) == 1) s += "e" + std::to_string(expo(rng));
    v.push_back(s);
  }
  return v;
}

TEST(PgNumericServer, TextAndBinaryRoundTripOnACorpus) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  for (const std::string& text : Corpus()) {
    auto r = pg.ExecBinary("SELECT $1::numeric, $1::numeric::text", {text});
    ASSERT_TRUE(r.Ok) << text << ": " << r.Error;
    auto serverRef = FromBinary(*r.Rows[0][0]);
    const TPgNumeric& server = *serverRef;
    const std::string& serverText = *r.Rows[0][1];
    // Our parse of the input and of the server's text equal its binary value.
    TPgNumeric ours(text), oursOfServerText(serverText);
    EXPECT_EQ(TPgNumeric::Compare(ours, server), server.GetIsNaN() ? 0xC000 : 0) << text;
    if (server.GetDigitCount() > 0 || server.GetSign() == 0) {
      EXPECT_EQ(ours.GetScale(), server.GetScale()) << text;
    }
    EXPECT_EQ(ours.GetSign() == 0xC000, server.GetIsNaN()) << text;
    EXPECT_EQ(ours.ToText(TFormatSettings::Invariant()),
              oursOfServerText.ToText(TFormatSettings::Invariant()));
    // Our text of the server's groups and scale, and of our own parse, is its
    // text.
    EXPECT_EQ(server.ToText(TFormatSettings::Invariant()), serverText) << text;
    EXPECT_EQ(ours.ToText(TFormatSettings::Invariant()), serverText) << text;
    // The server reads our text as the same number.
    auto back = pg.Exec("SELECT $1::numeric = $2::numeric OR ($1 = 'NaN' AND $2::numeric = 'NaN')",
                        {ours.ToText(TFormatSettings::Invariant()), text});
    ASSERT_TRUE(back.Ok) << back.Error;
    EXPECT_EQ(back.Scalar(), "t") << text;
  }
}

// The display scale is part of the value: the server keeps the zeros at the
// end of the fraction and prints them, so a value read and written back as
// text must carry them, whether it came as text, in binary, or from a column
// whose type fixes the scale.
TEST(PgNumericServer, TextKeepsTheDisplayScale) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  struct Case {
    const char* Input;
    const char* Type;
  } cases[] = {
      {"-123.4500", "numeric"},
      {"0.000", "numeric"},
      {"-0", "numeric"},
      {"-0.00", "numeric"},
      {"12.50e1", "numeric"},
      {"1.5e3", "numeric"},
      {"1e-3", "numeric"},
      {"100.00", "numeric"},
      {"-0.0000000001000", "numeric"},
      {"99999999.00000000", "numeric"},
      {"NaN", "numeric"},
      {"Infinity", "numeric"},
      {"-Infinity", "numeric"},
      {"1.5", "numeric(10,4)"},
      {"-7", "numeric(12,6)"},
      {"0", "numeric(5,3)"},
      {"123.456", "numeric(8,1)"},
      {"0.5", "numeric(3,3)"},
  };
  for (const Case& c : cases) {
    std::string sql = std::string("SELECT $1::") + c.Type + ", $1::" + c.Type + "::text";
    auto r = pg.ExecBinary(sql, {std::string(c.Input)});
    ASSERT_TRUE(r.Ok) << c.Input << ": " << r.Error;
    const std::string& serverText = *r.Rows[0][1];
    auto server = FromBinary(*r.Rows[0][0]);
    TPgNumeric parsed{String(serverText)};
    EXPECT_EQ(server->ToText(TFormatSettings::Invariant()), serverText) << c.Input << " as " << c.Type;
    EXPECT_EQ(parsed.ToText(TFormatSettings::Invariant()), serverText) << c.Input << " as " << c.Type;
    if (server->GetDigitCount() > 0 || server->GetSign() == 0) {  // the specials' scale word is noise
      EXPECT_EQ(parsed.GetScale(), server->GetScale()) << serverText;
    }
    // Written back as text, the server stores the same NUMERIC.
    auto back = pg.Exec("SELECT $1::numeric::text", {parsed.ToText(TFormatSettings::Invariant())});
    ASSERT_TRUE(back.Ok) << back.Error;
    EXPECT_EQ(back.Scalar(), serverText) << c.Input;
  }
}

// Negative scales round to tens, hundreds...; the values stay whole numbers.
TEST(PgNumericServer, NegativeScales) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  auto r = pg.ExecBinary(
      "SELECT x::numeric(10,-3), x::numeric(10,-3)::text FROM "
      "unnest('{123456.5,-987654321,499,0}'::numeric[]) x");
  ASSERT_TRUE(r.Ok) << r.Error;
  for (const auto& row : r.Rows) {
    auto serverRef = FromBinary(*row[0]);
    const TPgNumeric& server = *serverRef;
    TPgNumeric ours(*row[1]);
    EXPECT_EQ(TPgNumeric::Compare(ours, server), 0) << *row[1];
    EXPECT_EQ(ours.GetAsLargeint() % 1000, 0) << *row[1];
    EXPECT_EQ(server.ToText(TFormatSettings::Invariant()), *row[1]);
  }
}

TEST(PgNumericServer, ConversionsAgreeWithTheServersCasts) {
  PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  // To double: the server's float8 of the value (correctly rounded).
  for (const std::string& text : Corpus()) {
    auto r = pg.ExecBinary("SELECT $1::numeric::float8", {text});
    TPgNumeric n(text);
    if (!r.Ok) {  // out of the double range: the server refuses, we give infinity or zero
      EXPECT_EQ(r.SqlState, "22003");
      EXPECT_TRUE(std::isinf(n.GetAsFloat()) || n.GetAsFloat() == 0) << text;
      continue;
    }
    double server = BinFloat8(*r.Rows[0][0]), ours = n.GetAsFloat();
    if (std::isnan(server)) {
      EXPECT_TRUE(std::isnan(ours)) << text;
    } else if (server == 0 && ours != 0) {
      ADD_FAILURE() << text << " gives " << ours;
    } else if (server != 0) {
      EXPECT_EQ(ours, server) << text;
    }
  }
  // To integers: the server's int8 and int4 casts, including their range
  // errors.
  for (const char* text :
       {"0", "-1", "2147483647", "-2147483648", "2147483648", "9223372036854775807", "-9223372036854775808",
        "9223372036854775808", "-9223372036854775809", "1e30", "NaN", "Infinity", "-Infinity", "-0.000"}) {
    TPgNumeric n{String(text)};
    auto r8 = pg.ExecBinary("SELECT $1::numeric::int8", {text});
    if (r8.Ok) {
      EXPECT_EQ(n.GetAsLargeint(), BinInt64(*r8.Rows[0][0])) << text;
    } else {
      EXPECT_TRUE(r8.SqlState == "22003" || r8.SqlState == "0A000") << text << ": " << r8.SqlState;
      EXPECT_THROW((void)n.GetAsLargeint(), EConvertError) << text;
    }
    auto r4 = pg.Exec("SELECT $1::numeric::int4", {text});
    if (r4.Ok) {
      EXPECT_EQ(std::to_string(n.GetAsInteger()), r4.Scalar()) << text;
    } else {
      EXPECT_TRUE(r4.SqlState == "22003" || r4.SqlState == "0A000") << text << ": " << r4.SqlState;
      EXPECT_THROW((void)n.GetAsInteger(), EConvertError) << text;
    }
  }
  // From double: the server's numeric of a float8 keeps 15 digits, as ours
  // does for a value with a fraction.
  std::mt19937_64 rng(zeltest::TestSeed(9));
  std::uniform_real_distribution<double> mant(-10, 10);
  std::uniform_int_distribution<int> exp10(-30, 30);
  for (int i = 0; i < 300; ++i) {
    double v = mant(rng) * std::pow(10.0, exp10(rng));
    if (std::trunc(v) == v) continue;
    char buf[40];
    snprintf(buf, sizeof buf, "%.17g", v);
    auto r = pg.Exec("SELECT $1::float8::numeric", {std::string(buf)});
    ASSERT_TRUE(r.Ok) << r.Error;
    TPgNumeric ours(v), server{String(r.Scalar())};
    EXPECT_EQ(TPgNumeric::Compare(ours, server), 0)
        << buf << ": " << ours.GetAsString() << " vs " << r.Scalar();
  }
}

}  // namespace

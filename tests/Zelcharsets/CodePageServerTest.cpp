#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Zelcharsets/Zelcharsets.h"
#include "support/PgOracle.h"
#include "support/ServerEnv.h"

using namespace zel;

// The names are the server's own: PostgreSQL 15 takes each as a client
// encoding and reports it back under the same name.
TEST(CodePageServer, EveryNameIsAClientEncoding) {
  ZEL_REQUIRE_SERVER(env);
  zeltest::PgOracle pg;
  ASSERT_TRUE(pg.Connected());
  for (const auto& rec : CodePages) {
    auto set = pg.Exec(std::string("SET client_encoding = '") + rec.Name + "'");
    EXPECT_TRUE(set.Ok) << rec.Name << ": " << set.Error;
    auto shown = pg.Exec("SHOW client_encoding");
    ASSERT_TRUE(shown.Ok) << shown.Error;
    EXPECT_EQ(shown.Scalar(), rec.Name);
    pg.Exec("SET client_encoding = 'UTF8'");
  }
}

namespace {

// The conversions as the server does them, in a UTF8 database: NULL where
// the server refuses.
const char* const kServerHelpers = R"(
CREATE FUNCTION pg_temp.tc(t text, e name) RETURNS bytea LANGUAGE plpgsql AS $$
BEGIN RETURN convert_to(t, e); EXCEPTION WHEN others THEN RETURN NULL; END $$;
CREATE FUNCTION pg_temp.tf(b bytea, e name) RETURNS text LANGUAGE plpgsql AS $$
BEGIN RETURN convert_from(b, e); EXCEPTION WHEN others THEN RETURN NULL; END $$;
)";

std::string Utf8(char32_t c) {
  std::string s;
  AppendUtf8(c, s);
  return s;
}

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (char b : bytes) {
    out += digits[static_cast<uint8_t>(b) >> 4];
    out += digits[static_cast<uint8_t>(b) & 15];
  }
  return out;
}

// A bytea value as the server prints it ("\x..."); nullopt for NULL.
std::optional<std::string> FromBytea(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string out;
  for (size_t i = 2; i + 1 < text->size(); i += 2)
    out += static_cast<char>(std::stoi(text->substr(i, 2), nullptr, 16));
  return out;
}

std::string ArrayLiteral(const std::vector<std::string>& items) {
  std::string out = "{";
  for (const auto& item : items) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (char c : item) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

std::optional<std::string> OurBytes(const std::string& encoding, std::string_view utf8) {
  try {
    return Utf8ToServerEncoding(encoding, utf8);
  } catch (const EEncodingError&) {
    return std::nullopt;
  }
}

std::optional<std::string> OurText(const std::string& encoding, std::string_view bytes) {
  try {
    return ServerEncodingToUtf8(encoding, bytes);
  } catch (const EEncodingError&) {
    return std::nullopt;
  }
}

std::string Show(const std::optional<std::string>& bytes) { return bytes ? Hex(*bytes) : "(refused)"; }

struct TServerText {
  std::optional<std::string> Bytes;     // convert_to, nullopt where the server refuses
  std::optional<std::string> ReadBack;  // convert_from of those bytes, nullopt where it refuses
};

std::vector<TServerText> ServerBytes(zeltest::PgOracle& pg, const std::string& encoding,
                                     const std::vector<std::string>& texts) {
  auto r = pg.Exec(
      "SELECT e, convert_to(pg_temp.tf(e, $2::name), 'UTF8') FROM (SELECT n, pg_temp.tc(t, $2::name) e "
      "FROM unnest($1::text[]) WITH ORDINALITY AS u(t, n)) s ORDER BY n",
      {ArrayLiteral(texts), encoding});
  EXPECT_TRUE(r.Ok) << r.Error;
  std::vector<TServerText> out;
  for (const auto& row : r.Rows) out.push_back({FromBytea(row[0]), FromBytea(row[1])});
  out.resize(texts.size());
  return out;
}

std::vector<std::string> ServerEncodings() {
  std::set<std::string> names;
  for (const auto& rec : CodePages) names.insert(rec.Name);
  return {names.begin(), names.end()};
}

class ServerConversion : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    const zeltest::ServerEnv* env = zeltest::Server();
    ASSERT_NE(env, nullptr) << "no scratch cluster: run the tests through scripts/test";
    FPg.emplace();
    ASSERT_TRUE(FPg->Connected());
    auto r = FPg->Exec(kServerHelpers);
    ASSERT_TRUE(r.Ok) << r.Error;
  }

  std::optional<zeltest::PgOracle> FPg;
};

// Every character of the Basic Multilingual Plane and a spread of the
// others, one at a time and then run together: the bytes are those of
// convert_to, and reading them back gives what the server reads from them
// (or, where the server cannot read its own output, the character it wrote).
TEST_P(ServerConversion, CharactersAsTheServerWritesThem) {
  const std::string& enc = GetParam();
  std::string sample = "{";
  auto add = [&](char32_t c) { sample += (sample.size() > 1 ? "," : "") + std::to_string(c); };
  for (char32_t c = 1; c < 0x10000; ++c)
    if (c < 0xD800 || c > 0xDFFF) add(c);
  for (char32_t c = 0x10000; c <= 0x10FFFF; c += c < 0x30000 ? 13 : 389) add(c);
  add(0x10FFFF);
  sample += "}";
  auto r = FPg->Exec(
      "SELECT c, e, convert_to(pg_temp.tf(e, $2::name), 'UTF8') FROM "
      "(SELECT c, pg_temp.tc(chr(c), $2::name) e FROM unnest($1::int[]) c) s ORDER BY c",
      {sample, enc});
  ASSERT_TRUE(r.Ok) << r.Error;
  ASSERT_GT(r.Rows.size(), 60000u);

  size_t mapped = 0, faults = 0;
  std::vector<std::string> mappedText;
  for (const auto& row : r.Rows) {
    auto c = static_cast<char32_t>(std::stoul(*row[0]));
    std::string text = Utf8(c);
    auto want = FromBytea(row[1]);
    auto got = OurBytes(enc, text);
    if (got != want && ++faults <= 20)
      ADD_FAILURE() << enc << " U+" << std::hex << static_cast<unsigned>(c) << ": server " << Show(want)
                    << ", here " << Show(got);
    if (!want) continue;
    ++mapped;
    if (c >= 0x80) mappedText.push_back(text);
    auto readBack = FromBytea(row[2]);
    auto wantText = readBack ? *readBack : text;
    auto gotText = OurText(enc, *want);
    if (gotText != wantText && ++faults <= 20)
      ADD_FAILURE() << enc << " reading " << Hex(*want) << " (U+" << std::hex << static_cast<unsigned>(c)
                    << "): server " << Hex(wantText) << ", here " << Show(gotText);
  }
  EXPECT_EQ(faults, 0u) << enc << ": characters converted otherwise than by the server";
  EXPECT_GT(mapped, 127u) << enc;  // the sweep reached the encoding's repertoire

  // The same characters run together, with ASCII between some of them, and
  // sequences that combine in some encodings.
  std::vector<std::string> texts = {"\u304B\u309A", "\u304B\u309A\u309A",   "\u00E6\u0300",
                                    "\u02E9\u02E5", "\u02E5\u02E9",         "e\u0301",
                                    "\u0410\u0306", "a\u00E9b\u00DF\u0151c"};
  if (!mappedText.empty()) {  // every ASCII character between two others
    std::string s = mappedText[0];
    for (char c = 0x20; c < 0x7F; ++c) s += c;
    texts.push_back(s + mappedText.back());
  }
  for (size_t i = 0; i < mappedText.size(); i += 61) {
    std::string s;
    for (size_t k = i; k < std::min(i + 61, mappedText.size()); ++k) s += mappedText[k] + (k % 7 ? "" : "x");
    texts.push_back(s);
  }
  auto server = ServerBytes(*FPg, enc, texts);
  faults = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    auto got = OurBytes(enc, texts[i]);
    const auto& want = server[i].Bytes;
    if (got != want && ++faults <= 5)
      ADD_FAILURE() << enc << " text " << Hex(texts[i]) << ": server " << Show(want) << ", here "
                    << Show(got);
    if (!want) continue;
    auto wantText = server[i].ReadBack ? *server[i].ReadBack : texts[i];
    if (OurText(enc, *want) != wantText && ++faults <= 5)
      ADD_FAILURE() << enc << " reading " << Hex(*want) << ": server " << Hex(wantText) << ", here "
                    << Show(OurText(enc, *want));
  }
  EXPECT_EQ(faults, 0u) << enc << ": text converted otherwise than by the server";
}

// Byte sequences of one to four bytes, valid or not: what the server reads
// is read here the same, and what it refuses is refused here, unless the
// server writes those very bytes itself.
TEST_P(ServerConversion, BytesAsTheServerReadsThem) {
  const std::string& enc = GetParam();
  std::vector<std::string> sample;
  for (int a = 0x80; a <= 0xFF; ++a) {
    sample.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 1; b <= 0xFF; ++b) sample.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  for (int b = 0x80; b <= 0xFF; ++b)
    for (int c = 0x80; c <= 0xFF; c += 3)
      sample.push_back({'\x8F', static_cast<char>(b), static_cast<char>(c)});
  if (enc == "EUC_TW")
    for (int p = 0xA1; p <= 0xB0; ++p)
      for (int b = 0xA1; b <= 0xFE; b += 5)
        for (int c = 0xA1; c <= 0xFE; c += 7)
          sample.push_back({'\x8E', static_cast<char>(p), static_cast<char>(b), static_cast<char>(c)});
  if (enc == "GB18030")
    for (int a = 0x81; a <= 0xFE; a += 3)
      for (int b = 0x30; b <= 0x39; ++b)
        for (int c = 0x81; c <= 0xFE; c += 9)
          for (int d = 0x30; d <= 0x39; d += 3)
            sample.push_back(
                {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
  sample.push_back("\xA4");  // cut short in the multi-byte encodings
  sample.push_back("a\x8F\xA1");

  std::vector<std::string> hex;
  for (const auto& s : sample) hex.push_back(Hex(s));
  auto r = FPg->Exec(
      "SELECT convert_to(pg_temp.tf(decode(h, 'hex'), $2::name), 'UTF8') "
      "FROM unnest($1::text[]) WITH ORDINALITY AS u(h, n) ORDER BY n",
      {ArrayLiteral(hex), enc});
  ASSERT_TRUE(r.Ok) << r.Error;
  ASSERT_EQ(r.Rows.size(), sample.size());

  size_t faults = 0, read = 0;
  std::vector<std::string> onlyHere, onlyHereBytes;  // read here, refused by the server
  for (size_t i = 0; i < sample.size(); ++i) {
    auto want = FromBytea(r.Rows[i][0]);
    auto got = OurText(enc, sample[i]);
    if (want) ++read;
    if (!want && got) {
      onlyHere.push_back(*got);
      onlyHereBytes.push_back(sample[i]);
    } else if (got != want && ++faults <= 20) {
      ADD_FAILURE() << enc << " reading " << Hex(sample[i]) << ": server " << Show(want) << ", here "
                    << Show(got);
    }
  }
  EXPECT_GT(read, 0u) << enc;
  // What is read here and not by the server must be bytes the server writes
  // for that very text.
  auto written = ServerBytes(*FPg, enc, onlyHere);
  for (size_t i = 0; i < onlyHere.size(); ++i)
    if (written[i].Bytes != onlyHereBytes[i] && ++faults <= 40)
      ADD_FAILURE() << enc << " reading " << Hex(onlyHereBytes[i]) << ": the server refuses, here "
                    << Hex(onlyHere[i]);
  EXPECT_EQ(faults, 0u) << enc << ": bytes read otherwise than by the server";
}

INSTANTIATE_TEST_SUITE_P(EveryServerEncoding, ServerConversion, ::testing::ValuesIn(ServerEncodings()),
                         [](const auto& p) { return p.param; });

}  // namespace

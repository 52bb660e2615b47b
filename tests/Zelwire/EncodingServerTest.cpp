// Text on the wire in a client encoding other than UTF-8: what we send is
// what the server reads, and what the server sends reads back as the text,
// byte for byte as libpq receives it on a session of the same encoding.
#include <gtest/gtest.h>

#include "WireTestSupport.h"
#include "rtl/CodePages.h"
#include "support/PgOracle.h"

namespace zel {
namespace {

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Whether the code page alone converts Text or the server's Bytes for it
// otherwise than the server (a conversion it refuses counts as other).
bool CodePageConvertsOtherwise(uint32_t codePage, const std::string& text, const std::string& bytes,
                               const std::string& serverText) {
  try {
    if (Utf8ToCodePage(codePage, text) != bytes) return true;
    return CodePageToUtf8(codePage, bytes) != serverText;
  } catch (const EEncodingError&) {
    return true;
  }
}

TEST(WireEncoding, TextConvertsAsTheServerConvertsIt) {
  const zeltest::ServerEnv* env = zeltest::Server();
  ASSERT_NE(env, nullptr);
  struct Case {
    const char* encoding;
    std::string text;  // UTF-8; each holds a character the code page maps otherwise
  } cases[] = {
      {"SJIS", "\xe6\x97\xa5 \xe2\x85\xa0 \xe4\xb8\xa8 \xe3\x80\x9c \xc2\xa5 x"},  // U+2160, U+4E28
      {"EUC_JIS_2004", "\xc3\xa9\xc3\x9f\xc5\x91 \xe3\x81\x8b\xe3\x82\x9a"},  // a kana with a mark: one code
      {"BIG5", "\xe4\xb8\xad \xc2\xa2"},
  };
  zeltest::PgOracle utf8;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    std::string enc = c.encoding;
    // The server's own conversions: the bytes it writes for the text, and
    // the text it reads from them (not always the same text).
    std::string serverText =
        utf8.Exec("SELECT convert_from(convert_to($z$" + c.text + "$z$, '" + enc + "'), '" + enc + "')")
            .Scalar();
    zeltest::PgOracle pq;
    pq.Exec("SET client_encoding TO '" + enc + "'");
    std::string readBack = "SELECT convert_from(decode('" + Hex(c.text) + "', 'hex'), 'UTF8')";
    std::string pqBytes = pq.Exec(readBack).Scalar();
    ASSERT_TRUE(CodePageConvertsOtherwise(EncodingToCodePage(enc), c.text, pqBytes, serverText));

    TZelwire30 wire;
    zeltest::ConnOptions options;
    zeltest::ConnectWire(wire, *env, zeltest::Settings(*env, env->TrustUser), options);
    zeltest::WireScalar(wire, "SET client_encoding TO '" + enc + "'");
    ASSERT_EQ(wire.GetServerParameter("client_encoding"), enc);
    wire.SetClientEncoding(EncodingToCodePage(wire.GetServerParameter("client_encoding")));

    // Sent: the server reads what it reads from its own bytes for the text.
    EXPECT_EQ(zeltest::WireScalar(wire, "SELECT encode(convert_to($z$" + c.text + "$z$, 'UTF8'), 'hex')"),
              Hex(serverText));
    // Sent: the bytes are libpq's (the server compares them with its own).
    EXPECT_EQ(zeltest::WireScalar(wire, "SELECT convert_to($z$" + c.text + "$z$, '" + enc + "') = decode('" +
                                            Hex(pqBytes) + "', 'hex')"),
              "t");
    // Received: the bytes libpq receives read as the server reads them.
    EXPECT_EQ(zeltest::WireScalar(wire, readBack), serverText);
  }
}

}  // namespace
}  // namespace zel

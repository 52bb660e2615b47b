/*
 * Holds TBase64 against OpenSSL's encoder on random data, then pins down by example its lenient
 * decoding, its offsets, its stream handling and the arguments it refuses. OpenSSL supplies only
 * the encoded form; decoding is checked by getting the original bytes back. The stream helpers run
 * the same conversions through memory streams, so a test can compare a stream's result with the
 * whole buffer's. Each random test draws its bytes and its other choices from one generator, so
 * adding or moving a draw changes all later inputs.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "Vqradix/Vqradix.h"
#include "rtl/Exceptions.h"
#include "rtl/Streams.h"
#include "support/Seed.h"
#include "support/TestBytes.h"

using namespace zel;
using zeltest::Bytes;

namespace {

std::string Text(const TBytes& b) { return std::string(b.begin(), b.end()); }

// EVP_EncodeBlock ends its output with a NUL that its return value does not count, hence the extra
// byte. Four input bytes need 4 * ((4 + 2) / 3) + 1 = 9 bytes of room, and the resize then leaves
// 8.
std::string OpenSslEncode(const TBytes& data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Decoding starts behind the prefix, and the returned bytes include it.
TBytes DecodeStream(const TBytes& text, TBytes prefix = {}) {
  TMemoryStream in(text), out(prefix);
  out.SetPosition(static_cast<int64_t>(prefix.size()));
  TBase64::Decode(&in, &out);
  return out.GetBytes();
}

TBytes EncodeStream(const TBytes& data) {
  TMemoryStream in(data), out;
  TBase64::Encode(&in, &out);
  return out.GetBytes();
}

}  // namespace

TEST(Base64, EqualsOpenSslOnRandomData) {
  std::mt19937 rng(zeltest::TestSeed(9));
  for (size_t len = 0; len <= 2000; len += 1 + rng() % 7) {
    TBytes data = zeltest::RandomBytes(rng, len);
    std::string expected = OpenSslEncode(data);
    TBytes encoded = TBase64::Encode(data);
    // An ASSERT, because decoding a wrong encoding in the next check would tell nothing more.
    ASSERT_EQ(Text(encoded), expected) << "length " << len;
    EXPECT_EQ(TBase64::Decode(encoded), data) << "length " << len;
  }
}

TEST(Base64, EncodesARangeIntoAnOffset) {
  TBytes data = Bytes("xxfoobarxx");
  EXPECT_EQ(Text(TBase64::Encode(data, 2, 6)), "Zm9vYmFy");
  EXPECT_EQ(Text(TBase64::Encode(data, 2, 0)), "");
  EXPECT_EQ(Text(TBase64::Encode(data, 2, 1)), "Zg==");
  EXPECT_EQ(Text(TBase64::Encode(data, 2, 2)), "Zm8=");
  // The four bytes "foob" become eight characters at indexes 2 to 9. The stars left at 0, 1, 10
  // and 11 show that nothing is written outside that range.
  TBytes out(12, '*');
  int count = 0;
  TBase64::InternalEncode(data, 2, 4, out, 2, count);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(Text(out), "**Zm9vYg==**");
}

TEST(Base64, LenientDecoding) {
  // Two leftover characters carry 12 bits and yield one byte, three yield two, but a single one
  // has only 6 bits and is dropped. The literal with "\xff" is split because a hex escape would
  // take the following 9 as another digit.
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9vYmFy", "foobar"},
      {"Zm9v\r\nYmFy\n", "foobar"},    // line breaks
      {" Z m 9 v\tYm-F_y", "foobar"},  // blanks, "-" and "_"
      {"Zm\x80\xff"
       "9vYmFy",
       "foobar"},  // bytes of 128 or more
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zg", "f"},  // unpadded groups
      {"Zm8", "fo"},
      {"Zm9vY", "foo"},   // a last group of one character
      {"Zg==Zm9v", "f"},  // nothing after the first "="
      {"Zm9v=YmFy", "foo"},
      {"=Zm9v", ""},
      {"", ""},
      {"!!!", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Text(TBase64::Decode(Bytes(text))), expected) << text;
    EXPECT_EQ(Text(DecodeStream(Bytes(text))), expected) << text;
  }
  TBytes framed = Bytes("..Zm9vYmFy..");
  EXPECT_EQ(Text(TBase64::Decode(framed, 2, 8)), "foobar");
}

TEST(Base64, InternalDecodeCountsCompleteGroups) {
  TBytes in = Bytes("Zm9vYm\nF"), out(8);
  int outCount = -1, unRead = -1;
  bool finished = false;
  // With finished false only whole groups are decoded: "Zm9v" gives 3 bytes, and the 4 unread ones
  // include the line break inside the open group.
  TBase64::InternalDecode(in, 0, static_cast<int>(in.size()), out, 0, outCount, unRead, finished);
  EXPECT_EQ(outCount, 3);
  EXPECT_EQ(unRead, 4);  // "Ym\nF"
  EXPECT_FALSE(finished);
  // Passing true marks the input as the last, so the open group "YmF" is decoded too: 3 + 2 = 5
  // bytes.
  finished = true;
  TBase64::InternalDecode(in, 0, static_cast<int>(in.size()), out, 0, outCount, unRead, finished);
  EXPECT_EQ(outCount, 5);
  in = Bytes("Zm8=Zm8=");
  finished = false;
  TBase64::InternalDecode(in, 0, static_cast<int>(in.size()), out, 0, outCount, unRead, finished);
  // The first "=" sets the flag, and the second "Zm8=" adds nothing to the count.
  EXPECT_TRUE(finished);
  EXPECT_EQ(outCount, 2);
}

TEST(Base64, StreamsEqualTheWholeBufferAcrossChunkBorders) {
  std::mt19937 rng(zeltest::TestSeed(3));
  // 65535 is a multiple of 3, so the lengths 65534, 65535 and 65536 end in one, no and two "=".
  for (size_t len : {0, 1, 65534, 65535, 65536, 3 * 65535 + 17, 200000}) {
    TBytes data = zeltest::RandomBytes(rng, len);
    TBytes encoded = TBase64::Encode(data);
    EXPECT_EQ(EncodeStream(data), encoded) << "length " << len;
    EXPECT_EQ(DecodeStream(encoded), data) << "length " << len;
    // Line breaks and junk everywhere, so that groups straddle the chunk
    // borders at every offset.
    TBytes noisy;
    for (uint8_t c : encoded) {
      noisy.push_back(c);
      switch (rng() % 9) {
        case 0:
          noisy.push_back('\r');
          noisy.push_back('\n');
          break;
        case 1: noisy.push_back(0xC3); break;
        case 2: noisy.push_back(' '); break;
        default: break;
      }
    }
    EXPECT_EQ(DecodeStream(noisy), data) << "noisy length " << len;
    EXPECT_EQ(TBase64::Decode(noisy), data) << "noisy length " << len;
  }
}

TEST(Base64, StreamsWorkFromTheirPositions) {
  // The letters of "skip" are valid Base64, so they would spoil the result if the position were
  // ignored. Writing 6 bytes at 5 gives size 11: the longer old content is cut off.
  TMemoryStream in(Bytes("skipZm9vYmFy")), out(Bytes("keep-and-something-longer"));
  in.SetPosition(4);
  out.SetPosition(5);
  TBase64::Decode(&in, &out);
  EXPECT_EQ(Text(out.GetBytes()), "keep-foobar");
  EXPECT_EQ(out.GetSize(), 11);

  TMemoryStream raw(Bytes("--foobar")), text(Bytes(">"));
  raw.SetPosition(2);
  text.SetPosition(1);
  TBase64::Encode(&raw, &text);
  EXPECT_EQ(Text(text.GetBytes()), ">Zm9vYmFy");
}

// Chunks that complete no group still make progress, and characters split
// far apart by junk still form their group.
TEST(Base64, JunkStreamsTerminate) {
  TBytes lineBreaks(70000, '\n');
  EXPECT_TRUE(DecodeStream(lineBreaks).empty());
  TBytes high(200000, 0xFF);
  // One character in all the junk completes no byte, so the result stays empty.
  high[10] = 'Z';
  EXPECT_TRUE(DecodeStream(high).empty());
  TBytes spread(140000, '\n');
  spread[0] = 'Z';
  spread[1] = 'm';
  spread[70000] = '9';
  spread[139999] = 'v';
  EXPECT_EQ(Text(DecodeStream(spread)), "foo");
  EXPECT_EQ(Text(TBase64::Decode(spread)), "foo");
}

TEST(Base64, BadArgumentsRaise) {
  TMemoryStream a, b;
  // ADD_FAILURE records the failure without throwing, so the calls after an accepted one still
  // run.
  auto expectInvalid = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Invalid input arguments");
    }
  };
  expectInvalid([&] { TBase64::Encode(nullptr, &b); });
  expectInvalid([&] { TBase64::Encode(&a, nullptr); });
  expectInvalid([&] { TBase64::Encode(&a, &a); });
  expectInvalid([&] { TBase64::Decode(nullptr, &b); });
  expectInvalid([&] { TBase64::Decode(&a, &a); });
  TBytes data(5);
  expectInvalid([&] { TBase64::Encode(data, 3, 3); });
  expectInvalid([&] { TBase64::Decode(data, -1, 2); });
  TBytes small(3);
  int count = 0;
  expectInvalid([&] { TBase64::InternalEncode(data, 0, 3, small, 0, count); });
  // Decoding needs room for the bytes it really writes, no more.
  TBytes text = Bytes("Zm9vYg=="), room(4);
  int unRead = 0;
  bool finished = true;
  // Two groups could hold 6 bytes, but the padding leaves 4, which just fit. From offset 1 only 3
  // bytes remain, and the same call must raise.
  TBase64::InternalDecode(text, 0, 8, room, 0, count, unRead, finished);
  EXPECT_EQ(Text(room), std::string("foob"));
  expectInvalid([&] { TBase64::InternalDecode(text, 0, 8, room, 1, count, unRead, finished); });
}

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>

#include "Vqdigest/Vqdigest.h"
#include "crypto/Sha.h"
#include "rtl/Exceptions.h"
#include "support/Python.h"
#include "support/Seed.h"
#include "support/TestBytes.h"

using namespace zel;
using zeltest::Bytes;
using zeltest::Hex;

namespace {

struct DigestCase {
  const char* Name;
  THashAlgorithmClass Class;
  int Size;
  std::function<TBytes(const TBytes&)> Oracle;
};

std::function<TBytes(const TBytes&)> Evp(const char* name) {
  return [name](const TBytes& d) { return zeltest::EvpDigest(name, d); };
}

const std::vector<DigestCase>& Cases() {
  static const std::vector<DigestCase> cases = {
      {"MD2", HashClass<THash_MD2>(), 16, zeltest::NettleMd2},
      {"MD4", HashClass<THash_MD4>(), 16, Evp("MD4")},
      {"MD5", HashClass<THash_MD5>(), 16, Evp("MD5")},
      {"SHA1", HashClass<THash_SHA1>(), 20, Evp("SHA1")},
      {"SHA224", HashClass<THash_SHA2_224>(), 28, Evp("SHA224")},
      {"SHA256", HashClass<THash_SHA2_256>(), 32, Evp("SHA256")},
      {"SHA384", HashClass<THash_SHA2_384>(), 48, Evp("SHA384")},
      {"SHA512", HashClass<THash_SHA2_512>(), 64, Evp("SHA512")},
      {"BLAKE2b", HashClass<THash_Blake2b>(), 64, Evp("BLAKE2B-512")},
  };
  return cases;
}

// Lengths around every block border of 16, 64 and 128 bytes, and beyond.
std::vector<size_t> Lengths(std::mt19937& rng) {
  std::vector<size_t> lengths;
  for (size_t border : {0, 16, 32, 48, 55, 56, 64, 111, 112, 128, 192, 256, 384, 512})
    for (int d = -2; d <= 2; ++d)
      if (static_cast<int>(border) + d >= 0) lengths.push_back(border + static_cast<size_t>(d));
  for (int i = 0; i < 20; ++i) lengths.push_back(rng() % 1000);
  lengths.push_back(70000);
  return lengths;
}

// Feeds Data in random pieces through TransformBlock.
TBytes FeedInPieces(THashAlgorithm& h, const TBytes& data, std::mt19937& rng) {
  size_t pos = 0;
  while (pos < data.size()) {
    size_t n = std::min<size_t>(data.size() - pos, rng() % 200);
    h.TransformBlock(data, static_cast<int>(pos), static_cast<int>(n));
    pos += n;
  }
  return h.TransformFinalBlock(data, static_cast<int>(pos), 0);
}

// The digests that run on the SHA instructions where the CPU has them are
// checked on both paths: Param true leaves the instructions on, false turns
// them off.
class DigestsOnPath : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override { crypto::SetShaExtensionsEnabled(GetParam()); }
  void TearDown() override { crypto::SetShaExtensionsEnabled(true); }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Paths, DigestsOnPath, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& path) {
                           return path.param ? "ShaExtensions" : "Portable";
                         });

TEST_P(DigestsOnPath, PublishedVectorsForAbcAndEmpty) {
  struct V {
    THashAlgorithmClass Class;
    const char* Empty;
    const char* Abc;
  };
  const V vectors[] = {
      {HashClass<THash_MD2>(), "8350e5a3e24c153df2275c9f80692773", "da853b0d3f88d99b30283a69e6ded6bb"},
      {HashClass<THash_MD4>(), "31d6cfe0d16ae931b73c59d7e0c089c0", "a448017aaf21d8525fc10ae87aa6729d"},
      {HashClass<THash_MD5>(), "d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72"},
      {HashClass<THash_SHA1>(), "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HashClass<THash_SHA2_224>(), "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f",
       "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {HashClass<THash_SHA2_256>(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {HashClass<THash_SHA2_384>(),
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {HashClass<THash_SHA2_512>(),
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
       "63b931bd47417a81a538327af927da3e",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
       "454d4423643ce80e2a9ac94fa54ca49f"},
      {HashClass<THash_Blake2b>(),
       "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b"
       "903a685b1448b755d56f701afe9be2ce",
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc95"
       "18d38aa8dbf1925ab92386edd4009923"},
  };
  for (const auto& v : vectors) {
    auto h = v.Class();
    EXPECT_EQ(Hex(h->ComputeHash(TBytes{})), v.Empty);
    EXPECT_EQ(Hex(h->ComputeHash(Bytes("abc"))), v.Abc);
  }
}

TEST(Digests, Rfc1319Md2Suite) {
  const std::pair<const char*, const char*> suite[] = {
      {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
      {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
      {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "da33def2a42df13975352846c30338cd"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "d5976f79d83d3a0dc9806c3c66f3efd8"},
  };
  THash_MD2 md2;
  for (const auto& [text, digest] : suite) EXPECT_EQ(Hex(md2.ComputeHash(Bytes(text))), digest) << text;
}

// RFC 1320 and RFC 1321 test suites.
TEST(Digests, Rfc1320AndRfc1321Suites) {
  const char* texts[] = {"",
                         "a",
                         "abc",
                         "message digest",
                         "abcdefghijklmnopqrstuvwxyz",
                         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                         "12345678901234567890123456789012345678901234567890123456789012345678901234567890"};
  const char* md4[] = {"31d6cfe0d16ae931b73c59d7e0c089c0", "bde52cb31de33e46245e05fbdbd6fb24",
                       "a448017aaf21d8525fc10ae87aa6729d", "d9130a8164549fe818874806e1c7014b",
                       "d79e1c308aa5bbcdeea8ed63df412da9", "043f8582f241db351ce627e153e7f0e4",
                       "e33b4ddc9c38f2199c3e7b164fcc0536"};
  const char* md5[] = {"d41d8cd98f00b204e9800998ecf8427e", "0cc175b9c0f1b6a831c399e269772661",
                       "900150983cd24fb0d6963f7d28e17f72", "f96b697d7cb7938d525a2f31aaf161d0",
                       "c3fcd3d76192e4007dfb496cca67e13b", "d174ab98d277d9f5a5611c2c9f419d9f",
                       "57edf4a22be3c955ac49da2e2107b67a"};
  THash_MD4 h4;
  THash_MD5 h5;
  for (size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(Hex(h4.ComputeHash(Bytes(texts[i]))), md4[i]) << texts[i];
    EXPECT_EQ(Hex(h5.ComputeHash(Bytes(texts[i]))), md5[i]) << texts[i];
  }
}

// FIPS 180 examples: the two-block messages and a million "a".
TEST_P(DigestsOnPath, Fips180LongMessages) {
  const TBytes m448 = Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
  const TBytes m896 = Bytes(
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqr"
      "stno"
      "pqrstu");
  const TBytes million(1000000, 'a');
  struct V {
    THashAlgorithmClass Class;
    const TBytes* Message;
    const char* Digest;
  };
  const V vectors[] = {
      {HashClass<THash_SHA1>(), &m448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {HashClass<THash_SHA1>(), &million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {HashClass<THash_SHA2_224>(), &m448, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
      {HashClass<THash_SHA2_224>(), &million, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
      {HashClass<THash_SHA2_256>(), &m448,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {HashClass<THash_SHA2_256>(), &million,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {HashClass<THash_SHA2_384>(), &m896,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
      {HashClass<THash_SHA2_384>(), &million,
       "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
      {HashClass<THash_SHA2_512>(), &m896,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
       "c7d329eeb6dd26545e96e55b874be909"},
      {HashClass<THash_SHA2_512>(), &million,
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31b"
       "eb009c5c2c49aa2e4eadb217ad8cc09b"},
  };
  for (const auto& v : vectors) EXPECT_EQ(Hex(v.Class()->ComputeHash(*v.Message)), v.Digest);
}

// Every digest equals its oracle over lengths around the block borders, fed
// whole, in random pieces, and again on the same object after Initialize.
TEST_P(DigestsOnPath, EqualOraclesWholeSplitAndReused) {
  std::mt19937 rng(zeltest::TestSeed(1234));
  for (const auto& c : Cases()) {
    auto reused = c.Class();
    for (size_t len : Lengths(rng)) {
      TBytes data = zeltest::RandomBytes(rng, len);
      TBytes expected = c.Oracle(data);
      ASSERT_EQ(expected.size(), static_cast<size_t>(c.Size)) << c.Name;
      auto fresh = c.Class();
      EXPECT_EQ(Hex(fresh->ComputeHash(data)), Hex(expected)) << c.Name << " whole, length " << len;
      EXPECT_EQ(Hex(fresh->GetHash()), Hex(expected)) << c.Name;
      reused->Initialize();
      EXPECT_EQ(Hex(FeedInPieces(*reused, data, rng)), Hex(expected)) << c.Name << " pieces, length " << len;
      // HashCore one byte at a time, then HashFinal, as the HMAC drives it.
      if (len <= 300) {
        reused->Initialize();
        for (size_t i = 0; i < len; ++i) reused->HashCore(data.data(), static_cast<int>(i), 1);
        EXPECT_EQ(Hex(reused->HashFinal()), Hex(expected)) << c.Name << " bytewise, length " << len;
      }
    }
    EXPECT_EQ(c.Class()->GetHashSize(), c.Size) << c.Name;
    EXPECT_EQ(c.Class()->Get_HashSize(), c.Size) << c.Name;
  }
}

TEST(Digests, HashCoreIgnoresNullAndNonPositiveCounts) {
  THash_SHA2_256 a, b;
  uint8_t byte = 'x';
  a.HashCore(nullptr, 0, 10);
  a.HashCore(&byte, 0, 0);
  a.HashCore(&byte, 0, -5);
  EXPECT_EQ(Hex(a.HashFinal()), Hex(b.HashFinal()));
}

TEST(Digests, RangesOutsideTheArrayRaise) {
  THash_SHA1 h;
  TBytes data(10);
  EXPECT_THROW(h.TransformBlock(data, 5, 6), Exception);
  EXPECT_THROW(h.TransformBlock(data, -1, 2), Exception);
  EXPECT_THROW(h.TransformFinalBlock(data, 11, 0), Exception);
  EXPECT_THROW(h.ComputeHash(data, 0, 11), Exception);
  EXPECT_EQ(Hex(h.ComputeHash(data, 2, 8)), Hex(zeltest::EvpDigest("SHA1", TBytes(8))));
}

// After a finished message the next TransformBlock starts a new one.
TEST(Digests, TransformAfterFinishStartsANewMessage) {
  THash_MD5 h;
  h.TransformFinalBlock(Bytes("first"), 0, 5);
  TBytes abc = Bytes("abc");
  h.TransformBlock(abc, 0, 3);
  EXPECT_EQ(Hex(h.TransformFinalBlock(abc, 0, 0)), "900150983cd24fb0d6963f7d28e17f72");
}

// The byte count is 64 bits wide: a message of 4 GiB and more is padded with
// its true length (md5sum of 2^32 + 1 zero bytes).
TEST(Digests, MessagesOf4GiBAndMore) {
  THash_MD5 h;
  TBytes zeros(1 << 20);
  for (int i = 0; i < 4096; ++i) h.HashCore(zeros.data(), 0, static_cast<int>(zeros.size()));
  h.HashCore(zeros.data(), 0, 1);
  EXPECT_EQ(Hex(h.HashFinal()), "f18c798ff5d450dfe4d3acdc12b621ff");
}

// ComputeHash takes the whole array even past the range of a count: md5sum
// of 2^31 + 1 zero bytes.
TEST(Digests, ComputeHashOfAnArrayBeyond2GiB) {
  const TBytes zeros((size_t{1} << 31) + 1);
  EXPECT_EQ(Hex(THash_MD5().ComputeHash(zeros)), "97cdd4bb45c3d5d652c0079901fb4eec");
}

// --- BLAKE2b ------------------------------------------------------------------

namespace {

// Python's hashlib.blake2b over (size, key, message) triples.
std::vector<std::string> PythonBlake2b(const std::vector<std::tuple<int, TBytes, TBytes>>& cases) {
  std::string input;
  for (const auto& [size, key, msg] : cases)
    input += std::to_string(size) + " " + Hex(key) + "- " + Hex(msg) + "-\n";
  return zeltest::Lines(
      zeltest::RunPython("import sys, hashlib\n"
                         "for l in open(sys.argv[1]):\n"
                         "    s, k, m = l.split()\n"
                         "    print(hashlib.blake2b(bytes.fromhex(m[:-1]), digest_size=int(s),\n"
                         "                          key=bytes.fromhex(k[:-1])).hexdigest())\n",
                         input));
}

}  // namespace

TEST(Blake2b, EverySizeAndKeyLengthEqualsHashlib) {
  std::mt19937 rng(zeltest::TestSeed(77));
  std::vector<std::tuple<int, TBytes, TBytes>> cases;
  for (int size = 1; size <= 64; ++size)
    for (size_t keyLen : {0, 1, 17, 63, 64})
      for (size_t msgLen : {0, 1, 127, 128, 129, 256, 300})
        cases.emplace_back(size, zeltest::RandomBytes(rng, keyLen), zeltest::RandomBytes(rng, msgLen));
  for (size_t keyLen = 0; keyLen <= 64; ++keyLen)
    cases.emplace_back(64, zeltest::RandomBytes(rng, keyLen), zeltest::RandomBytes(rng, rng() % 400));
  auto expected = PythonBlake2b(cases);
  ASSERT_EQ(expected.size(), cases.size()) << "python3 hashlib did not answer";
  THash_Blake2b reused;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [size, key, msg] = cases[i];
    THash_Blake2b h;
    h.InitSize(size);
    h.SetKey(key);
    EXPECT_EQ(Hex(h.ComputeHash(msg)), expected[i]) << "size " << size << " key " << key.size();
    EXPECT_EQ(h.GetHashSize(), 64);
    // The same object for the next message: InitSize, SetKey, pieces.
    reused.InitSize(size);
    reused.SetKey(key);
    EXPECT_EQ(Hex(FeedInPieces(reused, msg, rng)), expected[i]) << "size " << size << " key " << key.size();
  }
}

TEST(Blake2b, ShortDigestIsNotAPrefix) {
  THash_Blake2b full, half;
  half.InitSize(32);
  TBytes a = full.ComputeHash(Bytes("abc")), b = half.ComputeHash(Bytes("abc"));
  ASSERT_EQ(b.size(), 32u);
  EXPECT_NE(Hex(b), Hex(TBytes(a.begin(), a.begin() + 32)));
  EXPECT_EQ(half.GetHashSize(), 64);
}

TEST(Blake2b, BadSizesAndKeysRaiseAndLeaveTheStateAlone) {
  THash_Blake2b h;
  for (int size : {0, -1, 65, 1000}) {
    try {
      h.InitSize(size);
      ADD_FAILURE() << "InitSize(" << size << ") accepted";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Invalid input arguments");
    }
  }
  EXPECT_THROW(h.SetKey(TBytes(65, 1)), Exception);
  EXPECT_EQ(Hex(h.ComputeHash(Bytes("abc"))).substr(0, 8), "ba80a53f");  // still unkeyed, 64 bytes

  h.Initialize();
  EXPECT_NO_THROW(h.SetKey(TBytes(64, 1)));
  EXPECT_THROW(h.SetKey(TBytes(3, 2)), Exception);  // a second key

  h.Initialize();
  h.TransformBlock(Bytes("x"), 0, 1);
  EXPECT_THROW(h.SetKey(TBytes(3, 2)), Exception);  // after data
  EXPECT_NO_THROW(h.SetKey(TBytes{}));              // the empty key changes nothing

  h.Initialize();
  h.ComputeHash(TBytes{});
  EXPECT_THROW(h.SetKey(TBytes(3, 2)), Exception);  // after a finished message
  h.Initialize();
  EXPECT_NO_THROW(h.SetKey(TBytes(3, 2)));
}

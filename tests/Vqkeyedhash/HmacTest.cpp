/*
 * Checks THMAC against three kinds of reference: libcrypto run on random keys and messages,
 * published test vectors, and HMAC written out by hand over another MD2. The same object is fed in
 * one call, in pieces and repeatedly, because a keyed object is meant to serve many messages.
 * PBKDF2 is built on top of it as a heavier case of such reuse and compared with libcrypto on both
 * SHA code paths. Random input comes from seeded generators, so a failure can be repeated with the
 * same seed.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "Vqdigest/Vqdigest.h"
#include "Vqkeyedhash/Vqkeyedhash.h"
#include "crypto/Sha.h"
#include "rtl/Exceptions.h"
#include "support/Seed.h"
#include "support/TestBytes.h"

using namespace zel;
using zeltest::Bytes;
using zeltest::Hex;

namespace {

TBytes Hmac(THashAlgorithmClass cls, const TBytes& key, const TBytes& msg) {
  THMAC h(cls, key);
  return h.ComputeHash(msg);
}

// Gives an empty result when the hash cannot be fetched or the HMAC fails. No real digest is
// empty, so a caller can tell failure from a value.
TBytes OpenSslHmac(const char* name, const TBytes& key, const TBytes& msg) {
  // Has to come before the fetch, as MD4 is found only in the legacy provider.
  zeltest::LoadOpenSslProviders();
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  TBytes out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  static const uint8_t none = 0;  // OpenSSL refuses a null pointer even for no bytes
  if (md == nullptr || HMAC(md, key.empty() ? &none : key.data(), static_cast<int>(key.size()),
                            msg.empty() ? &none : msg.data(), msg.size(), out.data(), &len) == nullptr)
    len = 0;
  EVP_MD_free(md);
  // Cuts the buffer from the largest digest size to the real one, for example from 64 to 32 bytes
  // for SHA-256, or to nothing after a failure.
  out.resize(len);
  return out;
}

// PBKDF2 (RFC 8018) through THMAC, as a login derives its salted password:
// Length bytes, block by block.
TBytes Pbkdf2(THashAlgorithmClass cls, const TBytes& password, const TBytes& salt, int iterations,
              size_t length) {
  // The password is the HMAC key and stays the same throughout, so one object serves all blocks
  // and iterations.
  THMAC hmac(cls, password);
  TBytes out;
  // Block numbers start at 1, not 0. Whole digests are appended until there is enough: 80 bytes
  // with SHA-256 take three blocks, 96 bytes, and the end is cut off below.
  for (uint32_t block = 1; out.size() < length; ++block) {
    // The block number follows the salt as four bytes, highest first, so block 1 is 00 00 00 01.
    const uint8_t index[4] = {uint8_t(block >> 24), uint8_t(block >> 16), uint8_t(block >> 8),
                              uint8_t(block)};
    // Begins a new message under the same key. From the second block on, the object has just
    // finished the iterations of the block before.
    hmac.Initialize();
    hmac.TransformBlock(salt.data(), static_cast<int>(salt.size()));
    TBytes u = hmac.TransformFinalBlock(index, 4);
    // t collects the xor of all rounds while u holds only the latest one, which is the input of
    // the next round.
    TBytes t = u;
    // Starts at 1 because the salted HMAC above was the first iteration. With iterations equal to
    // 1 the loop is skipped and the block is that HMAC alone.
    for (int i = 1; i < iterations; ++i) {
      u = hmac.ComputeHash(u);
      for (size_t k = 0; k < t.size(); ++k) t[k] ^= u[k];
    }
    out.insert(out.end(), t.begin(), t.end());
  }
  out.resize(length);
  return out;
}

}  // namespace

// Every hash, every key length from 0 to 300 (shorter than, exactly and
// longer than the block), random messages: equal to libcrypto's HMAC.
TEST(Hmac, EqualsOpenSslForEveryHashAndKeyLength) {
  struct C {
    const char* Name;
    THashAlgorithmClass Class;
  };
  const C cases[] = {{"MD4", HashClass<THash_MD4>()},         {"MD5", HashClass<THash_MD5>()},
                     {"SHA1", HashClass<THash_SHA1>()},       {"SHA224", HashClass<THash_SHA2_224>()},
                     {"SHA256", HashClass<THash_SHA2_256>()}, {"SHA384", HashClass<THash_SHA2_384>()},
                     {"SHA512", HashClass<THash_SHA2_512>()}, {"BLAKE2B-512", HashClass<THash_Blake2b>()}};
  std::mt19937 rng(zeltest::TestSeed(42));
  for (const auto& c : cases) {
    // The largest block among these hashes is 128 bytes, for SHA-384, SHA-512 and BLAKE2b, and
    // most others have 64. Going up to 300 therefore crosses the point where a key is hashed first
    // for each of them.
    for (size_t keyLen = 0; keyLen <= 300; ++keyLen) {
      TBytes key = zeltest::RandomBytes(rng, keyLen);
      TBytes msg = zeltest::RandomBytes(rng, rng() % 300);
      TBytes expected = OpenSslHmac(c.Name, key, msg);
      // Stops if libcrypto has no such hash, which would otherwise show up as a confusing mismatch
      // against an empty string.
      ASSERT_FALSE(expected.empty()) << c.Name;
      THMAC h(c.Class, key);
      EXPECT_EQ(Hex(h.ComputeHash(msg)), Hex(expected)) << c.Name << " key " << keyLen;
      // The same object again, the message in two pieces.
      h.Initialize();
      // The cut lies between 0 and one less than the size, so the first piece may be empty but the
      // final one has data unless the message itself is empty. The remainder is never taken of
      // zero.
      size_t cut = msg.empty() ? 0 : rng() % msg.size();
      h.TransformBlock(msg, 0, static_cast<int>(cut));
      EXPECT_EQ(Hex(h.TransformFinalBlock(msg, static_cast<int>(cut), static_cast<int>(msg.size() - cut))),
                Hex(expected))
          << c.Name << " key " << keyLen << " split";
      // The result can still be read from the object after the final block and is the same value
      // that call returned.
      EXPECT_EQ(Hex(h.GetHash()), Hex(expected));
      EXPECT_EQ(h.Get_HashSize(), static_cast<int>(expected.size()));
    }
  }
}

TEST(Hmac, Rfc2202Md5AndSha1) {
  struct V {
    // Two keys per case, since several cases use a key as long as the digest: 16 bytes for MD5 and
    // 20 for SHA-1.
    TBytes Md5Key, Sha1Key, Data;
    const char *Md5, *Sha1;
  };
  const V vectors[] = {
      {TBytes(16, 0x0b), TBytes(20, 0x0b), Bytes("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d",
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {Bytes("Jefe"), Bytes("Jefe"), Bytes("what do ya want for nothing?"),
       "750c783e6ab0b503eaa86e310a5db738", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {TBytes(16, 0xaa), TBytes(20, 0xaa), TBytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6",
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {zeltest::Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
       zeltest::Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), TBytes(50, 0xcd),
       "697eaf0aca3a3aea3a75164746ffaa79", "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {TBytes(16, 0x0c), TBytes(20, 0x0c), Bytes("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c",
       "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {TBytes(80, 0xaa), TBytes(80, 0xaa), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {TBytes(80, 0xaa), TBytes(80, 0xaa),
       Bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "6f630fad67cda0ee1fb1f562db3aa53e", "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  // Counts from 1, so that a failure names the case by its position in the table.
  int n = 0;
  for (const auto& v : vectors) {
    ++n;
    EXPECT_EQ(Hex(Hmac(HashClass<THash_MD5>(), v.Md5Key, v.Data)), v.Md5) << "case " << n;
    EXPECT_EQ(Hex(Hmac(HashClass<THash_SHA1>(), v.Sha1Key, v.Data)), v.Sha1) << "case " << n;
  }
}

TEST(Hmac, Rfc4231Sha2) {
  struct V {
    // One key and message serve all four hashes. The 131-byte keys are longer than both block
    // sizes, 64 for SHA-224 and SHA-256 and 128 for the other two, so each hash has to shorten
    // them first.
    TBytes Key, Data;
    const char *S224, *S256, *S384, *S512;
  };
  const V vectors[] = {
      {TBytes(20, 0x0b), Bytes("Hi There"), "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
       "be9d914eeb61f1702e696c203a126854"},
      {Bytes("Jefe"), Bytes("what do ya want for nothing?"),
       "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
       "caeab1a34d4a6b4b636e070a38bce737"},
      {TBytes(20, 0xaa), TBytes(50, 0xdd), "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea",
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807"
       "b946a337bee8942674278859e13292fb"},
      {zeltest::Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), TBytes(50, 0xcd),
       "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a",
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063"
       "a5f19741120c4f2de2adebeb10a298dd"},
      {TBytes(20, 0x0c), Bytes("Test With Truncation"),
       "0e2aea68a90c8d37c988bcdb9fca6fa8099cd857c7ec4a1815cac54c",
       "a3b6167473100ee06e0c796c2955552bfa6f7c0a6a8aef8b93f860aab0cd20c5",
       "3abf34c3503b2a23a46efc619baef897f4c8e42c934ce55ccbae9740fcbc1af4ca62269e2a37cd88ba926341efe4aeea",
       "415fad6271580a531d4179bc891d87a650188707922a4fbb36663a1eb16da008711c5b50ddd0fc235084eb9d3364a145"
       "4fb2ef67cd1d29fe6773068ea266e96b"},
      {TBytes(131, 0xaa), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
       "95e64f73f63f0aec8b915a985d786598"},
      {TBytes(131, 0xaa),
       Bytes("This is a test using a larger than block-size key and a larger than block-size data. The key "
             "needs to be hashed before being used by the HMAC algorithm."),
       "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15"
       "134676fb6de0446065c97440fa8c6a58"},
  };
  int n = 0;
  for (const auto& v : vectors) {
    ++n;
    EXPECT_EQ(Hex(Hmac(HashClass<THash_SHA2_224>(), v.Key, v.Data)), v.S224) << "case " << n;
    EXPECT_EQ(Hex(Hmac(HashClass<THash_SHA2_256>(), v.Key, v.Data)), v.S256) << "case " << n;
    EXPECT_EQ(Hex(Hmac(HashClass<THash_SHA2_384>(), v.Key, v.Data)), v.S384) << "case " << n;
    EXPECT_EQ(Hex(Hmac(HashClass<THash_SHA2_512>(), v.Key, v.Data)), v.S512) << "case " << n;
  }
}

// HMAC-MD2 pads to MD2's own 16-byte block, as RFC 2104 defines B; the
// expected value is RFC 2104 spelled out over nettle's MD2.
TEST(Hmac, Md2UsesItsSixteenByteBlock) {
  auto md2 = zeltest::NettleMd2;
  std::mt19937 rng(zeltest::TestSeed(5));
  // Lengths on both sides of the 16-byte block. With a 64-byte block, the 17 and 40-byte keys
  // would be padded instead of hashed, and the result would differ.
  for (size_t keyLen : {0, 1, 15, 16, 17, 40}) {
    TBytes key = zeltest::RandomBytes(rng, keyLen), msg = zeltest::RandomBytes(rng, 50);
    // A key longer than the block is replaced by its digest, which for MD2 is exactly 16 bytes.
    // Shorter ones are filled up with zeros, so a 1-byte key gets 15 of them.
    TBytes k = key.size() > 16 ? md2(key) : key;
    k.resize(16, 0);
    TBytes inner, outer;
    // The inner hash covers the key xored with 36 and then the message. The outer one covers the
    // key xored with 5c and then the inner digest, not the message again.
    for (uint8_t b : k) inner.push_back(b ^ 0x36);
    for (uint8_t b : k) outer.push_back(b ^ 0x5c);
    inner.insert(inner.end(), msg.begin(), msg.end());
    TBytes ih = md2(inner);
    outer.insert(outer.end(), ih.begin(), ih.end());
    EXPECT_EQ(Hex(Hmac(HashClass<THash_MD2>(), key, msg)), Hex(md2(outer))) << "key " << keyLen;
  }
}

TEST(Hmac, EmptyMessageAndReuse) {
  TBytes key = Bytes("key");
  THMAC h(HashClass<THash_SHA2_256>(), key);
  TBytes expected = OpenSslHmac("SHA256", key, {});
  // A null pointer is accepted together with a count of zero, and the result is the HMAC of the
  // empty message.
  EXPECT_EQ(Hex(h.TransformFinalBlock(nullptr, 0)), Hex(expected));
  h.Initialize();
  EXPECT_EQ(Hex(h.ComputeHash(TBytes{})), Hex(expected));
  // Repeated with no Initialize in between: ComputeHash has to leave the object ready for the next
  // message under the same key.
  EXPECT_EQ(Hex(h.ComputeHash(TBytes{})), Hex(expected));
  // GetKey returns the three bytes that were given, not the key padded to the block, even after
  // several messages.
  EXPECT_EQ(Hex(h.GetKey()), Hex(key));
}

TEST(Hmac, NullHashClassRaises) {
  try {
    THMAC h(nullptr, Bytes("key"));
    // Reached only if the constructor returns. A plain EXPECT_THROW would not check the message as
    // well.
    ADD_FAILURE() << "a null hash class was accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid input arguments");
  }
}

namespace {

// A hash of the family that cannot take over another's state: the
// HMAC then feeds the pads to it for every message.
class TPlainSha256 : public THashAlgorithm {
public:
  // Passes the data straight to a real SHA-256, so the digests must equal those of THash_SHA2_256
  // although the HMAC reaches them by the slower route.
  void HashCore(const uint8_t* data, int offset, int count) override { FInner.HashCore(data, offset, count); }
  TBytes HashFinal() override { return FInner.HashFinal(); }
  void Initialize() override {
    THashAlgorithm::Initialize();
    // Both parts have to be reset. Without this call the inner hash would not be told that a new
    // message begins, as the base class does not know about it.
    FInner.Initialize();
  }
  int GetHashSize() override { return 32; }

private:
  THash_SHA2_256 FInner;
};

}  // namespace

TEST(Hmac, HashesThatCannotCopyThemselves) {
  std::mt19937 rng(zeltest::TestSeed(8));
  // SHA-256 has a 64-byte block: 64 is the longest key used as it is, and 65 the shortest that is
  // hashed first.
  for (size_t keyLen : {0, 20, 64, 65, 200}) {
    TBytes key = zeltest::RandomBytes(rng, keyLen);
    // One object for all four messages, so the pads must be fed again for each. Anything left from
    // the message before would spoil the next result.
    THMAC h(HashClass<TPlainSha256>(), key);
    for (size_t msgLen : {0, 1, 64, 100}) {
      TBytes msg = zeltest::RandomBytes(rng, msgLen);
      EXPECT_EQ(Hex(h.ComputeHash(msg)), Hex(OpenSslHmac("SHA256", key, msg))) << keyLen << " " << msgLen;
    }
  }
}

// PBKDF2 over HMAC-SHA-1 and HMAC-SHA-256 on both SHA paths equals
// libcrypto's, for passwords shorter than, as long as and longer than the
// block, and for outputs of one block and of more.
TEST(Hmac, Pbkdf2OnBothShaPathsEqualsLibcrypto) {
  struct C {
    const char* Name;
    THashAlgorithmClass Class;
    // A function pointer, as libcrypto hands out its digest through a call. It has to name the
    // same hash as Class.
    const EVP_MD* (*Md)();
  };
  const C cases[] = {{"SHA1", HashClass<THash_SHA1>(), EVP_sha1},
                     {"SHA256", HashClass<THash_SHA2_256>(), EVP_sha256}};
  std::mt19937 rng(zeltest::TestSeed(4096));
  for (bool extensions : {true, false}) {
    // The switch belongs to no object, so it is set before the HMAC objects of this pass are made
    // and is turned on again after the loops.
    crypto::SetShaExtensionsEnabled(extensions);
    for (const auto& c : cases)
      for (size_t passwordLength : {0, 12, 64, 65})
        for (int iterations : {1, 2, 4096}) {
          TBytes password = zeltest::RandomBytes(rng, passwordLength), salt = zeltest::RandomBytes(rng, 16);
          // Two iterations go with 80 bytes, which is exactly four SHA-1 blocks or two and a half
          // of SHA-256. The 32 bytes used otherwise are one SHA-256 block, or two of SHA-1 with 8
          // bytes cut off.
          const size_t length = iterations == 2 ? 80 : 32;
          TBytes expected(length);
          ASSERT_EQ(
              PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()),
                                static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                                iterations, c.Md(), static_cast<int>(length), expected.data()),
              1);
          EXPECT_EQ(Hex(Pbkdf2(c.Class, password, salt, iterations, length)), Hex(expected))
              << c.Name << " password " << passwordLength << " iterations " << iterations
              << (extensions ? " on the SHA instructions" : " portable");
        }
  }
  crypto::SetShaExtensionsEnabled(true);
}

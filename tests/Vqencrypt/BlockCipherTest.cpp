// The block and stream ciphers against their published vectors, libcrypto,
// nettle and crypt(3).
#include <gtest/gtest.h>

#include <crypt.h>
#include <nettle/arctwo.h>

#include <functional>
#include <memory>

#include "Oracle.h"
#include "VqDECUtil/VqDECUtil.h"
#include "Vqencrypt/Vqencrypt.h"
#include "rtl/Exceptions.h"

using namespace zel;
using namespace zel::test;

namespace {

using Factory = std::function<std::unique_ptr<TSymmetricAlgorithm>()>;
// Wraps a cipher class as a value that a table row can hold. Each call builds a new object, so
// tests do not share key schedules or keystream positions.
template <class C>
Factory Make() {
  return [] { return std::make_unique<C>(); };
}

// The cipher must already be keyed. Data is taken by value, so the caller's buffer is unchanged;
// state the cipher keeps between calls, such as RC4's keystream position, is not rewound here.
TBytes EcbEncrypt(TSymmetricAlgorithm& c, TBytes data) {
  c.SetChainMode(modeECB);
  c.EncryptInPlace(data.data(), data.size());
  return data;
}

TBytes EcbDecrypt(TSymmetricAlgorithm& c, TBytes data) {
  c.SetChainMode(modeECB);
  c.DecryptInPlace(data.data(), data.size());
  return data;
}

// The key, plaintext and ciphertext are hex strings. An rc2Bits of 0 means that no effective key
// size is set.
struct Vector {
  const char* name;
  Factory make;
  const char* key;
  const char* plain;
  const char* cipher;
  int rc2Bits;
};

}  // namespace

TEST(BlockCiphers, PublishedVectors) {
  const Vector cases[] = {
      {"DES", Make<TCipher_1DES>(), "133457799BBCDFF1", "0123456789ABCDEF", "85e813540f0ab405", 0},
      {"3DES keying 1", Make<TCipher_3DES>(), "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123",
       "5468652071756663", "a826fd8ce53b855f", 0},
      {"Blowfish zero", Make<TCipher_Blowfish>(), "0000000000000000", "0000000000000000", "4ef997456198dd78",
       0},
      {"Blowfish ones", Make<TCipher_Blowfish>(), "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866fd5b85ecb8a",
       0},
      {"Blowfish 3000", Make<TCipher_Blowfish>(), "3000000000000000", "1000000000000001", "7d856f9a613063f2",
       0},
      {"CAST-128 128", Make<TCipher_Cast128>(), "0123456712345678234567893456789A", "0123456789ABCDEF",
       "238b4fe5847e44b2", 0},
      {"CAST-128 80", Make<TCipher_Cast128>(), "01234567123456782345", "0123456789ABCDEF", "eb6a711a2c02271b",
       0},
      {"CAST-128 40", Make<TCipher_Cast128>(), "0123456712", "0123456789ABCDEF", "7ac816d16e9b302e", 0},
      {"AES-128", Make<TCipher_Rijndael>(), "000102030405060708090a0b0c0d0e0f",
       "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a", 0},
      {"AES-192", Make<TCipher_Rijndael>(), "000102030405060708090a0b0c0d0e0f1011121314151617",
       "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191", 0},
      {"AES-256", Make<TCipher_Rijndael>(),
       "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
       "8ea2b7ca516745bfeafc49904b496089", 0},
      {"RC2 zero 63", Make<TCipher_RC2>(), "0000000000000000", "0000000000000000", "ebb773f993278eff", 63},
      {"RC2 ones 64", Make<TCipher_RC2>(), "ffffffffffffffff", "ffffffffffffffff", "278b27e42e2f0d49", 64},
      {"RC2 3000 64", Make<TCipher_RC2>(), "3000000000000000", "1000000000000001", "30649edf9be7d2c2", 64},
      {"RC2 1 byte 64", Make<TCipher_RC2>(), "88", "0000000000000000", "61a8a244adacccf0", 64},
      {"RC2 7 bytes 64", Make<TCipher_RC2>(), "88bca90e90875a", "0000000000000000", "6ccf4308974c267f", 64},
      {"RC2 16 bytes 64", Make<TCipher_RC2>(), "88bca90e90875a7f0f79c384627bafb2", "0000000000000000",
       "1a807d272bbe5db1", 64},
      {"RC2 16 bytes 128", Make<TCipher_RC2>(), "88bca90e90875a7f0f79c384627bafb2", "0000000000000000",
       "2269552ab0f85ca6", 128},
      {"RC2 33 bytes 129", Make<TCipher_RC2>(),
       "88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", "0000000000000000",
       "5b78d3a43dfff1f1", 129},
      {"RC4 (RFC 6229)", Make<TCipher_RC4>(), "0102030405", "00000000000000000000000000000000",
       "b2396305f03dc027ccc3524a0a1118a8", 0},
  };
  for (const auto& v : cases) {
    SCOPED_TRACE(v.name);
    auto c = v.make();
    // The cast is valid because only TCipher_RC2 rows have a nonzero rc2Bits. The size has to be
    // set before LoadKey, since it shapes the key expansion: the same 16-byte key gives 1a80... at
    // 64 bits and 2269... at 128.
    if (v.rc2Bits) static_cast<TCipher_RC2&>(*c).SetEffectiveKeySize(v.rc2Bits);
    c->LoadKey(Hex(v.key));
    TBytes ct = EcbEncrypt(*c, Hex(v.plain));
    EXPECT_EQ(ToHex(ct), v.cipher);
    // Decryption must start where encryption did. For RC4, without this call, it would continue
    // further along the keystream and return the wrong bytes.
    c->Done();
    // The table writes some plaintexts in upper case, so they pass through Hex and ToHex to match
    // the lower-case output.
    EXPECT_EQ(ToHex(EcbDecrypt(*c, ct)), ToHex(Hex(v.plain)));
  }
}

// Every class, every legal key length, random keys and blocks: ECB equals
// libcrypto in both directions.
TEST(BlockCiphers, EveryKeyLengthEqualsLibcrypto) {
  struct Case {
    const char* name;
    Factory make;
    // Maps a key length in bytes to libcrypto's cipher name. For 3DES, 16 bytes selects the
    // two-key DES-EDE-ECB and 24 bytes the three-key form.
    std::function<const char*(size_t keyBytes)> evp;
  };
  const Case cases[] = {
      {"TCipher_Rijndael", Make<TCipher_Rijndael>(),
       [](size_t n) { return n == 16   ? "AES-128-ECB"
                             : n == 24 ? "AES-192-ECB"
                                       : "AES-256-ECB"; }},
      {"TCipher_1DES", Make<TCipher_1DES>(), [](size_t) { return "DES-ECB"; }},
      {"TCipher_3DES", Make<TCipher_3DES>(),
       [](size_t n) { return n == 16 ? "DES-EDE-ECB" : "DES-EDE3-ECB"; }},
      {"TCipher_Blowfish", Make<TCipher_Blowfish>(), [](size_t) { return "BF-ECB"; }},
      {"TCipher_Cast128", Make<TCipher_Cast128>(), [](size_t) { return "CAST5-ECB"; }},
      {"TCipher_RC2", Make<TCipher_RC2>(), [](size_t) { return "RC2-ECB"; }},
  };
  TRandom rnd(2106);
  for (const auto& c : cases) {
    // This object only answers questions about sizes and is never keyed. Each repeat below
    // encrypts with a new one.
    auto probe = c.make();
    const TKeySizes range = probe->GetKeyRange();
    // A range with StepBits 0 is tried at MinBits only: the loop breaks at the end of its first
    // pass, so the substitute step of 1 never takes effect.
    const int step = range.StepBits ? range.StepBits : 1;
    for (int bits = range.MinBits; bits <= range.MaxBits; bits += step) {
      SCOPED_TRACE(std::string(c.name) + " key bits " + std::to_string(bits));
      ASSERT_TRUE(probe->KeySizeValid(bits));
      const size_t n = static_cast<size_t>(bits / 8);
      for (int rep = 0; rep < 3; ++rep) {
        TBytes key = rnd.Bytes(n);
        // ECB needs whole blocks, so the length is one to five times the block size, for example
        // 16 to 80 bytes for AES.
        TBytes data = rnd.Bytes(static_cast<size_t>(probe->GetBlockBytes()) * (1 + rnd.Below(5)));
        auto cipher = c.make();
        cipher->LoadKey(key);
        const EVP_CIPHER* evp = EvpCipher(c.evp(n));
        // With no size set, TCipher_RC2 takes its effective size from the key, so libcrypto is
        // told the same number of bits. The other ciphers pass 0.
        const int rc2 = std::string(c.name) == "TCipher_RC2" ? bits : 0;
        TBytes ct = EcbEncrypt(*cipher, data);
        ASSERT_EQ(ToHex(ct), ToHex(Evp(evp, true, key, {}, data, rc2)));
        ASSERT_EQ(ToHex(EcbDecrypt(*cipher, ct)), ToHex(data));
      }
      if (range.StepBits == 0) break;
    }
  }
}

TEST(BlockCiphers, TripleDesTwoKeysIsK1K2K1) {
  TRandom rnd(3);
  TBytes k = rnd.Bytes(16), data = rnd.Bytes(64);
  TBytes k3 = k;
  // Appends the first 8 bytes again, turning K1 K2 into the 24-byte key K1 K2 K1.
  k3.insert(k3.end(), k.begin(), k.begin() + 8);
  TCipher_3DES two, three;
  two.LoadKey(k);
  three.LoadKey(k3);
  EXPECT_EQ(EcbEncrypt(two, data), EcbEncrypt(three, data));
}

TEST(BlockCiphers, Cast128RoundsFollowKeyLength) {
  // The switch lies between 10 and 11 bytes: keys of up to 80 bits use 12 rounds, longer ones 16.
  // The other two rows are the shortest and longest keys.
  const std::pair<int, int> cases[] = {{5, 12}, {10, 12}, {11, 16}, {16, 16}};
  for (auto [bytes, rounds] : cases) {
    TCipher_Cast128 c;
    c.LoadKey(TBytes(static_cast<size_t>(bytes), 0x5A));
    EXPECT_EQ(c.GetRounds(), rounds) << bytes;
  }
}

TEST(BlockCiphers, BlowfishLEIsBlowfishOnByteReversedHalves) {
  TRandom rnd(7);
  for (int rep = 0; rep < 20; ++rep) {
    // Keys run from 4 to 56 bytes, and data from one to eight 8-byte blocks.
    TBytes key = rnd.Bytes(4 + rnd.Below(53)), data = rnd.Bytes(8 * (1 + rnd.Below(8)));
    TCipher_Blowfish be;
    TCipher_BlowfishLE le;
    be.LoadKey(key);
    le.LoadKey(key);
    TBytes swapped(data.size());
    // The count is in 32-bit words, hence size / 4. Bytes 01 02 03 04 become 04 03 02 01 within
    // each half of a block.
    SwapIntegerBuffer(data.data(), swapped.data(), static_cast<int>(data.size() / 4));
    TBytes viaLe = EcbEncrypt(le, swapped);
    SwapIntegerBuffer(viaLe.data(), viaLe.data(), static_cast<int>(viaLe.size() / 4));
    EXPECT_EQ(ToHex(viaLe), ToHex(EcbEncrypt(be, data)));
    // The comparison with libcrypto catches a fault that both classes might share, which comparing
    // them with each other could not.
    EXPECT_EQ(ToHex(viaLe), ToHex(Evp(EvpCipher("BF-ECB"), true, key, {}, data)));
  }
}

// RC2 over every effective key size equals libcrypto, and nettle's
// arctwo_set_key_ekb up to 1016 bits and at 1024. For 1017..1023 (where the
// reduced key spans all 128 bytes) nettle departs from RFC 2268, which
// libcrypto and this library follow.
TEST(BlockCiphers, RC2EffectiveSizesEqualLibcryptoAndNettle) {
  TRandom rnd(2268);
  for (int ekb = 1; ekb <= 1024; ++ekb) {
    // The key length is drawn independently of ekb, so the key may hold fewer or more bits than
    // the effective size asks for.
    TBytes key = rnd.Bytes(1 + rnd.Below(128)), data = rnd.Bytes(16);
    TCipher_RC2 c;
    c.SetEffectiveKeySize(ekb);
    c.LoadKey(key);
    TBytes mine = EcbEncrypt(c, data);
    ASSERT_EQ(ToHex(mine), ToHex(Evp(EvpCipher("RC2-ECB"), true, key, {}, data, ekb))) << "ekb " << ekb;
    // 1016 bits is exactly 127 bytes; from 1017 the reduced key needs a 128th. These sizes have
    // already been compared with libcrypto above, and only the nettle check is skipped.
    if (ekb > 1016 && ekb < 1024) continue;
    arctwo_ctx ctx;
    arctwo_set_key_ekb(&ctx, key.size(), key.data(), static_cast<unsigned>(ekb));
    TBytes expected(data.size());
    arctwo_encrypt(&ctx, data.size(), expected.data(), data.data());
    ASSERT_EQ(ToHex(mine), ToHex(expected)) << "ekb " << ekb;
  }
}

TEST(BlockCiphers, RC2EffectiveKeySize) {
  TRandom rnd(5);
  TBytes k16 = rnd.Bytes(16), k32 = rnd.Bytes(32), data = rnd.Bytes(8);
  TCipher_RC2 c;
  // Zero means that no size has been chosen yet. The first LoadKey then fixes it from the key: 16
  // bytes * 8 = 128.
  EXPECT_EQ(c.GetEffectiveKeySize(), 0);
  c.LoadKey(k16);
  EXPECT_EQ(c.GetEffectiveKeySize(), 128);
  // A second, longer key keeps the effective length of the first.
  c.LoadKey(k32);
  EXPECT_EQ(c.GetEffectiveKeySize(), 128);
  EXPECT_EQ(ToHex(EcbEncrypt(c, data)), ToHex(Evp(EvpCipher("RC2-ECB"), true, k32, {}, data, 128)));
  // Sizes outside 1..1024 would index past the expansion buffer.
  for (int bad : {-1, 1025, 4096}) {
    try {
      c.SetEffectiveKeySize(bad);
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Invalid input arguments");
    }
  }
  // A refused size leaves the earlier one in force.
  EXPECT_EQ(c.GetEffectiveKeySize(), 128);
  // Zero is accepted, unlike the values above, and clears the stored size. The next LoadKey
  // derives it again: 32 * 8 = 256.
  c.SetEffectiveKeySize(0);
  c.LoadKey(k32);
  EXPECT_EQ(c.GetEffectiveKeySize(), 256);
}

TEST(BlockCiphers, RC4KeystreamAcrossCalls) {
  TRandom rnd(6229);
  // Key lengths start at 5 bytes and advance by a random 1 to 40, so a run samples the range up to
  // 256 instead of trying each length.
  for (int bytes = 5; bytes <= 256; bytes += 1 + static_cast<int>(rnd.Below(40))) {
    // At least 16 bytes, so the split after 7 always leaves a non-empty second part.
    TBytes key = rnd.Bytes(static_cast<size_t>(bytes)), data = rnd.Bytes(16 + rnd.Below(100));
    TCipher_RC4 whole, split;
    whole.LoadKey(key);
    split.LoadKey(key);
    TBytes once = EcbEncrypt(whole, data);
    EXPECT_EQ(ToHex(once), ToHex(Evp(EvpCipher("RC4"), true, key, {}, data))) << bytes;
    // 7 bytes, then the rest, continue one keystream.
    TBytes parts = data;
    split.SetChainMode(modeECB);
    split.EncryptInPlace(parts.data(), 7);
    split.EncryptInPlace(parts.data() + 7, parts.size() - 7);
    EXPECT_EQ(parts, once);
    // Done rewinds: the same plaintext gives the same ciphertext again.
    split.Done();
    EXPECT_EQ(EcbEncrypt(split, data), once);
  }
}

TEST(BlockCiphers, RC4HasNoVector) {
  TCipher_RC4 c;
  c.LoadKey(Hex("0102030405"));
  // An absent vector must be accepted without an error and without disturbing the loaded key.
  // Encrypting zeros then shows the bare keystream, the same bytes as in the RFC 6229 row above.
  c.SetIV(nullptr, 0, 0);
  EXPECT_EQ(ToHex(EcbEncrypt(c, TBytes(16))), "b2396305f03dc027ccc3524a0a1118a8");
  // Keyed without a vector, the keystream still starts at its beginning.
  TCipher_RC4 d;
  d.Init(Hex("0102030405"), nullptr);
  EXPECT_EQ(ToHex(EcbEncrypt(d, TBytes(16))), "b2396305f03dc027ccc3524a0a1118a8");
}

namespace {

// bcrypt ($2b$) composed from the Blowfish key set-up: the salted expansion,
// 2^cost rounds of key and salt mixing, then 64 encryptions of the magic text.
const char kBcryptAlphabet[] = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Encodes three bytes as four characters, high bits first, without padding: one leftover byte
// gives two characters and two give three. The 16-byte salt thus becomes 22 characters and the
// 23-byte hash 31.
std::string BcryptBase64(const uint8_t* p, size_t n) {
  std::string out;
  size_t i = 0;
  while (i < n) {
    unsigned c1 = p[i++];
    out += kBcryptAlphabet[c1 >> 2];
    // The low two bits become the top of the next 6-bit group. A lone FF gives 63 and then 3 << 4
    // = 48, which is "9u".
    c1 = (c1 & 3) << 4;
    if (i >= n) {
      out += kBcryptAlphabet[c1];
      break;
    }
    unsigned c2 = p[i++];
    out += kBcryptAlphabet[c1 | (c2 >> 4)];
    c1 = (c2 & 0x0F) << 2;
    if (i >= n) {
      out += kBcryptAlphabet[c1];
      break;
    }
    c2 = p[i++];
    out += kBcryptAlphabet[c1 | (c2 >> 6)];
    out += kBcryptAlphabet[c2 & 0x3F];
  }
  return out;
}

std::string Bcrypt(const std::string& password, const TBytes& salt, int cost) {
  TBytes key(password.begin(), password.end());
  // bcrypt's key includes the terminating zero, so an empty password still gives a one-byte key,
  // where InitEx would refuse an empty one. The cap comes afterwards: an 80-character password
  // makes 81 bytes, and the cut to 72 drops the zero too.
  key.push_back(0);
  if (key.size() > 72) key.resize(72);
  TCipher_BlowfishLE bf;
  bf.InitEx(key, salt);
  // Cost 4 means 16 rounds. The one-argument InitEx mixes into the current state, so the salted
  // set-up must come first, and the password must precede the salt in each round.
  for (int i = 0; i < (1 << cost); ++i) {
    bf.InitEx(key);
    bf.InitEx(salt);
  }
  TBytes text{'O', 'r', 'p', 'h', 'e', 'a', 'n', 'B', 'e', 'h', 'o', 'l',
              'd', 'e', 'r', 'S', 'c', 'r', 'y', 'D', 'o', 'u', 'b', 't'};
  // The hash works on big-endian words; the LE class reads little-endian ones.
  SwapIntegerBuffer(text.data(), text.data(), 6);
  bf.SetChainMode(modeECB);
  // Each pass encrypts the previous pass's output. The 24 bytes are three independent ECB blocks,
  // or the six words swapped before and after the loop.
  for (int i = 0; i < 64; ++i) bf.EncryptInPlace(text.data(), text.size());
  SwapIntegerBuffer(text.data(), text.data(), 6);
  char prefix[8];
  // A two-digit cost makes 7 characters, which with the terminator fill the buffer exactly.
  std::snprintf(prefix, sizeof prefix, "$2b$%02d$", cost);
  // The bcrypt format keeps 23 of the 24 hash bytes. The whole string is 7 + 22 + 31 = 60
  // characters.
  return prefix + BcryptBase64(salt.data(), salt.size()) + BcryptBase64(text.data(), 23);
}

}  // namespace

TEST(BlockCiphers, BcryptFromBlowfishKeySetupEqualsCrypt) {
  TRandom rnd(1999);
  for (int rep = 0; rep < 40; ++rep) {
    std::string password;
    // The first pass uses the empty password; later ones run from 1 to 80 characters, on both
    // sides of the 72-byte cut.
    const size_t len = rep == 0 ? 0 : 1 + rnd.Below(80);
    // Characters run from 1 to 255. A zero would end the C string given to crypt_rn early, while
    // Bcrypt would hash the whole password.
    for (size_t i = 0; i < len; ++i) password += static_cast<char>(1 + rnd.Below(255));
    TBytes salt = rnd.Bytes(16);
    std::string mine = Bcrypt(password, salt, 4);
    crypt_data data{};
    // The first 29 characters, 7 of prefix and 22 of salt, are the setting, so crypt works with
    // the same cost and salt. It returns null on failure, which is checked before the comparison.
    const char* theirs = crypt_rn(password.c_str(), mine.substr(0, 29).c_str(), &data, sizeof data);
    ASSERT_NE(theirs, nullptr);
    ASSERT_EQ(mine, theirs) << "password length " << len;
  }
}

TEST(BlockCiphers, BlowfishInitExRejectsBadInput) {
  struct Case {
    TBytes key, salt;
    const char* message;
  };
  // A salt of 6 bytes and an empty one fail on the salt. The last row has a salt of the accepted
  // 16 bytes, so the empty key is what gets reported.
  const Case cases[] = {
      {TBytes(8, 1), TBytes(6, 2), "Invalid Initialization Vector"},
      {TBytes(8, 1), TBytes(), "Invalid Initialization Vector"},
      {TBytes(), TBytes(16, 2), "Invalid input arguments"},
  };
  for (const auto& c : cases) {
    TCipher_BlowfishLE bf;
    try {
      bf.InitEx(c.key, c.salt);
      ADD_FAILURE() << c.message;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // A refused set-up must not leave the object marked as keyed.
    EXPECT_FALSE(bf.GetKeyed());
  }
  TCipher_BlowfishLE bf;
  bf.LoadKey(TBytes(8, 1));
  // The one-argument form refuses an empty key even on an object that already has a valid one.
  EXPECT_THROW(bf.InitEx(TBytes()), Exception);
}

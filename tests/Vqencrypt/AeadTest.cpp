// AES-GCM and ChaCha20-Poly1305 against libcrypto and the published vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "Oracle.h"
#include "Vqencrypt/Vqencrypt.h"
#include "rtl/Exceptions.h"

using namespace zel;
using namespace zel::test;

namespace {

// Seal and EvpSeal both return this pair, so the library's output and libcrypto's can be compared
// field by field.
struct Sealed {
  TBytes cipher, tag;
};

// libcrypto's AEAD: ciphertext and 16-byte tag.
Sealed EvpSeal(const char* name, const TBytes& key, const TBytes& iv, const TBytes& ad, const TBytes& plain) {
  // Each step folds its result into ok, and && skips the remaining calls after a failure. The
  // throw therefore comes only after the context has been freed.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Sealed s;
  // The 16 spare bytes give Update and Final a real buffer even for an empty plaintext. The resize
  // at the end trims it to the n + m bytes actually written.
  s.cipher.resize(plain.size() + 16);
  s.tag.resize(16);
  int n = 0, m = 0;
  // The cipher is chosen without key or vector first, because the vector's length has to be set
  // before the vector is read. Passing both here would take an 8-byte vector at the default length
  // of 12.
  bool ok = EVP_EncryptInit_ex(ctx, EvpCipher(name), nullptr, nullptr, nullptr) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1;
  ok = ok && EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()) == 1;
  // A null output pointer marks the input as associated data. The count this call leaves in n is
  // replaced by the ciphertext length in the next update, so it does not shift the Final call.
  if (ok && !ad.empty())
    ok = EVP_EncryptUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())) == 1;
  ok = ok && EVP_EncryptUpdate(ctx, s.cipher.data(), &n, plain.data(), static_cast<int>(plain.size())) == 1;
  ok = ok && EVP_EncryptFinal_ex(ctx, s.cipher.data() + n, &m) == 1;
  // The tag exists only after Final, so this request cannot move up.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, s.tag.data()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("EVP AEAD failed");
  s.cipher.resize(static_cast<size_t>(n + m));
  return s;
}

// Encrypts a by-value copy, so the caller's plaintext survives for a later comparison. The order
// matters: a hashed GCM vector needs the key and the mode in place before LoadIV, and the tag is
// read only after the data has gone through.
template <class C>
Sealed Seal(const TBytes& key, const TBytes& iv, const TBytes& ad, TBytes data) {
  C c;
  c.LoadKey(key);
  c.SetChainMode(modeAEAD);
  c.LoadIV(iv);
  c.SetAssocData(ad);
  c.EncryptInPlace(data.data(), data.size());
  return {data, c.GetTag()};
}

// Mirrors Seal on a new object, with the expected tag set before decryption. A wrong tag makes
// DecryptInPlace raise, so a normal return means that the tag was accepted as well.
template <class C>
TBytes Open(const TBytes& key, const TBytes& iv, const TBytes& ad, TBytes data, const TBytes& tag) {
  C c;
  c.LoadKey(key);
  c.SetChainMode(modeAEAD);
  c.LoadIV(iv);
  c.SetAssocData(ad);
  c.SetExpectedTag(tag);
  c.DecryptInPlace(data.data(), data.size());
  return data;
}

}  // namespace

TEST(Aead, GcmEqualsLibcryptoForEveryIVLength) {
  TRandom rnd(38);
  // Three key sizes, 16 vector lengths and 4 repeats give 192 messages. Length 12 uses the vector
  // directly, while the other fifteen go through the hash.
  for (size_t keyBytes : {16u, 24u, 32u})
    for (size_t ivLen = 1; ivLen <= 16; ++ivLen)
      for (int rep = 0; rep < 4; ++rep) {
        TBytes key = rnd.Bytes(keyBytes), iv = rnd.Bytes(ivLen);
        // Associated data of up to 70 bytes and plaintext of up to 200 cover empty inputs, whole
        // blocks and partial last blocks, drawn independently of each other.
        TBytes ad = rnd.Bytes(rnd.Below(71)), plain = rnd.Bytes(rnd.Below(201));
        SCOPED_TRACE("key " + std::to_string(keyBytes) + " iv " + std::to_string(ivLen) + " ad " +
                     std::to_string(ad.size()) + " pt " + std::to_string(plain.size()));
        // The name is built from the key size: 24 bytes gives 24 * 8 = 192, hence "AES-192-GCM".
        const std::string name = "AES-" + std::to_string(keyBytes * 8) + "-GCM";
        Sealed want = EvpSeal(name.c_str(), key, iv, ad, plain);
        Sealed got = Seal<TCipher_Rijndael>(key, iv, ad, plain);
        ASSERT_EQ(ToHex(got.cipher), ToHex(want.cipher));
        ASSERT_EQ(ToHex(got.tag), ToHex(want.tag));
        ASSERT_EQ(Open<TCipher_Rijndael>(key, iv, ad, got.cipher, got.tag), plain);
      }
}

TEST(Aead, GcmPublishedTestCases) {
  const char* k3 = "feffe9928665731c6d6a8f9467308308";
  const char* p3 =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
  // p3 without its last four bytes: 60 bytes instead of 64, so the final block is partial.
  const char* p4 =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";
  const char* a4 = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
  struct Case {
    const char *key, *iv, *ad, *plain, *cipher, *tag;
  };
  // The rows go from an empty message, where only the tag is produced, to one block, four blocks,
  // and 60 bytes with associated data. The last two differ only in the vector, 12 bytes against 8,
  // so the last one checks the hashed start value.
  const Case cases[] = {
      {"00000000000000000000000000000000", "000000000000000000000000", "", "", "",
       "58e2fccefa7e3061367f1d57a4e7455a"},
      {"00000000000000000000000000000000", "000000000000000000000000", "", "00000000000000000000000000000000",
       "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
      {k3, "cafebabefacedbaddecaf888", "", p3,
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
       "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
       "4d5c2af327cd64a62cf35abd2ba6fab4"},
      {k3, "cafebabefacedbaddecaf888", a4, p4,
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
       "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
       "5bc94fbc3221a5db94fae95ae7121a47"},
      {k3, "cafebabefacedbad", a4, p4,
       "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c7423"
       "73806900e49f24b22b097544d4896b424989b5e1ebac0f07c23f4598",
       "3612d2e79e3b0785561be14aaca2fccb"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("test case " + std::to_string(++n));
    // EXPECT is used here rather than ASSERT, so a failing row does not hide the results of the
    // rows after it.
    Sealed s = Seal<TCipher_Rijndael>(Hex(c.key), Hex(c.iv), Hex(c.ad), Hex(c.plain));
    EXPECT_EQ(ToHex(s.cipher), c.cipher);
    EXPECT_EQ(ToHex(s.tag), c.tag);
  }
}

TEST(Aead, ChachaPoly1305Rfc8439) {
  TBytes key;
  // Builds the 32-byte key 80 81 ... 9f.
  for (int i = 0x80; i < 0xA0; ++i) key.push_back(static_cast<uint8_t>(i));
  const std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.";
  // The text is 114 bytes: one full 64-byte ChaCha20 block and 50 bytes of a second. As 114 = 7 *
  // 16 + 2, the Poly1305 input also needs padding.
  Sealed s =
      Seal<TCipher_Chacha20Poly1305>(key, Hex("070000004041424344454647"), Hex("50515253c0c1c2c3c4c5c6c7"),
                                     TBytes(text.begin(), text.end()));
  EXPECT_EQ(ToHex(s.cipher),
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
            "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
            "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
            "3ff4def08e4b7a9de576d26586cec64b6116");
  EXPECT_EQ(ToHex(s.tag), "1ae10b594f09e26a7e902ecbd0600691");
}

TEST(Aead, ChachaPoly1305EqualsLibcrypto) {
  TRandom rnd(8439);
  // Poly1305 pads associated data to a multiple of 16, so the sizes sit around that edge: 15 needs
  // one byte of padding, 16 none, and 17 and 33 need fifteen.
  const size_t adSizes[] = {0, 1, 12, 15, 16, 17, 33, 70};
  for (size_t adLen : adSizes)
    for (int rep = 0; rep < 12; ++rep) {
      TBytes key = rnd.Bytes(32), nonce = rnd.Bytes(12), ad = rnd.Bytes(adLen);
      // The first repeat forces an empty plaintext, so each associated data length is also checked
      // with no ciphertext. The other repeats go up to 259 bytes, past four 64-byte blocks.
      TBytes plain = rnd.Bytes(rep == 0 ? 0 : rnd.Below(260));
      SCOPED_TRACE("ad " + std::to_string(adLen) + " pt " + std::to_string(plain.size()));
      Sealed want = EvpSeal("ChaCha20-Poly1305", key, nonce, ad, plain);
      Sealed got = Seal<TCipher_Chacha20Poly1305>(key, nonce, ad, plain);
      ASSERT_EQ(ToHex(got.cipher), ToHex(want.cipher));
      ASSERT_EQ(ToHex(got.tag), ToHex(want.tag));
      ASSERT_EQ(Open<TCipher_Chacha20Poly1305>(key, nonce, ad, got.cipher, got.tag), plain);
    }
}

// A message that fails its check raises, and its unauthenticated plaintext
// does not stay in the caller's buffer.
TEST(Aead, TamperedMessageIsRejectedAndWiped) {
  TRandom rnd(77);
  enum What { Cipher, Ad, Tag, ShortTag };
  for (bool chacha : {false, true})
    for (What what : {Cipher, Ad, Tag, ShortTag}) {
      SCOPED_TRACE(std::string(chacha ? "chacha " : "gcm ") + std::to_string(what));
      // A 32-byte key and a 12-byte vector are valid for both ciphers, so one set of inputs serves
      // either branch.
      TBytes key = rnd.Bytes(32), iv = rnd.Bytes(12), ad = rnd.Bytes(20), plain = rnd.Bytes(50);
      Sealed s = chacha ? Seal<TCipher_Chacha20Poly1305>(key, iv, ad, plain)
                        : Seal<TCipher_Rijndael>(key, iv, ad, plain);
      TBytes data = s.cipher, tag = s.tag;
      // Exactly one input is altered per pass. XOR with a nonzero mask always changes the byte, so
      // no pass can leave the message valid by chance.
      if (what == Cipher) data[rnd.Below(data.size())] ^= 0x01;
      if (what == Ad) ad[rnd.Below(ad.size())] ^= 0x80;
      if (what == Tag) tag[rnd.Below(16)] ^= 0x10;
      // The 15 bytes that remain are correct. The pass checks that a truncated tag is refused
      // instead of being compared over its own length.
      if (what == ShortTag) tag.resize(15);
      std::unique_ptr<TSymmetricAlgorithm> c;
      if (chacha)
        c = std::make_unique<TCipher_Chacha20Poly1305>();
      else
        c = std::make_unique<TCipher_Rijndael>();
      c->LoadKey(key);
      c->SetChainMode(modeAEAD);
      c->LoadIV(iv);
      c->SetAssocData(ad);
      c->SetExpectedTag(tag);
      EXPECT_EQ(MessageOf([&] { c->DecryptInPlace(data.data(), data.size()); }), "Encrypted data is corrupt");
      // TBytes(n) is n zero bytes, so this demands that the whole buffer be cleared. It holds for
      // the Ad and tag cases too, where the ciphertext itself was intact.
      EXPECT_EQ(data, TBytes(data.size()));
    }
}

TEST(Aead, VectorLengths) {
  TCipher_Rijndael gcm;
  gcm.LoadKey(TBytes(16, 1));
  gcm.SetChainMode(modeAEAD);
  // Sized for the longest length tried, so the 17-byte call still points at real storage.
  uint8_t iv[17] = {};
  EXPECT_EQ(MessageOf([&] { gcm.SetIV(iv, 0, 17); }), "Invalid Initialization Vector");
  EXPECT_EQ(MessageOf([&] { gcm.SetIV(iv, 0, 0); }), "Invalid Initialization Vector");
  EXPECT_EQ(MessageOf([&] { gcm.SetIV(iv, 0, 16); }), "(no exception)");

  TCipher_Chacha20Poly1305 chacha;
  chacha.LoadKey(TBytes(32, 1));
  chacha.SetChainMode(modeAEAD);
  // One byte short of the 12 that the nonce needs.
  EXPECT_EQ(MessageOf([&] { chacha.SetIV(iv, 0, 11); }), "Invalid Initialization Vector");
  // A 16-byte nonce uses its first 12 bytes.
  TRandom rnd(16);
  // The nonce is random, so if its last four bytes entered the computation, the two results below
  // would differ.
  TBytes key = rnd.Bytes(32), nonce = rnd.Bytes(16), plain = rnd.Bytes(40);
  Sealed longer = Seal<TCipher_Chacha20Poly1305>(key, nonce, {}, plain);
  Sealed first12 = Seal<TCipher_Chacha20Poly1305>(key, TBytes(nonce.begin(), nonce.begin() + 12), {}, plain);
  EXPECT_EQ(longer.cipher, first12.cipher);
  EXPECT_EQ(longer.tag, first12.tag);
}

// A vector of other than 12 bytes is hashed with H, which needs the key.
TEST(Aead, GcmHashedVectorNeedsKey) {
  // Setting the mode without a key is accepted; the error has to come from the step that needs H.
  TCipher_Rijndael gcm;
  gcm.SetChainMode(modeAEAD);
  uint8_t iv[8] = {};
  EXPECT_EQ(MessageOf([&] { gcm.SetIV(iv, 0, 8); }), "TCipher_Rijndael is not initialized. Set Key first");
  EXPECT_EQ(MessageOf([&] { gcm.InitAEAD(); }), "TCipher_Rijndael is not initialized. Set Key first");
}

// The GHASH hooks called on their own, before any message: without a key the
// error of a missing key; with one, H is made first and later messages are
// unaffected.
TEST(Aead, GcmHashHooksBeforeAnyMessage) {
  const char* missingKey = "TCipher_Rijndael is not initialized. Set Key first";
  uint8_t block[16] = {1, 2, 3};
  // No key and no chain mode are set on this object, so the hooks have to detect the missing key
  // themselves.
  TCipher_Rijndael fresh;
  EXPECT_EQ(MessageOf([&] { fresh.CalcAAD(block, sizeof block); }), missingKey);
  EXPECT_EQ(MessageOf([&] { fresh.EmitAAD(16); }), missingKey);

  TRandom rnd(16);
  TBytes key = rnd.Bytes(16), iv = rnd.Bytes(12), ad = rnd.Bytes(20), plain = rnd.Bytes(40);
  TCipher_Rijndael keyed;
  keyed.LoadKey(key);  // CBC: no GHASH state yet
  // The hook has to make H on demand here. The block it hashes must not leak into the message
  // below, which the tag comparison against libcrypto would reveal.
  EXPECT_EQ(MessageOf([&] { keyed.CalcAAD(block, sizeof block); }), "(no exception)");
  keyed.SetChainMode(modeAEAD);
  keyed.LoadIV(iv);
  keyed.SetAssocData(ad);
  TBytes data = plain;
  keyed.EncryptInPlace(data.data(), data.size());
  Sealed expected = EvpSeal("AES-128-GCM", key, iv, ad, plain);
  EXPECT_EQ(ToHex(data), ToHex(expected.cipher));
  EXPECT_EQ(ToHex(keyed.GetTag()), ToHex(expected.tag));
}

// The GCM counter is inc32 over the last four bytes: it wraps without
// carrying into the rest of the block.
TEST(Aead, GcmCounterWrapsInLastWord) {
  TRandom rnd(32);
  TBytes key = rnd.Bytes(16), plain = rnd.Bytes(48);
  TProbeAES c;
  c.LoadKey(key);
  c.SetChainMode(modeAEAD);
  TBytes j0 = Hex("0102030405060708090a0b0cfffffffe");
  // Writes the counter block directly. A 12-byte vector starts its counter at 1, so reaching the
  // wrap through LoadIV would take about 2^32 blocks.
  std::memcpy(c.IVBytes(), j0.data(), 16);
  TBytes data = plain;
  c.EncryptInPlace(data.data(), data.size());
  // The counter is incremented before the first data block, so a start of fffffffe gives ffffffff,
  // 00000000 and 00000001 for the three blocks. A carry would have turned the preceding 0c into
  // 0d.
  TBytes counters =
      Hex("0102030405060708090a0b0cffffffff"
          "0102030405060708090a0b0c00000000"
          "0102030405060708090a0b0c00000001");
  // Counter mode keystream is the encryption of the counter blocks, so ECB over the expected
  // counters yields it independently. XOR with the plaintext then gives the expected ciphertext.
  TBytes ks = Evp(EvpCipher("AES-128-ECB"), true, key, {}, counters);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] ^= ks[i];
  EXPECT_EQ(ToHex(data), ToHex(plain));
}

// Init with a vector of its own takes it as the nonce.
TEST(Aead, ChachaInitTakesVectorAsNonce) {
  TRandom rnd(12);
  TBytes key = rnd.Bytes(32), nonce = rnd.Bytes(12), plain = rnd.Bytes(70);
  Sealed viaSetIV = Seal<TCipher_Chacha20Poly1305>(key, nonce, {}, plain);
  TCipher_Chacha20Poly1305 c;
  c.SetChainMode(modeAEAD);
  // Init receives the nonce as a bare pointer with no length, so 12 bytes must be readable there.
  // The mode is already set, unlike in Seal, where the key comes first.
  c.Init(key, nonce.data());
  TBytes data = plain;
  c.EncryptInPlace(data.data(), data.size());
  EXPECT_EQ(data, viaSetIV.cipher);
  EXPECT_EQ(c.GetTag(), viaSetIV.tag);
}

// ChaCha20's block function has no inverse: ECB and CBC would give data that
// can never be decrypted, so they are refused and the buffer is left alone.
TEST(Aead, ChachaRefusesTheModesWithoutAnInverse) {
  TCipher_Chacha20Poly1305 chacha;
  chacha.LoadKey(TBytes(32, 7));
  // data is initialised before its copy, so before holds the same 80 bytes and later shows whether
  // a refused call touched the buffer.
  TBytes data(80, 0x41), before = data;
  for (uint8_t mode : {modeECB, modeCBC}) {
    chacha.SetChainMode(mode);
    EXPECT_EQ(MessageOf([&] { chacha.EncryptInPlace(data.data(), data.size()); }),
              "TCipher_Chacha20Poly1305 works in the CTR and authenticated modes only");
    EXPECT_EQ(MessageOf([&] { chacha.DecryptInPlace(data.data(), data.size()); }),
              "TCipher_Chacha20Poly1305 works in the CTR and authenticated modes only");
    EXPECT_EQ(data, before);
  }
  chacha.SetChainMode(modeCTR);  // the keystream modes stay usable
  chacha.EncryptInPlace(data.data(), data.size());
  EXPECT_NE(data, before);
  // A second object is used because the first has already advanced its keystream. Neither is given
  // a vector, so equal keys must start at the same point for the round trip to work.
  TCipher_Chacha20Poly1305 other;
  other.LoadKey(TBytes(32, 7));
  other.SetChainMode(modeCTR);
  other.DecryptInPlace(data.data(), data.size());
  EXPECT_EQ(data, before);
}

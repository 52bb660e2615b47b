// The cipher base: key lengths, vectors, the chaining modes and their errors,
// through AES with libcrypto as the oracle.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>

#include "Oracle.h"
#include "Vqencrypt/Vqencrypt.h"
#include "rtl/Exceptions.h"

using namespace zel;
using namespace zel::test;

namespace {

// Builds a libcrypto cipher name from the key size in bytes, so 16 and "CBC" give "AES-128-CBC".
// The pointer refers to a static string that the next call overwrites, so a caller has to use it
// before asking for another name.
const char* AesEvp(size_t keyBytes, const char* mode) {
  static std::string name;
  name = "AES-" + std::to_string(keyBytes * 8) + "-" + mode;
  return name.c_str();
}

}  // namespace

TEST(CipherBase, KeyLengthRule) {
  struct Case {
    // A factory rather than an object, so that each row gets a fresh cipher of its own class with
    // no key left from another row.
    std::function<std::unique_ptr<TSymmetricAlgorithm>()> make;
    size_t bytes;
    bool ok;
    const char* limits;
  };
  // The rows sit at or just past the ends of each range. The 20-byte AES row is different: it lies
  // inside the printed 16-32 range and is still refused, because AES takes only 16, 24 or 32
  // bytes. The limits text is read only for rows that must fail.
  const Case cases[] = {
      {[] { return std::make_unique<TCipher_Rijndael>(); }, 16, true, "TCipher_Rijndael must be 16-32"},
      {[] { return std::make_unique<TCipher_Rijndael>(); }, 32, true, ""},
      {[] { return std::make_unique<TCipher_Rijndael>(); }, 20, false, "TCipher_Rijndael must be 16-32"},
      {[] { return std::make_unique<TCipher_Rijndael>(); }, 33, false, "TCipher_Rijndael must be 16-32"},
      {[] { return std::make_unique<TCipher_Rijndael>(); }, 0, false, "TCipher_Rijndael must be 16-32"},
      {[] { return std::make_unique<TCipher_1DES>(); }, 7, false, "TCipher_1DES must be 8-8"},
      {[] { return std::make_unique<TCipher_3DES>(); }, 8, false, "TCipher_3DES must be 16-24"},
      {[] { return std::make_unique<TCipher_Blowfish>(); }, 4, true, ""},
      {[] { return std::make_unique<TCipher_Blowfish>(); }, 57, false, "TCipher_Blowfish must be 4-56"},
      {[] { return std::make_unique<TCipher_Cast128>(); }, 4, false, "TCipher_Cast128 must be 5-16"},
      {[] { return std::make_unique<TCipher_RC2>(); }, 129, false, "TCipher_RC2 must be 1-128"},
      {[] { return std::make_unique<TCipher_RC4>(); }, 4, false, "TCipher_RC4 must be 5-256"},
      {[] { return std::make_unique<TCipher_Chacha20Poly1305>(); }, 16, false,
       "TCipher_Chacha20Poly1305 must be 32-32"},
  };
  for (const auto& c : cases) {
    auto cipher = c.make();
    SCOPED_TRACE(std::string(cipher->ClassName()) + " " + std::to_string(c.bytes));
    std::string msg = MessageOf([&] { cipher->LoadKey(TBytes(c.bytes, 0x11)); });
    if (c.ok) {
      EXPECT_EQ(msg, "(no exception)");
      EXPECT_TRUE(cipher->GetKeyed());
    } else {
      EXPECT_EQ(msg,
                std::string("Length from Encryption key is invalid.\r\nKeysize for ") + c.limits + " bytes");
      // A rejected key leaves the object wiped and not keyed.
      EXPECT_FALSE(cipher->GetKeyed());
    }
  }
}

// Lengths whose bit count does not fit an int: (2^29 + 16) bytes are
// 2^32 + 128 bits, which must not pass for a 128-bit key (the key set-up
// would then copy the whole key into its 32-byte area).
TEST(CipherBase, HugeKeyLengthIsRejected) {
  const char* aes =
      "Length from Encryption key is invalid.\r\nKeysize for TCipher_Rijndael must be 16-32 bytes";
  // InitBegin takes the length alone, so no key of that size has to be allocated. Times eight,
  // 2^28 becomes 2^31, one more than an int holds, and INT_MAX and -16 cover the largest and a
  // negative length.
  for (int bytes : {(1 << 29) + 16, (1 << 28), INT_MAX, -16}) {
    TCipher_Rijndael c;
    EXPECT_EQ(MessageOf([&] { c.InitBegin(bytes); }), aes) << bytes;
  }
}

TEST(CipherBase, RejectedKeyWipesEarlierKey) {
  TCipher_Rijndael c;
  c.LoadKey(TBytes(16, 1));
  // 17 bytes is within 16-32 but is no AES key size, so the call throws after a valid key was
  // already in place. The old key must not stay usable, which the two calls below check in both
  // directions.
  EXPECT_THROW(c.LoadKey(TBytes(17, 1)), Exception);
  TBytes data(16);
  EXPECT_EQ(MessageOf([&] { c.EncryptInPlace(data.data(), data.size()); }),
            "TCipher_Rijndael is not initialized. Set Key first");
  EXPECT_EQ(MessageOf([&] { c.DecryptInPlace(data.data(), data.size()); }),
            "TCipher_Rijndael is not initialized. Set Key first");
}

// CBC and CTR equal libcrypto on whole blocks, also when the data arrives in
// several calls (the chain and the counter carry over).
TEST(CipherBase, CbcAndCtrEqualLibcrypto) {
  TRandom rnd(101);
  for (size_t keyBytes : {16u, 24u, 32u})
    for (uint8_t mode : {modeCBC, modeCTR})
      for (int rep = 0; rep < 10; ++rep) {
        TBytes key = rnd.Bytes(keyBytes), iv = rnd.Bytes(16);
        // Between 1 and 20 whole blocks, 16 to 320 bytes. Partial blocks are left out because a
        // short CTR call uses up a whole counter block and a CBC tail is handled in its own way,
        // as later tests show.
        TBytes data = rnd.Bytes(16 * (1 + rnd.Below(20)));
        // The library's counter leaves byte 0 alone; libcrypto carries into it
        // only after 2^120 blocks, so the two agree here.
        TBytes expected =
            Evp(EvpCipher(AesEvp(keyBytes, mode == modeCBC ? "CBC" : "CTR")), true, key, iv, data);
        TCipher_Rijndael enc;
        enc.LoadKey(key);
        enc.SetChainMode(mode);
        // The vector goes in after the key because LoadKey leaves it zero.
        enc.LoadIV(iv);
        TBytes out = data;
        size_t done = 0;
        while (done < out.size()) {
          // Pieces of one to four blocks, the last one cut to what remains. As the total is a
          // multiple of 16, the cut piece is still made of whole blocks.
          size_t n = 16 * (1 + rnd.Below(4));
          if (n > out.size() - done) n = out.size() - done;
          enc.EncryptInPlace(out.data() + done, n);
          done += n;
        }
        ASSERT_EQ(ToHex(out), ToHex(expected));
        TCipher_Rijndael dec;
        dec.LoadKey(key);
        dec.SetChainMode(mode);
        dec.LoadIV(iv);
        // Decrypts in a single call what was encrypted in several, so the result may not depend on
        // where the calls were split.
        dec.DecryptInPlace(out.data(), out.size());
        ASSERT_EQ(out, data);
      }
}

// A 40-byte message is two whole blocks and 8 bytes over. No mode is set, so this also relies on
// CBC being the default, and the output stays 40 bytes long because nothing is padded.
TEST(CipherBase, CbcTailIsStreamOfLastCiphertext) {
  TRandom rnd(25);
  TBytes key = rnd.Bytes(16), iv = rnd.Bytes(16), data = rnd.Bytes(40);
  TCipher_Rijndael c;
  c.LoadKey(key);
  c.LoadIV(iv);
  TBytes out = data;
  c.EncryptInPlace(out.data(), out.size());
  // Two chained blocks, then the half block xored with E(last ciphertext).
  TBytes head(data.begin(), data.begin() + 32);
  TBytes cbc = Evp(EvpCipher("AES-128-CBC"), true, key, iv, head);
  TBytes last(cbc.end() - 16, cbc.end());
  // The keystream for the tail is the last ciphertext block encrypted once more. Only its first 8
  // bytes are used, against data[32] to data[39].
  TBytes w = Evp(EvpCipher("AES-128-ECB"), true, key, {}, last);
  TBytes expected = cbc;
  for (int i = 0; i < 8; ++i) expected.push_back(data[32 + i] ^ w[i]);
  EXPECT_EQ(ToHex(out), ToHex(expected));
  // A second object is needed because the chain in the first has moved on from the starting
  // vector.
  TCipher_Rijndael fresh;
  fresh.LoadKey(key);
  fresh.LoadIV(iv);
  fresh.DecryptInPlace(out.data(), out.size());
  EXPECT_EQ(out, data);
}

TEST(CipherBase, CtrEachCallConsumesACounterBlock) {
  TBytes key(16, 7), iv(16, 0);
  TCipher_Rijndael c;
  c.LoadKey(key);
  c.SetChainMode(modeCTR);
  c.LoadIV(iv);
  // The inputs are zero bytes, so each output byte is the keystream byte itself.
  TBytes a(1), b(1);
  c.EncryptInPlace(a.data(), 1);
  c.EncryptInPlace(b.data(), 1);
  // Encrypting 48 zero bytes gives three keystream blocks, starting at offsets 0, 16 and 32. The
  // three one-byte calls of this test must each match the first byte of the next block, as the 15
  // unused bytes of a block are dropped.
  TBytes ks = Evp(EvpCipher("AES-128-CTR"), true, key, iv, TBytes(48));
  EXPECT_EQ(a[0], ks[0]);
  EXPECT_EQ(b[0], ks[16]);
  // Done starts the next message from the vector again.
  c.Done();
  TBytes again(1);
  c.EncryptInPlace(again.data(), 1);
  EXPECT_EQ(again[0], ks[32]) << "the counter is not part of Done";
}

TEST(CipherBase, IncVectorKeepsFirstByte) {
  // The first row carries through bytes 15 down to 1 and stops there, so byte 0 stays 00 instead
  // of becoming 01. The second carries over one byte, and the third has no carry.
  const std::pair<const char*, const char*> cases[] = {
      {"00ffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
      {"000000000000000000000000000000ff", "00000000000000000000000000000100"},
      {"7f00000000000000000000000000fffe", "7f00000000000000000000000000ffff"},
  };
  for (auto [before, after] : cases) {
    TProbeAES c;
    c.LoadKey(TBytes(16, 1));
    c.LoadIV(Hex(before));
    c.IncVector();
    EXPECT_EQ(ToHex(TBytes(c.IVBytes(), c.IVBytes() + 16)), after);
  }
}

TEST(CipherBase, VectorAfterKeySetUp) {
  TBytes key(16, 3), block(16, 0x42);
  // LoadKey leaves the vector zero: the first CBC block is the ECB block.
  TCipher_Rijndael c;
  c.LoadKey(key);
  TBytes out = block;
  // CBC encrypts the plaintext xored with the vector. With a zero vector that is the plaintext
  // itself, so a single block must equal its ECB encryption.
  c.EncryptInPlace(out.data(), out.size());
  EXPECT_EQ(ToHex(out), ToHex(Evp(EvpCipher("AES-128-ECB"), true, key, {}, block)));
  // Init without a vector makes it the encryption of the zero block.
  TProbeAES d;
  // The vector then depends on the key: it is E(0), not zero as after LoadKey, so the two ways of
  // setting a key give different CBC output for the same data.
  d.Init(key, nullptr);
  EXPECT_EQ(ToHex(TBytes(d.IVBytes(), d.IVBytes() + 16)),
            ToHex(Evp(EvpCipher("AES-128-ECB"), true, key, {}, TBytes(16))));
}

TEST(CipherBase, SetIVLengths) {
  TCipher_Rijndael aes;
  aes.LoadKey(TBytes(16, 1));
  // One byte longer than an AES block, so that the length 17 passed below still lies within the
  // array.
  uint8_t iv[17] = {};
  EXPECT_EQ(MessageOf([&] { aes.SetIV(iv, 0, 0); }), "Invalid Initialization Vector");
  EXPECT_EQ(MessageOf([&] { aes.SetIV(iv, 0, 17); }), "Invalid Initialization Vector");
  EXPECT_EQ(MessageOf([&] { aes.SetIV(iv, 0, 16); }), "(no exception)");
  TCipher_Blowfish bf;
  // Blowfish has an 8-byte block, which makes 9 one too many. The limit follows the cipher's own
  // block, and the length is refused even though no key is set.
  EXPECT_EQ(MessageOf([&] { bf.SetIV(iv, 0, 9); }), "Invalid Initialization Vector");
  // A stream cipher (output block 1) takes an empty vector as "nothing".
  TCipher_RC4 rc4;
  EXPECT_EQ(MessageOf([&] { rc4.SetIV(nullptr, 0, 0); }), "(no exception)");
  // A short vector replaces the first bytes only.
  TProbeAES p;
  p.LoadKey(TBytes(16, 1));
  p.LoadIV(TBytes(16, 0xAA));
  // Four zero bytes go over the start of a vector filled with AA. The other twelve keep their old
  // values and are not cleared.
  p.SetIV(iv, 0, 4);
  EXPECT_EQ(ToHex(TBytes(p.IVBytes(), p.IVBytes() + 16)), "00000000aaaaaaaaaaaaaaaaaaaaaaaa");
}

TEST(CipherBase, AuthenticatedModeNeedsA16ByteMultipleBlock) {
  const char* gcm = "GCM supports only symmetric block ciphers whose block size is 128 bits";
  TCipher_Blowfish bf;
  EXPECT_EQ(MessageOf([&] { bf.SetChainMode(modeAEAD); }), gcm);
  // A refused mode leaves the earlier one in force, here the default CBC.
  EXPECT_EQ(bf.GetChainMode(), modeCBC);
  TCipher_1DES des;
  EXPECT_EQ(MessageOf([&] { des.SetChainMode(modeAEAD); }), gcm);
  // RC4's 32-byte block is a multiple of 16, but it computes no tag.
  TCipher_RC4 rc4;
  rc4.LoadKey(TBytes(16, 1));
  EXPECT_EQ(MessageOf([&] { rc4.SetChainMode(modeAEAD); }), gcm);
  EXPECT_EQ(rc4.GetChainMode(), modeCBC);
  TCipher_Rijndael aes;
  // Accepted with no key loaded, so the mode may be chosen before the key.
  EXPECT_EQ(MessageOf([&] { aes.SetChainMode(modeAEAD); }), "(no exception)");
  TCipher_Chacha20Poly1305 chacha;
  EXPECT_EQ(MessageOf([&] { chacha.SetChainMode(modeAEAD); }), "(no exception)");
}

// ECB with a block cipher cannot give back a partial block; a stream cipher can.
TEST(CipherBase, EcbTailNeedsAStreamCipher) {
  TCipher_Rijndael aes;
  aes.LoadKey(TBytes(16, 1));
  aes.SetChainMode(modeECB);
  // One whole block and 4 bytes over.
  TBytes data(20);
  EXPECT_EQ(MessageOf([&] { aes.EncryptInPlace(data.data(), data.size()); }),
            "TCipher_Rijndael in ECB mode transforms whole blocks of 16 bytes only");
  EXPECT_EQ(MessageOf([&] { aes.DecryptInPlace(data.data(), data.size()); }),
            "TCipher_Rijndael in ECB mode transforms whole blocks of 16 bytes only");
  // The length is checked before any work: had the first whole block been encrypted before the
  // error, these zeros would have changed.
  EXPECT_EQ(data, TBytes(20));
  TCipher_RC4 rc4;
  rc4.LoadKey(TBytes(5, 1));
  rc4.SetChainMode(modeECB);
  EXPECT_EQ(MessageOf([&] { rc4.EncryptInPlace(data.data(), data.size()); }), "(no exception)");
}

TEST(CipherBase, UnknownModeLeavesData) {
  TCipher_Rijndael aes;
  aes.LoadKey(TBytes(16, 1));
  // Setting mode 7 raises nothing, and the encryption that follows raises nothing either. The
  // buffer simply keeps its contents.
  aes.SetChainMode(7);
  TBytes data(32, 9);
  aes.EncryptInPlace(data.data(), data.size());
  EXPECT_EQ(data, TBytes(32, 9));
}

TEST(CipherBase, CopyingOperations) {
  TRandom rnd(4);
  TBytes key = rnd.Bytes(16), data = rnd.Bytes(48);
  // Each object keeps its own chain, so encrypting with one does not move the vector that the
  // other decrypts with. Neither is given a vector, hence the zero one handed to libcrypto below.
  TCipher_Rijndael enc, dec;
  enc.LoadKey(key);
  dec.LoadKey(key);
  TBytes out(48), back(48);
  enc.EncryptBlocks(data.data(), out.data(), data.size());
  EXPECT_EQ(ToHex(out), ToHex(Evp(EvpCipher("AES-128-CBC"), true, key, TBytes(16), data)));
  dec.DecryptBlocks(out.data(), back.data(), out.size());
  EXPECT_EQ(back, data);
}

TEST(CipherBase, RandomKeyAndVector) {
  TProbeAES a, b;
  a.GenerateKey();
  b.GenerateKey();
  EXPECT_TRUE(a.GetKeyed());
  // A generated key has the longest length AES allows, 32 bytes.
  EXPECT_EQ(a.GetKeyLength(), 32);
  a.GenerateIV();
  b.GenerateIV();
  TBytes ivA(a.IVBytes(), a.IVBytes() + 16), ivB(b.IVBytes(), b.IVBytes() + 16);
  // Two random 16-byte vectors are equal by chance once in 2^128 pairs, so a match means that the
  // generator repeats itself.
  EXPECT_NE(ivA, ivB);
  EXPECT_NE(ivA, TBytes(16));
  // Protect drops the key and also zeroes the vector, so the object needs both again before
  // further use.
  a.Protect();
  EXPECT_FALSE(a.GetKeyed());
  EXPECT_EQ(TBytes(a.IVBytes(), a.IVBytes() + 16), TBytes(16));
}

TEST(CipherBase, TransformInterface) {
  TSharedRef<TCipher_Rijndael> c = MakeShared<TCipher_Rijndael>();
  c->LoadKey(TBytes(16, 2));
  ICryptoTransform* t = c.Get();
  uint8_t buf[48] = {};
  // The interface has no default routine: until SetTransform is called, Transform raises instead
  // of passing the data through.
  EXPECT_EQ(MessageOf([&] { t->Transform(buf, 0, 16); }), "TCipher_Rijndael has no transform routine");
  // The routine captures a plain pointer. A TSharedRef stored inside the object it refers to would
  // keep the count above zero, and the object would never be released.
  c->SetTransform([raw = c.Get()](const void* in, int inOff, int count, void* out, int outOff) {
    raw->EncryptBlocks(static_cast<const uint8_t*>(in) + inOff, static_cast<uint8_t*>(out) + outOff,
                       static_cast<size_t>(count));
  });
  uint8_t out[48] = {};
  // Reads the block at offset 16 and writes it at offset 32, so both offsets have to be applied.
  // The return value is the number of bytes written.
  EXPECT_EQ(t->TransformBlock(buf, 16, 16, out, 32), 16);
  TBytes expected = Evp(EvpCipher("AES-128-CBC"), true, TBytes(16, 2), TBytes(16), TBytes(16));
  EXPECT_EQ(ToHex(TBytes(out + 32, out + 48)), ToHex(expected));
  EXPECT_EQ(t->GetOutputBlockSize(), 16);
  t->AddRef();
  // The count goes from 1 to 2, which also shows that neither the interface pointer nor the
  // captured one holds a reference. The Release below has to pair with the AddRef.
  EXPECT_EQ(c->GetRefCount(), 2);
  t->Release();
  EXPECT_EQ(c->GetRefCount(), 1);
}

#include <crypt.h>
#include <gtest/gtest.h>

#include <cstring>

#include "Zelpwhash/Zelpwhash.h"
#include "support/Seed.h"
#include "support/TestBytes.h"

using namespace zel;
using zeltest::Bytes;
using zeltest::Hex;

namespace {

std::string Text(const TBytes& b) { return std::string(b.begin(), b.end()); }

const char Alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// libxcrypt's DES crypt(3); it takes salts of two alphabet characters only.
std::string LibCrypt(const std::string& password, const std::string& salt) {
  crypt_data data;
  std::memset(&data, 0, sizeof data);
  const char* r = crypt_rn(password.c_str(), salt.c_str(), &data, sizeof data);
  return r ? r : "(refused)";
}

// The alphabet character with the salt value that the classic formula gives
// any byte: ":" to "@" act as "3" to "9", "[" to "`" as "U" to "Z", every
// other byte outside the alphabet as ".".
char AlphabetTwin(uint8_t c) {
  if (std::strchr(Alphabet, c) != nullptr && c != 0) return static_cast<char>(c);
  if (c >= ':' && c <= '@') return static_cast<char>('3' + (c - ':'));
  if (c >= '[' && c <= '`') return static_cast<char>('U' + (c - '['));
  return '.';
}

}  // namespace

TEST(UnixCrypt, KnownValues) {
  EXPECT_EQ(Text(TUnixCrypt::Crypt(Bytes("ab"), Bytes("password"))), "abJnggxhB/yWI");
  EXPECT_EQ(Text(TUnixCrypt::Crypt(Bytes("./"), Bytes(""))), "./Una9Fi.seRo");
  EXPECT_EQ(TUnixCrypt::Crypt(Bytes("./"), Bytes("")).size(), 13u);
}

// Random passwords (0 to 12 bytes, high-bit bytes, no NUL) under random
// alphabet salts: byte for byte what libxcrypt's crypt_rn gives.
TEST(UnixCrypt, EqualsLibcryptOnRandomPasswordsAndSalts) {
  std::mt19937 rng(zeltest::TestSeed(2024));
  for (int i = 0; i < 10000; ++i) {
    std::string password;
    size_t len = rng() % 13;
    for (size_t k = 0; k < len; ++k) password += static_cast<char>(1 + rng() % 255);
    std::string salt{Alphabet[rng() % 64], Alphabet[rng() % 64]};
    ASSERT_EQ(Text(TUnixCrypt::Crypt(Bytes(salt), Bytes(password))), LibCrypt(password, salt))
        << "password " << Hex(Bytes(password)) << " salt " << salt;
  }
}

// Salt bytes outside the alphabet (every byte value, also 128 and above)
// give the hash characters of their alphabet twin; the salt bytes
// themselves stand unchanged at the start of the result.
TEST(UnixCrypt, SaltBytesOutsideTheAlphabet) {
  std::mt19937 rng(zeltest::TestSeed(7));
  for (int c = 0; c < 256; ++c) {
    uint8_t other = static_cast<uint8_t>(Alphabet[rng() % 64]);
    std::string password = "pw" + std::to_string(c);
    TBytes salt{static_cast<uint8_t>(c), other};
    TBytes result = TUnixCrypt::Crypt(salt, Bytes(password));
    ASSERT_EQ(result.size(), 13u);
    EXPECT_EQ(result[0], c);
    EXPECT_EQ(result[1], other);
    std::string twin = LibCrypt(password, std::string{AlphabetTwin(static_cast<uint8_t>(c)), char(other)});
    EXPECT_EQ(Text(result).substr(2), twin.substr(2)) << "salt byte " << c;
    // The same in second place.
    TBytes swapped{other, static_cast<uint8_t>(c)};
    twin = LibCrypt(password, std::string{char(other), AlphabetTwin(static_cast<uint8_t>(c))});
    EXPECT_EQ(Text(TUnixCrypt::Crypt(swapped, Bytes(password))).substr(2), twin.substr(2))
        << "salt byte " << c;
  }
  TBytes colon = TUnixCrypt::Crypt(Bytes(":x"), Bytes("secret"));
  TBytes three = TUnixCrypt::Crypt(Bytes("3x"), Bytes("secret"));
  EXPECT_EQ(Text(colon).substr(2), Text(three).substr(2));
  EXPECT_NE(Text(colon), Text(three));
}

TEST(UnixCrypt, ShortSaltsAndLongPasswords) {
  TBytes pw = Bytes("hunter2");
  EXPECT_EQ(Text(TUnixCrypt::Crypt({}, pw)), Text(TUnixCrypt::Crypt(Bytes("AA"), pw)));
  EXPECT_EQ(Text(TUnixCrypt::Crypt(Bytes("x"), pw)), Text(TUnixCrypt::Crypt(Bytes("xA"), pw)));
  EXPECT_EQ(Text(TUnixCrypt::Crypt(Bytes("abcdef"), pw)), Text(TUnixCrypt::Crypt(Bytes("ab"), pw)));
  // Only eight bytes count, and of each only its low seven bits.
  EXPECT_EQ(Text(TUnixCrypt::Crypt(Bytes("ab"), Bytes("12345678"))),
            Text(TUnixCrypt::Crypt(Bytes("ab"), Bytes("12345678and more"))));
  TBytes high = Bytes("pass");
  high[2] |= 0x80;
  EXPECT_EQ(Text(TUnixCrypt::Crypt(Bytes("ab"), high)), Text(TUnixCrypt::Crypt(Bytes("ab"), Bytes("pass"))));
  TBytes salt = Bytes("q");
  TUnixCrypt::Crypt(salt, pw);
  EXPECT_EQ(Text(salt), "q");
}

TEST(Md5, Rfc1321Suite) {
  const std::pair<const char*, const char*> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  TMD5 md5;
  for (const auto& [text, digest] : suite) EXPECT_EQ(Hex(md5.ComputeHash(Bytes(text))), digest) << text;
}

// Every length from 0 to 300 (55, 56, 64 and the other block borders among
// them), one object reused throughout: equal to libcrypto.
TEST(Md5, EqualsOpenSsl) {
  std::mt19937 rng(zeltest::TestSeed(11));
  TMD5 md5;
  for (size_t len = 0; len <= 300; ++len) {
    TBytes data = zeltest::RandomBytes(rng, len);
    EXPECT_EQ(Hex(md5.ComputeHash(data)), Hex(zeltest::EvpDigest("MD5", data))) << "length " << len;
  }
  TBytes big = zeltest::RandomBytes(rng, 1 << 20);
  EXPECT_EQ(Hex(md5.ComputeHash(big)), Hex(zeltest::EvpDigest("MD5", big)));
}

// Test helpers: hex text, random bytes, and libcrypto run as the oracle.
#pragma once

#include <openssl/evp.h>

#include <functional>
#include <random>
#include <string>

#include "Vqencrypt/Vqencrypt.h"
#include "rtl/Types.h"
#include "support/Seed.h"

namespace zel::test {

TBytes Hex(const std::string& text);
std::string ToHex(const TBytes& data);

// Deterministic per test: seeded by zeltest::TestSeed (printed, and
// overridden by ZEL_TEST_SEED).
class TRandom {
public:
  explicit TRandom(uint32_t seed) : FGen(zeltest::TestSeed(seed)) {}
  TBytes Bytes(size_t count);
  size_t Below(size_t limit) { return std::uniform_int_distribution<size_t>(0, limit - 1)(FGen); }

private:
  std::mt19937 FGen;
};

// Runs an EVP cipher without padding over data. KeyBits sets RC2's effective
// key size when non-zero; a variable key length is set from key.
TBytes Evp(const EVP_CIPHER* cipher, bool encrypt, const TBytes& key, const TBytes& iv, const TBytes& data,
           int rc2Bits = 0);
// The cipher by name; the legacy provider is loaded for the old ciphers.
const EVP_CIPHER* EvpCipher(const char* name);

// The message of the Exception that F raises, or "(no exception)".
std::string MessageOf(const std::function<void()>& f);

// AES with its vector block in reach (only the ciphers see it).
class TProbeAES : public TCipher_Rijndael {
public:
  using TCipher_Rijndael::IVBytes;
};

}  // namespace zel::test

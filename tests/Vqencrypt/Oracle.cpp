/*
 * Produces the expected values that the cipher tests compare against, by running libcrypto on the
 * same key, vector and data. Ciphers are fetched by name through one global test environment,
 * which caches them and owns them until the run ends, so callers borrow the pointers and must not
 * free them. The remaining helpers turn bytes into hex text and back, draw random bytes and turn a
 * raised Exception into its message.
 */
#include "Oracle.h"

#include <gtest/gtest.h>
#include <openssl/provider.h>

#include <map>
#include <stdexcept>

#include "rtl/Exceptions.h"

namespace zel::test {

TBytes Hex(const std::string& text) {
  TBytes out;
  int hi = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    // The first digit of a pair waits in hi until the second arrives. Other characters are
    // skipped, even between the two digits, and an unpaired last digit is dropped: "1 2f" gives
    // the single byte 12.
    if (hi < 0)
      hi = v;
    else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

std::string ToHex(const TBytes& data) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : data) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no exception)";
}

TBytes TRandom::Bytes(size_t count) {
  TBytes out(count);
  for (auto& b : out) b = static_cast<uint8_t>(FGen());
  return out;
}

namespace {

// The providers and the fetched ciphers live for the run and are released
// when the tests end.
class TOracleEnvironment : public ::testing::Environment {
public:
  const EVP_CIPHER* Fetch(const std::string& name) {
    if (!FLegacy) FLegacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Once a provider is loaded explicitly, libcrypto no longer loads the default one by itself,
    // so AES would be missing without this.
    if (!FDefault) FDefault = OSSL_PROVIDER_load(nullptr, "default");
    EVP_CIPHER*& c = FFetched[name];
    if (!c) c = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
    if (!c) throw std::runtime_error("no EVP cipher " + name);
    return c;
  }
  void TearDown() override {
    // The ciphers go before the providers that implement them.
    for (auto& [name, c] : FFetched) EVP_CIPHER_free(c);
    FFetched.clear();
    if (FLegacy) OSSL_PROVIDER_unload(FLegacy);
    if (FDefault) OSSL_PROVIDER_unload(FDefault);
    FLegacy = FDefault = nullptr;
  }

private:
  OSSL_PROVIDER* FLegacy = nullptr;
  OSSL_PROVIDER* FDefault = nullptr;
  std::map<std::string, EVP_CIPHER*> FFetched;
};

// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it.
TOracleEnvironment* const gOracle =
    static_cast<TOracleEnvironment*>(::testing::AddGlobalTestEnvironment(new TOracleEnvironment));

}  // namespace

const EVP_CIPHER* EvpCipher(const char* name) { return gOracle->Fetch(name); }

TBytes Evp(const EVP_CIPHER* cipher, bool encrypt, const TBytes& key, const TBytes& iv, const TBytes& data,
           int rc2Bits) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1;
  // The length must be set between choosing the cipher and giving the key, since the second init
  // reads as many key bytes as the context expects. That init passes -1 to keep the direction.
  ok = ok && EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1;
  if (ok && rc2Bits) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, rc2Bits, nullptr) == 1;
  ok = ok && EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), -1) == 1;
  ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  TBytes out(data.size() + 64);
  int n = 0, m = 0;
  ok = ok && EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1;
  ok = ok && EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("EVP cipher failed");
  out.resize(static_cast<size_t>(n + m));
  return out;
}

}  // namespace zel::test

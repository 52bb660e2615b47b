// Small helpers of the digest, HMAC, Base64 and password-hash tests: hex
// text, random bytes and the OpenSSL providers the oracles need.
#pragma once

#include <nettle/md2.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zeltest {

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

inline std::vector<uint8_t> Unhex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// OpenSSL's default and legacy providers (MD4 lives in the latter).
inline void LoadOpenSslProviders() {
  // Kept for the life of the process.
  static OSSL_PROVIDER* const defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
  static OSSL_PROVIDER* const legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
  (void)defaultProvider;
  (void)legacyProvider;
}

// The digest of Data by OpenSSL's algorithm Name.
inline std::vector<uint8_t> EvpDigest(const char* name, const std::vector<uint8_t>& data) {
  LoadOpenSslProviders();
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  if (md == nullptr || !EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr)) len = 0;
  EVP_MD_free(md);
  out.resize(len);
  return out;
}

// MD2 by nettle (tests that call it link nettle).
inline std::vector<uint8_t> NettleMd2(const std::vector<uint8_t>& data) {
  md2_ctx ctx;
  md2_init(&ctx);
  md2_update(&ctx, data.size(), data.data());
  std::vector<uint8_t> out(MD2_DIGEST_SIZE);
  md2_digest(&ctx, out.size(), out.data());
  return out;
}

}  // namespace zeltest

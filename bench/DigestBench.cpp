// Digest throughput against OpenSSL's EVP on 64 B, 1 KiB and 1 MiB inputs,
// and PBKDF2-HMAC-SHA-256 of 4096 iterations (SCRAM's cost) through THMAC
// against PKCS5_PBKDF2_HMAC. The "portable" cases turn the SHA instructions
// off for their own runs.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "Vqdigest/Vqdigest.h"
#include "Vqkeyedhash/Vqkeyedhash.h"
#include "crypto/Sha.h"

using namespace zel;

namespace {

// Measures hashing and key derivation in this library and in OpenSSL on equal inputs. Ours and
// OpenSsl hash a buffer from Input whose length is the benchmark argument, while the two PBKDF2
// cases derive 32 bytes from a fixed password and salt. The portable variants hold a PortableScope
// for the whole run, which switches a setting shared with the other cases and so has to be undone
// at the end.
TBytes Input(size_t n) {
  TBytes data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  return data;
}

// Turns the SHA instructions off for one benchmark's run.
struct PortableScope {
  explicit PortableScope(bool portable) : Portable(portable) {
    if (Portable) crypto::SetShaExtensionsEnabled(false);
  }
  // Runs on every way out of the benchmark function, so the cases that follow get the SHA
  // instructions again.
  ~PortableScope() {
    if (Portable) crypto::SetShaExtensionsEnabled(true);
  }
  bool Portable;
};

void Ours(benchmark::State& state, THashAlgorithmClass hashClass, bool portable) {
  // Declared before the hash object, so the switch is already set when that object is created and
  // is reset only after it is destroyed.
  PortableScope scope(portable);
  TBytes data = Input(static_cast<size_t>(state.range(0)));
  auto hash = hashClass();
  for (auto _ : state) benchmark::DoNotOptimize(hash->ComputeHash(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void OpenSsl(benchmark::State& state, const char* name) {
  TBytes data = Input(static_cast<size_t>(state.range(0)));
  // Fetched once outside the loop, which keeps the lookup by name out of the timing; the reference
  // is released by EVP_MD_free below.
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// PBKDF2 (RFC 8018) with one block of output, as SCRAM-SHA-256 derives its
// salted password.
TBytes Pbkdf2Sha256(const TBytes& password, const TBytes& salt, int iterations) {
  THMAC hmac(HashClass<THash_SHA2_256>(), password);
  // Four extra bytes hold the block index: a 16-byte salt gives a 20-byte first message ending in
  // 0, 0, 0, 1.
  TBytes u(salt.size() + 4, 0);
  std::memcpy(u.data(), salt.data(), salt.size());
  u.back() = 1;  // the block index, big-endian
  u = hmac.ComputeHash(u);
  TBytes result = u;
  // Starts at 1 because the first HMAC is already in result: 4096 iterations make 1 + 4095 HMAC
  // calls, each fed the previous output and XORed into result.
  for (int i = 1; i < iterations; ++i) {
    u = hmac.ComputeHash(u);
    for (size_t k = 0; k < result.size(); ++k) result[k] ^= u[k];
  }
  return result;
}

void Pbkdf2Ours(benchmark::State& state, bool portable) {
  PortableScope scope(portable);
  TBytes password(12, 'p'), salt(16, 's');
  for (auto _ : state) benchmark::DoNotOptimize(Pbkdf2Sha256(password, salt, 4096));
}

void Pbkdf2OpenSsl(benchmark::State& state) {
  TBytes password(12, 'p'), salt(16, 's');
  // 32 bytes is one SHA-256 output, so OpenSSL also computes a single PBKDF2 block, matching
  // Pbkdf2Sha256.
  unsigned char out[32];
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                      salt.data(), static_cast<int>(salt.size()), 4096, EVP_sha256(), 32, out);
    benchmark::DoNotOptimize(out);
  }
}

// These values reach the benchmarks as state.range(0); 1 << 20 is 1048576 bytes.
void Sizes(benchmark::internal::Benchmark* b) { b->Arg(64)->Arg(1024)->Arg(1 << 20); }

}  // namespace

BENCHMARK_CAPTURE(Ours, md5, HashClass<THash_MD5>(), false)->Name("MD5/zel")->Apply(Sizes);
BENCHMARK_CAPTURE(OpenSsl, md5, "MD5")->Name("MD5/openssl")->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, sha1, HashClass<THash_SHA1>(), false)->Name("SHA1/zel")->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, sha1_portable, HashClass<THash_SHA1>(), true)
    ->Name("SHA1/zel_portable")
    ->Apply(Sizes);
BENCHMARK_CAPTURE(OpenSsl, sha1, "SHA1")->Name("SHA1/openssl")->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, sha256, HashClass<THash_SHA2_256>(), false)->Name("SHA256/zel")->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, sha256_portable, HashClass<THash_SHA2_256>(), true)
    ->Name("SHA256/zel_portable")
    ->Apply(Sizes);
BENCHMARK_CAPTURE(OpenSsl, sha256, "SHA256")->Name("SHA256/openssl")->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, sha512, HashClass<THash_SHA2_512>(), false)->Name("SHA512/zel")->Apply(Sizes);
BENCHMARK_CAPTURE(OpenSsl, sha512, "SHA512")->Name("SHA512/openssl")->Apply(Sizes);
// The PBKDF2 cases never read state.range(0), so Sizes is not applied to them.
BENCHMARK_CAPTURE(Pbkdf2Ours, zel, false)->Name("PBKDF2_SHA256_4096/zel")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pbkdf2Ours, portable, true)
    ->Name("PBKDF2_SHA256_4096/zel_portable")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Pbkdf2OpenSsl)->Name("PBKDF2_SHA256_4096/openssl")->Unit(benchmark::kMillisecond);

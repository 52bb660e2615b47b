// Throughput of AES (CBC, CTR, GCM) and ChaCha20-Poly1305 against libcrypto.
// Run with OPENSSL_ia32cap="~0x200000200000000" to take AES-NI and PCLMULQDQ
// away from libcrypto.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>

#include "Vqencrypt/Vqencrypt.h"

using namespace zel;

namespace {

// Encrypts one 16 KiB buffer per pass, through this library's cipher classes in Zel and through
// EVP in Evp, and reports bytes per second for both. Filled builds key, IV, data and associated
// data from the same seeds on either side, so the two halves of a pair start from equal inputs.
// The BM_ wrappers fix the cipher, the mode and the key and IV lengths.
constexpr size_t kSize = 16 * 1024;

TBytes Filled(size_t n, uint8_t seed) {
  TBytes b(n);
  // The cast keeps the low eight bits: seed 1 gives 1, 32, 63 and so on, and at index 9 the sum
  // 280 wraps to 24.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 31 * i);
  return b;
}

template <class C>
void Zel(benchmark::State& state, uint8_t mode, size_t keyBytes, size_t ivBytes) {
  C c;
  c.LoadKey(Filled(keyBytes, 1));
  c.SetChainMode(mode);
  TBytes iv = Filled(ivBytes, 2), data = Filled(kSize, 3);
  if (mode == modeAEAD) c.SetAssocData(Filled(13, 4));
  for (auto _ : state) {
    c.LoadIV(iv);
    // The buffer is overwritten, so from the second pass on the input is the previous pass's
    // output.
    c.EncryptInPlace(data.data(), data.size());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void Evp(benchmark::State& state, const EVP_CIPHER* cipher, size_t keyBytes, size_t ivBytes, bool aead) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  TBytes key = Filled(keyBytes, 1), iv = Filled(ivBytes, 2), data = Filled(kSize, 3);
  TBytes ad = Filled(13, 4), out(kSize + 32), tag(16);
  for (auto _ : state) {
    int n = 0;
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data());
    // Padding is off: 16384 is a multiple of the 16-byte AES block, so CBC leaves no partial block
    // for the final call to reject.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // A null output pointer marks these 13 bytes as associated data, which must go in before the
    // message.
    if (aead) EVP_EncryptUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size()));
    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
    if (aead) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag.data());
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Zel_AES128_CBC(benchmark::State& s) { Zel<TCipher_Rijndael>(s, modeCBC, 16, 16); }
void BM_Evp_AES128_CBC(benchmark::State& s) { Evp(s, EVP_aes_128_cbc(), 16, 16, false); }
void BM_Zel_AES128_CTR(benchmark::State& s) { Zel<TCipher_Rijndael>(s, modeCTR, 16, 16); }
void BM_Evp_AES128_CTR(benchmark::State& s) { Evp(s, EVP_aes_128_ctr(), 16, 16, false); }
// GCM takes a 12-byte IV here, where CBC and CTR take a full 16-byte block.
void BM_Zel_AES128_GCM(benchmark::State& s) { Zel<TCipher_Rijndael>(s, modeAEAD, 16, 12); }
void BM_Evp_AES128_GCM(benchmark::State& s) { Evp(s, EVP_aes_128_gcm(), 16, 12, true); }
void BM_Zel_AES256_GCM(benchmark::State& s) { Zel<TCipher_Rijndael>(s, modeAEAD, 32, 12); }
void BM_Evp_AES256_GCM(benchmark::State& s) { Evp(s, EVP_aes_256_gcm(), 32, 12, true); }
void BM_Zel_ChaCha20Poly1305(benchmark::State& s) { Zel<TCipher_Chacha20Poly1305>(s, modeAEAD, 32, 12); }
void BM_Evp_ChaCha20Poly1305(benchmark::State& s) { Evp(s, EVP_chacha20_poly1305(), 32, 12, true); }

}  // namespace

BENCHMARK(BM_Zel_AES128_CBC);
BENCHMARK(BM_Evp_AES128_CBC);
BENCHMARK(BM_Zel_AES128_CTR);
BENCHMARK(BM_Evp_AES128_CTR);
BENCHMARK(BM_Zel_AES128_GCM);
BENCHMARK(BM_Evp_AES128_GCM);
BENCHMARK(BM_Zel_AES256_GCM);
BENCHMARK(BM_Evp_AES256_GCM);
BENCHMARK(BM_Zel_ChaCha20Poly1305);
BENCHMARK(BM_Evp_ChaCha20Poly1305);

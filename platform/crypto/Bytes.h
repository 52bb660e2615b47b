// Byte-order loads and stores at any alignment, for the hash and cipher
// primitives.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace zel::crypto {

template <class T>
constexpr T ByteSwap(T v) {
  if constexpr (sizeof(T) == 8)
    return __builtin_bswap64(v);
  else
    return __builtin_bswap32(v);
}

// The unsigned word T stored at P in the byte order Order.
template <class T, std::endian Order>
inline T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return std::endian::native == Order ? v : ByteSwap(v);
}

template <class T, std::endian Order>
inline void Store(uint8_t* p, T v) {
  if (std::endian::native != Order) v = ByteSwap(v);
  std::memcpy(p, &v, sizeof v);
}

inline uint32_t LoadLE32(const uint8_t* p) { return Load<uint32_t, std::endian::little>(p); }
inline uint32_t LoadBE32(const uint8_t* p) { return Load<uint32_t, std::endian::big>(p); }
inline uint64_t LoadLE64(const uint8_t* p) { return Load<uint64_t, std::endian::little>(p); }
inline uint64_t LoadBE64(const uint8_t* p) { return Load<uint64_t, std::endian::big>(p); }
inline void StoreLE32(uint8_t* p, uint32_t v) { Store<uint32_t, std::endian::little>(p, v); }
inline void StoreBE32(uint8_t* p, uint32_t v) { Store<uint32_t, std::endian::big>(p, v); }
inline void StoreLE64(uint8_t* p, uint64_t v) { Store<uint64_t, std::endian::little>(p, v); }
inline void StoreBE64(uint8_t* p, uint64_t v) { Store<uint64_t, std::endian::big>(p, v); }

}  // namespace zel::crypto

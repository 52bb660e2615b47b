// Round trips of every client in the program, counted at the socket: a send
// on a descriptor that has received since its last send (or never sent)
// starts one. The program's own send and recv come before the C library's
// in the symbol lookup, so libpq's calls are counted as the engine's are.
// Include in exactly one source of a benchmark program.
#pragma once

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>

namespace zel::bench {

inline std::atomic<int64_t> RoundTrips{0};
inline constexpr int MaxCountedFd = 4096;
// Per descriptor: 1 after a send, 0 after a receive.
inline std::atomic<uint8_t> SentLast[MaxCountedFd];

}  // namespace zel::bench

extern "C" ssize_t send(int fd, const void* buffer, size_t n, int flags) {
  using Fn = ssize_t (*)(int, const void*, size_t, int);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "send"));
  if (fd >= 0 && fd < zel::bench::MaxCountedFd && zel::bench::SentLast[fd].exchange(1) == 0)
    zel::bench::RoundTrips.fetch_add(1, std::memory_order_relaxed);
  return real(fd, buffer, n, flags);
}

extern "C" ssize_t recv(int fd, void* buffer, size_t n, int flags) {
  using Fn = ssize_t (*)(int, void*, size_t, int);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "recv"));
  ssize_t r = real(fd, buffer, n, flags);
  if (r > 0 && fd >= 0 && fd < zel::bench::MaxCountedFd) zel::bench::SentLast[fd].store(0);
  return r;
}

// The PostgreSQL server enumerator reports no servers: the list stays exactly
// as given, and it opens no socket and sends nothing, wherever it might send.
#include "Zeldiscovery/Zeldiscovery.h"

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// The network calls the process makes while counting is on. The test's own
// definitions come before the C library's, so every call from the code
// under test passes here first, then on to the real one.
std::atomic<bool> gCounting{false};
std::atomic<int> gNetworkCalls{0};

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void Count() {
  if (gCounting) ++gNetworkCalls;
}

}  // namespace

extern "C" int socket(int domain, int type, int protocol) noexcept {
  static const auto real = Real<int (*)(int, int, int)>("socket");
  Count();
  return real(domain, type, protocol);
}

extern "C" int connect(int fd, const sockaddr* addr, socklen_t len) {
  static const auto real = Real<int (*)(int, const sockaddr*, socklen_t)>("connect");
  Count();
  return real(fd, addr, len);
}

extern "C" ssize_t sendto(int fd, const void* buf, size_t n, int flags, const sockaddr* addr, socklen_t len) {
  static const auto real =
      Real<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
  Count();
  return real(fd, buf, n, flags, addr, len);
}

extern "C" ssize_t sendmsg(int fd, const msghdr* msg, int flags) {
  static const auto real = Real<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
  Count();
  return real(fd, msg, flags);
}

namespace zel {
namespace {

TEST(Zeldiscovery, LeavesTheListAsGivenAndSendsNothing) {
  // The counter counts: a datagram of the test's own is seen.
  gCounting = true;
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_NE(fd, -1);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(9);  // discard
  ::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
  gCounting = false;
  ASSERT_EQ(gNetworkCalls.exchange(0), 2);

  TZeldiscovery discovery;
  TVqServerEnumerator& base = discovery;
  for (TStringList list : {TStringList{}, TStringList{"db1:5432", "", "db1:5432"}}) {
    TStringList before;
    before.Assign(list);
    gCounting = true;
    base.GetServerList(list);
    gCounting = false;
    ASSERT_EQ(list.Count(), before.Count());
    for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list[i], before[i]);
  }
  EXPECT_EQ(gNetworkCalls.load(), 0) << "the enumerator used the network";
}

}  // namespace
}  // namespace zel

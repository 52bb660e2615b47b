// The datagram transport against the kernel's loopback UDP, with a plain
// POSIX socket of the test's own as the peer. Broadcasts are sent only inside
// a network namespace that the test makes for itself.
#include "Vqdatagram/Vqdatagram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace zel {
namespace {

// A bound UDP socket of the test.
struct Peer {
  // -1 means no descriptor; the destructor closes anything else.
  int Fd = -1;
  int Family = AF_INET;
  // Large enough for either family. After a successful bind it holds the address the system
  // reports, including the port it chose.
  sockaddr_storage Addr{};
  socklen_t AddrLen = 0;

  // Port 0 lets the system pick a free port. A failure does not throw: Bound stays false, and the
  // caller has to check it.
  Peer(int family, const char* address, uint16_t port = 0) : Family(family) {
    Fd = ::socket(family, SOCK_DGRAM, 0);
    if (family == AF_INET6) {
      auto& a = reinterpret_cast<sockaddr_in6&>(Addr);
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      inet_pton(AF_INET6, address, &a.sin6_addr);
      AddrLen = sizeof a;
    } else {
      auto& a = reinterpret_cast<sockaddr_in&>(Addr);
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      inet_pton(AF_INET, address, &a.sin_addr);
      AddrLen = sizeof a;
    }
    Bound = Fd != -1 && ::bind(Fd, reinterpret_cast<sockaddr*>(&Addr), AddrLen) == 0;
    // Reads the address back, since with port 0 the real number is known only after the bind.
    if (Bound) ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Addr), &AddrLen);
  }
  ~Peer() {
    if (Fd != -1) ::close(Fd);
  }
  // The two families keep the port in different structures, so ss_family must be set before this
  // is called. The result is in host byte order.
  static uint16_t PortOf(const sockaddr_storage& a) {
    return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(a).sin6_port
                                         : reinterpret_cast<const sockaddr_in&>(a).sin_port);
  }
  uint16_t Port() const { return PortOf(Addr); }
  // Receives one datagram (waiting up to 2 s); the text and the sender.
  std::string Receive(sockaddr_storage* from = nullptr) {
    // The limit makes a lost datagram fail the comparison instead of hanging the test.
    timeval tv{2, 0};
    ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[2048];
    sockaddr_storage f{};
    socklen_t fl = sizeof f;
    ssize_t n = ::recvfrom(Fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&f), &fl);
    if (from) *from = f;
    // The marker keeps a time-out apart from an empty datagram, which gives an empty string.
    return n < 0 ? std::string("<none>") : std::string(buf, static_cast<size_t>(n));
  }
  // Sends Text to the local address of the transport's socket.
  void SendTo(const TVqdatagram& udp, const std::string& text) {
    sockaddr_storage to{};
    socklen_t tl = sizeof to;
    ::getsockname(udp.GetSocket(), reinterpret_cast<sockaddr*>(&to), &tl);
    // Port 0 means that the socket is not bound yet. Binding it to the address just read, port 0
    // included, makes the system assign one.
    if (PortOf(to) == 0) {  // not sent from yet: give it a port first
      ::bind(udp.GetSocket(), reinterpret_cast<sockaddr*>(&to), tl);
      // getsockname reads the length as well as writing it, so it has to be the full size again
      // before the second call.
      tl = sizeof to;
      ::getsockname(udp.GetSocket(), reinterpret_cast<sockaddr*>(&to), &tl);
    }
    // The transport's socket is bound to any address: send to our loopback.
    if (to.ss_family == AF_INET6)
      reinterpret_cast<sockaddr_in6&>(to).sin6_addr = in6addr_loopback;
    else
      reinterpret_cast<sockaddr_in&>(to).sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(Fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), tl);
  }
  // Stays false if either the socket or the bind failed.
  bool Bound = false;
};

// Finds out by binding, because a machine can know the IPv6 family and still have no ::1 address.
bool HaveIPv6Loopback() {
  Peer p(AF_INET6, "::1");
  return p.Bound;
}

// Reads at offset 3 and takes the text from there, so a read that ignored the offset would give
// the wrong text. Passing fromHost selects ReadFromHost, leaving it out selects plain Read. A
// time-out gives an empty string and a failure "<error>". With the offset, count must not exceed
// 2045.
std::string ReadText(TVqdatagram& udp, int count, bool* fromHost = nullptr) {
  uint8_t buf[2048] = {};
  bool fh = false;
  int32_t n = fromHost ? udp.ReadFromHost(buf, 3, count, fh) : udp.Read(buf, 3, count);
  if (fromHost) *fromHost = fh;
  return n < 0 ? "<error>" : std::string(reinterpret_cast<char*>(buf) + 3, static_cast<size_t>(n));
}

// The two leading bytes lie before the offset; if the offset were ignored, they would turn up at
// the receiver. Returns what Write returns: the bytes sent, or -1.
int32_t WriteText(TVqdatagram& udp, const std::string& text) {
  std::string framed = "xx" + text;
  return udp.Write(reinterpret_cast<const uint8_t*>(framed.data()), 2, static_cast<int32_t>(text.size()));
}

// Builds the closing line of the socket error texts, with the code in decimal and in unpadded
// upper-case hex: 22 gives "Socket Error Code: 22($16)".
String CodeLine(int code) {
  return "Socket Error Code: " + std::to_string(code) + "($" + [&] {
    char b[16];
    std::snprintf(b, sizeof b, "%X", static_cast<unsigned>(code));
    return std::string(b);
  }() + ")";
}

struct FamilyCase {
  const char* Name;
  int Family;
  const char* Loopback;
  // Null where the family has no second loopback address; the test then leaves out the stranger.
  const char* OtherLoopback;  // another local address, not the host's
  TIPVersion Version;
  // GoogleTest finds this by argument lookup and prints the name of the case instead of its raw
  // bytes.
  friend void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.Name; }
};

class DatagramExchange : public ::testing::TestWithParam<FamilyCase> {};

// Write reaches the host at its port; replies are read back, FromHost holds
// for the host's address on any port and fails for another address.
TEST_P(DatagramExchange, WriteReadAndSenderCheck) {
  const FamilyCase& c = GetParam();
  if (c.Family == AF_INET6 && !HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
  Peer host(c.Family, c.Loopback);
  ASSERT_TRUE(host.Bound);
  TVqdatagram udp(c.Loopback, host.Port(), c.Version);
  udp.CreateSocket();
  // Bounds the reads below to two seconds each, so a datagram that does not arrive ends in a
  // failed comparison.
  udp.SetTimeout(2);

  ASSERT_EQ(WriteText(udp, "hello"), 5);
  EXPECT_EQ(udp.GetLastErrorCode(), 0);
  EXPECT_EQ(host.Receive(), "hello");

  bool fromHost = false;
  host.SendTo(udp, "reply");
  EXPECT_EQ(ReadText(udp, 100, &fromHost), "reply");
  EXPECT_TRUE(fromHost);

  // Only the address decides whether a datagram is from the host; the sender's port plays no part.
  Peer samePlace(c.Family, c.Loopback);  // the host's address, another port
  samePlace.SendTo(udp, "other port");
  EXPECT_EQ(ReadText(udp, 100, &fromHost), "other port");
  EXPECT_TRUE(fromHost);

  if (c.OtherLoopback) {
    Peer stranger(c.Family, c.OtherLoopback);
    ASSERT_TRUE(stranger.Bound);
    stranger.SendTo(udp, "stranger");
    EXPECT_EQ(ReadText(udp, 100, &fromHost), "stranger");
    EXPECT_FALSE(fromHost);
  }
  // Plain Read takes from anyone.
  host.SendTo(udp, "plain");
  EXPECT_EQ(ReadText(udp, 100), "plain");
}

// Runs the exchange once for each row and names the runs after them. The two "Any" rows pass a
// version that does not fix the family, so the loopback address has to decide it.
INSTANTIATE_TEST_SUITE_P(
    Families, DatagramExchange,
    ::testing::Values(FamilyCase{"IPv4", AF_INET, "127.0.0.1", "127.0.0.2", TIPVersion::ivIPv4},
                      FamilyCase{"IPv6", AF_INET6, "::1", nullptr, TIPVersion::ivIPv6},
                      FamilyCase{"AnyV4", AF_INET, "127.0.0.1", "127.0.0.2", static_cast<TIPVersion>(7)},
                      FamilyCase{"AnyV6", AF_INET6, "::1", nullptr, TIPVersion::ivIPBoth}),
    [](const auto& p) { return std::string(p.param.Name); });

// Mixed families: an IPv6 host with either-family resolution, where the
// "localhost" record may be IPv4. Many reads and writes must stay within
// their buffers (the sanitizer build checks this).
TEST(Datagram, MixedFamiliesKeepToTheirBuffers) {
  if (!HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
  Peer host(AF_INET6, "::1");
  TVqdatagram udp("::1", host.Port(), TIPVersion::ivIPBoth);
  udp.CreateSocket();
  udp.SetTimeout(2);
  // Several rounds, so that an address length left over from one call would affect the next.
  for (int i = 0; i < 5; ++i) {
    std::string msg = "m" + std::to_string(i);
    ASSERT_EQ(WriteText(udp, msg), static_cast<int32_t>(msg.size()));
    ASSERT_EQ(host.Receive(), msg);
    host.SendTo(udp, msg);
    bool fromHost = false;
    EXPECT_EQ(ReadText(udp, 100, &fromHost), msg);
    EXPECT_TRUE(fromHost);
  }
}

TEST(Datagram, LongDatagramIsCutAndTheRestLost) {
  Peer host(AF_INET, "127.0.0.1");
  TVqdatagram udp("127.0.0.1", host.Port(), TIPVersion::ivIPv4);
  udp.CreateSocket();
  udp.SetTimeout(2);
  // The datagram has 104 bytes and the read takes 10. UDP keeps message boundaries, so the other
  // 94 are dropped and the second read starts with "next".
  host.SendTo(udp, std::string(100, 'a') + "tail");
  EXPECT_EQ(ReadText(udp, 10), std::string(10, 'a'));
  host.SendTo(udp, "next");
  EXPECT_EQ(ReadText(udp, 10), "next");
}

// A negative Count is refused with the reading or writing text; the queued
// datagram is not touched and is read whole afterwards.
TEST(Datagram, NegativeCountIsRefused) {
  Peer host(AF_INET, "127.0.0.1");
  TVqdatagram udp("127.0.0.1", host.Port(), TIPVersion::ivIPv4);
  udp.CreateSocket();
  udp.SetTimeout(2);
  const std::string big(100, 'b');
  host.SendTo(udp, big);
  uint8_t buf[256] = {};
  // Starts as true so that the false found after the loop must have been written by the refused
  // ReadFromHost.
  bool fromHost = true;
  // The first round goes through Read and the second through ReadFromHost; both must refuse in the
  // same way.
  for (int round = 0; round < 2; ++round) {
    int32_t n = round == 0 ? udp.Read(buf, 0, -1) : udp.ReadFromHost(buf, 0, -5, fromHost);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(udp.GetLastErrorCode(), EINVAL);
    EXPECT_EQ(udp.GetLastError(), "Error on data reading from the connection:\r\n" + SysErrorMessage(EINVAL) +
                                      ".\r\n" + CodeLine(EINVAL));
  }
  EXPECT_FALSE(fromHost);
  EXPECT_EQ(buf[0], 0);
  // The datagram sent before the refusals is still complete, so neither of them took it from the
  // queue.
  EXPECT_EQ(ReadText(udp, 200), big);

  EXPECT_EQ(udp.Write(buf, 0, -1), -1);
  EXPECT_EQ(udp.GetLastErrorCode(), EINVAL);
  EXPECT_EQ(udp.GetLastError(), "Error on data writing to the connection:\r\n" + SysErrorMessage(EINVAL) +
                                    ".\r\n" + CodeLine(EINVAL));
}

TEST(Datagram, TimeOuts) {
  Peer host(AF_INET, "127.0.0.1");
  TVqdatagram udp("127.0.0.1", host.Port(), TIPVersion::ivIPv4);
  udp.CreateSocket();
  uint8_t buf[16];

  udp.SetTimeout(0);  // polls
  // Nothing received in time is not an error: the result is 0, and the code and text stay empty.
  EXPECT_EQ(udp.Read(buf, 0, 16), 0);
  EXPECT_EQ(udp.GetLastErrorCode(), 0);
  EXPECT_EQ(udp.GetLastError(), "");

  udp.SetTimeout(1);  // nothing comes within a second
  EXPECT_EQ(udp.Read(buf, 0, 16), 0);
  EXPECT_EQ(udp.GetLastErrorCode(), 0);

  // Negative: waits without limit for a datagram that comes later.
  udp.SetTimeout(-1);
  // The pause makes it likely that the read is already waiting when the datagram is sent. The
  // thread uses local objects by reference, so it must be joined before they go.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    host.SendTo(udp, "late");
  });
  EXPECT_EQ(ReadText(udp, 16), "late");
  late.join();

  // A time-out too large for milliseconds in 32 bits still waits.
  udp.SetTimeout(INT32_MAX);
  // INT32_MAX seconds in milliseconds is about 2.1 trillion, far beyond 32 bits. The datagram is
  // sent before the read, so the test itself does not have to wait.
  host.SendTo(udp, "big");
  EXPECT_EQ(ReadText(udp, 16), "big");
}

TEST(Datagram, ReadWithoutSocketReportsTheFailedWait) {
  TVqdatagram udp("127.0.0.1", 9, TIPVersion::ivIPv4);
  udp.SetTimeout(-1);  // must not wait forever on no socket
  uint8_t buf[4];
  // A failed wait returns 0 just as a time-out does; only the error code tells the two apart,
  // since the text stays empty.
  EXPECT_EQ(udp.Read(buf, 0, 4), 0);
  EXPECT_EQ(udp.GetLastErrorCode(), EBADF);
  EXPECT_EQ(udp.GetLastError(), "");
}

TEST(Datagram, RefusedOperations) {
  TVqdatagram udp("127.0.0.1", 9, TIPVersion::ivIPv4);
  const char* connectText = "A datagram socket is a type of connectionless network socket";
  // The first round runs without a socket and the second with one, because connecting is refused
  // in either state.
  for (int round = 0; round < 2; ++round) {
    try {
      udp.Connect();
      FAIL() << "Connect accepted";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.GetMessage(), connectText);
    }
    EXPECT_FALSE(udp.TryConnect());
    if (round == 0) udp.CreateSocket();
  }
  int sd = udp.GetSocket();
  EXPECT_NE(sd, -1);
  try {
    // The refused call must leave the existing descriptor in place, which the comparison with sd
    // below confirms.
    udp.CreateSocket();
    FAIL() << "second CreateSocket accepted";
  } catch (const EAssertionFailed& e) {
    // rfind with position 0 tests for a prefix, so only the start of the message is fixed.
    EXPECT_EQ(std::string(e.GetMessage()).rfind("Assertion failure", 0), 0u) << e.GetMessage();
  }
  EXPECT_EQ(udp.GetSocket(), sd);

  uint8_t buf[4] = {};
  try {
    udp.ReadNoWait(buf, 0, 4);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(std::string(e.GetMessage()).rfind("Use ReadFrom instead", 0), 0u) << e.GetMessage();
  }
  try {
    udp.WriteNoWait(buf, 0, 4);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(std::string(e.GetMessage()).rfind("Use WriteTo instead", 0), 0u) << e.GetMessage();
  }
}

// The system refuses the socket (no descriptor left under the limit):
// SocketException with the creation text, which also stays in the last error.
TEST(Datagram, SocketCreationFailureRaises) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens descriptors of its own while it checks.
  GTEST_SKIP() << "no descriptor limit under the sanitizers";
#endif
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest free descriptor number. With the limit set to that number, all the
  // permitted ones are in use: if 0 to 4 are open, it returns 5, and a limit of 5 allows only 0 to
  // 4.
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowestFree);
  // Made before the limit drops, so that CreateSocket is the only call on it that runs short of
  // descriptors.
  TVqdatagram udp("127.0.0.1", 9, TIPVersion::ivIPv4);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // The text is only collected here and compared once the limit is back, since the checks may need
  // descriptors themselves.
  String message = "<none>";
  try {
    udp.CreateSocket();
  } catch (const SocketException& e) {
    message = e.GetMessage();
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(message, "Cannot create UDP socket:\r\n" + SysErrorMessage(EMFILE) + ".\r\n" + CodeLine(EMFILE));
  EXPECT_EQ(udp.GetLastError(), message);
  EXPECT_EQ(udp.GetLastErrorCode(), EMFILE);
  EXPECT_EQ(udp.GetSocket(), -1);
}

TEST(Datagram, UnknownHost) {
  TVqdatagram udp("no-such-host.invalid", 9, TIPVersion::ivIPv4);
  udp.CreateSocket();  // the socket is made all the same
  EXPECT_NE(udp.GetSocket(), -1);
  // The resolver's code depends on the system, so only the text in front of it is fixed.
  const String prefix = "Unknown host 'no-such-host.invalid'.\r\nSocket Error Code: ";
  EXPECT_EQ(udp.GetLastError().rfind(prefix, 0), 0u) << udp.GetLastError();
  EXPECT_NE(udp.GetLastErrorCode(), 0);
  // The 19 characters cut off are "Socket Error Code: ", with which CodeLine begins again.
  EXPECT_EQ(udp.GetLastError(), prefix.substr(0, prefix.size() - 19) + CodeLine(udp.GetLastErrorCode()));

  // The failed lookup does not stick to CreateSocket alone: a later write fails with the same
  // text.
  EXPECT_EQ(WriteText(udp, "x"), -1);
  EXPECT_EQ(udp.GetLastError().rfind(prefix, 0), 0u);
}

TEST(Datagram, EmptyHostName) {
  Peer local(AF_INET, "127.0.0.1");
  TVqdatagram udp("", local.Port(), TIPVersion::ivIPv4);
  udp.CreateSocket();  // the family of the "localhost" record
  EXPECT_EQ(udp.GetLastErrorCode(), 0);
  // An empty name is enough to make a socket but not to send, as there is no destination.
  EXPECT_EQ(WriteText(udp, "x"), -1);
  EXPECT_EQ(udp.GetLastError().rfind("Unknown host ''.\r\nSocket Error Code: ", 0), 0u) << udp.GetLastError();

  udp.SetTimeout(2);
  local.SendTo(udp, "hi");
  // Starts as true, so the false below is an answer: without a host address no sender can match.
  bool fromHost = true;
  EXPECT_EQ(ReadText(udp, 16, &fromHost), "hi");
  EXPECT_FALSE(fromHost);
}

TEST(Datagram, SendFailureText) {
  // Port 0 is no destination: the system refuses the send.
  TVqdatagram udp("127.0.0.1", 0, TIPVersion::ivIPv4);
  udp.CreateSocket();
  EXPECT_EQ(WriteText(udp, "x"), -1);
  EXPECT_EQ(udp.GetLastErrorCode(), EINVAL);
  EXPECT_EQ(udp.GetLastError(), "Error on data writing to the connection:\r\n" + SysErrorMessage(EINVAL) +
                                    ".\r\n" + CodeLine(EINVAL));
}

TEST(Datagram, CloseTwiceAndReopen) {
  Peer host(AF_INET, "127.0.0.1");
  TVqdatagram udp("127.0.0.1", host.Port(), TIPVersion::ivIPv4);
  udp.CreateSocket();
  ASSERT_EQ(WriteText(udp, "one"), 3);
  udp.Close();
  EXPECT_EQ(udp.GetSocket(), -1);
  EXPECT_FALSE(udp.GetConnected());
  // Closing again without a socket has no effect and leaves the object ready for CreateSocket.
  udp.Close();
  // Allowed again because Close reset the descriptor to -1; with a socket still open it would
  // raise.
  udp.CreateSocket();
  ASSERT_EQ(WriteText(udp, "two"), 3);
  // Both datagrams waited in the peer's queue; closing the sending socket did not take back the
  // first.
  EXPECT_EQ(host.Receive(), "one");
  EXPECT_EQ(host.Receive(), "two");
}

TEST(Datagram, IsAddressIPv6) {
  struct {
    const char* Text;
    bool Expected;
  } cases[] = {{"", false},         {"::1", true},           {"fe80::1%en0", true},     {"127.0.0.1", false},
               {"host:80", true},   {"2001:db8::/32", true}, {"::ffff:1.2.3.4", false}, {"a b:c", false},
               {"localhost", false}};
  for (const auto& c : cases) EXPECT_EQ(IsAddressIPv6(c.Text), c.Expected) << c.Text;
}

TEST(Datagram, SocketRoutines) {
  // The list starts with two entries, so a count of 0 shows that the old contents are cleared.
  TStringList list{"a", "b"};
  GetIPInterfaces(list);
  EXPECT_EQ(list.Count(), 0);

  int sd = SocketCreate(AF_INET, SOCK_DGRAM, 0);
  ASSERT_NE(sd, -1);
  // Asks the kernel for the value in force. Starting at -1 keeps a failed query from passing as an
  // option that is off.
  auto intOption = [&](int level, int option) {
    int v = -1;
    socklen_t len = sizeof v;
    getsockopt(sd, level, option, &v, len);
    return v;
  };
  EXPECT_EQ(SocketBroadcast(sd, true), 0);
  EXPECT_EQ(intOption(SOL_SOCKET, SO_BROADCAST), 1);
  EXPECT_EQ(SocketBroadcast(sd, false), 0);
  EXPECT_EQ(intOption(SOL_SOCKET, SO_BROADCAST), 0);
  EXPECT_EQ(SocketKeepalive(sd, true), 0);
  EXPECT_EQ(intOption(SOL_SOCKET, SO_KEEPALIVE), 1);

  Set_ReceiveBuffer(sd, 65536);
  Set_SendBuffer(sd, 32768);
  EXPECT_GE(intOption(SOL_SOCKET, SO_RCVBUF), 65536);  // the kernel doubles it
  EXPECT_GE(intOption(SOL_SOCKET, SO_SNDBUF), 32768);

  auto timeOption = [&](int option) {
    timeval tv{};
    socklen_t len = sizeof tv;
    getsockopt(sd, SOL_SOCKET, option, &tv, len);
    return tv.tv_sec;
  };
  // The two values differ, so a mix-up of the send and receive options would show.
  Set_SendTimeout(sd, 5);
  Set_ReceiveTimeout(sd, 7);
  EXPECT_EQ(timeOption(SO_SNDTIMEO), 5);
  EXPECT_EQ(timeOption(SO_RCVTIMEO), 7);
  Set_SendTimeout(sd, 0);  // ignored below 1
  EXPECT_EQ(timeOption(SO_SNDTIMEO), 5);
  Set_ReceiveTimeout(sd, 0);  // set for any value
  // For the kernel, 0 means no time limit, so this setting switches the limit off.
  EXPECT_EQ(timeOption(SO_RCVTIMEO), 0);

  // The length is passed by reference here, not as the pointer the system call takes. With no
  // buffer the call sets it to 0, and the odd start value proves that it was written.
  socklen_t len = 99;
  getsockopt(sd, SOL_SOCKET, SO_TYPE, nullptr, len);
  EXPECT_EQ(len, 0u);

  EXPECT_EQ(SocketFastsend(sd), 0);

  int32_t error = -1;
  // False with error 0 means that nothing arrived in time; after the close below, the same false
  // comes with EBADF.
  EXPECT_FALSE(SocketWaitForData(sd, 0, error));
  EXPECT_EQ(error, 0);
  // Shutting down or closing -1 must return without raising.
  SocketShutdown(-1, SHUT_RDWR);
  SocketClose(-1);
  SocketClose(sd);
  EXPECT_FALSE(SocketWaitForData(sd, 0, error));
  EXPECT_EQ(error, EBADF);

  // A pointer that is not null beforehand shows that a failed lookup resets it, so a caller can
  // test it for null.
  addrinfo* record = reinterpret_cast<addrinfo*>(1);
  EXPECT_NE(GetHostAddrInfo("no-such-host.invalid", TIPVersion::ivIPv4, record), 0);
  EXPECT_EQ(record, nullptr);
  ASSERT_EQ(GetHostAddrInfo("127.0.0.1", TIPVersion::ivIPv4, record), 0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->ai_family, AF_INET);
  // The caller owns the record after a successful lookup and has to free it.
  freeaddrinfo(record);
}

// Broadcasts, inside a network namespace of the test's own: a child process
// unshares its network, adds a veth pair with a default route, and reports
// what it saw through a pipe.
std::string BroadcastInOwnNamespace() {
  // Making a network namespace and its interfaces needs privileges. A result that starts with
  // "SKIP" makes the test skip instead of fail.
  if (::geteuid() != 0) return "SKIP not root";
  int fds[2];
  if (::pipe(fds) != 0) return "SKIP no pipe";
  // Leaving the network applies to the calling process, so a child does it and the test process
  // keeps its own.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Sends the result and ends the child at once. _exit leaves out the exit handlers and buffered
    // output inherited from the parent, and nothing after a call to report runs.
    auto report = [&](const std::string& s) {
      (void)!::write(fds[1], s.data(), s.size());
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWNET) != 0) report("SKIP unshare refused");
    // A new namespace has only a loopback interface that is down. The veth pair gives it a working
    // link, and the default route gives the broadcast a way out.
    if (std::system("ip link set lo up && ip link add zb0 type veth peer name zb1 && "
                    "ip link set zb1 up && ip addr add 10.77.0.1/24 dev zb0 && "
                    "ip link set zb0 up && ip route add default dev zb0") != 0)
      report("SKIP no veth");
    std::string out;
    try {
      // Bound to any address, since a broadcast is not sent to the interface's own address.
      Peer listener(AF_INET, "0.0.0.0");
      TVqdatagram udp("", listener.Port(), TIPVersion::ivIPv4);
      // Has to come before CreateSocket; the late socket below shows that setting it afterwards
      // does not reach an existing socket.
      udp.SetIsBroadcast(true);
      udp.CreateSocket();
      out += "w=" + std::to_string(WriteText(udp, "to all")) + ";";
      sockaddr_storage from{};
      out += "r=" + listener.Receive(&from) + ";";
      // Broadcast chosen after the socket was made: the system refuses.
      TVqdatagram late("", listener.Port(), TIPVersion::ivIPv4);
      late.CreateSocket();
      late.SetIsBroadcast(true);
      out += "late=" + std::to_string(WriteText(late, "x")) + ";";
      out += "code=" + std::to_string(late.GetLastErrorCode()) + ";";
      out += "text=" + late.GetLastError();
    } catch (const std::exception& e) {
      // Turned into text so that the exception does not unwind into the child's copy of the test
      // runner.
      out += std::string("exception ") + e.what();
    }
    report(out);
  }
  ::close(fds[1]);
  // The parent has closed its write end, so the loop reaches end of file when the child exits.
  // Reading comes before waitpid, so the child cannot block on a full pipe while the parent waits
  // for it.
  std::string result;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return result;
}

TEST(Datagram, BroadcastInsideOwnNetworkNamespace) {
  std::string r = BroadcastInOwnNamespace();
  if (r.rfind("SKIP", 0) == 0) GTEST_SKIP() << r;
  // w=6 is the length of "to all". The late socket gets EACCES, the kernel's answer to a broadcast
  // without SO_BROADCAST.
  EXPECT_EQ(r, "w=6;r=to all;late=-1;code=" + std::to_string(EACCES) +
                   ";text=Error on data writing to the connection:\r\n" + SysErrorMessage(EACCES) + ".\r\n" +
                   CodeLine(EACCES));
}

}  // namespace
}  // namespace zel

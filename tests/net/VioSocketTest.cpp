// The socket transport base over one end of a stream socket pair; the test
// holds the other end.
#include "net/VqVio.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace zel {
namespace {

// A stream transport over a descriptor it is given.
class PairVio : public TVqVioSocket {
public:
  explicit PairVio(int fd) : TVqVioSocket("localhost", 1, TIPVersion::ivIPv4) { FSd = fd; }
  void Connect() override {
    if (FSd == -1) throw SocketException("no descriptor");
  }
  int Closes = 0;
  void CloseSocket() override {
    if (FSd != -1) ++Closes;
    TVqVioSocket::CloseSocket();
  }
};

struct Pair {
  int Fd[2] = {-1, -1};
  Pair() { ::socketpair(AF_UNIX, SOCK_STREAM, 0, Fd); }
  ~Pair() {
    if (Fd[1] != -1) ::close(Fd[1]);
  }
};

TEST(VioSocket, StreamReadWriteAndWait) {
  Pair p;
  PairVio vio(p.Fd[0]);
  EXPECT_TRUE(vio.GetConnected());
  EXPECT_TRUE(vio.TryConnect());
  EXPECT_EQ(vio.GetHostName(), "localhost");
  EXPECT_EQ(vio.GetPort(), 1);

  EXPECT_FALSE(vio.WaitForData(0));
  ASSERT_EQ(::write(p.Fd[1], "abc", 3), 3);
  EXPECT_TRUE(vio.WaitForData(1000));
  EXPECT_EQ(vio.GetAvailable(), 3);
  ASSERT_EQ(::write(p.Fd[1], "defg", 4), 4);

  uint8_t buf[16] = {};
  EXPECT_EQ(vio.Read(buf, 2, 7), 7);  // across both writes
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 2, 7), "abcdefg");

  const uint8_t out[] = "xyz";
  EXPECT_EQ(vio.Write(out, 1, 2), 2);
  char got[4] = {};
  EXPECT_EQ(::read(p.Fd[1], got, sizeof got), 2);
  EXPECT_EQ(std::string(got, 2), "yz");

  // End of stream: Read returns what it has.
  ASSERT_EQ(::write(p.Fd[1], "h", 1), 1);
  ::close(p.Fd[1]);
  p.Fd[1] = -1;
  EXPECT_EQ(vio.Read(buf, 0, 8), 1);
  EXPECT_EQ(vio.Read(buf, 0, 8), 0);
  // Writing to the closed peer: -1 and the writing text, no SIGPIPE.
  EXPECT_EQ(vio.Write(out, 0, 3), -1);
  EXPECT_EQ(vio.GetLastErrorCode(), EPIPE);
  EXPECT_EQ(vio.GetLastError().rfind("Error on data writing to the connection:\r\n", 0), 0u);
}

// A negative count moves nothing: the waiting bytes stay, the peer gets
// nothing, and the failure carries EINVAL.
TEST(VioSocket, NegativeCountMovesNothing) {
  Pair p;
  PairVio vio(p.Fd[0]);
  ASSERT_EQ(::write(p.Fd[1], "abc", 3), 3);
  uint8_t buf[64] = {};
  EXPECT_EQ(vio.ReadNoWait(buf, 0, -1), -1);
  EXPECT_EQ(vio.GetLastErrorCode(), EINVAL);
  EXPECT_EQ(vio.GetLastError().rfind("Error on data reading from the connection:\r\n", 0), 0u);
  EXPECT_EQ(vio.GetAvailable(), 3);

  EXPECT_EQ(vio.WriteNoWait(buf, 0, -1), -1);
  EXPECT_EQ(vio.GetLastErrorCode(), EINVAL);
  EXPECT_EQ(vio.GetLastError().rfind("Error on data writing to the connection:\r\n", 0), 0u);
  pollfd pf{p.Fd[1], POLLIN, 0};
  EXPECT_EQ(::poll(&pf, 1, 0), 0);
}

TEST(VioSocket, TimeOutsReachTheSocket) {
  Pair p;
  PairVio vio(p.Fd[0]);
  vio.SetTimeout(3);
  EXPECT_EQ(vio.GetTimeout(), 3);
  EXPECT_EQ(vio.GetReceiveTimeout(), 3);
  EXPECT_EQ(vio.GetSendTimeout(), 3);
  timeval tv{};
  socklen_t len = sizeof tv;
  ::getsockopt(vio.GetSocket(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
  EXPECT_EQ(tv.tv_sec, 3);
  vio.SetConnectionTimeout(9);
  EXPECT_EQ(vio.GetConnectionTimeout(), 9);
}

TEST(VioSocket, CloseReleasesOnceAndReadFailsAfter) {
  Pair p;
  PairVio vio(p.Fd[0]);
  vio.Close();
  EXPECT_EQ(vio.GetSocket(), -1);
  EXPECT_FALSE(vio.GetConnected());
  vio.Close();
  EXPECT_EQ(vio.Closes, 1);
  EXPECT_FALSE(vio.TryConnect());
  EXPECT_FALSE(vio.WaitForData(-1));  // no socket: no wait
  uint8_t buf[4];
  EXPECT_EQ(vio.ReadNoWait(buf, 0, 4), -1);
  EXPECT_EQ(vio.GetLastErrorCode(), EBADF);
  EXPECT_EQ(vio.GetLastError(), "Error on data reading from the connection:\r\n" + SysErrorMessage(EBADF) +
                                    ".\r\nSocket Error Code: " + std::to_string(EBADF) + "($9)");
}

}  // namespace
}  // namespace zel

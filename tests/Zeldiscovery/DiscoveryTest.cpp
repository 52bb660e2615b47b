// The PostgreSQL server enumerator reports no servers: with a responder of
// the test's own listening on loopback, the list stays exactly as given and
// the responder hears nothing.
#include "Zeldiscovery/Zeldiscovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(Zeldiscovery, LeavesTheListAsGivenAndSendsNothing) {
  // A responder on the PostgreSQL port's neighbourhood of loopback.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_NE(fd, -1);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  TZeldiscovery discovery;
  TVqServerEnumerator& base = discovery;
  for (TStringList list : {TStringList{}, TStringList{"db1:5432", "", "db1:5432"}}) {
    TStringList before;
    before.Assign(list);
    base.GetServerList(list);
    ASSERT_EQ(list.Count(), before.Count());
    for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list[i], before[i]);
  }
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 100), 0);
  ::close(fd);
}

}  // namespace
}  // namespace zel

// The HTTP tunnel and the two proxies reach the scratch cluster through a
// relay of the tests' own that speaks HTTP CONNECT or SOCKS5 and records
// what it was asked.
#include <netdb.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "../LoopbackPeer.h"
#include "../WireTestSupport.h"

namespace zel {
namespace {

using zeltest::ConnOptions;
using zeltest::ConnSettings;

// Tries the addresses the name resolves to in turn and returns the first socket that connects, or
// -1 when the name does not resolve or no address answers. The caller owns the socket and closes
// it.
int ConnectTo(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(list);
  return fd;
}

// Copies bytes both ways between two sockets on one thread until either side closes or fails, or
// 15 seconds pass with nothing from either. Neither socket is closed here; that is left to the
// caller.
void Pump(int a, int b) {
  uint8_t buf[16384];
  for (;;) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(p, 2, 15000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      // A hang-up or error counts as readable, so that recv reports it and the loop ends instead
      // of polling the same event again.
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      zeltest::SendBytes(p[1 - i].fd, zeltest::Bytes(buf, buf + n));
    }
  }
}

std::string Base64(const std::string& s) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes.
  // The 21 bytes of "relay user:relay:pass" need a buffer of 29; the returned 28 then cuts the NUL
  // off.
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// One relay: HTTP CONNECT (with Basic credentials when User is set) or
// SOCKS5 (with username/password when User is set).
class Relay {
public:
  enum Kind { Http, Socks5 };
  // Listens on a loopback port the system picks, as sin_port stays 0, and reads the number back
  // for Port(). The accept thread starts last, when the socket is listening and the members it
  // uses exist.
  Relay(Kind kind, std::string user = {}, std::string password = {})
      : FKind(kind), FUser(std::move(user)), FPassword(std::move(password)) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FListen, 8);
    socklen_t len = sizeof a;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FAccept = std::thread([this] {
      while (!FStop) {
        pollfd p{FListen, POLLIN, 0};
        // The wait is cut into 100 ms pieces so that the thread notices FStop even if nobody
        // connects.
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> g(FLock);
        FHandlers.emplace_back([this, fd] {
          Serve(fd);
          ::close(fd);
        });
      }
    });
  }
  // The accept thread is joined first: it alone adds to FHandlers, so the list can then be walked
  // without the lock. Joining a handler waits for its Pump to end, so clients should be
  // disconnected before the relay goes.
  ~Relay() {
    FStop = true;
    FAccept.join();
    for (auto& t : FHandlers) t.join();
    ::close(FListen);
  }
  int Port() const { return FPort; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> g(FLock);
    return FRequests;
  }

private:
  void Record(const std::string& r) {
    std::lock_guard<std::mutex> g(FLock);
    FRequests.push_back(r);
  }
  void Serve(int fd) {
    std::string host;
    int port = 0;
    if (FKind == Http) {
      std::string head;
      // Reading one byte at a time stops exactly after the blank line; later bytes belong to the
      // tunnelled connection and must stay in the socket for Pump.
      uint8_t c;
      while (head.find("\r\n\r\n") == std::string::npos && zeltest::RecvExact(fd, &c, 1)) head += char(c);
      Record(head);
      std::string line = head.substr(0, head.find("\r\n"));
      // "CONNECT " is 8 characters long and the last blank stands before the HTTP version, so
      // "CONNECT localhost:5432 HTTP/1.1" gives substr(8, 14), which is "localhost:5432".
      std::string target = line.substr(8, line.rfind(' ') - 8);
      host = target.substr(0, target.rfind(':'));
      port = std::atoi(target.c_str() + target.rfind(':') + 1);
      // The request is already recorded here, so a refused one shows in Requests() too; on the
      // SOCKS5 path a request is recorded only after authentication.
      if (!FUser.empty() && head.find("Proxy-Authorization: Basic " + Base64(FUser + ":" + FPassword) +
                                      "\r\n") == std::string::npos) {
        zeltest::SendBytes(fd, Raw("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"));
        return;
      }
      int up = ConnectTo(host, port);
      if (up < 0) {
        zeltest::SendBytes(fd, Raw("HTTP/1.1 502 Bad Gateway\r\n\r\n"));
        return;
      }
      zeltest::SendBytes(fd, Raw("HTTP/1.1 200 Connection established\r\n\r\n"));
      Pump(fd, up);
      ::close(up);
      return;
    }
    uint8_t g[2];
    if (!zeltest::RecvExact(fd, g, 2)) return;
    zeltest::Bytes methods(g[1]);
    zeltest::RecvExact(fd, methods.data(), methods.size());
    // SOCKS5 method 0 is no authentication and 2 is username/password. The relay insists on the
    // one that fits its own setup and answers 0xff when the client did not offer it.
    uint8_t want = FUser.empty() ? 0 : 2;
    bool offered = std::find(methods.begin(), methods.end(), want) != methods.end();
    zeltest::SendBytes(fd, zeltest::Bytes{5, offered ? want : uint8_t(0xff)});
    if (!offered) return;
    if (want == 2) {
      uint8_t h[2];
      zeltest::RecvExact(fd, h, 2);
      // Name and password each come with a length byte in front, so the colon in "relay:pass"
      // needs no special care here.
      std::string u(h[1], '\0');
      zeltest::RecvExact(fd, reinterpret_cast<uint8_t*>(u.data()), u.size());
      uint8_t pl;
      zeltest::RecvExact(fd, &pl, 1);
      std::string p(pl, '\0');
      zeltest::RecvExact(fd, reinterpret_cast<uint8_t*>(p.data()), p.size());
      bool ok = u == FUser && p == FPassword;
      zeltest::SendBytes(fd, zeltest::Bytes{1, uint8_t(ok ? 0 : 1)});
      if (!ok) return;
    }
    uint8_t r[5];
    zeltest::RecvExact(fd, r, 5);
    // Only address type 3, a host name with its length in r[4], is served; a client that sends a
    // numeric address gets no reply and is cut off.
    if (r[3] != 3) return;
    host.assign(r[4], '\0');
    zeltest::RecvExact(fd, reinterpret_cast<uint8_t*>(host.data()), host.size());
    uint8_t pb[2];
    zeltest::RecvExact(fd, pb, 2);
    // The port comes high byte first: 21 and 56 give 21 * 256 + 56 = 5432.
    port = pb[0] << 8 | pb[1];
    Record("SOCKS5 " + host + ":" + std::to_string(port));
    int up = ConnectTo(host, port);
    zeltest::SendBytes(fd, zeltest::Bytes{5, uint8_t(up < 0 ? 5 : 0), 0, 1, 0, 0, 0, 0, 0, 0});
    if (up < 0) return;
    Pump(fd, up);
    ::close(up);
  }
  static zeltest::Bytes Raw(const std::string& s) { return zeltest::Bytes(s.begin(), s.end()); }

  Kind FKind;
  std::string FUser, FPassword;
  int FListen = -1, FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FAccept;
  // Guards FRequests, which handler threads write while the test thread reads it through
  // Requests().
  std::mutex FLock;
  std::vector<std::thread> FHandlers;
  std::vector<std::string> FRequests;
};

struct Route {
  const char* Name;
  Relay::Kind Kind;
  bool Tunnel;  // through THttpOptions, else through TProxyOptions
  _TSSLMode Mode;
};

TEST(WireRelay, TunnelAndProxiesReachTheServer) {
  ZEL_REQUIRE_SERVER(env);
  const Route routes[] = {
      {"HTTP tunnel", Relay::Http, true, _TSSLMode::_smDisable},
      {"HTTP proxy, plain", Relay::Http, false, _TSSLMode::_smDisable},
      {"HTTP proxy, TLS verify-full", Relay::Http, false, _TSSLMode::_smVerifyFull},
      {"SOCKS5 proxy, plain", Relay::Socks5, false, _TSSLMode::_smDisable},
      {"SOCKS5 proxy, TLS verify-full", Relay::Socks5, false, _TSSLMode::_smVerifyFull},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.Name);
    Relay relay(route.Kind, "relay user", "relay:pass");
    ConnSettings s = zeltest::Settings(*env, env->Md5User);
    // A name rather than an address, so that the relay must be the one to resolve it and the
    // recorded target can be compared as text.
    s.Host = "localhost";
    s.Mode = route.Mode;
    s.WithCA = true;
    ConnOptions options;
    if (route.Tunnel) {
      options.HttpOptions = std::make_shared<THttpOptions>();
      options.HttpOptions->Enabled = true;
      options.HttpOptions->Url = "http://127.0.0.1:" + std::to_string(relay.Port()) + "/";
      options.HttpOptions->Username = "relay user";
      options.HttpOptions->Password = "relay:pass";
      options.IOHandler = nullptr;
    } else {
      options.ProxyOptions = std::make_shared<TProxyOptions>();
      options.ProxyOptions->Kind = route.Kind == Relay::Http ? TProxyKind::pkHttp : TProxyKind::pkSocks5;
      options.ProxyOptions->Hostname = "127.0.0.1";
      options.ProxyOptions->Port = relay.Port();
      options.ProxyOptions->Username = "relay user";
      options.ProxyOptions->Password = "relay:pass";
    }
    {
      TZelwire30 wire;
      zeltest::ConnectWire(wire, *env, s, options);
      // The server itself reports whether this session is encrypted, which shows that TLS runs
      // through the relay up to the server.
      EXPECT_EQ(zeltest::WireScalar(wire, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
                route.Mode == _TSSLMode::_smDisable ? "f" : "t");
      wire.Disconnect();
    }
    std::vector<std::string> requests = relay.Requests();
    // Exactly one request proves that the connection went through the relay and was not opened
    // twice.
    ASSERT_EQ(requests.size(), 1u);
    std::string target = "localhost:" + std::to_string(env->Port);
    if (route.Kind == Relay::Http)
      EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "CONNECT " + target + " HTTP/1.1");
    else
      EXPECT_EQ(requests[0], "SOCKS5 " + target);
  }
}

TEST(WireRelay, RefusedCredentials) {
  ZEL_REQUIRE_SERVER(env);
  for (Relay::Kind kind : {Relay::Http, Relay::Socks5}) {
    Relay relay(kind, "relay user", "right");
    ConnSettings s = zeltest::Settings(*env, env->TrustUser);
    ConnOptions options;
    options.ProxyOptions = std::make_shared<TProxyOptions>();
    options.ProxyOptions->Kind = kind == Relay::Http ? TProxyKind::pkHttp : TProxyKind::pkSocks5;
    options.ProxyOptions->Hostname = "127.0.0.1";
    options.ProxyOptions->Port = relay.Port();
    options.ProxyOptions->Username = "relay user";
    options.ProxyOptions->Password = "wrong";
    TZelwire30 wire;
    try {
      zeltest::ConnectWire(wire, *env, s, options);
      FAIL() << "the relay let wrong credentials through";
    } catch (const EPgError& e) {
      EXPECT_EQ(e.GetSeverity(), TPgSeverity::sevFatal);
      // The HTTP text comes from the relay's status line; SOCKS5 answers with a bare status byte,
      // so there the wording is the client's own.
      EXPECT_NE(e.GetMessage().find(kind == Relay::Http ? "407 Proxy Authentication Required"
                                                        : "SOCKS5 authentication failed"),
                std::string::npos)
          << e.GetMessage();
    }
  }
}

}  // namespace
}  // namespace zel

// A loopback peer of the tests' own: a TCP listener on 127.0.0.1 that runs a
// script for each connection it accepts, to play a server that misbehaves.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zeltest {

using Bytes = std::vector<uint8_t>;

class LoopbackPeer {
public:
  // Script runs for connection Index (0, 1, ...) on its descriptor; the peer
  // accepts Connections of them.
  explicit LoopbackPeer(std::function<void(int fd, int index)> script, int connections = 1) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FListen, 8);
    socklen_t len = sizeof a;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this, script, connections] {
      for (int i = 0; i < connections; ++i) {
        pollfd p{FListen, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return;
        int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        script(fd, i);
        ::close(fd);
      }
    });
  }
  ~LoopbackPeer() {
    if (FThread.joinable()) FThread.join();
    ::close(FListen);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;
  int Port() const { return FPort; }

private:
  int FListen = -1;
  int FPort = 0;
  std::thread FThread;
};

// ---- the peer's side of the protocol ----

inline bool RecvExact(int fd, uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    ssize_t r = ::recv(fd, out + done, n - done, 0);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

inline void SendBytes(int fd, const Bytes& b) {
  size_t done = 0;
  while (done < b.size()) {
    ssize_t n = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

inline void PutInt32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void PutInt16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void PutStr(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}
inline void PutRaw(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// One message: type, length (counting itself), body.
inline Bytes Msg(char type, const Bytes& body) {
  Bytes b{static_cast<uint8_t>(type)};
  PutInt32(b, static_cast<uint32_t>(body.size() + 4));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
inline Bytes Auth(uint32_t code, const Bytes& extra = {}) {
  Bytes body;
  PutInt32(body, code);
  body.insert(body.end(), extra.begin(), extra.end());
  return Msg('R', body);
}
inline Bytes Ready() { return Msg('Z', Bytes{'I'}); }
inline Bytes KeyData(uint32_t pid, uint32_t key) {
  Bytes body;
  PutInt32(body, pid);
  PutInt32(body, key);
  return Msg('K', body);
}
// An ErrorResponse or NoticeResponse from (field type, value) pairs.
inline Bytes Fields(char type, const std::vector<std::pair<char, std::string>>& fields) {
  Bytes body;
  for (const auto& [t, v] : fields) {
    body.push_back(static_cast<uint8_t>(t));
    PutStr(body, v);
  }
  body.push_back(0);
  return Msg(type, body);
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Reads the start-up packet (or an SSLRequest/CancelRequest): length word
// and body. Empty when the client went away.
inline Bytes ReadStartup(int fd) {
  uint8_t len[4];
  if (!RecvExact(fd, len, 4)) return {};
  uint32_t n = (uint32_t{len[0]} << 24) | (uint32_t{len[1]} << 16) | (uint32_t{len[2]} << 8) | len[3];
  if (n < 4 || n > 10000) return {};
  Bytes b(len, len + 4);
  b.resize(n);
  if (!RecvExact(fd, b.data() + 4, n - 4)) return {};
  return b;
}

// Reads one typed message from the client; Type is 0 when it went away.
struct ClientMsg {
  char Type = 0;
  Bytes Body;
};
inline ClientMsg ReadMsg(int fd) {
  ClientMsg m;
  uint8_t head[5];
  if (!RecvExact(fd, head, 5)) return m;
  uint32_t n = (uint32_t{head[1]} << 24) | (uint32_t{head[2]} << 16) | (uint32_t{head[3]} << 8) | head[4];
  if (n < 4 || n > 100000) return m;
  m.Body.resize(n - 4);
  if (!RecvExact(fd, m.Body.data(), m.Body.size())) return m;
  m.Type = static_cast<char>(head[0]);
  return m;
}

// Waits until the client closes the connection (or 10 s pass).
inline void DrainUntilClosed(int fd) {
  uint8_t buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return;
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
  }
}

// The start-up a well-behaved trust server answers with, then the reply to
// SELECT VERSION().
inline Bytes TrustStartup() {
  Bytes param;
  PutStr(param, "server_version");
  PutStr(param, "15.0");
  return Cat({Auth(0), Msg('S', param), KeyData(4242, 77), Ready()});
}
inline Bytes VersionReply(const std::string& version) {
  Bytes desc;
  PutInt16(desc, 1);
  PutStr(desc, "version");
  PutInt32(desc, 0);
  PutInt16(desc, 0);
  PutInt32(desc, 25);
  PutInt16(desc, static_cast<uint16_t>(-1));
  PutInt32(desc, static_cast<uint32_t>(-1));
  PutInt16(desc, 0);
  Bytes row;
  PutInt16(row, 1);
  PutInt32(row, static_cast<uint32_t>(version.size()));
  PutRaw(row, version);
  Bytes tag;
  PutStr(tag, "SELECT 1");
  return Cat({Msg('T', desc), Msg('D', row), Msg('C', tag), Ready()});
}

}  // namespace zeltest

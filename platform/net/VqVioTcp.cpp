/*
 * Opens TCP streams directly, through an HTTP CONNECT or SOCKS5 proxy, or through an HTTP tunnel,
 * and lets a handler-based transport add TLS on top. ConnectSocket makes the connection, and the
 * proxy handshakes then run on that same socket before any caller data. A failure in these steps
 * goes through Fail, which closes the socket and raises. TVqVioHandler owns a channel and, after
 * SetIsSecure, a TLS session over it; it passes time-outs and the deadline down and copies errors
 * up.
 */
#include "net/VqVioTcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Vqradix/Vqradix.h"
#include "rtl/Format.h"

namespace zel {

// The default for handlers without TLS: it raises with the handler's type in the text. A handler
// that supports TLS overrides it.
std::unique_ptr<TVqTlsSession> TVqIOHandler::StartTls(TVqVio& channel, const String& host,
                                                      const TSSLOptions* options, TVqSslVerify verify) {
  (void)channel;
  (void)host;
  (void)options;
  (void)verify;
  throw SocketException(Format(LoadResString(SNoTlsInHandler), {GetHandlerType()}));
}

// ---- TVqVioTcp ----

TVqVioTcp::TVqVioTcp(std::shared_ptr<TProxyOptions> proxyOptions, const String& bindAddress,
                     const String& server, int32_t port, TIPVersion ipVersion)
    : TVqVioSocket(server, static_cast<uint16_t>(port), ipVersion),
      FProxyOptions(std::move(proxyOptions)),
      FBindAddress(bindAddress) {}

// Closing first means that GetConnected is already false when the exception reaches the caller.
// The same text goes into the last error, where TryConnect callers look for it.
void TVqVioTcp::Fail(const String& text, int32_t code) {
  CloseSocket();
  SetLastError(text, code);
  throw SocketException(text);
}

namespace {

int32_t ConnectBudget(const TVqVio& vio) {
  // A connection time-out of 0 or less means no limit of its own. With 15 seconds set and exactly
  // 4000 ms left before the deadline, the budget is 4001 rather than 15000.
  int32_t fallback = vio.GetConnectionTimeout() > 0 ? vio.GetConnectionTimeout() * 1000 : -1;
  return vio.WaitBudget(fallback);
}

}  // namespace

// Tries the resolved addresses in the resolver's order and keeps the first that connects. A
// refused or unreachable address moves on to the next one, and the code of the last failure is the
// one reported.
void TVqVioTcp::ConnectSocket(const String& host, int32_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = FIPVersion == TIPVersion::ivIPv4   ? AF_INET
                    : FIPVersion == TIPVersion::ivIPv6 ? AF_INET6
                                                       : AF_UNSPEC;
  addrinfo* list = nullptr;
  String service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0 || list == nullptr) {
    String text = Format(LoadResString(SUnknownHost), {host});
    if (rc != 0) text += "\r\n" + String(::gai_strerror(rc));
    Fail(text, rc == EAI_SYSTEM ? errno : rc);
  }
  String title = Format(LoadResString(SCannotConnect), {host, port});
  int lastCode = 0;
  bool timedOut = false;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    int sd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (sd == -1) {
      lastCode = errno;
      continue;
    }
    // Non-blocking mode makes connect return at once, so that poll can bound the wait. The old
    // flags are kept to switch blocking back on, which the later send and recv calls rely on.
    int flags = ::fcntl(sd, F_GETFL, 0);
    ::fcntl(sd, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(sd, ai->ai_addr, ai->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      pollfd p{sd, POLLOUT, 0};
      int budget = ConnectBudget(*this);
      // A budget of 0 means the deadline has passed and is handled as a time-out without polling.
      int pr = budget == 0 ? 0 : ::poll(&p, 1, budget);
      if (pr == 0) {
        ::close(sd);
        lastCode = ETIMEDOUT;
        timedOut = true;
        break;  // the time is used up for every further address as well
      }
      // Writability only says that the attempt has ended. SO_ERROR tells whether it succeeded, and
      // its value is put into errno so that the branch below treats immediate and delayed failures
      // alike.
      int err = 0;
      socklen_t len = sizeof err;
      if (pr < 0)
        err = errno;
      else
        ::getsockopt(sd, SOL_SOCKET, SO_ERROR, &err, &len);
      r = err == 0 ? 0 : -1;
      errno = err;
    }
    if (r != 0) {
      lastCode = errno;
      ::close(sd);
      continue;
    }
    ::fcntl(sd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(sd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    // FSd is set only for a connected socket, so failed attempts close their own descriptor and
    // leave the object without one. Init must follow, since it applies the stored time-outs to
    // FSd.
    FSd = sd;
    ::freeaddrinfo(list);
    Init();
    return;
  }
  ::freeaddrinfo(list);
  if (timedOut) Fail(Format(LoadResString(SConnectTimeout), {host, port}), ETIMEDOUT);
  Fail(SocketErrorText(title, lastCode), lastCode);
}

void TVqVioTcp::SendAll(const uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::send(FSd, data + done, count - done, MSG_NOSIGNAL);
    if (n <= 0) {
      // A return of 0 sets no errno, so EPIPE is reported in its place.
      int code = n < 0 ? errno : EPIPE;
      Fail(SocketErrorText(LoadResString(SErrorOnDataWriting), code), code);
    }
    done += static_cast<size_t>(n);
  }
}

void TVqVioTcp::RecvAll(uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    pollfd p{FSd, POLLIN, 0};
    // The budget is worked out again before each wait: the deadline limits the whole exchange,
    // while the connection time-out counts anew for each piece received.
    int budget = ConnectBudget(*this);
    if (budget == 0 || ::poll(&p, 1, budget) <= 0)
      Fail(Format(LoadResString(SConnectTimeout), {FHostName, int32_t{FPort}}), ETIMEDOUT);
    ssize_t n = ::recv(FSd, data + done, count - done, 0);
    if (n <= 0) {
      // Here 0 means that the peer closed the stream in the middle of a handshake. errno is not
      // set then, so ECONNRESET is used.
      int code = n < 0 ? errno : ECONNRESET;
      Fail(SocketErrorText(LoadResString(SErrorOnDataReading), code), code);
    }
    done += static_cast<size_t>(n);
  }
}

void TVqVioTcp::HttpConnect(const String& host, int32_t port, const String& user, const String& password,
                            const ResString& refusal) {
  // A colon in the host marks an IPv6 address, which needs brackets to keep its colons apart from
  // the port: "::1" with port 3050 becomes "[::1]:3050".
  String target = host.find(':') != String::npos ? "[" + host + "]:" + std::to_string(port)
                                                 : host + ":" + std::to_string(port);
  String request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  // Without a user name no credentials are sent, even if a password is given.
  if (!user.empty()) {
    String pair = user + ":" + password;
    TBytes encoded = TBase64::Encode(TBytes(pair.begin(), pair.end()));
    request += "Proxy-Authorization: Basic " + String(encoded.begin(), encoded.end()) + "\r\n";
  }
  request += "\r\n";
  SendAll(reinterpret_cast<const uint8_t*>(request.data()), request.size());
  // The reply head, byte by byte so that nothing after it is taken from the
  // stream; bounded in length.
  String head;
  while (head.size() < 16384) {
    uint8_t c;
    RecvAll(&c, 1);
    head += static_cast<char>(c);
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) break;
  }
  String status = head.substr(0, head.find("\r\n"));
  // "HTTP/1.x 200 ..."
  size_t sp = status.find(' ');
  // The end of the head is tested again because the loop also stops at the length limit. In
  // "HTTP/1.1 200 OK" the space is at index 8, so the code is compared from index 9; other success
  // codes such as 204 count as a refusal.
  bool ok = head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0 &&
            status.rfind("HTTP/1.", 0) == 0 && sp != String::npos && status.compare(sp + 1, 3, "200") == 0;
  if (!ok) Fail(Format(LoadResString(refusal), {status}), ECONNREFUSED);
}

void TVqVioTcp::Socks5Connect(const String& host, int32_t port, const String& user, const String& password) {
  bool withAuth = !user.empty();
  // Version, number of methods, then the methods: 0 is no authentication, 2 is user name and
  // password. Without a user only the first three bytes, 5 1 0, are sent.
  uint8_t greeting[4] = {5, static_cast<uint8_t>(withAuth ? 2 : 1), 0, 2};
  SendAll(greeting, withAuth ? 4 : 3);
  uint8_t choice[2];
  RecvAll(choice, 2);
  // Method 2 is accepted only if it was offered; a proxy may still choose 0 although credentials
  // are there.
  if (choice[0] != 5 || (choice[1] != 0 && !(withAuth && choice[1] == 2)))
    Fail(Format(LoadResString(SProxyRefused), {"no acceptable SOCKS5 authentication method"}), ECONNREFUSED);
  if (choice[1] == 2) {
    // Each length travels in a single byte, so a longer value could not be encoded.
    if (user.size() > 255 || password.size() > 255)
      Fail(Format(LoadResString(SProxyRefused), {"SOCKS5 credentials too long"}), EINVAL);
    TBytes auth{1, static_cast<uint8_t>(user.size())};
    auth.insert(auth.end(), user.begin(), user.end());
    auth.push_back(static_cast<uint8_t>(password.size()));
    auth.insert(auth.end(), password.begin(), password.end());
    SendAll(auth.data(), auth.size());
    uint8_t status[2];
    RecvAll(status, 2);
    if (status[1] != 0) Fail(Format(LoadResString(SProxyRefused), {"SOCKS5 authentication failed"}), EACCES);
  }
  if (host.size() > 255) Fail(Format(LoadResString(SProxyRefused), {"host name too long"}), EINVAL);
  // Address type 3 sends the host as a name, so the proxy does the resolving, not this machine.
  // The port follows with its high byte first: 3050 goes out as 11, 234.
  TBytes request{5, 1, 0, 3, static_cast<uint8_t>(host.size())};
  request.insert(request.end(), host.begin(), host.end());
  request.push_back(static_cast<uint8_t>(port >> 8));
  request.push_back(static_cast<uint8_t>(port));
  SendAll(request.data(), request.size());
  uint8_t reply[4];
  RecvAll(reply, 4);
  if (reply[0] != 5 || reply[1] != 0)
    Fail(Format(LoadResString(SProxyRefused), {"SOCKS5 reply " + std::to_string(reply[1])}), ECONNREFUSED);
  // The reply ends with an address whose length depends on its type: 4 bytes for IPv4, 16 for
  // IPv6, or a length byte followed by a name.
  size_t addrLen = reply[3] == 1 ? 4 : reply[3] == 4 ? 16 : 0;
  if (reply[3] == 3) {
    uint8_t n;
    RecvAll(&n, 1);
    addrLen = n;
  } else if (addrLen == 0) {
    Fail(Format(LoadResString(SProxyRefused), {"malformed SOCKS5 reply"}), EPROTO);
  }
  // The address and the two port bytes are not used but must be read, or they would show up as the
  // first data of the stream. The longest case is 255 + 2 = 257 bytes, which fits.
  uint8_t rest[258];
  RecvAll(rest, addrLen + 2);
}

void TVqVioTcp::Connect() {
  ClearLastError();
  // Connecting again drops the earlier connection first.
  CloseSocket();
  const TProxyOptions* proxy = FProxyOptions.get();
  if (proxy == nullptr || proxy->Kind == TProxyKind::pkNone || proxy->Hostname.empty()) {
    ConnectSocket(FHostName, FPort);
    return;
  }
  ConnectSocket(proxy->Hostname, proxy->Port);
  // Kinds other than pkNone and pkHttp are handled as SOCKS5.
  if (proxy->Kind == TProxyKind::pkHttp)
    HttpConnect(FHostName, FPort, proxy->Username, proxy->Password, SProxyRefused);
  else
    Socks5Connect(FHostName, FPort, proxy->Username, proxy->Password);
}

bool TVqVioTcp::WaitForData(int32_t milliseconds) {
  return TVqVioSocket::WaitForData(WaitBudget(milliseconds));
}

// ---- TVqVioHttp ----

TVqVioHttp::TVqVioHttp(std::shared_ptr<TVqIOHandler> ioHandler, std::shared_ptr<THttpOptions> httpOptions,
                       std::shared_ptr<TProxyOptions> proxyOptions, const String& server, int32_t port,
                       TIPVersion ipVersion)
    : TVqVioTcp(std::move(proxyOptions), "", server, port, ipVersion),
      FIOHandler(std::move(ioHandler)),
      FHttpOptions(std::move(httpOptions)) {}

namespace {

// "host:port", "[v6]:port" or "http://host:port/path" -> host and port (80
// when none is given).
void SplitTunnelUrl(String url, String& host, int32_t& port) {
  if (auto p = url.find("://"); p != String::npos) url = url.substr(p + 3);
  if (auto p = url.find('/'); p != String::npos) url = url.substr(0, p);
  port = 80;
  // Bracketed addresses are handled apart, since the search for the last colon could hit one
  // inside the address. In "[::1]:81" the bracket closes at index 4, so the host is the 3
  // characters from index 1 and the port starts at index 6.
  if (!url.empty() && url[0] == '[') {
    auto close = url.find(']');
    host = url.substr(1, close == String::npos ? String::npos : close - 1);
    if (close != String::npos && close + 1 < url.size() && url[close + 1] == ':')
      port = std::atoi(url.c_str() + close + 2);
    return;
  }
  auto colon = url.rfind(':');
  if (colon != String::npos) {
    host = url.substr(0, colon);
    port = std::atoi(url.c_str() + colon + 1);
  } else {
    host = url;
  }
}

}  // namespace

// Up to two handshakes run in turn on one socket: the proxy is asked for the tunnel server, then
// the tunnel server for the real host. The order matters, as the second request travels through
// the connection made by the first.
void TVqVioHttp::Connect() {
  ClearLastError();
  CloseSocket();
  String tunnelHost;
  int32_t tunnelPort = 80;
  SplitTunnelUrl(FHttpOptions ? FHttpOptions->Url : String(), tunnelHost, tunnelPort);
  const TProxyOptions* proxy = FProxyOptions.get();
  if (proxy != nullptr && proxy->Kind != TProxyKind::pkNone && !proxy->Hostname.empty()) {
    ConnectSocket(proxy->Hostname, proxy->Port);
    if (proxy->Kind == TProxyKind::pkHttp)
      HttpConnect(tunnelHost, tunnelPort, proxy->Username, proxy->Password, SProxyRefused);
    else
      Socks5Connect(tunnelHost, tunnelPort, proxy->Username, proxy->Password);
  } else {
    ConnectSocket(tunnelHost, tunnelPort);
  }
  HttpConnect(FHostName, FPort, FHttpOptions ? FHttpOptions->Username : String(),
              FHttpOptions ? FHttpOptions->Password : String(), STunnelRefused);
}

// ---- TVqVioHandler ----

TVqVioHandler::TVqVioHandler(const String& server, int32_t port, std::shared_ptr<TVqIOHandler> ioHandler,
                             std::shared_ptr<THttpOptions> httpOptions,
                             std::shared_ptr<TProxyOptions> proxyOptions,
                             std::shared_ptr<TSSLOptions> sslOptions, std::shared_ptr<TSSHOptions> sshOptions,
                             TIPVersion ipVersion)
    : FServer(server),
      FPort(port),
      FIOHandler(std::move(ioHandler)),
      FHttpOptions(std::move(httpOptions)),
      FProxyOptions(std::move(proxyOptions)),
      FSSLOptions(std::move(sslOptions)),
      FSSHOptions(std::move(sshOptions)),
      FIPVersion(ipVersion) {}

TVqVioHandler::~TVqVioHandler() { TVqVioHandler::InternalClose(); }

void TVqVioHandler::SetTimeout(int32_t seconds) {
  // The base method calls the virtual send and receive setters, which already reach the channel;
  // the call below also sets the channel's general time-out.
  TVqVio::SetTimeout(seconds);
  if (FChannel) FChannel->SetTimeout(seconds);
}

void TVqVioHandler::SetReceiveTimeout(int32_t seconds) {
  TVqVio::SetReceiveTimeout(seconds);
  if (FChannel) FChannel->SetReceiveTimeout(seconds);
}

void TVqVioHandler::SetSendTimeout(int32_t seconds) {
  TVqVio::SetSendTimeout(seconds);
  if (FChannel) FChannel->SetSendTimeout(seconds);
}

void TVqVioHandler::SetDeadline(TDeadline deadline) {
  TVqVio::SetDeadline(deadline);
  if (FChannel) FChannel->SetDeadline(deadline);
}

bool TVqVioHandler::GetConnected() const { return FChannel && FChannel->GetConnected(); }

void TVqVioHandler::InternalClose() {
  // The TLS session was started over the channel, so it is closed and released while the channel
  // still exists.
  if (FTls) {
    FTls->Close();
    FTls.reset();
  }
  if (FChannel) {
    FChannel->Close();
    FChannel.reset();
  }
}

// Under TLS the socket's byte count covers encrypted records, not readable data, so 0 is returned.
int32_t TVqVioHandler::GetAvailable() { return FChannel && !FTls ? FChannel->GetAvailable() : 0; }

void TVqVioHandler::Connect() {
  ClearLastError();
  InternalClose();
  // The channel stays local until it has connected, so a failed attempt leaves FChannel empty.
  std::unique_ptr<TVqVio> channel;
  if (FIOHandler) channel = FIOHandler->CreateChannel(FServer, FPort, FIPVersion);
  // A handler may return no channel of its own; the traffic then takes the HTTP tunnel if that is
  // enabled, else plain TCP.
  if (!channel) {
    if (FHttpOptions && FHttpOptions->Enabled)
      channel =
          std::make_unique<TVqVioHttp>(FIOHandler, FHttpOptions, FProxyOptions, FServer, FPort, FIPVersion);
    else
      channel = std::make_unique<TVqVioTcp>(FProxyOptions, "", FServer, FPort, FIPVersion);
  }
  // The limits must be set before connecting, because the connect and proxy waits already use
  // them.
  channel->SetConnectionTimeout(GetConnectionTimeout());
  channel->SetTimeout(GetTimeout());
  channel->SetDeadline(GetDeadline());
  try {
    channel->Connect();
  } catch (const SocketException&) {
    // The error is copied now, since the channel is destroyed when the exception leaves this
    // method.
    SetLastError(channel->GetLastError(), channel->GetLastErrorCode());
    throw;
  }
  FChannel = std::move(channel);
}

int32_t TVqVioHandler::ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) {
  ClearLastError();
  if (!FChannel) return -1;
  if (!FTls) {
    int32_t n = FChannel->ReadNoWait(buffer, offset, count);
    if (n < 0) SetLastError(FChannel->GetLastError(), FChannel->GetLastErrorCode());
    return n;
  }
  int32_t n = FTls->Read(buffer + offset, count);
  // The error comes from the layer that made the transfer and is copied here, where callers ask
  // for it.
  if (n < 0) SetLastError(FTls->GetError(), FTls->GetErrorCode());
  return n;
}

int32_t TVqVioHandler::WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) {
  ClearLastError();
  if (!FChannel) return -1;
  if (!FTls) {
    int32_t n = FChannel->WriteNoWait(buffer, offset, count);
    if (n < 0) SetLastError(FChannel->GetLastError(), FChannel->GetLastErrorCode());
    return n;
  }
  int32_t n = FTls->Write(buffer + offset, count);
  if (n < 0) SetLastError(FTls->GetError(), FTls->GetErrorCode());
  return n;
}

bool TVqVioHandler::WaitForData(int32_t milliseconds) {
  if (!FChannel) return false;
  // The session is asked instead of the channel, and the deadline is applied here. Without TLS the
  // time goes down unchanged, as TVqVioTcp applies its own copy of the deadline.
  if (FTls) return FTls->WaitForData(WaitBudget(milliseconds));
  return FChannel->WaitForData(milliseconds);
}

void TVqVioHandler::SetIsSecure(bool value) {
  // Switching to TLS goes one way: a repeated True does nothing. The first True needs a successful
  // Connect and an I/O handler.
  if (!value || FTls) return;
  ZEL_ASSERT(FChannel != nullptr);
  ZEL_ASSERT(FIOHandler != nullptr);
  try {
    FTls = FIOHandler->StartTls(*FChannel, FServer, FSSLOptions.get(), FVerify);
  } catch (const SocketException& e) {
    // The text is the exception's own, and the code is EPROTO whatever the cause. FTls is assigned
    // only when StartTls returns, so GetIsSecure stays false after a failure.
    SetLastError(e.GetMessage(), EPROTO);
    throw;
  }
}

// Empty until the TLS handshake has been done.
TBytes TVqVioHandler::GetServerEndPoint() const { return FTls ? FTls->GetServerEndPoint() : TBytes(); }

String TVqVioHandler::GetTlsVersion() const { return FTls ? FTls->GetProtocolVersion() : String(); }

}  // namespace zel

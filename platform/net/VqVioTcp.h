// The stream transports: TCP (optionally through an HTTP CONNECT or SOCKS5
// proxy), the HTTP tunnel, and the transport over the application's I/O
// handler, which can switch an open connection to TLS.
#pragma once

#include <cstdint>
#include <memory>

#include "net/VioOptions.h"
#include "net/VqVio.h"
#include "rtl/ResStrings.h"
#include "rtl/Types.h"

namespace zel {

inline constexpr ResString SCannotConnect{"SCannotConnect",
                                          "Cannot connect to server on host '%s', port %d:"};
inline constexpr ResString SConnectTimeout{"SConnectTimeout",
                                           "Timeout expired while connecting to host '%s', port %d"};
inline constexpr ResString SProxyRefused{"SProxyRefused", "The proxy refused the connection: %s"};
inline constexpr ResString STunnelRefused{"STunnelRefused", "The HTTP tunnel refused the connection: %s"};
inline constexpr ResString SNoTlsInHandler{"SNoTlsInHandler", "The I/O handler '%s' cannot start TLS"};

// Plain TCP: name resolution for the IP version asked for, a connect bounded
// by the connection time-out (and the deadline), TCP_NODELAY; through a proxy
// when the proxy options name one.
class TVqVioTcp : public TVqVioSocket {
public:
  TVqVioTcp(std::shared_ptr<TProxyOptions> proxyOptions, const String& bindAddress, const String& server,
            int32_t port, TIPVersion ipVersion);

  void Connect() override;
  // Waits also respect the deadline.
  bool WaitForData(int32_t milliseconds) override;

protected:
  // Opens the TCP connection to Host:Port (no proxy).
  void ConnectSocket(const String& host, int32_t port);
  // Asks the HTTP CONNECT proxy (or tunnel) on the open socket for
  // Host:Port; Refusal is the text for a refused request.
  void HttpConnect(const String& host, int32_t port, const String& user, const String& password,
                   const ResString& refusal);
  void Socks5Connect(const String& host, int32_t port, const String& user, const String& password);
  [[noreturn]] void Fail(const String& text, int32_t code);
  // Blocking exact I/O on the socket within the deadline, for handshakes.
  void SendAll(const uint8_t* data, size_t count);
  void RecvAll(uint8_t* data, size_t count);

  std::shared_ptr<TProxyOptions> FProxyOptions;
  String FBindAddress;
};

// The HTTP tunnel: TCP (through the proxy when asked) to the tunnel server,
// then CONNECT Server:Port.
class TVqVioHttp : public TVqVioTcp {
public:
  TVqVioHttp(std::shared_ptr<TVqIOHandler> ioHandler, std::shared_ptr<THttpOptions> httpOptions,
             std::shared_ptr<TProxyOptions> proxyOptions, const String& server, int32_t port,
             TIPVersion ipVersion);
  void Connect() override;

private:
  std::shared_ptr<TVqIOHandler> FIOHandler;
  std::shared_ptr<THttpOptions> FHttpOptions;
};

// A transport whose traffic goes through the application's I/O handler: the
// handler's own channel, or TCP / the HTTP tunnel for a TLS handler. Once
// SetIsSecure(True) has run the handshake, everything passes through TLS.
class TVqVioHandler : public TVqVio {
public:
  TVqVioHandler(const String& server, int32_t port, std::shared_ptr<TVqIOHandler> ioHandler,
                std::shared_ptr<THttpOptions> httpOptions, std::shared_ptr<TProxyOptions> proxyOptions,
                std::shared_ptr<TSSLOptions> sslOptions, std::shared_ptr<TSSHOptions> sshOptions,
                TIPVersion ipVersion);
  ~TVqVioHandler() override;

  void SetTimeout(int32_t seconds) override;
  void SetReceiveTimeout(int32_t seconds) override;
  void SetSendTimeout(int32_t seconds) override;
  void SetDeadline(TDeadline deadline) override;
  bool GetConnected() const override;
  void InternalClose() override;
  int32_t GetAvailable() override;
  void Connect() override;
  int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) override;
  bool WaitForData(int32_t milliseconds) override;

  // True runs the TLS handshake over the open channel (raises
  // SocketException when it fails); False is ignored.
  void SetIsSecure(bool value);
  bool GetIsSecure() const { return FTls != nullptr; }
  void SetVerify(TVqSslVerify verify) { FVerify = verify; }
  TVqSslVerify GetVerify() const { return FVerify; }
  TBytes GetServerEndPoint() const;
  String GetTlsVersion() const;
  TVqIOHandler* GetIOHandler() const { return FIOHandler.get(); }

private:
  String FServer;
  int32_t FPort;
  std::shared_ptr<TVqIOHandler> FIOHandler;
  std::shared_ptr<THttpOptions> FHttpOptions;
  std::shared_ptr<TProxyOptions> FProxyOptions;
  std::shared_ptr<TSSLOptions> FSSLOptions;
  std::shared_ptr<TSSHOptions> FSSHOptions;
  TIPVersion FIPVersion;
  TVqSslVerify FVerify = TVqSslVerify::svNone;
  std::unique_ptr<TVqVio> FChannel;
  std::unique_ptr<TVqTlsSession> FTls;
};

// The TLS handler over OpenSSL 3 (kind "ssl").
class TSslIOHandler : public TVqIOHandler {
public:
  String GetHandlerType() const override { return "ssl"; }
  std::unique_ptr<TVqTlsSession> StartTls(TVqVio& channel, const String& host, const TSSLOptions* options,
                                          TVqSslVerify verify) override;
};

}  // namespace zel

// The option objects that choose and shape a connection's transport, and the
// application's pluggable I/O handler. The connection component owns them;
// transports and the protocol object only refer to them.
#pragma once

#include <cstdint>
#include <memory>

#include "net/VqVio.h"
#include "rtl/Classes.h"
#include "rtl/Types.h"

namespace zel {

// The HTTP tunnel: an HTTP/1.1 CONNECT to the tunnel server named by Url
// ("host:port", or "http://host:port/..."), with Basic credentials when
// Username is set.
// Published (the password is never stored in a form).
class THttpOptions : public TPersistent {
public:
  String ClassName() const override { return "THttpOptions"; }
  const TPublishedInfo* PublishedInfo() const override;
  static const TPublishedInfo& StaticPublishedInfo();
  bool Enabled = false;
  String Url;
  String Username;
  String Password;
};

enum class TProxyKind : uint8_t { pkNone = 0, pkHttp = 1, pkSocks5 = 2 };

// A proxy between this host and the server (or the tunnel server): HTTP
// CONNECT or SOCKS5, with optional credentials. Published (the password
// is never stored in a form).
class TProxyOptions : public TPersistent {
public:
  String ClassName() const override { return "TProxyOptions"; }
  const TPublishedInfo* PublishedInfo() const override;
  static const TPublishedInfo& StaticPublishedInfo();
  TProxyKind Kind = TProxyKind::pkNone;
  String Hostname;
  int32_t Port = 0;
  String Username;
  String Password;
};

// Files and settings of the TLS handler (PEM files; empty means none).
class TSSLOptions {
public:
  String CACert;      // the trusted root(s) for verify-ca / verify-full
  String ClientCert;  // a client certificate (chain) to present
  String ClientKey;   // its private key
  String CipherList;  // OpenSSL cipher list for TLS 1.2 and below
  // The certificate checks beside the SSL mode (the engine sets them from
  // it). verify-ca and verify-full always check the chain, verify-full the
  // host too; in the other modes Validate asks for the chain check, and
  // AcceptAny drops the check that a root certificate file would bring.
  bool AcceptAnyCertificate = false;
  bool ValidateCertificate = false;
  // The name verify-full checks the certificate against; empty: the host
  // connected to.
  String ExpectedHostName;
};

// Not used by any transport here; kept so that the option set is complete.
class TSSHOptions {};

// How much of the server's certificate a TLS handshake verifies.
enum class TVqSslVerify : uint8_t {
  svNone = 0,  // encryption only
  svCA = 1,    // the chain against the configured CA
  svFull = 2   // the chain, and the host name or IP address against the certificate
};

// A TLS session over an open transport. Reads and writes may come from two
// threads at once (a reader blocked in a message loop, a writer ending it).
class TVqTlsSession {
public:
  virtual ~TVqTlsSession() = default;
  // As TVqVio::ReadNoWait / WriteNoWait: the bytes moved, 0 at the end of
  // the stream, -1 on failure (with Error set).
  virtual int32_t Read(uint8_t* buffer, int32_t count) = 0;
  virtual int32_t Write(const uint8_t* buffer, int32_t count) = 0;
  virtual bool WaitForData(int32_t milliseconds) = 0;
  virtual void Close() = 0;
  // The tls-server-end-point channel-binding data (RFC 5929): the hash of
  // the server's certificate; empty when it cannot be made.
  virtual TBytes GetServerEndPoint() const = 0;
  virtual String GetProtocolVersion() const = 0;
  const String& GetError() const { return FError; }
  int32_t GetErrorCode() const { return FErrorCode; }

protected:
  String FError;
  int32_t FErrorCode = 0;
};

// The application's I/O handler. Its kind text says what it is: "ssl" for a
// TLS handler, which only adds TLS to the connection the transport opens;
// any other handler also provides the channel itself.
class TVqIOHandler {
public:
  virtual ~TVqIOHandler() = default;
  virtual String GetHandlerType() const = 0;
  // The channel to the server; nullptr lets the transport open TCP (or the
  // HTTP tunnel) itself, as a TLS handler does.
  virtual std::unique_ptr<TVqVio> CreateChannel(const String& server, int32_t port, TIPVersion ipVersion) {
    (void)server;
    (void)port;
    (void)ipVersion;
    return nullptr;
  }
  // Starts TLS over an open channel; raises SocketException when the
  // handshake or the verification fails. Handlers without TLS refuse.
  virtual std::unique_ptr<TVqTlsSession> StartTls(TVqVio& channel, const String& host,
                                                  const TSSLOptions* options, TVqSslVerify verify);
};

}  // namespace zel

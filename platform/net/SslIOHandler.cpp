// The TLS handler over OpenSSL 3. The socket is switched to non-blocking
// mode for the session; every SSL call is made under one lock and waits
// happen outside it, so that one thread can write (a Sync that ends another
// thread's wait) while another waits to read.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "net/VqVioTcp.h"
#include "rtl/Format.h"

namespace zel {

namespace {

// Takes the text from the newest entry in this thread's OpenSSL error queue; the fallback serves
// when the queue is empty or the code has no reason string. The queue is emptied on the way out,
// so a caller that must inspect it does so first, as the SSL_ERROR_SYSCALL branches do.
String OpenSslReason(const char* fallback) {
  unsigned long e = ERR_peek_last_error();
  String text;
  if (e != 0) {
    const char* reason = ERR_reason_error_string(e);
    text = reason ? reason : fallback;
  } else {
    text = fallback;
  }
  ERR_clear_error();
  return text;
}

// Only numeric IPv4 or IPv6 text passes, and no name is looked up, so "localhost" gives false.
bool IsIpAddress(const String& host) {
  in6_addr a6;
  in_addr a4;
  return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// A client session on a borrowed socket: SSL_free leaves a descriptor attached with SSL_set_fd
// open, and FChannel is a plain reference, so the channel must outlive the session. Start takes no
// lock because StartTls hands the session out only after it returns; the public methods used from
// then on take FLock around their OpenSSL calls.
class TOpenSslSession : public TVqTlsSession {
public:
  TOpenSslSession(TVqVio& channel, int fd) : FChannel(channel), FFd(fd) {}
  // Also cleans up after a Start that threw partway, since Close frees whichever of the two
  // OpenSSL objects exist.
  ~TOpenSslSession() override { TOpenSslSession::Close(); }

  void Start(const String& host, const TSSLOptions* options, TVqSslVerify verify);

  int32_t Read(uint8_t* buffer, int32_t count) override;
  int32_t Write(const uint8_t* buffer, int32_t count) override;
  bool WaitForData(int32_t milliseconds) override;
  void Close() override;
  TBytes GetServerEndPoint() const override;
  String GetProtocolVersion() const override;

private:
  // Waits for the socket as OpenSSL asked (err is SSL_ERROR_WANT_*); false
  // when the time ran out.
  bool WaitSocket(int err, int32_t milliseconds);
  // A later success does not reset the pair, so it describes the last recorded failure and not the
  // present state.
  void SetFailure(String text, int32_t code) {
    FError = std::move(text);
    FErrorCode = code;
  }

  TVqVio& FChannel;
  int FFd;
  SSL_CTX* FCtx = nullptr;
  SSL* FSsl = nullptr;
  // Mutable because the const getters lock it too.
  mutable std::mutex FLock;
};

bool TOpenSslSession::WaitSocket(int err, int32_t milliseconds) {
  pollfd p{FFd, static_cast<short>(err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
  int r;
  do {
    r = ::poll(&p, 1, milliseconds);
  } while (r < 0 && errno == EINTR);
  // An error or hang-up event counts as ready as well; the SSL call retried after it then reports
  // what happened.
  return r > 0;
}

void TOpenSslSession::Start(const String& host, const TSSLOptions* options, TVqSslVerify verify) {
  FCtx = SSL_CTX_new(TLS_client_method());
  if (FCtx == nullptr) throw SocketException("SSL error: " + OpenSslReason("cannot create a TLS context"));
  // The server's minimum is what PostgreSQL accepts by default.
  SSL_CTX_set_min_proto_version(FCtx, TLS1_2_VERSION);
  // A write that ended in WANT_* must be repeated with the same data; this mode lets the repeat
  // come from a different buffer address, which OpenSSL would otherwise reject.
  SSL_CTX_set_mode(FCtx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (options != nullptr && !options->CipherList.empty() &&
      SSL_CTX_set_cipher_list(FCtx, options->CipherList.c_str()) != 1)
    throw SocketException("SSL error: " + OpenSslReason("invalid cipher list"));
  if (verify != TVqSslVerify::svNone) {
    String ca = options != nullptr ? options->CACert : String();
    if (ca.empty()) {
      // As libpq: the user's default root certificate file.
      const char* home = std::getenv("HOME");
      ca = String(home ? home : "") + "/.postgresql/root.crt";
    }
    // Looked up separately so that a missing file gets its own advice, apart from a file that
    // exists but cannot be parsed.
    struct stat st;
    if (::stat(ca.c_str(), &st) != 0)
      throw SocketException("root certificate file \"" + ca +
                            "\" does not exist\r\nEither provide the file or change the SSL mode to disable "
                            "server certificate verification.");
    if (SSL_CTX_load_verify_locations(FCtx, ca.c_str(), nullptr) != 1)
      throw SocketException("could not read root certificate file \"" + ca +
                            "\": " + OpenSslReason("bad file"));
    SSL_CTX_set_verify(FCtx, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(FCtx, SSL_VERIFY_NONE, nullptr);
  }
  if (options != nullptr && !options->ClientCert.empty()) {
    if (SSL_CTX_use_certificate_chain_file(FCtx, options->ClientCert.c_str()) != 1)
      throw SocketException("could not load client certificate file \"" + options->ClientCert +
                            "\": " + OpenSslReason("bad file"));
    // With no key file named, the key is expected in the same PEM file as the certificate.
    const String& key = options->ClientKey.empty() ? options->ClientCert : options->ClientKey;
    if (SSL_CTX_use_PrivateKey_file(FCtx, key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw SocketException("could not load private key file \"" + key + "\": " + OpenSslReason("bad file"));
  }
  FSsl = SSL_new(FCtx);
  if (FSsl == nullptr || SSL_set_fd(FSsl, FFd) != 1)
    throw SocketException("SSL error: " + OpenSslReason("cannot create a TLS session"));
  bool ipHost = IsIpAddress(host);
  // Server name indication for host names only, as libpq sends it.
  if (!ipHost && !host.empty()) SSL_set_tlsext_host_name(FSsl, host.c_str());
  if (verify == TVqSslVerify::svFull) {
    // The name the options expect, or else the host connected to.
    const String& expected =
        options != nullptr && !options->ExpectedHostName.empty() ? options->ExpectedHostName : host;
    X509_VERIFY_PARAM* param = SSL_get0_param(FSsl);
    // An IP address is matched against the certificate's address entries and a name against its
    // host names, so the two need different setters. The check itself runs inside the handshake as
    // part of chain verification.
    int ok = IsIpAddress(expected) ? X509_VERIFY_PARAM_set1_ip_asc(param, expected.c_str())
                                   : X509_VERIFY_PARAM_set1_host(param, expected.c_str(), expected.size());
    if (ok != 1) throw SocketException("SSL error: " + OpenSslReason("cannot set the host to verify"));
    // A wildcard must fill a whole label: "*.example.com" can match, "d*.example.com" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  }
  // From here on SSL calls return WANT_READ or WANT_WRITE where they would have blocked. Read and
  // Write depend on this, as a blocking call would keep FLock held and shut out the other thread.
  int flags = ::fcntl(FFd, F_GETFL, 0);
  ::fcntl(FFd, F_SETFL, flags | O_NONBLOCK);
  for (;;) {
    ERR_clear_error();
    int r = SSL_connect(FSsl);
    if (r == 1) break;
    int err = SSL_get_error(FSsl, r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      // The time-out is scaled by 1000 for poll: 15 becomes 15000, while 0 becomes -1, no limit
      // from this setting. A budget of 0 ends the handshake without polling.
      int32_t budget = FChannel.WaitBudget(
          FChannel.GetConnectionTimeout() > 0 ? FChannel.GetConnectionTimeout() * 1000 : -1);
      if (budget == 0 || !WaitSocket(err, budget))
        throw SocketException("SSL error: the handshake timed out");
      continue;
    }
    // Asked before the general reasons, because a rejected certificate shows up as a failed
    // handshake and the verify result names the actual cause, such as an expired certificate.
    long vr = SSL_get_verify_result(FSsl);
    if (vr != X509_V_OK)
      throw SocketException(String("SSL error: certificate verify failed: ") +
                            X509_verify_cert_error_string(vr));
    if (err == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0)
      throw SocketException("SSL SYSCALL error: " +
                            String(errno != 0 ? SysErrorMessage(errno) : String("EOF detected")));
    throw SocketException("SSL error: " + OpenSslReason("handshake failed"));
  }
  if (verify != TVqSslVerify::svNone && SSL_get_verify_result(FSsl) != X509_V_OK)
    throw SocketException(String("SSL error: certificate verify failed: ") +
                          X509_verify_cert_error_string(SSL_get_verify_result(FSsl)));
}

// Tries the read first and waits only when OpenSSL asks for it, then tries again. It returns as
// soon as some bytes are there, so the result can be less than count; a count of 0 or less also
// gives 0, the value that otherwise means end of stream.
int32_t TOpenSslSession::Read(uint8_t* buffer, int32_t count) {
  if (count <= 0) return 0;
  for (;;) {
    int err;
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (FSsl == nullptr) return -1;
      size_t n = 0;
      ERR_clear_error();
      if (SSL_read_ex(FSsl, buffer, static_cast<size_t>(count), &n) == 1) return static_cast<int32_t>(n);
      // SSL_get_error also looks at the thread's error queue, which is why the queue is cleared
      // before the read and the result is taken before the lock is released.
      err = SSL_get_error(FSsl, 0);
      if (err == SSL_ERROR_ZERO_RETURN) return 0;
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
        if (err == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0) {
          if (errno == 0) return 0;  // the peer closed the socket without close_notify
          SetFailure(SocketErrorText(LoadResString(SErrorOnDataReading), errno), errno);
        } else {
          SetFailure("SSL error: " + OpenSslReason("read failed"), EPROTO);
        }
        return -1;
      }
    }
    int32_t budget =
        FChannel.WaitBudget(FChannel.GetReceiveTimeout() > 0 ? FChannel.GetReceiveTimeout() * 1000 : -1);
    // Passing err on matters: a read can need the socket to be writable, for instance while TLS
    // answers a key update, and polling for input would then stall.
    if (budget == 0 || !WaitSocket(err, budget)) {
      SetFailure(SocketErrorText(LoadResString(SErrorOnDataReading), ETIMEDOUT), ETIMEDOUT);
      return -1;
    }
  }
}

// Same loop as Read, with the send time-out. Partial writes are not enabled, so success means that
// all count bytes were accepted, and a retry repeats the whole buffer.
int32_t TOpenSslSession::Write(const uint8_t* buffer, int32_t count) {
  if (count <= 0) return 0;
  for (;;) {
    int err;
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (FSsl == nullptr) return -1;
      size_t n = 0;
      ERR_clear_error();
      if (SSL_write_ex(FSsl, buffer, static_cast<size_t>(count), &n) == 1) return static_cast<int32_t>(n);
      err = SSL_get_error(FSsl, 0);
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
        if (err == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0) {
          // Without a system error code the failure is reported as EPIPE, so the recorded code is
          // never 0 here.
          int code = errno != 0 ? errno : EPIPE;
          SetFailure(SocketErrorText(LoadResString(SErrorOnDataWriting), code), code);
        } else {
          SetFailure("SSL error: " + OpenSslReason("write failed"), EPROTO);
        }
        return -1;
      }
    }
    int32_t budget =
        FChannel.WaitBudget(FChannel.GetSendTimeout() > 0 ? FChannel.GetSendTimeout() * 1000 : -1);
    if (budget == 0 || !WaitSocket(err, budget)) {
      SetFailure(SocketErrorText(LoadResString(SErrorOnDataWriting), ETIMEDOUT), ETIMEDOUT);
      return -1;
    }
  }
}

bool TOpenSslSession::WaitForData(int32_t milliseconds) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FSsl == nullptr) return false;
    // Bytes already decrypted no longer show on the socket. After reading 1000 bytes of an
    // 8000-byte record, 7000 wait inside OpenSSL and poll alone could sleep although data is
    // ready.
    if (SSL_pending(FSsl) > 0) return true;
  }
  return WaitSocket(SSL_ERROR_WANT_READ, milliseconds);
}

// Can be called repeatedly: the pointers are nulled under the lock, so a second call finds nothing
// to free, and a Read or Write that comes later returns -1.
void TOpenSslSession::Close() {
  std::lock_guard<std::mutex> guard(FLock);
  if (FSsl != nullptr) {
    SSL_shutdown(FSsl);  // one close_notify; no wait for the peer's
    SSL_free(FSsl);
    FSsl = nullptr;
  }
  if (FCtx != nullptr) {
    SSL_CTX_free(FCtx);
    FCtx = nullptr;
  }
  ERR_clear_error();
}

TBytes TOpenSslSession::GetServerEndPoint() const {
  std::lock_guard<std::mutex> guard(FLock);
  if (FSsl == nullptr) return {};
  // This call adds a reference to the certificate, which X509_free below gives back.
  X509* cert = SSL_get1_peer_certificate(FSsl);
  if (cert == nullptr) return {};
  // RFC 5929: the certificate's signature hash, with MD5 and SHA-1 taken as
  // SHA-256.
  int mdNid = NID_undef;
  int pkNid = NID_undef;
  TBytes out;
  // The digest comes from the signature algorithm: a SHA-384 signature yields 48 bytes, a SHA-1
  // one 32 bytes through the substitution below. If no digest can be found, the result stays
  // empty.
  if (OBJ_find_sigid_algs(X509_get_signature_nid(cert), &mdNid, &pkNid) == 1) {
    if (mdNid == NID_md5 || mdNid == NID_sha1) mdNid = NID_sha256;
    const EVP_MD* md = EVP_get_digestbynid(mdNid);
    if (md != nullptr) {
      unsigned char buf[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      if (X509_digest(cert, md, buf, &len) == 1) out.assign(buf, buf + len);
    }
  }
  X509_free(cert);
  return out;
}

String TOpenSslSession::GetProtocolVersion() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FSsl != nullptr ? String(SSL_get_version(FSsl)) : String();
}

}  // namespace

std::unique_ptr<TVqTlsSession> TSslIOHandler::StartTls(TVqVio& channel, const String& host,
                                                       const TSSLOptions* options, TVqSslVerify verify) {
  // TLS needs the raw descriptor, so only a socket channel that is open (not -1) is accepted.
  auto* socket = dynamic_cast<TVqVioSocket*>(&channel);
  if (socket == nullptr || socket->GetSocket() == -1) throw SocketException("SSL error: no socket to secure");
  auto session = std::make_unique<TOpenSslSession>(channel, socket->GetSocket());
  // If the handshake throws, the unique_ptr destroys the session and with it the OpenSSL objects;
  // the channel remains the caller's.
  session->Start(host, options, verify);
  return session;
}

}  // namespace zel

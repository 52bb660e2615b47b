/*
 * Wraps the POSIX socket calls in small routines and builds on them a transport that sends and
 * receives single datagrams. CreateSocket comes first: it resolves the host, picks the address
 * family from the result and opens the descriptor that Write and the reads use. Resolved addresses
 * are cached in the object, shared by creation, sending and the sender check, and dropped on
 * close. Both read methods go through InternalReadFrom, which waits, receives and records the
 * sender that ReadFromHost then compares with the host. Failures while sending or receiving go to
 * the last-error fields and the return value, while a refused socket raises.
 */
#include "Vqdatagram/Vqdatagram.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"

namespace zel {

// ---- Free socket routines ----

int GetSocketError() { return errno; }

int setsockopt(int sd, int level, int option, const void* value, socklen_t length) {
  static const int zero = 0;
  // The length is forced to 0 along with the substitute pointer, so the caller's length is never
  // applied to the single zero word.
  if (value == nullptr) {
    value = &zero;
    length = 0;
  }
  return ::setsockopt(sd, level, option, value, length);
}

int getsockopt(int sd, int level, int option, void* value, socklen_t& length) {
  int zero = 0;
  if (value == nullptr) {
    length = 0;
    value = &zero;
  }
  return ::getsockopt(sd, level, option, value, &length);
}

namespace {

void SetTimeOption(int sd, int option, int32_t seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  zel::setsockopt(sd, SOL_SOCKET, option, &tv, sizeof tv);
}

int SetIntOption(int sd, int level, int option, int value) {
  return zel::setsockopt(sd, level, option, &value, sizeof value);
}

}  // namespace

void Set_SendTimeout(int sd, int32_t seconds) {
  // A zero time-out means waiting without limit to the system, so values below 1 leave the current
  // setting alone; Set_ReceiveTimeout does pass 0 on.
  if (sd != -1 && seconds >= 1) SetTimeOption(sd, SO_SNDTIMEO, seconds);
}

void Set_ReceiveTimeout(int sd, int32_t seconds) {
  if (sd != -1) SetTimeOption(sd, SO_RCVTIMEO, seconds);
}

void Set_SendBuffer(int sd, int32_t bytes) {
  if (sd != -1 && bytes >= 1) SetIntOption(sd, SOL_SOCKET, SO_SNDBUF, bytes);
}

void Set_ReceiveBuffer(int sd, int32_t bytes) {
  if (sd != -1) SetIntOption(sd, SOL_SOCKET, SO_RCVBUF, bytes);
}

int SocketFastsend(int sd) {
  int r = zel::setsockopt(sd, IPPROTO_IP, IP_TOS, nullptr, 0);
  if (r != 0) {
    // The first call's error number is dropped, so after a non-zero result errno belongs to the
    // TCP_NODELAY attempt.
    errno = 0;
    r = SetIntOption(sd, IPPROTO_TCP, TCP_NODELAY, 1);
  }
  return r;
}

int SocketKeepalive(int sd, bool on) { return SetIntOption(sd, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0); }

int SocketBroadcast(int sd, bool on) { return SetIntOption(sd, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }

int SocketCreate(int family, int type, int protocol) {
  // This system has no SO_NOSIGPIPE; every send here passes MSG_NOSIGNAL.
  return ::socket(family, type, protocol);
}

void SocketShutdown(int sd, int how) {
  if (sd != -1) ::shutdown(sd, how);
}

void SocketClose(int sd) {
  if (sd != -1) ::close(sd);
}

// A false result has two meanings that Error separates: 0 says the time ran out, anything else
// says the wait itself failed.
bool SocketWaitForData(int sd, int32_t milliseconds, int32_t& error) {
  // poll rather than select: select cannot hold descriptors of FD_SETSIZE
  // or more.
  if (sd < 0) {
    // poll ignores a negative descriptor and would merely wait out the time, so this case is
    // reported before the call.
    error = EBADF;
    return false;
  }
  pollfd p{sd, POLLIN, 0};
  int r = ::poll(&p, 1, milliseconds < 0 ? -1 : milliseconds);
  if (r < 0) {
    error = GetSocketError();
    return false;
  }
  // poll reports a descriptor that is not open through revents with a positive result, not through
  // errno.
  if (r > 0 && (p.revents & POLLNVAL) != 0) {
    error = EBADF;
    return false;
  }
  error = 0;
  // An error or hang-up counts as ready, so that the receive that follows runs and fetches the
  // actual error instead of the caller seeing a time-out.
  return r > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

int GetHostAddrInfo(const String& hostName, TIPVersion ipVersion, addrinfo*& record) {
  record = nullptr;
  addrinfo hints{};
  switch (ipVersion) {
    case TIPVersion::ivIPv4: hints.ai_family = AF_INET; break;
    case TIPVersion::ivIPv6: hints.ai_family = AF_INET6; break;
    default: hints.ai_family = AF_UNSPEC; break;
  }
  // Without a socket type the resolver would list the same address once per type. Only the
  // addresses are used here, so the stream type does not hinder datagram use.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  int r = ::getaddrinfo(hostName.c_str(), nullptr, &hints, &list);
  if (r == 0) record = list;
  return r;
}

bool IsAddressIPv6(const String& text) {
  if (text.empty()) return false;
  bool colon = false;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' || c == '/')
      continue;
    if (c == ':') {
      colon = true;
      continue;
    }
    return false;
  }
  return colon;
}

void GetIPInterfaces(TStrings& list) { list.Clear(); }

// ---- TVqdatagram ----

namespace {

String UnknownHostText(const String& host, int32_t code) {
  return SocketErrorText(Format(LoadResString(SUnknownHost), {host}), code, false);
}

// The port of a socket address, set in network byte order.
void SetAddrPort(sockaddr_storage& addr, uint16_t port) {
  // Any family other than AF_INET6 is written as an IPv4 address, so the family must be set before
  // the port.
  if (addr.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6&>(addr).sin6_port = htons(port);
  else
    reinterpret_cast<sockaddr_in&>(addr).sin_port = htons(port);
}

}  // namespace

TVqdatagram::TVqdatagram() = default;

TVqdatagram::TVqdatagram(const String& hostName, uint16_t port, TIPVersion ipVersion)
    : TVqVioSocket(hostName, port, ipVersion) {}

TVqdatagram::~TVqdatagram() = default;

// Returns the cached record or resolves it on first use. The object keeps ownership, and the
// pointer holds until InternalClose. A failure is not cached, so the next call asks the resolver
// again; it returns null with the last error already set. The broadcast slot resolves "localhost",
// which gives a family when the socket has none.
const addrinfo* TVqdatagram::CheckHostAddrInfo(bool broadcast) {
  AddrInfoPtr& slot = broadcast ? FBroadcastHostAddrInfo : FHostAddrInfo;
  if (slot) return slot.get();
  addrinfo* record = nullptr;
  int r = GetHostAddrInfo(broadcast ? String("localhost") : FHostName, FIPVersion, record);
  if (r == 0 && record != nullptr) {
    slot.reset(record);
    return record;
  }
  // The resolver's own code, or the system's when the resolver names it.
  int32_t code = r == EAI_SYSTEM ? GetSocketError() : r;
  SetLastError(UnknownHostText(FHostName, code), code);
  return nullptr;
}

void TVqdatagram::CreateSocket() {
  ZEL_ASSERT(FSd == -1);
  ClearLastError();
  // A failed lookup does not stop the creation: the family then follows FIPVersion, with IPv4 for
  // everything but ivIPv6, and the lookup's error stays readable afterwards.
  const addrinfo* record = CheckHostAddrInfo(FHostName.empty());
  int family;
  if (record != nullptr)
    family = record->ai_addr->sa_family;
  else
    family = FIPVersion == TIPVersion::ivIPv6 ? AF_INET6 : AF_INET;
  FSd = SocketCreate(family, SOCK_DGRAM, 0);
  if (FSd == -1) {
    // The error number is taken before the message is built, because later library calls may
    // change errno.
    int32_t code = GetSocketError();
    SetLastError(SocketErrorText(LoadResString(SCannotCreateUDPSocket), code), code);
    throw SocketException(GetLastError());
  }
  FFamily = family;
  // The option is set only at this point, whereas SetIsBroadcast changes just the flag; the flag
  // must therefore be set before CreateSocket for the system to permit broadcasts.
  if (FIsBroadcast) SocketBroadcast(FSd, true);
}

void TVqdatagram::Connect() { throw SocketException(LoadResString(SDatagramConnect)); }

int32_t TVqdatagram::ReadNoWait(uint8_t*, int32_t, int32_t) {
  AssertionFailed(SUseReadFrom.Text, __FILE__, __LINE__);
}

int32_t TVqdatagram::WriteNoWait(const uint8_t*, int32_t, int32_t) {
  AssertionFailed(SUseWriteTo.Text, __FILE__, __LINE__);
}

int32_t TVqdatagram::Write(const uint8_t* buffer, int32_t offset, int32_t count) {
  ClearLastError();
  // A negative count would reach the system as a huge length.
  if (count < 0) {
    SetLastError(SocketErrorText(LoadResString(SErrorOnDataWriting), EINVAL), EINVAL);
    return -1;
  }
  const addrinfo* record = CheckHostAddrInfo(FIsBroadcast);
  // CheckHostAddrInfo has already set the last error.
  if (record == nullptr) return -1;
  // The destination is built here: the cached records stay as resolved.
  sockaddr_storage dest{};
  socklen_t destLen;
  if (FIsBroadcast) {
    // The broadcast address of the socket's own family.
    int family = FFamily != AF_UNSPEC ? FFamily : record->ai_addr->sa_family;
    if (family == AF_INET6) {
      auto& a6 = reinterpret_cast<sockaddr_in6&>(dest);
      a6.sin6_family = AF_INET6;
      std::memset(&a6.sin6_addr, 0xFF, sizeof a6.sin6_addr);
      destLen = sizeof a6;
    } else {
      auto& a4 = reinterpret_cast<sockaddr_in&>(dest);
      a4.sin_family = AF_INET;
      a4.sin_addr.s_addr = INADDR_BROADCAST;
      destLen = sizeof a4;
    }
  } else {
    // The length is capped at the size of the storage, so the copy cannot run past dest.
    destLen = std::min<socklen_t>(record->ai_addrlen, sizeof dest);
    std::memcpy(&dest, record->ai_addr, destLen);
  }
  // The lookup was made without a service name, so its addresses carry no port; the current FPort
  // is put in for each send.
  SetAddrPort(dest, FPort);
  ssize_t n = ::sendto(FSd, buffer + offset, static_cast<size_t>(count), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&dest), destLen);
  if (n < 0) {
    int32_t code = GetSocketError();
    SetLastError(SocketErrorText(LoadResString(SErrorOnDataWriting), code), code);
    return -1;
  }
  return static_cast<int32_t>(n);
}

// Does the work of Read and ReadFromHost. A result of 0 covers a time-out, a failed wait and an
// empty datagram; the last error code tells the failed wait from the others.
int32_t TVqdatagram::InternalReadFrom(uint8_t* buffer, int32_t offset, int32_t count) {
  ClearLastError();
  // A negative count would let the system write a whole datagram past the
  // caller's buffer; the datagram stays queued.
  if (count < 0) {
    SetLastError(SocketErrorText(LoadResString(SErrorOnDataReading), EINVAL), EINVAL);
    return -1;
  }
  // Seconds to milliseconds without overflow; negative waits without limit.
  int64_t ms = static_cast<int64_t>(FTimeout) * 1000;
  // A time-out of 2 gives 2000 ms; 3,000,000 would give 3,000,000,000 ms and is cut to INT32_MAX,
  // 2,147,483,647.
  int32_t wait = ms < 0 ? -1 : static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
  int32_t error = 0;
  if (!SocketWaitForData(FSd, wait, error)) {
    SetLastErrorCode(error);
    return 0;
  }
  // The sender's address goes to storage of its own, large enough for any
  // family.
  FFromAddr = sockaddr_storage{};
  // The length works both ways: it goes in as the room available and comes back as the size of the
  // sender's address.
  socklen_t len = sizeof FFromAddr;
  ssize_t n = ::recvfrom(FSd, buffer + offset, static_cast<size_t>(count), 0,
                         reinterpret_cast<sockaddr*>(&FFromAddr), &len);
  if (n < 0) {
    // A failed receive leaves no sender, and the zero length records that.
    FFromAddrLen = 0;
    int32_t code = GetSocketError();
    SetLastError(SocketErrorText(LoadResString(SErrorOnDataReading), code), code);
    return -1;
  }
  FFromAddrLen = len;
  return static_cast<int32_t>(n);
}

int32_t TVqdatagram::Read(uint8_t* buffer, int32_t offset, int32_t count) {
  return InternalReadFrom(buffer, offset, count);
}

// The datagram is handed over whoever sent it; FromHost only labels it. It stays false for an
// empty datagram, an empty host name, a failed lookup or a different family, and the comparison
// uses the first resolved address.
int32_t TVqdatagram::ReadFromHost(uint8_t* buffer, int32_t offset, int32_t count, bool& fromHost) {
  fromHost = false;
  int32_t r = InternalReadFrom(buffer, offset, count);
  if (r >= 1 && !FHostName.empty()) {
    ZEL_ASSERT(FFromAddrLen > 0);
    const addrinfo* host = CheckHostAddrInfo(false);
    if (host == nullptr) return r;
    const sockaddr* h = host->ai_addr;
    // The families must agree before the casts below, since the two address layouts differ.
    if (h->sa_family != FFromAddr.ss_family) return r;
    if (h->sa_family == AF_INET6) {
      fromHost =
          std::memcmp(&reinterpret_cast<const sockaddr_in6*>(h)->sin6_addr,
                      &reinterpret_cast<const sockaddr_in6&>(FFromAddr).sin6_addr, sizeof(in6_addr)) == 0;
    } else {
      fromHost = std::memcmp(&reinterpret_cast<const sockaddr_in*>(h)->sin_addr,
                             &reinterpret_cast<const sockaddr_in&>(FFromAddr).sin_addr, sizeof(in_addr)) == 0;
    }
  }
  return r;
}

// Dropping the cached records makes the next use resolve the host again, so a changed host name or
// address takes effect after reopening. Pointers from CheckHostAddrInfo are invalid from here on.
void TVqdatagram::InternalClose() {
  FBroadcastHostAddrInfo.reset();
  FHostAddrInfo.reset();
  FFamily = AF_UNSPEC;
  FFromAddrLen = 0;
  TVqVioSocket::InternalClose();
}

}  // namespace zel

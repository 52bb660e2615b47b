/*
 * Keeps a transport's time-outs and deadline, repeats single transfers until a whole block has
 * moved, and drives a socket descriptor underneath. Read and Write in TVqVio loop over the virtual
 * ReadNoWait and WriteNoWait, which TVqVioSocket answers with one recv or send each. Time-outs are
 * stored even while there is no socket, and Init passes them on, so it has to run after FSd is
 * set. A failed transfer returns -1 and leaves its text and code as the last error.
 */
#include "net/VqVio.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "rtl/Format.h"

namespace zel {

String SocketErrorText(const String& title, int32_t code, bool systemText) {
  String text = title;
  if (systemText) text += "\r\n" + SysErrorMessage(code) + ".";
  // The code appears in decimal and in hexadecimal, so 104 gives "Socket Error Code: 104($68)".
  text += "\r\n" + Format(LoadResString(SSocketErrorCode), {code, static_cast<uint32_t>(code)});
  return text;
}

// ---- TVqVio ----

void TVqVio::SetTimeout(int32_t seconds) {
  FTimeout = seconds;
  SetSendTimeout(seconds);
  SetReceiveTimeout(seconds);
}

int32_t TVqVio::WaitBudget(int32_t fallbackMs) const {
  if (!FDeadline) return fallbackMs;
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*FDeadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  // The cast drops the fraction of a millisecond, so one is added to keep a wait from ending just
  // before the deadline. With 1500.6 ms left this gives 1501; a fallback of 1000 is shorter and
  // wins, while -1 yields 1501.
  int64_t ms = left.count() + 1;
  if (fallbackMs >= 0 && fallbackMs < ms) return fallbackMs;
  return static_cast<int32_t>(ms > INT32_MAX ? INT32_MAX : ms);
}

bool TVqVio::TryConnect() {
  try {
    Connect();
    return true;
  } catch (const SocketException&) {
    return false;
  }
}

void TVqVio::Close() {
  BeforeClosing();
  InternalClose();
}

int32_t TVqVio::Read(uint8_t* buffer, int32_t offset, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    int32_t n = ReadNoWait(buffer, offset + done, count - done);
    // A failure after some bytes have moved returns their number, so the caller doesn't lose them;
    // the last error stays set.
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

int32_t TVqVio::Write(const uint8_t* buffer, int32_t offset, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    int32_t n = WriteNoWait(buffer, offset + done, count - done);
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

// ---- TVqVioSocket ----

namespace {

// Sets a socket time-out unless the socket has it already (applied: what
// was set last, -1 when unknown), since a command sets its time-out before
// every statement.
void ApplyTimeout(int sd, int option, int32_t seconds, int32_t& applied) {
  if (sd == -1 || seconds < 0 || seconds == applied) return;
  timeval tv{};
  tv.tv_sec = seconds;
  if (::setsockopt(sd, SOL_SOCKET, option, &tv, sizeof tv) == 0)
    applied = seconds;
  else
    applied = -1;
}

}  // namespace

TVqVioSocket::TVqVioSocket() = default;

TVqVioSocket::TVqVioSocket(const String& hostName, uint16_t port, TIPVersion ipVersion)
    : FHostName(hostName), FPort(port), FIPVersion(ipVersion) {}

// The qualified name bypasses virtual dispatch, which in a destructor would not reach a derived
// override anyway.
TVqVioSocket::~TVqVioSocket() { TVqVioSocket::CloseSocket(); }

void TVqVioSocket::SetSendTimeout(int32_t seconds) {
  TVqVio::SetSendTimeout(seconds);
  ApplyTimeout(FSd, SO_SNDTIMEO, seconds, FAppliedSendTimeout);
}

void TVqVioSocket::SetReceiveTimeout(int32_t seconds) {
  TVqVio::SetReceiveTimeout(seconds);
  ApplyTimeout(FSd, SO_RCVTIMEO, seconds, FAppliedReceiveTimeout);
}

void TVqVioSocket::InternalClose() { CloseSocket(); }

void TVqVioSocket::CloseSocket() {
  if (FSd != -1) {
    ::close(FSd);
    FSd = -1;
  }
  // The remembered values belong to the closed descriptor. If they were kept, ApplyTimeout could
  // skip setting the same time-out on the next socket.
  FAppliedSendTimeout = FAppliedReceiveTimeout = -1;
}

void TVqVioSocket::Init() {
  // A new socket: nothing is known to be set on it.
  FAppliedSendTimeout = FAppliedReceiveTimeout = -1;
  ApplyTimeout(FSd, SO_SNDTIMEO, FSendTimeout, FAppliedSendTimeout);
  ApplyTimeout(FSd, SO_RCVTIMEO, FReceiveTimeout, FAppliedReceiveTimeout);
}

int32_t TVqVioSocket::GetAvailable() {
  int n = 0;
  if (FSd == -1 || ::ioctl(FSd, FIONREAD, &n) != 0) return 0;
  return n;
}

int32_t TVqVioSocket::ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) {
  ClearLastError();
  // A negative count would reach the system as a huge length.
  if (count < 0) {
    SetLastError(SocketErrorText(LoadResString(SErrorOnDataReading), EINVAL), EINVAL);
    return -1;
  }
  ssize_t n = ::recv(FSd, buffer + offset, static_cast<size_t>(count), 0);
  if (n < 0) {
    // errno is copied first, because building the text makes calls that may change it.
    int code = errno;
    SetLastError(SocketErrorText(LoadResString(SErrorOnDataReading), code), code);
    return -1;
  }
  return static_cast<int32_t>(n);
}

int32_t TVqVioSocket::WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) {
  ClearLastError();
  if (count < 0) {
    SetLastError(SocketErrorText(LoadResString(SErrorOnDataWriting), EINVAL), EINVAL);
    return -1;
  }
  // MSG_NOSIGNAL: a send on a broken connection raises no SIGPIPE.
  ssize_t n = ::send(FSd, buffer + offset, static_cast<size_t>(count), MSG_NOSIGNAL);
  if (n < 0) {
    int code = errno;
    SetLastError(SocketErrorText(LoadResString(SErrorOnDataWriting), code), code);
    return -1;
  }
  return static_cast<int32_t>(n);
}

bool TVqVioSocket::WaitForData(int32_t milliseconds) {
  if (FSd == -1) return false;
  pollfd p{FSd, POLLIN, 0};
  int r = ::poll(&p, 1, milliseconds < 0 ? -1 : milliseconds);
  // An error or hang-up also counts as ready: the read that follows then returns at once and
  // reports it.
  return r > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

}  // namespace zel

// Transports: the transport base TVqVio and the socket transport base
// TVqVioSocket, on which the stream transports and the datagram transport
// stand.
//
// A transport keeps the text and the code of its last failure: operations
// that fail leave them set (the code is the system error number), operations
// that succeed clear them where they say so. Socket errors that cannot be
// reported through a result are raised as SocketException.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "rtl/Exceptions.h"
#include "rtl/ResStrings.h"
#include "rtl/Types.h"

namespace zel {

ZEL_DECLARE_EXCEPTION(SocketException, Exception);

// The address family a transport asks the resolver for: 0 IPv4, 1 IPv6; any
// other value lets the resolver choose either family.
enum class TIPVersion : uint8_t { ivIPv4 = 0, ivIPv6 = 1, ivIPBoth = 2 };

// Message texts of the socket transports. Each is joined to the error-code
// line SSocketErrorCode by a CR LF.
inline constexpr ResString SUnknownHost{"SUnknownHost", "Unknown host '%s'."};
inline constexpr ResString SSocketErrorCode{"SSocketErrorCode", "Socket Error Code: %d($%X)"};
inline constexpr ResString SErrorOnDataWriting{"SErrorOnDataWriting",
                                               "Error on data writing to the connection:"};
inline constexpr ResString SErrorOnDataReading{"SErrorOnDataReading",
                                               "Error on data reading from the connection:"};

// Builds a socket error text: Title, then (when SystemText is true) the
// system's message for Code followed by '.', then the error-code line, joined
// by CR LF.
String SocketErrorText(const String& title, int32_t code, bool systemText = true);

class TVqVio {
public:
  TVqVio() = default;
  virtual ~TVqVio() = default;
  TVqVio(const TVqVio&) = delete;
  TVqVio& operator=(const TVqVio&) = delete;

  // Time-outs in seconds. SetTimeout sets the general one and, with it, the
  // send and receive time-outs.
  virtual int32_t GetTimeout() const { return FTimeout; }
  virtual void SetTimeout(int32_t seconds);
  virtual int32_t GetConnectionTimeout() const { return FConnectionTimeout; }
  virtual void SetConnectionTimeout(int32_t seconds) { FConnectionTimeout = seconds; }
  virtual int32_t GetSendTimeout() const { return FSendTimeout; }
  virtual void SetSendTimeout(int32_t seconds) { FSendTimeout = seconds; }
  virtual int32_t GetReceiveTimeout() const { return FReceiveTimeout; }
  virtual void SetReceiveTimeout(int32_t seconds) { FReceiveTimeout = seconds; }

  virtual bool GetConnected() const { return false; }
  // Runs before the close step; nothing in the base.
  virtual void BeforeClosing() {}
  // The close step proper; nothing in the base.
  virtual void InternalClose() {}
  // Bytes that can be read without waiting.
  virtual int32_t GetAvailable() { return 0; }
  // Connect, reporting a SocketException as False (its text stays in
  // GetLastError).
  virtual bool TryConnect();
  // Opens the connection or raises.
  virtual void Connect() = 0;
  // BeforeClosing, then InternalClose.
  virtual void Close();
  // One transfer of at most Count bytes; the number moved, 0 at the end of
  // the stream, -1 on failure.
  virtual int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) = 0;
  // Repeats ReadNoWait / WriteNoWait until Count bytes have moved or one of
  // them returns 0 or less; the number moved, or -1 when the first one failed.
  virtual int32_t Read(uint8_t* buffer, int32_t offset, int32_t count);
  virtual int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count);
  // True when data can be read within Milliseconds (-1 waits without limit).
  virtual bool WaitForData(int32_t milliseconds) = 0;
  // Hooks around a read of one reply; nothing in the base.
  virtual void BeginReceive() {}
  virtual void EndReceive() {}

  // Safe while another thread moves data the other way (a writer ending a
  // reader's wait): the error is kept under a lock of its own.
  String GetLastError() const {
    std::lock_guard<std::mutex> guard(FErrorLock);
    return FLastError;
  }
  int32_t GetLastErrorCode() const { return FLastErrorCode.load(std::memory_order_relaxed); }

  // A moment after which the transport's waits (connecting, a TLS
  // handshake, reads) give up; none by default.
  using TDeadline = std::optional<std::chrono::steady_clock::time_point>;
  virtual void SetDeadline(TDeadline deadline) { FDeadline = deadline; }
  TDeadline GetDeadline() const { return FDeadline; }
  // How long one wait may last: the time left before the deadline, else
  // FallbackMs (-1 without limit); 0 once the deadline has passed.
  int32_t WaitBudget(int32_t fallbackMs) const;

protected:
  void ClearLastError() {
    if (!FHasError.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> guard(FErrorLock);
    FLastError.clear();
    FLastErrorCode = 0;
    FHasError = false;
  }
  void SetLastError(String text, int32_t code) {
    std::lock_guard<std::mutex> guard(FErrorLock);
    FLastError = std::move(text);
    FLastErrorCode = code;
    FHasError = true;
  }
  // The code alone, the text left as it is.
  void SetLastErrorCode(int32_t code) {
    std::lock_guard<std::mutex> guard(FErrorLock);
    FLastErrorCode = code;
    FHasError = true;
  }

private:
  mutable std::mutex FErrorLock;
  String FLastError;
  std::atomic<int32_t> FLastErrorCode{0};
  std::atomic<bool> FHasError{false};

protected:
  int32_t FTimeout = 0;
  int32_t FConnectionTimeout = 0;
  int32_t FSendTimeout = 0;
  int32_t FReceiveTimeout = 0;
  TDeadline FDeadline;
};

// A transport over one socket of the system (a descriptor, -1 while there is
// none). The destructor closes the socket.
class TVqVioSocket : public TVqVio {
public:
  TVqVioSocket();
  TVqVioSocket(const String& hostName, uint16_t port, TIPVersion ipVersion);
  ~TVqVioSocket() override;

  // The send and receive time-outs also go to the open socket.
  void SetSendTimeout(int32_t seconds) override;
  void SetReceiveTimeout(int32_t seconds) override;

  bool GetConnected() const override { return FSd != -1; }
  // Closes the socket; the handle is -1 afterwards.
  void InternalClose() override;
  int32_t GetAvailable() override;
  // recv / send once; a failure sets the last error (reading or writing text).
  int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) override;
  bool WaitForData(int32_t milliseconds) override;

  // Applies the send and receive time-outs to a newly made socket.
  virtual void Init();
  // Closes the descriptor when there is one.
  virtual void CloseSocket();
  virtual int GetSocket() const { return FSd; }

  const String& GetHostName() const { return FHostName; }
  void SetHostName(const String& hostName) { FHostName = hostName; }
  uint16_t GetPort() const { return FPort; }
  void SetPort(uint16_t port) { FPort = port; }
  TIPVersion GetIPVersion() const { return FIPVersion; }
  void SetIPVersion(TIPVersion ipVersion) { FIPVersion = ipVersion; }

protected:
  String FHostName;
  uint16_t FPort = 0;
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
  int FSd = -1;
  // The time-outs last set on the socket (-1: unknown).
  int32_t FAppliedSendTimeout = -1;
  int32_t FAppliedReceiveTimeout = -1;
};

}  // namespace zel

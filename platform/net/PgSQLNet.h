// The message buffer of a PostgreSQL connection: big-endian writes into a
// send buffer with nestable length blocks, and blocking reads from a receive
// buffer filled from the attached transport.
//
// Reads can be bounded to one message: after SetMessageBound(n) no read may
// take more than n bytes, and a read that would is refused as a protocol
// violation (EPgError, FATAL) before anything is allocated or copied. Strings
// read to their NUL stop at the bound as well.
//
// A deadline, when set, bounds every wait for the transport (and is checked
// before each fill, so a peer that keeps sending cannot hold a reader past
// it); without one, the transport's receive time-out applies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "net/PgError.h"
#include "net/VqVio.h"
#include "rtl/ResStrings.h"
#include "rtl/Types.h"

namespace zel {

inline constexpr ResString SConnectionLost{"SConnectionLost",
                                           "The server closed the connection unexpectedly"};
inline constexpr ResString STimeoutExpired{"STimeoutExpired", "Timeout expired"};
inline constexpr ResString SMessageBoundExceeded{
    "SMessageBoundExceeded", "Protocol violation: the message contents do not agree with its length"};
inline constexpr ResString SNoTransport{"SNoTransport", "The connection is not open"};

// The system error code carried by the error for a connection the peer
// closed, and for an expired time limit.
inline constexpr int32_t PgConnectionLostCode = 104;  // ECONNRESET
inline constexpr int32_t PgTimeoutCode = 110;         // ETIMEDOUT

inline uint16_t FastSwap(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }
inline int16_t FastSwap(int16_t value) {
  return static_cast<int16_t>(FastSwap(static_cast<uint16_t>(value)));
}
inline uint32_t FastSwap(uint32_t value) { return __builtin_bswap32(value); }
inline int32_t FastSwap(int32_t value) {
  return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(value)));
}

// Converts text between UTF-8 and one wire encoding. The protocol installs
// one when it knows the client encoding by its server name, so that text
// converts exactly as the server converts it; without one, the net's code
// page converts.
class TPgCharsetConverter {
public:
  virtual ~TPgCharsetConverter() = default;
  virtual RawByteString FromUtf8(std::string_view utf8) const = 0;
  virtual String ToUtf8(std::string_view bytes) const = 0;
};

class TPgSQLNet {
public:
  using Clock = std::chrono::steady_clock;

  TPgSQLNet();
  ~TPgSQLNet();
  TPgSQLNet(const TPgSQLNet&) = delete;
  TPgSQLNet& operator=(const TPgSQLNet&) = delete;

  // Takes the transport over; the previous one is released (closed). Bytes
  // received and not read are dropped with it.
  void SetVio(std::unique_ptr<TVqVio> vio);
  TVqVio* GetVio() const { return FVio.get(); }

  bool GetUseUnicode() const { return FUseUnicode; }
  void SetUseUnicode(bool value) { FUseUnicode = value; }
  // The code page of strings (0 while none is set; UTF-8 is 65001).
  uint32_t GetEncoding() const { return FEncoding; }
  // A change of code page drops the installed converter.
  void SetEncoding(uint32_t codePage);
  // Text of a non-UTF-8 encoding converts through Converter while one is
  // installed (nullptr removes it).
  void SetTextConverter(std::shared_ptr<const TPgCharsetConverter> converter) {
    FConverter = std::move(converter);
  }
  const std::shared_ptr<const TPgCharsetConverter>& GetTextConverter() const { return FConverter; }

  // ---- writing ----
  void WriteByte(uint8_t value) { FSend.push_back(value); }
  void WriteAnsiChar(char value) { FSend.push_back(static_cast<uint8_t>(value)); }
  void WriteWord(uint16_t value);
  void WriteInt16(int16_t value) { WriteWord(static_cast<uint16_t>(value)); }
  void WriteInt32(int32_t value) { WriteCardinal(static_cast<uint32_t>(value)); }
  void WriteCardinal(uint32_t value);
  void WriteInt64(int64_t value);
  void WriteSingle(float value);
  void WriteDouble(double value);
  void WriteBytes(const TBytes& data) { WriteBytes(data.data(), 0, static_cast<int32_t>(data.size())); }
  void WriteBytes(const uint8_t* buffer, int32_t offset, int32_t count);
  // Text in the net's encoding, then one NUL.
  void WriteString(const String& text);
  // Text in the net's encoding, without a NUL.
  void WriteText(const String& text);
  // The bytes of text in the net's encoding (no NUL).
  RawByteString EncodeString(const String& text) const;
  // The bytes as they stand, then one NUL.
  void WriteStringAsBytes(const TBytes& bytes);
  void WriteAnsiString(const AnsiString& text);

  // Reserves a 32-bit length at the write position; blocks nest.
  void EnterSizeBlock();
  // Fills the innermost open block with the bytes written after it (+4 with
  // IncludeSelf).
  void LeaveSizeBlock(bool includeSelf);
  // Sends the buffer and empties it; a transport failure is an EPgError.
  void FlushSend();
  void ClearWriteBuffer();
  int32_t GetWriteBufferSize() const { return static_cast<int32_t>(FSend.size()); }
  // The bytes written and not yet sent.
  const TBytes& GetWriteBuffer() const { return FSend; }

  // ---- reading ----
  uint8_t ReadByte();
  char ReadAnsiChar() { return static_cast<char>(ReadByte()); }
  uint16_t ReadWord();
  int16_t ReadInt16() { return static_cast<int16_t>(ReadWord()); }
  int32_t ReadInt32() { return static_cast<int32_t>(ReadCardinal()); }
  uint32_t ReadCardinal();
  int64_t ReadInt64();
  float ReadSingle();
  double ReadDouble();
  // Exactly Count bytes into Buffer at Offset.
  void ReadBytes(uint8_t* buffer, int32_t offset, int32_t count);
  // With Length -1: up to and including a NUL, the text before it decoded;
  // with Length 0 or more: exactly that many bytes, decoded.
  String ReadString(int32_t length = -1);
  // With Length -1: the bytes before the next NUL (consumed); Length gets
  // their count. With Length 0 or more: exactly that many bytes.
  TBytes ReadStringAsBytes(int32_t& length);
  AnsiString ReadAnsiString();
  // Skips Count bytes.
  void FlushReceive(int32_t count);
  // Received bytes not yet read (0: the next read waits on the transport).
  int32_t GetReadBufferAvailable() const { return static_cast<int32_t>(FReadEnd - FReadPos); }
  // Waits at most Milliseconds for more bytes and takes what has come;
  // False when none came in that time or the buffer has no room left.
  bool ReceiveWithin(int32_t milliseconds);
  // A whole length-framed message (type byte, length word, body) is
  // received past the read position, so reading it will not wait.
  bool HoldsWholeMessage() const {
    size_t available = FReadEnd - FReadPos;
    if (available < 5) return false;
    const uint8_t* p = FRecv.get() + FReadPos + 1;
    uint32_t length = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    return available - 1 >= length;
  }
  // Decodes bytes in the net's encoding into UTF-8 text.
  String DecodeString(const uint8_t* data, size_t count) const;
  String DecodeString(const TBytes& bytes) const { return DecodeString(bytes.data(), bytes.size()); }

  // ---- bounds and time limits ----
  // Reads from here on may take at most BodyLength bytes.
  void SetMessageBound(int32_t bodyLength);
  void ClearMessageBound() { FBounded = false; }
  bool IsBounded() const { return FBounded; }
  // Bytes of the bounded message not yet read (0 when unbounded).
  int64_t GetMessageRemaining() const { return FBounded ? FRemaining : 0; }
  // Skips what is left of the bounded message and lifts the bound.
  void SkipMessageRest();

  void SetDeadline(std::optional<Clock::time_point> deadline);
  std::optional<Clock::time_point> GetDeadline() const { return FDeadline; }

  // What a receive time-out does first, once per ArmTimeoutCancel: ask the
  // server to cancel the running statement, then wait one more time-out for
  // its answer (the statement's error), which keeps the session usable. Only
  // when that answer does not come either does the read fail.
  void SetTimeoutCancel(std::function<void()> cancel) { FTimeoutCancel = std::move(cancel); }
  void ArmTimeoutCancel() { FCancelSent = false; }

private:
  void Take(size_t count);    // checks the bound and counts down
  void Ensure(size_t count);  // at least Count bytes buffered (Count <= capacity)
  void Fill();                // one read from the transport
  void TakeAvailable();       // one read that does not wait
  void Compact();             // unread bytes moved to the buffer's start
  [[noreturn]] void RaiseTransportError(const String& text, int32_t code) const;
  TVqVio& Vio() const;

  std::unique_ptr<TVqVio> FVio;
  bool FUseUnicode = false;
  uint32_t FEncoding = 0;
  std::shared_ptr<const TPgCharsetConverter> FConverter;

  TBytes FSend;
  std::vector<size_t> FBlocks;

  std::unique_ptr<uint8_t[]> FRecv;
  size_t FRecvCapacity;
  size_t FReadPos = 0;
  size_t FReadEnd = 0;

  bool FBounded = false;
  int64_t FRemaining = 0;
  std::optional<Clock::time_point> FDeadline;
  std::function<void()> FTimeoutCancel;
  bool FCancelSent = true;
};

// The typed reader of one fetched value that a field callback reads from.
class TPgBufferProvider {
public:
  virtual ~TPgBufferProvider() = default;
  virtual void ReadBytes(uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual uint8_t ReadByte() = 0;
  virtual uint16_t ReadWord() = 0;
  virtual int16_t ReadInt16() = 0;
  virtual int32_t ReadInt32() = 0;
  virtual int64_t ReadInt64() = 0;
  virtual float ReadSingle() = 0;
  virtual double ReadDouble() = 0;
  virtual char ReadAnsiChar() = 0;
  virtual AnsiString ReadAnsiString() = 0;
  virtual AnsiString ReadAnsiString(int32_t length) = 0;
  // Reads Length bytes into Dest (and a zero byte after them with
  // AddTerminator); returns the length of the text in UTF-16 units.
  virtual int32_t ReadAnsiString(void* dest, int32_t length, bool addTerminator) = 0;
  virtual WideString ReadWideString() = 0;
  virtual WideString ReadWideString(int32_t length) = 0;
  // Reads Length bytes, decodes them into UTF-16 at Dest (and a zero unit
  // with AddTerminator); returns the bytes written (two per unit).
  virtual int32_t ReadWideString(void* dest, int32_t length, bool addTerminator) = 0;
  virtual String ReadString(int32_t length) = 0;
  virtual TBytes ReadStringAsBytes(int32_t& length) = 0;
};

class TPgNetBufferProvider : public TPgBufferProvider {
public:
  explicit TPgNetBufferProvider(TPgSQLNet* net) : FNet(net) {}
  void ReadBytes(uint8_t* buffer, int32_t offset, int32_t count) override {
    FNet->ReadBytes(buffer, offset, count);
  }
  uint8_t ReadByte() override { return FNet->ReadByte(); }
  uint16_t ReadWord() override { return FNet->ReadWord(); }
  int16_t ReadInt16() override { return FNet->ReadInt16(); }
  int32_t ReadInt32() override { return FNet->ReadInt32(); }
  int64_t ReadInt64() override { return FNet->ReadInt64(); }
  float ReadSingle() override { return FNet->ReadSingle(); }
  double ReadDouble() override { return FNet->ReadDouble(); }
  char ReadAnsiChar() override { return FNet->ReadAnsiChar(); }
  AnsiString ReadAnsiString() override { return FNet->ReadAnsiString(); }
  AnsiString ReadAnsiString(int32_t length) override;
  int32_t ReadAnsiString(void* dest, int32_t length, bool addTerminator) override;
  WideString ReadWideString() override;
  WideString ReadWideString(int32_t length) override;
  int32_t ReadWideString(void* dest, int32_t length, bool addTerminator) override;
  String ReadString(int32_t length) override { return length < 1 ? String() : FNet->ReadString(length); }
  TBytes ReadStringAsBytes(int32_t& length) override { return FNet->ReadStringAsBytes(length); }

private:
  TPgSQLNet* FNet;
};

// Values read from bytes in memory (a recorded row, a value's send form):
// the same reads as from the connection, with its text decoding rules.
// Reading past the end raises SMessageBoundExceeded.
class TPgMemoryBufferProvider : public TPgBufferProvider {
public:
  TPgMemoryBufferProvider(const uint8_t* data, size_t size, bool useUnicode = true, uint32_t encoding = 0)
      : FData(data), FSize(size), FUseUnicode(useUnicode), FEncoding(encoding) {}
  // Starts over on other bytes.
  void Reset(const uint8_t* data, size_t size) {
    FData = data;
    FSize = size;
    FPos = 0;
  }
  size_t Position() const { return FPos; }
  size_t Remaining() const { return FSize - FPos; }

  void ReadBytes(uint8_t* buffer, int32_t offset, int32_t count) override;
  uint8_t ReadByte() override;
  uint16_t ReadWord() override;
  int16_t ReadInt16() override { return static_cast<int16_t>(ReadWord()); }
  int32_t ReadInt32() override { return static_cast<int32_t>(ReadCardinal()); }
  int64_t ReadInt64() override;
  float ReadSingle() override;
  double ReadDouble() override;
  char ReadAnsiChar() override { return static_cast<char>(ReadByte()); }
  AnsiString ReadAnsiString() override;
  AnsiString ReadAnsiString(int32_t length) override;
  int32_t ReadAnsiString(void* dest, int32_t length, bool addTerminator) override;
  WideString ReadWideString() override;
  WideString ReadWideString(int32_t length) override;
  int32_t ReadWideString(void* dest, int32_t length, bool addTerminator) override;
  String ReadString(int32_t length) override;
  TBytes ReadStringAsBytes(int32_t& length) override;

private:
  const uint8_t* Take(size_t count);
  uint32_t ReadCardinal();
  String Decode(const TBytes& bytes) const;

  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
  bool FUseUnicode;
  uint32_t FEncoding;
};

}  // namespace zel

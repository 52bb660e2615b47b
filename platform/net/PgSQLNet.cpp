/*
 * Writes and parses big-endian protocol data over a byte transport. Writes gather in FSend, where
 * size blocks are patched once their content is known, and go out when FlushSend runs. Reads
 * charge their bytes against the current message bound, then take them from a 64 KiB window that
 * Fill tops up under the deadline or the receive time-out. A caller sets the bound for a body,
 * reads its fields and calls SkipMessageRest before the next message. The two buffer providers
 * offer similar reads, one by passing them to a TPgSQLNet, the other from a block of memory.
 */
#include "net/PgSQLNet.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "rtl/CodePages.h"

namespace zel {

namespace {

// Big-endian words as the wire carries them.
uint16_t LoadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t LoadBE32(const uint8_t* p) {
  // Each byte is widened to unsigned first; as a plain int, a first byte of 0x80 or more would be
  // shifted into the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

constexpr size_t ReceiveCapacity = 64 * 1024;
// A string read without a message bound (the old text-form error reply)
// is refused beyond this length.
constexpr size_t UnboundedStringLimit = 1024 * 1024;

// Code page 0 counts as UTF-8, so an encoding that was never chosen is not handed to the code page
// converters.
bool IsUtf8(bool useUnicode, uint32_t encoding) { return useUnicode || encoding == 0 || encoding == CP_UTF8; }

}  // namespace

// The buffer starts uninitialised; only the bytes from FReadPos up to FReadEnd hold received data.
TPgSQLNet::TPgSQLNet() : FRecv(new uint8_t[ReceiveCapacity]), FRecvCapacity(ReceiveCapacity) {}

TPgSQLNet::~TPgSQLNet() = default;

void TPgSQLNet::SetVio(std::unique_ptr<TVqVio> vio) {
  FVio = std::move(vio);
  // Bytes and the message bound left from the previous transport must not be taken for input from
  // the new one.
  FReadPos = FReadEnd = 0;
  FBounded = false;
}

// Every transport access that needs a connection comes through here, so a missing transport
// surfaces as a fatal error with the same code as a lost connection.
TVqVio& TPgSQLNet::Vio() const {
  if (!FVio) throw EPgError(TPgSeverity::sevFatal, PgConnectionLostCode, LoadResString(SNoTransport));
  return *FVio;
}

// ---- writing ----

void TPgSQLNet::WriteWord(uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  FSend.insert(FSend.end(), bytes, bytes + 2);
}

void TPgSQLNet::WriteCardinal(uint32_t value) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  FSend.insert(FSend.end(), bytes, bytes + 4);
}

void TPgSQLNet::WriteInt64(int64_t value) {
  // Shifting the unsigned copy keeps the two's complement bits: -2 goes out as seven FF bytes and
  // then FE.
  auto u = static_cast<uint64_t>(value);
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(u >> (56 - 8 * i));
  FSend.insert(FSend.end(), bytes, bytes + 8);
}

void TPgSQLNet::WriteSingle(float value) {
  uint32_t u;
  // Copies the bit pattern instead of converting the number: 1.0f becomes 0x3F800000 and is sent
  // as 3F 80 00 00.
  std::memcpy(&u, &value, sizeof u);
  WriteCardinal(u);
}

void TPgSQLNet::WriteDouble(double value) {
  int64_t u;
  std::memcpy(&u, &value, sizeof u);
  WriteInt64(u);
}

void TPgSQLNet::WriteBytes(const uint8_t* buffer, int32_t offset, int32_t count) {
  if (count <= 0) return;
  FSend.insert(FSend.end(), buffer + offset, buffer + offset + count);
}

void TPgSQLNet::SetEncoding(uint32_t codePage) {
  // A converter belongs to one code page, so a change drops it and EncodeString and DecodeString
  // fall back to the general conversion functions. Setting the same page again keeps it.
  if (codePage != FEncoding) FConverter.reset();
  FEncoding = codePage;
}

void TPgSQLNet::WriteString(const String& text) {
  if (IsUtf8(FUseUnicode, FEncoding)) {
    FSend.insert(FSend.end(), text.begin(), text.end());
  } else {
    RawByteString bytes = EncodeString(text);
    FSend.insert(FSend.end(), bytes.begin(), bytes.end());
  }
  FSend.push_back(0);
}

// Unlike WriteString this adds no terminator, so the reader must learn the length some other way,
// for instance from an enclosing size block.
void TPgSQLNet::WriteText(const String& text) {
  if (IsUtf8(FUseUnicode, FEncoding)) {
    FSend.insert(FSend.end(), text.begin(), text.end());
  } else {
    RawByteString bytes = EncodeString(text);
    FSend.insert(FSend.end(), bytes.begin(), bytes.end());
  }
}

RawByteString TPgSQLNet::EncodeString(const String& text) const {
  if (IsUtf8(FUseUnicode, FEncoding)) return text;
  return FConverter ? FConverter->FromUtf8(text) : Utf8ToCodePage(FEncoding, text);
}

void TPgSQLNet::WriteStringAsBytes(const TBytes& bytes) {
  FSend.insert(FSend.end(), bytes.begin(), bytes.end());
  FSend.push_back(0);
}

void TPgSQLNet::WriteAnsiString(const AnsiString& text) {
  FSend.insert(FSend.end(), text.begin(), text.end());
  FSend.push_back(0);
}

// Remembers where the length word starts and reserves four zero bytes for it. Positions are kept
// as offsets because FSend may reallocate as it grows. Blocks nest, and each needs a matching
// LeaveSizeBlock.
void TPgSQLNet::EnterSizeBlock() {
  FBlocks.push_back(FSend.size());
  FSend.insert(FSend.end(), 4, 0);
}

void TPgSQLNet::LeaveSizeBlock(bool includeSelf) {
  ZEL_ASSERT(!FBlocks.empty());
  size_t at = FBlocks.back();
  FBlocks.pop_back();
  // With a type byte in front, the word starts at 1; after 5 content bytes FSend holds 10, so the
  // length is 10 - 1 - 4 = 5, or 9 when the word counts itself.
  size_t length = FSend.size() - at - 4 + (includeSelf ? 4 : 0);
  auto value = static_cast<uint32_t>(length);
  for (int i = 0; i < 4; ++i)
    FSend[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void TPgSQLNet::FlushSend() {
  if (FSend.empty()) return;
  TVqVio& vio = Vio();
  // An open block still has zeros in place of its length, so it must be closed before its bytes go
  // out.
  ZEL_ASSERT(FBlocks.empty());
  size_t done = 0;
  // The transport may accept fewer bytes than offered, so the loop continues from where the last
  // write ended.
  while (done < FSend.size()) {
    auto chunk = static_cast<int32_t>(std::min<size_t>(FSend.size() - done, 1u << 30));
    int32_t n = vio.Write(FSend.data(), static_cast<int32_t>(done), chunk);
    if (n <= 0) {
      // Emptied before raising, so that a later flush does not send the rest of a broken message.
      FSend.clear();
      RaiseTransportError(vio.GetLastError(), vio.GetLastErrorCode());
    }
    done += static_cast<size_t>(n);
  }
  FSend.clear();
}

// Open blocks are dropped too, since their offsets point into the bytes being discarded.
void TPgSQLNet::ClearWriteBuffer() {
  FSend.clear();
  FBlocks.clear();
}

// ---- reading ----

void TPgSQLNet::RaiseTransportError(const String& text, int32_t code) const {
  // Without a text from the transport the given code is ignored and the generic connection-lost
  // code is used. Both paths throw, so callers need no return after the call.
  if (text.empty())
    throw EPgError(TPgSeverity::sevFatal, PgConnectionLostCode, LoadResString(SConnectionLost));
  throw EPgError(TPgSeverity::sevFatal, code, text);
}

void TPgSQLNet::SetMessageBound(int32_t bodyLength) {
  FBounded = true;
  // A negative length is treated as an empty body, so the next read of even one byte is refused.
  FRemaining = bodyLength < 0 ? 0 : bodyLength;
}

void TPgSQLNet::SkipMessageRest() {
  if (!FBounded) return;
  auto rest = static_cast<int32_t>(FRemaining);
  // FlushReceive charges what it skips, so the bound is used up exactly. It is then lifted so that
  // the next message header can be read; a second call does nothing.
  FlushReceive(rest);
  FBounded = false;
}

void TPgSQLNet::SetDeadline(std::optional<Clock::time_point> deadline) {
  FDeadline = deadline;
  if (FVio) FVio->SetDeadline(deadline);
}

// Checks before subtracting, so FRemaining never drops below zero. The fixed-size readers call
// this before Ensure, so a read past the message end fails at once instead of waiting for bytes
// that may never come.
void TPgSQLNet::Take(size_t count) {
  if (!FBounded) return;
  if (static_cast<int64_t>(count) > FRemaining)
    throw EPgError(TPgSeverity::sevFatal, LoadResString(SMessageBoundExceeded));
  FRemaining -= static_cast<int64_t>(count);
}

// Moves the unread bytes to the front to make room behind them. Pointers into FRecv do not survive
// this, which is why the readers form theirs only after Ensure or Fill.
void TPgSQLNet::Compact() {
  if (FReadPos == FReadEnd) {
    FReadPos = FReadEnd = 0;
  } else if (FReadPos > 0) {
    std::memmove(FRecv.get(), FRecv.get() + FReadPos, FReadEnd - FReadPos);
    FReadEnd -= FReadPos;
    FReadPos = 0;
  }
}

void TPgSQLNet::Fill() {
  TVqVio& vio = Vio();
  Compact();
  // -1 means no limit. An absolute deadline takes precedence over the receive time-out, which
  // applies afresh to each Fill.
  int32_t waitMs = -1;
  if (FDeadline) {
    auto now = Clock::now();
    if (now >= *FDeadline)
      throw EPgError(TPgSeverity::sevFatal, PgTimeoutCode, LoadResString(STimeoutExpired));
    // The cast rounds down, so one is added: with 0.4 ms left the wait is 1 ms, not 0.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*FDeadline - now).count() + 1;
    waitMs = static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX));
  } else if (vio.GetReceiveTimeout() > 0) {
    waitMs = static_cast<int32_t>(std::min<int64_t>(int64_t{vio.GetReceiveTimeout()} * 1000, INT32_MAX));
  }
  if (waitMs >= 0 && !vio.WaitForData(waitMs)) {
    // A statement that outlasts its time-out is cancelled rather than left
    // with a session that can no longer be read.
    bool cancelled = false;
    // Cancelling is tried only for the receive time-out, not for a deadline. The flag is set
    // before the call, so a failing callback is not tried again on the next time-out.
    if (!FDeadline && FTimeoutCancel && !FCancelSent) {
      FCancelSent = true;
      try {
        FTimeoutCancel();
        cancelled = true;
      } catch (const Exception&) {
      }
    }
    // After a successful cancel the server's reply gets one more wait of the same length; with a 5
    // second time-out the error may thus come after about 10 seconds.
    if (!cancelled || !vio.WaitForData(waitMs))
      throw EPgError(TPgSeverity::sevFatal, PgTimeoutCode, LoadResString(STimeoutExpired));
  }
  TakeAvailable();
}

// Waits for input without using the deadline or the cancel callback. False means either that
// nothing came in time or that the buffer is full of unread bytes.
bool TPgSQLNet::ReceiveWithin(int32_t milliseconds) {
  if (FReadPos == 0 && FReadEnd == FRecvCapacity) return false;
  if (!Vio().WaitForData(milliseconds)) return false;
  Compact();
  TakeAvailable();
  return true;
}

void TPgSQLNet::TakeAvailable() {
  TVqVio& vio = Vio();
  int32_t n = vio.ReadNoWait(FRecv.get(), static_cast<int32_t>(FReadEnd),
                             static_cast<int32_t>(FRecvCapacity - FReadEnd));
  if (n < 0) RaiseTransportError(vio.GetLastError(), vio.GetLastErrorCode());
  // A read of zero bytes is taken as the end of the connection; the empty text selects the
  // connection-lost message.
  if (n == 0) RaiseTransportError({}, PgConnectionLostCode);
  FReadEnd += static_cast<size_t>(n);
}

void TPgSQLNet::Ensure(size_t count) {
  while (FReadEnd - FReadPos < count) Fill();
}

uint8_t TPgSQLNet::ReadByte() {
  Take(1);
  Ensure(1);
  return FRecv[FReadPos++];
}

uint16_t TPgSQLNet::ReadWord() {
  Take(2);
  Ensure(2);
  const uint8_t* p = FRecv.get() + FReadPos;
  FReadPos += 2;
  return LoadBE16(p);
}

uint32_t TPgSQLNet::ReadCardinal() {
  Take(4);
  Ensure(4);
  const uint8_t* p = FRecv.get() + FReadPos;
  FReadPos += 4;
  return LoadBE32(p);
}

int64_t TPgSQLNet::ReadInt64() {
  // Two separate statements fix the order, high word first. Each word is charged on its own, so
  // with 6 bytes left in the message the first is consumed before the second throws.
  uint64_t hi = ReadCardinal();
  uint64_t lo = ReadCardinal();
  return static_cast<int64_t>((hi << 32) | lo);
}

float TPgSQLNet::ReadSingle() { return std::bit_cast<float>(ReadCardinal()); }

double TPgSQLNet::ReadDouble() { return std::bit_cast<double>(ReadInt64()); }

void TPgSQLNet::ReadBytes(uint8_t* buffer, int32_t offset, int32_t count) {
  if (count <= 0) return;
  // The whole count is charged up front, then copied in pieces, so a value may be larger than the
  // receive buffer.
  Take(static_cast<size_t>(count));
  auto left = static_cast<size_t>(count);
  uint8_t* out = buffer + offset;
  while (left > 0) {
    if (FReadPos == FReadEnd) Fill();
    size_t n = std::min(left, FReadEnd - FReadPos);
    std::memcpy(out, FRecv.get() + FReadPos, n);
    FReadPos += n;
    out += n;
    left -= n;
  }
}

void TPgSQLNet::FlushReceive(int32_t count) {
  if (count <= 0) return;
  Take(static_cast<size_t>(count));
  auto left = static_cast<size_t>(count);
  while (left > 0) {
    if (FReadPos == FReadEnd) Fill();
    size_t n = std::min(left, FReadEnd - FReadPos);
    FReadPos += n;
    left -= n;
  }
}

// A length of zero or more reads exactly that many bytes, embedded zeros included. A negative one
// reads up to a zero byte, consumes it and stores the length without it: "abc" and its terminator
// charge 4 bytes and set length to 3.
TBytes TPgSQLNet::ReadStringAsBytes(int32_t& length) {
  TBytes out;
  if (length >= 0) {
    // Exactly Length bytes; read in pieces so that a length word the peer
    // sends allocates only what really arrives.
    if (FBounded && length > FRemaining)
      throw EPgError(TPgSeverity::sevFatal, LoadResString(SMessageBoundExceeded));
    auto left = static_cast<size_t>(length);
    while (left > 0) {
      if (FReadPos == FReadEnd) Fill();
      size_t n = std::min(left, FReadEnd - FReadPos);
      Take(n);
      out.insert(out.end(), FRecv.get() + FReadPos, FRecv.get() + FReadPos + n);
      FReadPos += n;
      left -= n;
    }
    return out;
  }
  for (;;) {
    if (FReadPos == FReadEnd) {
      if (FBounded && FRemaining == 0)
        throw EPgError(TPgSeverity::sevFatal, LoadResString(SMessageBoundExceeded));
      Fill();
    }
    size_t avail = FReadEnd - FReadPos;
    // Keeps the search inside this message; a zero byte already buffered from the next one must
    // not end the string.
    if (FBounded) avail = std::min<size_t>(avail, static_cast<size_t>(FRemaining));
    const uint8_t* start = FRecv.get() + FReadPos;
    const auto* nul = static_cast<const uint8_t*>(std::memchr(start, 0, avail));
    size_t n = nul ? static_cast<size_t>(nul - start) : avail;
    out.insert(out.end(), start, start + n);
    Take(nul ? n + 1 : n);
    FReadPos += nul ? n + 1 : n;
    if (nul) break;
    // The body is used up and no terminator was found, so waiting for more input would run into
    // the next message.
    if (FBounded && FRemaining == 0)
      throw EPgError(TPgSeverity::sevFatal, LoadResString(SMessageBoundExceeded));
    if (!FBounded && out.size() > UnboundedStringLimit)
      throw EPgError(TPgSeverity::sevFatal, LoadResString(SMessageBoundExceeded));
  }
  length = static_cast<int32_t>(out.size());
  return out;
}

String TPgSQLNet::DecodeString(const uint8_t* data, size_t count) const {
  std::string_view bytes(reinterpret_cast<const char*>(data), count);
  if (IsUtf8(FUseUnicode, FEncoding)) return String(bytes);
  if (FConverter) return FConverter->ToUtf8(bytes);
  return CodePageToUtf8(FEncoding, bytes);
}

// The length is a local copy, so the count found for a negative length, which reads up to the
// terminator, is not passed back.
String TPgSQLNet::ReadString(int32_t length) {
  TBytes bytes = ReadStringAsBytes(length);
  return DecodeString(bytes);
}

AnsiString TPgSQLNet::ReadAnsiString() {
  int32_t length = -1;
  TBytes bytes = ReadStringAsBytes(length);
  return AnsiString(bytes.begin(), bytes.end());
}

// ---- TPgNetBufferProvider ----

AnsiString TPgNetBufferProvider::ReadAnsiString(int32_t length) {
  if (length < 1) return {};
  TBytes bytes = FNet->ReadStringAsBytes(length);
  return AnsiString(bytes.begin(), bytes.end());
}

// Returns the length in UTF-16 units, not bytes: a two-byte "é" gives 1. Bytes that are not valid
// UTF-8 give the byte count. The destination needs one byte more than length when a terminator is
// asked for.
int32_t TPgNetBufferProvider::ReadAnsiString(void* dest, int32_t length, bool addTerminator) {
  auto* out = static_cast<uint8_t*>(dest);
  if (length > 0) FNet->ReadBytes(out, 0, length);
  if (addTerminator) out[length > 0 ? length : 0] = 0;
  if (length <= 0) return 0;
  WideString wide;
  std::string_view bytes(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
  if (!TryCodePageToUnicode(CP_UTF8, bytes, wide)) return length;
  return static_cast<int32_t>(wide.size());
}

WideString TPgNetBufferProvider::ReadWideString() {
  int32_t length = -1;
  TBytes bytes = FNet->ReadStringAsBytes(length);
  // Goes through UTF-8: DecodeString turns the session encoding into it, and only then is it
  // widened.
  return CodePageToUnicode(CP_UTF8, FNet->DecodeString(bytes));
}

WideString TPgNetBufferProvider::ReadWideString(int32_t length) {
  if (length < 1) return {};
  return CodePageToUnicode(CP_UTF8, FNet->ReadString(length));
}

// Length counts bytes on the wire, while the result counts bytes written without the terminator,
// so "ab" gives 4.
int32_t TPgNetBufferProvider::ReadWideString(void* dest, int32_t length, bool addTerminator) {
  WideString wide = ReadWideString(length);
  auto* out = static_cast<char16_t*>(dest);
  std::copy(wide.begin(), wide.end(), out);
  if (addTerminator) out[wide.size()] = 0;
  return static_cast<int32_t>(wide.size() * 2);
}

// ---- TPgMemoryBufferProvider ----

const uint8_t* TPgMemoryBufferProvider::Take(size_t count) {
  // Comparing with what is left avoids the overflow that FPos + count could have. On failure the
  // position stays put; on success the pointer refers to the caller's memory, not to a copy.
  if (count > FSize - FPos) throw EPgError(TPgSeverity::sevFatal, LoadResString(SMessageBoundExceeded));
  const uint8_t* p = FData + FPos;
  FPos += count;
  return p;
}

void TPgMemoryBufferProvider::ReadBytes(uint8_t* buffer, int32_t offset, int32_t count) {
  if (count <= 0) return;
  std::memcpy(buffer + offset, Take(static_cast<size_t>(count)), static_cast<size_t>(count));
}

uint8_t TPgMemoryBufferProvider::ReadByte() { return *Take(1); }

uint16_t TPgMemoryBufferProvider::ReadWord() {
  const uint8_t* p = Take(2);
  return LoadBE16(p);
}

uint32_t TPgMemoryBufferProvider::ReadCardinal() {
  const uint8_t* p = Take(4);
  return LoadBE32(p);
}

int64_t TPgMemoryBufferProvider::ReadInt64() {
  uint64_t hi = ReadCardinal();
  uint64_t lo = ReadCardinal();
  return static_cast<int64_t>((hi << 32) | lo);
}

float TPgMemoryBufferProvider::ReadSingle() { return std::bit_cast<float>(ReadCardinal()); }

double TPgMemoryBufferProvider::ReadDouble() { return std::bit_cast<double>(ReadInt64()); }

TBytes TPgMemoryBufferProvider::ReadStringAsBytes(int32_t& length) {
  if (length >= 0) {
    const uint8_t* p = Take(static_cast<size_t>(length));
    return TBytes(p, p + length);
  }
  const auto* start = FData + FPos;
  const auto* nul = static_cast<const uint8_t*>(std::memchr(start, 0, FSize - FPos));
  // The position has not moved yet, so a failed search consumes nothing.
  if (!nul) throw EPgError(TPgSeverity::sevFatal, LoadResString(SMessageBoundExceeded));
  auto n = static_cast<size_t>(nul - start);
  Take(n + 1);
  length = static_cast<int32_t>(n);
  return TBytes(start, start + n);
}

String TPgMemoryBufferProvider::Decode(const TBytes& bytes) const {
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (IsUtf8(FUseUnicode, FEncoding)) return String(view);
  return CodePageToUtf8(FEncoding, view);
}

String TPgMemoryBufferProvider::ReadString(int32_t length) {
  // A negative length gives an empty string here and does not search for a terminator, unlike
  // TPgSQLNet::ReadString.
  if (length < 1) return String();
  return Decode(ReadStringAsBytes(length));
}

AnsiString TPgMemoryBufferProvider::ReadAnsiString() {
  int32_t length = -1;
  TBytes bytes = ReadStringAsBytes(length);
  return AnsiString(bytes.begin(), bytes.end());
}

AnsiString TPgMemoryBufferProvider::ReadAnsiString(int32_t length) {
  if (length < 1) return {};
  TBytes bytes = ReadStringAsBytes(length);
  return AnsiString(bytes.begin(), bytes.end());
}

int32_t TPgMemoryBufferProvider::ReadAnsiString(void* dest, int32_t length, bool addTerminator) {
  auto* out = static_cast<uint8_t*>(dest);
  if (length > 0) ReadBytes(out, 0, length);
  // With no content the terminator goes to index 0, so the destination is a valid empty string.
  if (addTerminator) out[length > 0 ? length : 0] = 0;
  if (length <= 0) return 0;
  WideString wide;
  std::string_view bytes(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
  if (!TryCodePageToUnicode(CP_UTF8, bytes, wide)) return length;
  return static_cast<int32_t>(wide.size());
}

WideString TPgMemoryBufferProvider::ReadWideString() {
  int32_t length = -1;
  return CodePageToUnicode(CP_UTF8, Decode(ReadStringAsBytes(length)));
}

WideString TPgMemoryBufferProvider::ReadWideString(int32_t length) {
  if (length < 1) return {};
  return CodePageToUnicode(CP_UTF8, ReadString(length));
}

int32_t TPgMemoryBufferProvider::ReadWideString(void* dest, int32_t length, bool addTerminator) {
  WideString wide = ReadWideString(length);
  auto* out = static_cast<char16_t*>(dest);
  std::copy(wide.begin(), wide.end(), out);
  if (addTerminator) out[wide.size()] = 0;
  return static_cast<int32_t>(wide.size() * 2);
}

}  // namespace zel

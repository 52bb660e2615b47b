/*
 * Turns bytes into Base64 text and back, for whole arrays and for streams of any length. The array
 * and stream entry points convert nothing themselves: they check arguments, size the buffers and
 * pass each piece to InternalEncode or InternalDecode. The stream encoder can treat its chunks
 * separately because a full chunk ends on a three-byte boundary, while the stream decoder has to
 * carry an unfinished group of characters from one chunk to the next.
 */
#include "Vqradix/Vqradix.h"

#include <algorithm>

#include "access/KdConsts.h"
#include "rtl/Exceptions.h"

namespace zel {

namespace {

constexpr char _toBase64[66] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr int PAD = 64;

struct TFromBase64 {
  int32_t Values[128];
  // Bytes outside the alphabet keep -1. The loop stops before index 64, so "=" has no value either
  // and the decoder can tell it apart from a digit.
  constexpr TFromBase64() : Values() {
    for (int& v : Values) v = -1;
    for (int i = 0; i < 64; ++i) Values[static_cast<uint8_t>(_toBase64[i])] = i;
  }
};
constexpr TFromBase64 _fromBase64;

// 65535 is 3 * 21845, so a full chunk encodes to 4 * 21845 = 87380 characters with no padding in
// the middle of the output.
constexpr int BufferSize = 65535;         // a multiple of 3
constexpr int EncodedBufferSize = 87380;  // 4 * BufferSize / 3

[[noreturn]] void InvalidArgs() { throw Exception(LoadResString(SInvalidInputArgs)); }

// Offset may equal the buffer's size when count is 0. The remaining length is found by
// subtraction, so offset plus count cannot overflow: with 10 bytes and offset 8, a count of 3
// exceeds the 2 left and raises.
void CheckRange(const TBytes& buffer, int offset, int count) {
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) > buffer.size() ||
      static_cast<size_t>(count) > buffer.size() - static_cast<size_t>(offset))
    InvalidArgs();
}

int EncodedLength(int count) { return static_cast<int>((static_cast<int64_t>(count) + 2) / 3 * 4); }

// The value of an alphabet character, or -1 for any other byte.
int ValueOf(uint8_t c) { return c < 128 ? _fromBase64.Values[c] : -1; }

void CheckStreams(TStream* inStream, TStream* outStream) {
  if (inStream == nullptr || outStream == nullptr || inStream == outStream) InvalidArgs();
}

}  // namespace

void TBase64::InternalEncode(const TBytes& data, int offset, int count, TBytes& outBuf, int outOffset,
                             int& outCount) {
  CheckRange(data, offset, count);
  int needed = EncodedLength(count);
  // Both ranges are checked before the first write, so a failing call leaves outBuf as it was.
  CheckRange(outBuf, outOffset, needed);
  const uint8_t* in = data.data() + offset;
  uint8_t* out = outBuf.data() + outOffset;
  int whole = count / 3 * 3;
  for (int i = 0; i < whole; i += 3) {
    uint8_t b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
    *out++ = _toBase64[b0 >> 2];
    *out++ = _toBase64[((b0 & 3) << 4) | (b1 >> 4)];
    *out++ = _toBase64[((b1 & 15) << 2) | (b2 >> 6)];
    *out++ = _toBase64[b2 & 63];
  }
  int rest = count - whole;
  // One byte left gives two characters and two pads: 4Dh yields 19 and 16, "TQ==". Two left give
  // three and one: 4Dh 61h yields 19, 22 and 4, "TWE=".
  if (rest == 1) {
    uint8_t b0 = in[whole];
    *out++ = _toBase64[b0 >> 2];
    *out++ = _toBase64[(b0 & 3) << 4];
    *out++ = _toBase64[PAD];
    *out++ = _toBase64[PAD];
  } else if (rest == 2) {
    uint8_t b0 = in[whole], b1 = in[whole + 1];
    *out++ = _toBase64[b0 >> 2];
    *out++ = _toBase64[((b0 & 3) << 4) | (b1 >> 4)];
    *out++ = _toBase64[(b1 & 15) << 2];
    *out++ = _toBase64[PAD];
  }
  outCount = needed;
}

TBytes TBase64::Encode(const TBytes& data) { return Encode(data, 0, static_cast<int>(data.size())); }

TBytes TBase64::Encode(const TBytes& data, int offset, int count) {
  CheckRange(data, offset, count);
  TBytes result(static_cast<size_t>(EncodedLength(count)));
  int outCount = 0;
  InternalEncode(data, offset, count, result, 0, outCount);
  return result;
}

void TBase64::Encode(TStream* inStream, TStream* outStream) {
  CheckStreams(inStream, outStream);
  int64_t remaining = inStream->GetSize() - inStream->GetPosition();
  TBytes inBuf(BufferSize), outBuf(EncodedBufferSize);
  while (remaining > 0) {
    int chunk = static_cast<int>(std::min<int64_t>(remaining, BufferSize));
    int read = static_cast<int>(inStream->Read(inBuf.data(), chunk));
    if (read <= 0) break;
    int outCount = 0;
    InternalEncode(inBuf, 0, read, outBuf, 0, outCount);
    outStream->WriteBuffer(outBuf.data(), outCount);
    remaining -= read;
  }
}

void TBase64::InternalDecode(const TBytes& inBuf, int inOffset, int inCount, TBytes& outBuf, int outOffset,
                             int& outCount, int& unReadCount, bool& isFinised) {
  CheckRange(inBuf, inOffset, inCount);
  CheckRange(outBuf, outOffset, 0);
  const uint8_t* in = inBuf.data() + inOffset;
  uint8_t* out = outBuf.data() + outOffset;
  // Room for what is decoded; too small a buffer raises before a byte
  // would go past its end.
  const size_t room = outBuf.size() - static_cast<size_t>(outOffset);
  uint32_t acc = 0;
  int bits = 0;
  int written = 0;
  int groupBytes = 0;  // bytes written up to the last complete group
  int groupEnd = 0;    // chunk index just past the last complete group
  for (int p = 0; p < inCount; ++p) {
    uint8_t c = in[p];
    int v = ValueOf(c);
    if (v < 0) {
      if (c == '=') {
        isFinised = true;
        break;
      }
      continue;
    }
    // Each character adds 6 bits and a byte leaves once 8 are there. For "TWFu" the pending bits
    // go 6, 12, 10, 8, so the last three characters each complete a byte (77, 97, 110) and the
    // count returns to 0, which marks a whole group.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      if (static_cast<size_t>(written) >= room) InvalidArgs();
      bits -= 8;
      out[written++] = static_cast<uint8_t>(acc >> bits);
      acc &= (1u << bits) - 1;
    }
    if (bits == 0) {
      groupBytes = written;
      groupEnd = p + 1;
    }
  }
  // Bytes of an unfinished group are already in outBuf but are not counted before the last chunk,
  // since the caller feeds their characters in again.
  outCount = isFinised ? written : groupBytes;
  unReadCount = inCount - groupEnd;
}

TBytes TBase64::Decode(const TBytes& data) { return Decode(data, 0, static_cast<int>(data.size())); }

TBytes TBase64::Decode(const TBytes& data, int offset, int count) {
  CheckRange(data, offset, count);
  // An upper bound, trimmed below: "TQ==" reserves 3 bytes and decodes to 1.
  TBytes result(static_cast<size_t>(static_cast<int64_t>(count) * 3 / 4));
  int outCount = 0, unRead = 0;
  bool finished = true;
  InternalDecode(data, offset, count, result, 0, outCount, unRead, finished);
  if (result.size() > static_cast<size_t>(outCount)) result.resize(static_cast<size_t>(outCount));
  return result;
}

void TBase64::Decode(TStream* inStream, TStream* outStream) {
  CheckStreams(inStream, outStream);
  TBytes inBuf(BufferSize), outBuf(BufferSize);
  // The characters of a group left unfinished at the end of a chunk (at
  // most three) are carried to the start of the next chunk, so every pass
  // consumes new input however little of it belongs to the alphabet.
  int carry = 0;
  for (;;) {
    int64_t remaining = inStream->GetSize() - inStream->GetPosition();
    if (remaining < 0) remaining = 0;
    int room = BufferSize - carry;
    bool last = remaining < room;
    if (remaining == 0 && carry == 0) break;
    int want = static_cast<int>(std::min<int64_t>(remaining, room));
    int read = want > 0 ? static_cast<int>(inStream->Read(inBuf.data() + carry, want)) : 0;
    if (read < want) last = true;
    int chunk = carry + std::max(read, 0);
    int outCount = 0, unRead = 0;
    bool finished = last;
    InternalDecode(inBuf, 0, chunk, outBuf, 0, outCount, unRead, finished);
    if (outCount > 0) outStream->WriteBuffer(outBuf.data(), outCount);
    if (finished) break;
    carry = 0;
    for (int p = chunk - unRead; p < chunk; ++p)
      if (ValueOf(inBuf[p]) >= 0) inBuf[carry++] = inBuf[p];
  }
  outStream->SetSize(outStream->GetPosition());
}

}  // namespace zel

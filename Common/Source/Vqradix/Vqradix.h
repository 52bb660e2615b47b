// Base64 (RFC 4648, section 4): padded output without line breaks, and a
// lenient decoder that skips every byte outside the alphabet and stops at
// the first "=".
#pragma once

#include <cstdint>

#include "rtl/Streams.h"
#include "rtl/Types.h"

namespace zel {

class TBase64 {
public:
  // Encodes Count bytes of Data from Offset into OutBuf from OutOffset;
  // OutCount := 4 * ceil(Count / 3).
  static void InternalEncode(const TBytes& data, int offset, int count, TBytes& outBuf, int outOffset,
                             int& outCount);
  static TBytes Encode(const TBytes& data);
  static TBytes Encode(const TBytes& data, int offset, int count);
  // Encodes InStream from its position to its end, writing at OutStream's
  // position.
  static void Encode(TStream* inStream, TStream* outStream);

  // Decodes one chunk. IsFinised says on entry whether this is the last
  // chunk and is also set when a "=" was met. OutCount counts the bytes of
  // complete four-character groups (all bytes on the last chunk);
  // UnReadCount the chunk bytes after the last complete group.
  static void InternalDecode(const TBytes& inBuf, int inOffset, int inCount, TBytes& outBuf, int outOffset,
                             int& outCount, int& unReadCount, bool& isFinised);
  static TBytes Decode(const TBytes& data);
  static TBytes Decode(const TBytes& data, int offset, int count);
  // Decodes InStream from its position to its end, writing at OutStream's
  // position; the output stream's size is then set to its position.
  static void Decode(TStream* inStream, TStream* outStream);
};

}  // namespace zel

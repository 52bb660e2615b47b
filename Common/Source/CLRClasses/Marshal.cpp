/*
 * Moves values and text between typed objects and raw memory. The fixed-width readers and writers
 * go through the Read and Write templates, and the text functions build on AllocHGlobal, whose
 * blocks belong to the caller until FreeHGlobal. Addresses and offsets are used as given, so the
 * caller must ensure that the memory is there.
 */
#include "CLRClasses/CLRClasses.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "rtl/Exceptions.h"

namespace zel {

namespace {

// Has to run before a length is cast to an unsigned type, where -1 would become an enormous size.
void CheckLength(int64_t length) {
  if (length < 0) throw EArgumentOutOfRangeException("Negative length " + std::to_string(length));
}

}  // namespace

// ---- Marshal -------------------------------------------------------------------

void* Marshal::AllocHGlobal(int64_t size) {
  CheckLength(size);
  // Matters where size_t is narrower than 64 bits: the cast below would otherwise cut the size and
  // yield too small a block.
  if (static_cast<uint64_t>(size) > SIZE_MAX) throw std::bad_alloc();
  // malloc(0) may return null, which the next test would take for a lack of memory.
  void* block = std::malloc(size ? static_cast<size_t>(size) : 1);
  if (!block) throw std::bad_alloc();
  return block;
}

void Marshal::FreeHGlobal(void* block) noexcept { std::free(block); }

uint8_t Marshal::ReadByte(const void* address, int64_t offset) noexcept {
  return Read<uint8_t>(address, offset);
}
int16_t Marshal::ReadInt16(const void* address, int64_t offset) noexcept {
  return Read<int16_t>(address, offset);
}
uint16_t Marshal::ReadUInt16(const void* address, int64_t offset) noexcept {
  return Read<uint16_t>(address, offset);
}
int32_t Marshal::ReadInt32(const void* address, int64_t offset) noexcept {
  return Read<int32_t>(address, offset);
}
int64_t Marshal::ReadInt64(const void* address, int64_t offset) noexcept {
  return Read<int64_t>(address, offset);
}
void* Marshal::ReadIntPtr(const void* address, int64_t offset) noexcept {
  return Read<void*>(address, offset);
}

void Marshal::WriteByte(void* address, int64_t offset, uint8_t value) noexcept {
  // In these writers T is deduced from the value, so the parameter type alone sets how many bytes
  // are written.
  Write(address, offset, value);
}
void Marshal::WriteInt16(void* address, int64_t offset, int16_t value) noexcept {
  Write(address, offset, value);
}
void Marshal::WriteUInt16(void* address, int64_t offset, uint16_t value) noexcept {
  Write(address, offset, value);
}
void Marshal::WriteInt32(void* address, int64_t offset, int32_t value) noexcept {
  Write(address, offset, value);
}
void Marshal::WriteInt64(void* address, int64_t offset, int64_t value) noexcept {
  Write(address, offset, value);
}
void Marshal::WriteIntPtr(void* address, int64_t offset, void* value) noexcept {
  Write(address, offset, value);
}

void* Marshal::StringToHGlobalAnsi(std::string_view text) {
  // The extra byte holds the terminating zero, so empty text still gives a valid one-byte block.
  auto* block = static_cast<char*>(AllocHGlobal(static_cast<int64_t>(text.size()) + 1));
  if (!text.empty()) std::memcpy(block, text.data(), text.size());
  block[text.size()] = '\0';
  return block;
}

void* Marshal::StringToHGlobalUni(std::u16string_view text) {
  // Sizes are in bytes: two characters need (2 + 1) * 2 = 6, and the terminator goes at offset 4.
  void* block = AllocHGlobal(static_cast<int64_t>((text.size() + 1) * sizeof(char16_t)));
  if (!text.empty()) std::memcpy(block, text.data(), text.size() * sizeof(char16_t));
  Write<char16_t>(block, static_cast<int64_t>(text.size() * sizeof(char16_t)), u'\0');
  return block;
}

AnsiString Marshal::PtrToStringAnsi(const void* address, int64_t length) {
  // The length is checked before the address, so a negative one raises even with a null address.
  CheckLength(length);
  if (!address) return {};
  // With an explicit length, zero bytes inside the range are kept as part of the text.
  return AnsiString(static_cast<const char*>(address), static_cast<size_t>(length));
}

AnsiString Marshal::PtrToStringAnsi(const void* address) {
  if (!address) return {};
  return AnsiString(static_cast<const char*>(address));
}

WideString Marshal::PtrToStringUni(const void* address, int64_t chars) {
  CheckLength(chars);
  if (!address) return {};
  WideString text(static_cast<size_t>(chars), u'\0');
  // Copying bytes instead of reading char16_t values lets the address be unaligned.
  if (chars) std::memcpy(text.data(), address, static_cast<size_t>(chars) * sizeof(char16_t));
  return text;
}

WideString Marshal::PtrToStringUni(const void* address) {
  if (!address) return {};
  // Counts characters, not bytes, hence the offset of chars * 2; the text must end in a 16-bit
  // zero.
  int64_t chars = 0;
  while (Read<char16_t>(address, chars * 2) != u'\0') ++chars;
  return PtrToStringUni(address, chars);
}

// ---- BitConverter --------------------------------------------------------------

int64_t BitConverter::DoubleToInt64Bits(double value) noexcept { return std::bit_cast<int64_t>(value); }
// The bits are reinterpreted, not converted as a number: 0x3FF0000000000000 gives 1.0.
double BitConverter::Int64BitsToDouble(int64_t value) noexcept { return std::bit_cast<double>(value); }

}  // namespace zel

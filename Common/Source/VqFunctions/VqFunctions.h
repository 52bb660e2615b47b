// Common helpers: UTF-8 and UTF-16 conversion with safe truncation, byte-order
// swapping, pointer arithmetic, class metadata with a replaceable
// class-membership test, the current time-zone information and the name
// tables of dates and zones.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "rtl/DateUtils.h"
#include "rtl/StringList.h"
#include "rtl/Types.h"
#include "windows/WinTimeZone.h"

namespace zel {

// ---- Class metadata ----------------------------------------------------------

// What a class knows of itself: its name and its parent (nullptr for TObject).
struct TClassInfo {
  const char* Name;
  const TClassInfo* Parent;
};
using TClass = const TClassInfo*;

// The root of the classes that carry metadata. A derived class names itself
// with ZEL_DECLARE_CLASS(Name, Parent) in its body.
class TObject {
public:
  virtual ~TObject() = default;
  static TClass ClassInfo() {
    static const TClassInfo info{"TObject", nullptr};
    return &info;
  }
  virtual TClass ClassType() const { return ClassInfo(); }
  const char* ClassName() const { return ClassType()->Name; }
  // True when this object's class is aClass or derives from it.
  bool InheritsFrom(TClass aClass) const;
};

#define ZEL_DECLARE_CLASS(Name, ParentClass)                              \
public:                                                                   \
  static ::zel::TClass ClassInfo() {                                      \
    static const ::zel::TClassInfo info{#Name, ParentClass::ClassInfo()}; \
    return &info;                                                         \
  }                                                                       \
  ::zel::TClass ClassType() const override { return ClassInfo(); }

// Obj is not null and its class is AClass or derives from it.
bool SameClassOrParent(const TObject* obj, TClass aClass);
// ClassNameInParents(Obj, the name of AClass).
bool SameClassNameOrParent(const TObject* obj, TClass aClass);
// False for a null Obj; True when the name of Obj's class or of one of its
// ancestors equals Name exactly (case-sensitive).
bool ClassNameInParents(const TObject* obj, std::string_view name);

// The class-membership test the library's code uses. A copy of the library in
// a dynamically loaded module (built with ZEL_DYNAMIC_LIBRARY) has classes of
// its own beside its host's, so it tests by name; otherwise by identity.
// Assign another test to replace it.
using TIsClassFunc = bool (*)(const TObject*, TClass);
extern TIsClassFunc IsClass;

// ---- UTF-8 and UTF-16 -------------------------------------------------------

// Encodes SourceChars UTF-16 units as UTF-8 into Dest followed by a zero byte
// and returns the bytes written, zero included. Text that does not fit is cut
// before the first character that does not fit whole, to leave room for the
// zero. With a null Dest or a DestBytes of 0 nothing is written and the
// answer is the bytes needed, zero included; a null Source gives 0. Lone
// surrogates are written as U+FFFD.
int EncodeUtf8Into(char* dest, int destBytes, const char16_t* source, int sourceChars);

// The same from UTF-8 to UTF-16: characters written, zero character included;
// a surrogate pair is never split. Invalid bytes become U+FFFD.
int DecodeUtf8Into(char16_t* dest, int destChars, const char* source, int sourceBytes);

AnsiString EncodeUtf8(const WideString& text);  // UTF-8 bytes
WideString DecodeUtf8(const AnsiString& utf8);

// Between 8-bit text in the system ANSI code page and UTF-8 (through UTF-16).
AnsiString AnsiToUtf8Text(const AnsiString& text);
AnsiString Utf8ToAnsiText(const AnsiString& utf8);

// The length of 8-bit text in bytes.
inline int64_t LengthA(const AnsiString& text) noexcept { return static_cast<int64_t>(text.size()); }

// ---- Bytes and addresses ----------------------------------------------------

// Swaps the two bytes of every 16-bit unit in the first Count bytes, in place
// or from Source into Dest; an odd last byte is left alone (in Dest: not
// written). Neither buffer needs to be aligned.
void SwapByteOrder16(void* buffer, int count);
void SwapByteOrder16To(const void* source, void* dest, int count);

inline void* PtrOffset(void* p, int32_t offset) { return static_cast<char*>(p) + offset; }
inline void* PtrOffset(void* p, int64_t offset) { return static_cast<char*>(p) + offset; }
inline const void* PtrOffset(const void* p, int32_t offset) { return static_cast<const char*>(p) + offset; }
inline const void* PtrOffset(const void* p, int64_t offset) { return static_cast<const char*>(p) + offset; }

// ---- Time zone and name tables ----------------------------------------------

// The system's time-zone information, read once at first use.
const TTimeZoneInformation& TimeZoneInfo();

// A zone abbreviation and its offset from UTC as sign, hours and minutes
// ("+0100", "-0330").
struct TTimeZoneOffsetName {
  const char* Name;
  const char* Offset;
};

// "Sun" .. "Sat".
std::span<const char* const, 7> DayAbbreviations();
// "Jan" .. "Dec".
std::span<const char* const, 12> MonthAbbreviations();
// 8 rows of 12 (one column a month) of month-name spellings in upper case,
// English, Spanish, German, Dutch and French, in the Windows Latin-1 code
// page; "" where a row has no spelling for that month.
std::span<const std::array<const char*, 12>, 8> MonthNameVariants();
// 245 zone abbreviations with the offsets each is used with, by abbreviation.
std::span<const TTimeZoneOffsetName> TimeZoneOffsetNames();

// ---- Local time offsets and date-time spans ------------------------------------

// The local zone's offset from UTC, in seconds east, in force at the local
// date-time localTime (a wall-clock time that occurs twice when clocks go back
// is taken at its first occurrence; one that is skipped, at the offset before
// the change) or at the UTC instant utcTime. The zone is the process's (TZ).
// The flag is kept for callers that pass it; it is always honoured as True:
// daylight saving counts.
int32_t GetUTCOffset(TDateTime localTime, bool withDaylight = true);
int32_t GetUTCOffsetByUTCTime(TDateTime utcTime, bool withDaylight = true);
// The offset in force now: GetUTCOffset(Now()) without its search, the same
// but in the repeated hour after clocks go back, where it is the offset
// actually in force.
int32_t GetCurrentUTCOffset();

// The date-time span days later (fractional, possibly negative), on the scale
// of TDateTime, whose fraction counts forward from midnight also before
// 1899-12-30.
TDateTime AddTimeSpan(TDateTime value, double days);

// Replaces the target's lines (and objects) with the source's.
void AssignStrings(const TStrings& source, TStrings& target);

}  // namespace zel

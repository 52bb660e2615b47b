// Ordinates, SRIDs, the module's messages and its text helpers.
#include "Zelgeo/Zelgeo.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "GeoText.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/FormatSettings.h"
#include "rtl/NumberText.h"

namespace zel {

// Converts single ordinates and SRIDs between values, decimal text and hex, and supplies the hex,
// number and splitting helpers the geometry readers share. A setter treats blank text as null (or
// as SRID 0), and otherwise decodes it and stores the result through one place, so the null and
// empty states follow the value. The ordinate getters raise an error on null before they format
// anything. The Append functions write at the end of the caller's string, so a large geometry
// grows in one buffer. Errors raised through ZelgeoError are exceptions, so the code after such a
// call relies on the tested condition.
void ZelgeoError(const ResString& message) { throw Exception(LoadResString(message)); }

void ZelgeoError(const ResString& message, std::string_view arg) {
  throw Exception(Format(LoadResString(message), {arg}));
}

namespace geo {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Built once, on first use, from the default settings with the separators replaced, so ordinate
// text is read with a decimal point whatever the defaults hold.
const TFormatSettings& PointSettings() {
  static const TFormatSettings settings = [] {
    TFormatSettings fs = DefaultFormatSettings();
    fs.DecimalSeparator = '.';
    fs.ThousandSeparator = ',';
    return fs;
  }();
  return settings;
}

// One counter per thread, so geometries read in parallel do not add to each other's nesting.
thread_local int tDepth = 0;

}  // namespace

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The text must hold at least 2 * count characters; the length is not tested here. On a bad digit,
// the bytes before it have already been written.
void HexToBytes(std::string_view text, uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0)
      throw EConvertError(Format("'%s' is not a valid hexadecimal value", {text.substr(0, 2 * count)}));
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
}

// Grows the string once and then fills the new part through a pointer. Text already in out is
// kept, and the digits are upper case.
void AppendHexBytes(String& out, const uint8_t* bytes, size_t count) {
  size_t at = out.size();
  out.resize(at + 2 * count);
  char* p = out.data() + at;
  for (size_t i = 0; i < count; ++i) {
    *p++ = kHex[bytes[i] >> 4];
    *p++ = kHex[bytes[i] & 15];
  }
}

void AppendHexWordLE(String& out, uint32_t value) {
  // Shifts pick the bytes, so the result does not depend on the machine's byte order: 4326 is
  // 0x10E6 and gives "E6100000".
  uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  AppendHexBytes(out, b, 4);
}

uint32_t HexWordLE(std::string_view text) {
  uint8_t b[4];
  HexToBytes(text, b, 4);
  // Each byte is widened before its shift; a byte of 0x80 or more moved up 24 bits would not fit a
  // signed int. The text must hold 8 digits.
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void AppendDouble(String& out, double value) {
  // The words the server writes for these values.
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
    return;
  }
  // Straight into the text: the shortest form has at most 24 characters.
  size_t at = out.size();
  out.resize(at + 32);
  auto r = std::to_chars(out.data() + at, out.data() + out.size(), value);
  // Cuts off the unused part of the 32 characters; r.ptr stands just behind the last one written.
  out.resize(static_cast<size_t>(r.ptr - out.data()));
}

double ParseDouble(std::string_view text) {
  // The common case, an optional minus and then a digit or the point, is
  // read directly (no "inf" or "nan" can start so); anything else goes
  // through the class library's conversion, which also gives its error.
  std::string_view s = Trim(text);
  size_t first = !s.empty() && s[0] == '-' ? 1 : 0;
  if (first < s.size() && ((s[first] >= '0' && s[first] <= '9') || s[first] == '.')) {
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // Accepted only when the whole text was consumed and the value is in range. "1.5x" and "1e999"
    // fall through to the conversion below, as does "+1.5", because from_chars takes no plus sign.
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return v;
  }
  // "NaN" and "Infinity" as the server writes them, in any case and with a
  // sign, and the shorter "Inf".
  std::string_view word = s.substr(!s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0);
  if (SameText(word, "NaN")) return std::numeric_limits<double>::quiet_NaN();
  if (SameText(word, "Infinity") || SameText(word, "Inf"))
    return s[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  return StrToFloat(text, PointSettings());
}

void SplitDelimited(std::string_view text, char delimiter, std::vector<std::string_view>& items,
                    std::vector<String>& storage) {
  items.clear();
  // Quotes need unescaping, which views into text cannot express, so the string list does the work
  // and storage owns the results. The items then stay valid only while storage is left unchanged.
  if (text.find('"') != std::string_view::npos || text.find('\0') != std::string_view::npos) {
    TStringList list;
    list.SetDelimiter(delimiter);
    list.SetDelimitedText(String(text));
    storage.clear();
    storage.reserve(static_cast<size_t>(list.Count()));
    for (int i = 0; i < list.Count(); ++i) storage.push_back(list.Get(i));
    for (const String& s : storage) items.emplace_back(s);
    return;
  }
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && IsBlank(text[i])) ++i;
  // Each pass takes one item, which may be empty. "1 2,,3," gives "1", "2", "", "3" and "": the
  // blank separates, the second comma finds nothing before it, and the last comma adds the closing
  // item.
  while (i < n) {
    size_t start = i;
    while (i < n && text[i] != delimiter && !IsBlank(text[i])) ++i;
    items.push_back(text.substr(start, i - start));
    while (i < n && IsBlank(text[i])) ++i;
    if (i < n && text[i] == delimiter) {
      // A delimiter as the very last character stands for one more empty item, which the loop
      // itself would not reach. With a blank behind the delimiter no item is added.
      if (i + 1 == n) items.emplace_back();
      ++i;
      while (i < n && IsBlank(text[i])) ++i;
    }
  }
}

bool IsEmptyText(std::string_view value) {
  std::string_view t = Trim(value);
  // The bracket test keeps out texts with data before the word: "POINT EMPTY" and a bare "empty"
  // pass, "LINESTRING(0 0) EMPTY" does not.
  return t.size() >= 5 && SameText(t.substr(t.size() - 5), "EMPTY") &&
         t.substr(0, t.size() - 5).find_first_of("()") == std::string_view::npos;
}

const char* DimensionLetters(uint16_t flag) {
  static const char* const letters[4] = {"", "Z", "M", "ZM"};
  // The mask drops the 4 that marks an SRID while a hex record is read, so the index stays within
  // 0 to 3.
  return letters[flag & 3];
}

uint16_t EmptyMemberFlag(std::string_view command, uint16_t flag) {
  // "MULTICURVEZ" with flag 1 gives 1, while "MULTICURVE" with flag 1, learned from a member,
  // gives 0.
  bool tagged = !command.empty() && (Upper(command.back()) == 'Z' || Upper(command.back()) == 'M');
  return tagged ? flag : 0;
}

String TagEmptyText(std::string_view value, uint16_t flag) {
  if ((flag & 3) == 0 || !IsEmptyText(value)) return String(value);
  std::string_view t = Trim(value);
  // Collected without blanks, so "POINT Z EMPTY" yields "POINTZ" and is seen to name its dimension
  // already. A bare "EMPTY" leaves it empty and is returned unchanged.
  String keyword;
  for (char c : t.substr(0, t.size() - 5))
    if (!IsBlank(c)) keyword += c;
  // No keyword ends in Z or M of itself, so a last Z or M is a dimension.
  if (keyword.empty() || (Upper(keyword.back()) == 'Z' || Upper(keyword.back()) == 'M')) return String(value);
  keyword += DimensionLetters(flag);
  keyword += " EMPTY";
  return keyword;
}

DepthGuard::DepthGuard(std::string_view text) {
  // Thrown before the count goes up. The destructor does not run for an object whose constructor
  // threw, so the counter stays balanced. The message carries at most 64 characters of the text.
  if (tDepth >= ZelgeoMaxDepth) ZelgeoError(sInvalidValue, text.substr(0, 64));
  ++tDepth;
}

DepthGuard::~DepthGuard() { --tDepth; }

}  // namespace geo

using namespace geo;

// ---- TZelgeoCoordinate ----------------------------------------------------

TZelgeoCoordinate::TZelgeoCoordinate(double value)
    : FCoordinate(value), FIsNull(false), FIsEmpty(std::isnan(value)) {}

void TZelgeoCoordinate::SetIsNull(bool value) {
  // Emptiness is worked out again only when the null state really changes, so a caller that
  // changes the value must set FIsEmpty itself.
  if (value != FIsNull) {
    FIsNull = value;
    SetIsEmpty();
  }
}

void TZelgeoCoordinate::SetIsEmpty() { FIsEmpty = std::isnan(FCoordinate); }

// A NaN counts as empty even if the flag was not updated.
bool TZelgeoCoordinate::GetIsEmpty() const { return std::isnan(FCoordinate) || FIsEmpty; }

void TZelgeoCoordinate::CheckIsNull() const {
  if (FIsNull) ZelgeoError(sValueIsNull);
}

double TZelgeoCoordinate::GetAsDouble() const {
  CheckIsNull();
  return FCoordinate;
}

void TZelgeoCoordinate::SetAsDouble(double value) {
  FCoordinate = value;
  // Emptiness follows the value, also when the ordinate already had one.
  FIsEmpty = std::isnan(value);
  // Comes after the value is stored, because a change from null recomputes emptiness from
  // FCoordinate.
  SetIsNull(false);
}

String TZelgeoCoordinate::GetAsWKT() const {
  String out;
  AppendWKT(out);
  return out;
}

void TZelgeoCoordinate::AppendWKT(String& out) const {
  CheckIsNull();
  AppendDouble(out, FCoordinate);
}

void TZelgeoCoordinate::SetAsWKT(std::string_view value) {
  // Blank text makes the ordinate null and leaves the old number in FCoordinate, where the getters
  // refuse to read it.
  if (Trim(value).empty()) {
    SetIsNull(true);
    return;
  }
  SetAsDouble(ParseDouble(value));
}

String TZelgeoCoordinate::GetAsHex() const {
  CheckIsNull();
  uint64_t bits = std::bit_cast<uint64_t>(FCoordinate);
  uint8_t b[8];
  // Most significant byte first, so 1.0 gives "3FF0000000000000".
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  String out;
  AppendHexBytes(out, b, 8);
  return out;
}

String TZelgeoCoordinate::GetAsEWKB() const {
  String out;
  AppendEWKB(out);
  return out;
}

void TZelgeoCoordinate::AppendEWKB(String& out) const {
  CheckIsNull();
  uint64_t bits = std::bit_cast<uint64_t>(FCoordinate);
  uint8_t b[8];
  // Least significant byte first, the order of the EWKB records: 1.0 gives "000000000000F03F".
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(bits >> (8 * i));
  AppendHexBytes(out, b, 8);
}

void TZelgeoCoordinate::SetAsHex(std::string_view value) {
  if (Trim(value).empty()) {
    SetIsNull(true);
    return;
  }
  // The length is that of the untrimmed text, so 16 digits with blanks around them are refused.
  if (value.size() != 16) ZelgeoError(sInvalidLength, value);
  uint8_t b[8];
  HexToBytes(value, b, 8);
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | b[i];
  SetAsDouble(std::bit_cast<double>(bits));
}

void TZelgeoCoordinate::SetAsEWKB(std::string_view value) {
  if (Trim(value).empty()) {
    SetIsNull(true);
    return;
  }
  if (value.size() != 16) ZelgeoError(sInvalidLength, value);
  uint8_t b[8];
  HexToBytes(value, b, 8);
  uint64_t bits = 0;
  // Runs from the last byte down, since the last byte of the text holds the sign and the top of
  // the exponent.
  for (int i = 7; i >= 0; --i) bits = bits << 8 | b[i];
  SetAsDouble(std::bit_cast<double>(bits));
}

// ---- TZelgeoSRID ------------------------------------------------------------

String TZelgeoSRID::GetAsWKT() const { return std::to_string(FSRID); }

void TZelgeoSRID::SetAsWKT(std::string_view value) {
  std::string_view t = Trim(value);
  // At most six characters, a sign included, so 999999 is the largest SRID text accepted.
  if (t.size() >= 7) ZelgeoError(sInvalidLength, value);
  // A negative number (-1 is the old unknown SRID) is the unknown SRID 0, as
  // the server reads it; kept as it stands it would wrap to 4294967295.
  int32_t srid = t.empty() ? 0 : StrToInt(t);
  FSRID = srid < 0 ? 0 : static_cast<uint32_t>(srid);
}

String TZelgeoSRID::GetAsWKB() const {
  uint8_t b[4] = {static_cast<uint8_t>(FSRID >> 24), static_cast<uint8_t>(FSRID >> 16),
                  static_cast<uint8_t>(FSRID >> 8), static_cast<uint8_t>(FSRID)};
  String out;
  AppendHexBytes(out, b, 4);
  return out;
}

namespace {

// Up to 8 hex digits, most significant first.
uint32_t ReadHexNumber(std::string_view value) {
  uint32_t v = 0;
  for (char c : value) {
    int d = HexDigit(c);
    if (d < 0) throw EConvertError(Format("'%s' is not a valid hexadecimal value", {value}));
    // Each digit moves the earlier ones up four bits: "10E6" runs through 1, 16, 270 and 4326.
    // Eight digits just fill the 32 bits, and the caller's length test allows no more.
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return v;
}

}  // namespace

void TZelgeoSRID::SetAsWKB(std::string_view value) {
  if (value.size() >= 9) ZelgeoError(sInvalidLength, value);
  std::string_view t = Trim(value);
  FSRID = t.empty() ? 0 : ReadHexNumber(t);
}

String TZelgeoSRID::GetAsEWKB() const {
  String out;
  AppendHexWordLE(out, FSRID);
  return out;
}

void TZelgeoSRID::SetAsEWKB(std::string_view value) {
  if (value.size() >= 9) ZelgeoError(sInvalidLength, value);
  std::string_view t = Trim(value);
  if (t.empty()) {
    FSRID = 0;
    return;
  }
  // The digits in byte order, least significant byte first; a short text is
  // padded with zero bytes at its end.
  String padded(t);
  // A lone last digit is the low half of its byte, so a zero goes in front of it: "E61" becomes
  // "E601", then "E6010000", which is 0x1E6 or 486.
  if (padded.size() % 2) padded.insert(padded.size() - 1, 1, '0');
  padded.resize(8, '0');
  FSRID = HexWordLE(padded);
}

}  // namespace zel

/*
 * Converts date, time and timestamp values to and from text, both in the styles the server writes
 * and in the local format settings. Reading goes through small scanners that share one position in
 * the text and move it forward. TCustomPgTimeStamp::FromString drives them, checks that nothing is
 * left over and only then encodes days and ticks, which the timestamp, date and time classes adapt
 * to their own needs. Writing goes through FormatDateTime, which turns days and ticks into text
 * with a direct path for the parameter formats and a token interpreter for the rest. A dateStyle
 * of dsUnknown selects the local settings throughout.
 */
#include "Zeltypes/DateTimeValues.h"

#include <cctype>
#include <cstring>

#include "VqFunctions/VqFunctions.h"
#include "Zeltypes/TimeZoneTable.h"
#include "rtl/Exceptions.h"
#include "rtl/NumberText.h"

namespace zel {

namespace {

const char* const MonthNames[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                    "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Nine digits fit an int, so a longer run of digits ends up as this huge value, which later range
// checks can refuse, instead of overflowing.
constexpr int NumberLimit = 999999999;  // digits beyond this saturate

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Compares ASCII letters without regard to case and without the locale. The lengths must match, so
// a caller looking for a prefix passes the word's length on both sides.
bool SameText(const char* a, size_t alen, const char* b, size_t blen) {
  if (alen != blen) return false;
  for (size_t i = 0; i < alen; ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

String Trim(const String& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

// Accepts only the three-letter English names, in any case, and gives 1 to 12. The length is
// compared too, so "Dec" gives 12 while "December" raises the error.
int MonthIndex(const String& part) {
  for (int i = 0; i < 12; ++i)
    if (SameText(part.data(), part.size(), MonthNames[i], 3)) return i + 1;
  throw EConvertError("Month is out of range");
}

// The length decides: one or two characters are read as a number ("12"), three or more as a month
// name ("Dec").
int MonthPart(const String& part) { return part.size() >= 3 ? MonthIndex(part) : StrToInt(part); }

// The order in which the server writes the fields of a date in a style: ISO
// is always year first and German day first; SQL and Postgres put the day
// first for DMY and the month first otherwise.
TDateOrder ServerDateOrder(TDateStyle dateStyle, TDateOrder dateOrder) {
  switch (dateStyle) {
    case dsISO: return doYMD;
    case dsGerman: return doDMY;
    case dsSQL:
    case dsPostgres: return dateOrder == doDMY ? doDMY : doMDY;
    default: return dateOrder;
  }
}

int CurrentYear() {
  uint16_t y, m, d;
  DecodeDate(Now(), y, m, d);
  return y;
}

// Expands a year written with one or two digits. Server text has a fixed pivot: 69 becomes 2069
// and 70 becomes 1970. Local text uses a window that slides with the current year.
int TwoDigitYear(int year, TDateStyle dateStyle) {
  if (dateStyle != dsUnknown) return year < 70 ? year + 2000 : year + 1900;
  int window = DefaultFormatSettings().TwoDigitYearCenturyWindow;
  // With a window of 50 in the year 2024 the threshold is 1974. Year 24 first becomes 1924, lies
  // below the threshold and moves on to 2024; year 80 becomes 1980 and stays. With a window of 0
  // the year simply falls in the current century.
  int threshold = CurrentYear() - window;
  year += (threshold / 100) * 100;
  if (window > 0 && year < threshold) year += 100;
  return year;
}

enum class TAmPm { None, AM, PM };

// Tries the local marker before the English one, so either is understood. Without a match the
// position may still have moved past blanks, but not past other text.
TAmPm ScanAMPM(const String& s, size_t& pos) {
  const TFormatSettings& fs = DefaultFormatSettings();
  if (ScanString(s, pos, fs.TimeAMString) || ScanString(s, pos, "AM")) return TAmPm::AM;
  if (ScanString(s, pos, fs.TimePMString) || ScanString(s, pos, "PM")) return TAmPm::PM;
  return TAmPm::None;
}

// Hour[:Minute[:Second[.fraction]]]; the fraction keeps six digits.
bool ScanTimeBlock(const String& s, size_t& pos, int& hour, int& minute, int& second, int& usec, char timeSep,
                   char fracSep, int& hourLen, bool& minuteSeen) {
  minute = second = usec = 0;
  minuteSeen = false;
  if (!ScanNumber(s, pos, hour, hourLen)) return false;
  if (pos < s.size() && s[pos] == timeSep) {
    ++pos;
    int len;
    minuteSeen = true;
    if (!ScanNumber(s, pos, minute, len)) return false;
    if (pos < s.size() && s[pos] == timeSep) {
      ++pos;
      if (!ScanNumber(s, pos, second, len)) return false;
      // The point is accepted beside the local separator, so "07:37:16.5" can be read where the
      // decimal separator is a comma.
      if (pos < s.size() && (s[pos] == fracSep || s[pos] == '.')) {
        ++pos;
        String digits;
        if (!ScanNumberToString(s, pos, digits, len)) return false;
        // Pads or cuts to microseconds: "5" becomes "500000", hence 500000, and "1234567" is cut
        // to 123456 without rounding.
        digits.resize(6, '0');
        usec = 0;
        for (char c : digits) usec = usec * 10 + (c - '0');
      }
    }
  }
  return true;
}

// A zone after a time: a name of the table, or a signed offset (h, h:mm,
// h:mm:ss, hhmm or hhmmss). A name not in the table is not read. Nor is
// "LMT": the server writes it for the local mean time of whatever zone it is
// set to, so the text carries no offset and reading the table's 0 would move
// the value by the zone's hours.
bool ScanZone(const String& s, size_t& pos, int32_t& timeZoneOffset, char timeSep, char fracSep) {
  ScanBlanks(s, pos);
  if (pos >= s.size()) return true;
  char c = s[pos];
  if (c != '+' && c != '-') {
    // The name runs to the next blank, so in "PST BC" only PST is looked up and the era remains
    // for the caller.
    size_t end = s.find(' ', pos);
    if (end == String::npos) end = s.size();
    String name = s.substr(pos, end - pos);
    int index = SameText(name.data(), name.size(), "LMT", 3) ? -1 : FindPgTimeZone(name);
    // For a name that is not found pos stays at its start. That lets a following AM/PM marker or
    // era still be read, and makes any other word fail the end check in FromString.
    if (index >= 0) {
      timeZoneOffset = PgTimeZoneAt(index)->Offset;
      pos = end;
    }
    return true;
  }
  ++pos;
  int h, m, sec, us, hourLen;
  bool minuteSeen;
  if (!ScanTimeBlock(s, pos, h, m, sec, us, timeSep, fracSep, hourLen, minuteSeen)) return false;
  // Without a separator the whole offset was read as the hour, so its digit count tells how to
  // split it. "+0530" gives h = 530 with four digits, split into 5 and 30; "+053015" gives 53015
  // with six digits, split into 5, 30 and 15. One or two digits are hours already.
  if (!minuteSeen && hourLen > 2) {
    if (hourLen <= 4) {
      m = h % 100;
      h /= 100;
    } else if (hourLen <= 6) {
      sec = h % 100;
      m = h / 100 % 100;
      h /= 10000;
    } else {
      return false;
    }
  }
  // Computed in 64 bits because a saturated hour times 3600 does not fit an int. Exactly 24 hours
  // is still accepted.
  int64_t offset = int64_t(h) * 3600 + int64_t(m) * 60 + sec;
  if (offset > 24 * 3600) return false;
  timeZoneOffset = static_cast<int32_t>(c == '-' ? -offset : offset);
  return true;
}

// The Postgres style's time stamp: "Wed Dec 17 07:37:16.5 1997 PST" (or
// "Wed 17 Dec ..." for DMY); the era is left to the caller.
bool ScanPostgresDateTime(const String& s, size_t& pos, TDateOrder dateOrder, int& year, int& month, int& day,
                          int& hour, int& minute, int& second, int& usec, int32_t& timeZoneOffset) {
  ScanBlanks(s, pos);
  auto word = [&](String& out) {
    ScanBlanks(s, pos);
    size_t b = pos;
    while (pos < s.size() && IsAlpha(s[pos])) ++pos;
    out = s.substr(b, pos - b);
    return !out.empty();
  };
  String dow, mon;
  int len;
  if (!word(dow)) return false;
  if (dateOrder == doDMY) {
    if (!ScanNumber(s, pos, day, len) || !word(mon)) return false;
  } else {
    if (!word(mon) || !ScanNumber(s, pos, day, len)) return false;
  }
  month = MonthIndex(mon);
  int hourLen;
  bool minuteSeen;
  if (!ScanTimeBlock(s, pos, hour, minute, second, usec, ':', '.', hourLen, minuteSeen)) return false;
  if (!ScanNumber(s, pos, year, len)) return false;
  // Set before ScanZone, which leaves it alone when the text names no zone it knows.
  timeZoneOffset = PgNoTimeZone;
  return ScanZone(s, pos, timeZoneOffset, ':', '.');
}

// Picks the message by the kind of value being read: date alone, date with time, or time alone.
[[noreturn]] void InvalidText(bool dateUsed, bool timeUsed) {
  if (!timeUsed) throw EConvertError("Invalid DATE string");
  if (dateUsed) throw EConvertError("Invalid TIMESTAMP string");
  throw EConvertError("Invalid TIME string");
}

}  // namespace

// ---- Scanners --------------------------------------------------------------------

void ScanBlanks(const String& s, size_t& pos) {
  while (pos < s.size() && s[pos] == ' ') ++pos;
}

// Skips leading blanks, then reads digits. len counts the digits as written, leading zeros
// included, which is how callers tell "44" from "0044". It fails when there is no digit, with n at
// 0.
bool ScanNumber(const String& s, size_t& pos, int& n, int& len) {
  ScanBlanks(s, pos);
  n = 0;
  len = 0;
  while (pos < s.size() && IsDigit(s[pos])) {
    // The test comes before the multiplication: up to 99999999 another digit still fits, above
    // that the result sticks at NumberLimit however many digits follow.
    n = n > (NumberLimit - 9) / 10 ? NumberLimit : n * 10 + (s[pos] - '0');
    ++len;
    ++pos;
  }
  return len > 0;
}

// Keeps the digits as text, because in a fraction the leading zeros carry weight: ".05" and ".5"
// would both read as 5 otherwise.
bool ScanNumberToString(const String& s, size_t& pos, String& text, int& len) {
  ScanBlanks(s, pos);
  size_t b = pos;
  while (pos < s.size() && IsDigit(s[pos])) ++pos;
  text = s.substr(b, pos - b);
  len = static_cast<int>(text.size());
  return len > 0;
}

// Matches word as a prefix without regard to case and does not look at what follows it. On failure
// pos may have passed blanks. An empty word never matches, so an unset AM or PM string cannot
// count as found.
bool ScanString(const String& s, size_t& pos, const String& word) {
  if (word.empty()) return false;
  ScanBlanks(s, pos);
  // After ScanBlanks pos is at most the size, so the subtraction cannot wrap as long as the caller
  // passed a position inside the text.
  if (s.size() - pos < word.size()) return false;
  if (!SameText(s.data() + pos, word.size(), word.data(), word.size())) return false;
  pos += word.size();
  return true;
}

bool ScanChar(const String& s, size_t& pos, char c) {
  ScanBlanks(s, pos);
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// Moves to the next c without consuming it. When there is none, pos goes to the end of the text,
// so a caller that wants to try something else must restore it.
bool ScanToChar(const String& s, size_t& pos, char c) {
  size_t at = s.find(c, pos);
  if (at == String::npos) {
    pos = s.size();
    return false;
  }
  pos = at;
  return true;
}

char GetDateSeparator(TDateStyle dateStyle) {
  switch (dateStyle) {
    case dsSQL: return '/';
    case dsGerman: return '.';
    default: return '-';
  }
}

// The first date letter decides: "dd.mm.yyyy" gives doDMY and "yyyy/mm/dd" gives doYMD. E counts
// as a year letter, and a format with none of these letters is taken as month first.
TDateOrder GetDateOrder(const String& format) {
  for (char c : format) {
    switch (Upper(c)) {
      case 'D': return doDMY;
      case 'E':
      case 'Y': return doYMD;
      case 'M': return doMDY;
      default: break;
    }
  }
  return doMDY;
}

// Reads three fields split by one separator. year, month and day are written only after all three
// were scanned, so a false result leaves the caller's defaults intact. pos is not restored, and a
// bad month name throws.
bool ScanDate(const String& s, size_t& pos, int& year, int& month, int& day, TDateStyle dateStyle,
              TDateOrder dateOrder) {
  const TFormatSettings& fs = DefaultFormatSettings();
  int n1, l1, n3, l3;
  if (!ScanNumber(s, pos, n1, l1)) return false;
  ScanBlanks(s, pos);
  char sep;
  TDateOrder order;
  if (dateStyle != dsUnknown) {
    sep = GetDateSeparator(dateStyle);
    // Four digits and a hyphen are read as ISO even in local text, whatever the local format says,
    // so "1997-12-17" works in each locale. Everything else follows the local separator and field
    // order.
    order = ServerDateOrder(dateStyle, dateOrder);
  } else if (l1 == 4 && pos < s.size() && s[pos] == '-') {
    sep = '-';
    order = doYMD;
  } else {
    sep = fs.DateSeparator;
    order = GetDateOrder(fs.ShortDateFormat);
  }
  if (!ScanChar(s, pos, sep)) return false;
  size_t start = pos;
  if (!ScanToChar(s, pos, sep)) return false;
  // The middle field is cut out as text rather than read as a number because it may be a month
  // name, as in "17-Dec-1997". Only the month-first order needs a number there.
  String middle = Trim(s.substr(start, pos - start));
  if (!ScanChar(s, pos, sep)) return false;
  if (!ScanNumber(s, pos, n3, l3)) return false;
  int yearLen;
  if (order == doMDY) {
    month = n1;
    day = StrToInt(middle);
    year = n3;
    yearLen = l3;
  } else if (order == doYMD) {
    year = n1;
    yearLen = l1;
    month = MonthPart(middle);
    day = n3;
  } else {
    day = n1;
    month = MonthPart(middle);
    year = n3;
    yearLen = l3;
  }
  // The digits written decide, not the value: "44" is expanded to a full year, while "0044" has
  // four digits and remains year 44.
  if (yearLen <= 2) year = TwoDigitYear(year, dateStyle);
  // Takes the separator that some local formats place after the last field, as in "17.12.1997.",
  // which would otherwise be left over as unread text.
  if (fs.DateSeparator != 0) ScanChar(s, pos, fs.DateSeparator);
  return true;
}

// Reads a time with an optional zone. Server format is fixed to ':' and '.' and has no AM/PM;
// local format takes its separators from the settings. timeZoneOffset comes back as PgNoTimeZone
// when no known zone is given. On failure pos and the outputs may be partly changed.
bool ScanTime(const String& s, size_t& pos, int& hour, int& minute, int& second, int& usec,
              int32_t& timeZoneOffset, bool serverFormat) {
  const TFormatSettings& fs = DefaultFormatSettings();
  timeZoneOffset = PgNoTimeZone;
  TAmPm marker = TAmPm::None;
  char timeSep = ':', fracSep = '.';
  if (!serverFormat) {
    timeSep = fs.TimeSeparator;
    fracSep = fs.DecimalSeparator;
    // Local text may carry the marker before the time, right after it or after the zone, so it is
    // tried at each of these places until one is found.
    marker = ScanAMPM(s, pos);
    ScanBlanks(s, pos);
  }
  int hourLen;
  bool minuteSeen;
  if (!ScanTimeBlock(s, pos, hour, minute, second, usec, timeSep, fracSep, hourLen, minuteSeen)) return false;
  if (!serverFormat && marker == TAmPm::None) marker = ScanAMPM(s, pos);
  if (!ScanZone(s, pos, timeZoneOffset, timeSep, fracSep)) return false;
  if (!serverFormat && marker == TAmPm::None) marker = ScanAMPM(s, pos);
  if (marker != TAmPm::None) {
    // With a marker only hours 1 to 12 make sense. 12 counts as 0 first, so 12 AM gives 0, 12 PM
    // gives 12 and 3 PM gives 15.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    if (marker == TAmPm::PM) hour += 12;
  }
  return true;
}

// ---- Parsers -----------------------------------------------------------------------

void TCustomPgTimeStamp::InternalParseDateTime(const String& value, TDateStyle dateStyle,
                                               TDateOrder dateOrder, int& year, int& month, int& day,
                                               int& hour, int& minute, int& second, int& usec, size_t& pos,
                                               int32_t& timeZoneOffset, bool& dateFound, bool& timeFound) {
  year = 0;
  // Month and day start at 1 because the range checks below run even if no date was read; starting
  // at 0 would make a text with only a time throw.
  month = day = 1;
  hour = minute = second = usec = 0;
  // Remains 0 when no time is read, while ScanTime and the Postgres scanner replace it with
  // PgNoTimeZone or the zone they find.
  timeZoneOffset = 0;
  pos = 0;
  ScanBlanks(value, pos);
  // Only a timestamp in the Postgres style starts with a letter, its weekday. A plain date in that
  // style, such as "12-17-1997", goes through ScanDate below.
  if (dateStyle == dsPostgres && pos < value.size() && IsAlpha(value[pos])) {
    dateFound = timeFound = ScanPostgresDateTime(value, pos, dateOrder, year, month, day, hour, minute,
                                                 second, usec, timeZoneOffset);
    // Going back to the start marks the whole text as unread, so the end check in FromString
    // rejects it.
    if (!dateFound) pos = 0;
  } else {
    pos = 0;
    dateFound = ScanDate(value, pos, year, month, day, dateStyle, dateOrder);
    // The text may hold a time alone, so scanning starts again from the first character after a
    // failed date.
    if (!dateFound) pos = 0;
    ScanBlanks(value, pos);
    timeFound = pos < value.size();
    if (timeFound) {
      size_t before = pos;
      if (!ScanTime(value, pos, hour, minute, second, usec, timeZoneOffset, true)) {
        // Not a time (an era, say): leave the text to the caller's checks.
        pos = before;
        timeFound = false;
        hour = minute = second = usec = 0;
        if (dateFound) timeZoneOffset = 0;
      }
    }
  }
  if (month < 1 || month > 12) throw EConvertError("Month is out of range");
  // February is checked against its longest; the encoder knows the year's era.
  static const int longest[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day < 1 || day > longest[month - 1]) throw EConvertError("Day is out of range");
  if (hour < 0 || hour > 24) throw EConvertError("Hour is out of range");
  if (minute < 0 || minute > 60) throw EConvertError("Minute is out of range");
  if (second < 0 || second > 60) throw EConvertError("Second is out of range");
  if (usec < 0) throw EConvertError("MilliSecond is out of range");
}

// Common path of the three value types; dateUsed and timeUsed say which parts the target holds.
// days and ticks are assigned only at the end or for an infinity, so a text that throws leaves
// them unchanged, while timeZoneOffset is written earlier.
void TCustomPgTimeStamp::FromString(const String& value, int32_t& days, int64_t& ticks,
                                    int32_t& timeZoneOffset, bool dateUsed, bool timeUsed, bool useDateStyle,
                                    TDateStyle dateStyle, TDateOrder dateOrder) {
  timeZoneOffset = PgNoTimeZone;
  size_t pos = 0;
  if (dateUsed) {
    ScanBlanks(value, pos);
    bool negative = false;
    // The sign matters only if INFINITY follows; otherwise pos returns to 0 and the text is read
    // anew.
    if (pos < value.size() && (value[pos] == '+' || value[pos] == '-')) negative = value[pos++] == '-';
    if (ScanString(value, pos, "INFINITY")) {
      ScanBlanks(value, pos);
      if (pos < value.size()) InvalidText(dateUsed, timeUsed);
      // Infinity is carried in the ticks with days at 0. TPgDate::FromString turns it into its own
      // day values.
      ticks = negative ? PgTicksNegInfinity : PgTicksPosInfinity;
      days = 0;
      return;
    }
    pos = 0;
  }

  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, usec = 0;
  bool dateFound = false, timeFound = false;
  int32_t zone = PgNoTimeZone;
  if (useDateStyle) {
    InternalParseDateTime(value, dateStyle, dateOrder, year, month, day, hour, minute, second, usec, pos,
                          zone, dateFound, timeFound);
    // Server text is parsed whole and the part the target lacks is dropped, so an ISO date value
    // accepts "1997-12-17 07:37:16" and ignores the time. Local text is stricter: a part that is
    // not wanted is not scanned and fails as leftover text.
    dateFound = dateFound && dateUsed;
    timeFound = timeFound && timeUsed;
  } else {
    if (dateUsed) {
      dateFound = ScanDate(value, pos, year, month, day, dateStyle, dateOrder);
      if (!dateFound) pos = 0;
    }
    ScanBlanks(value, pos);
    if (timeUsed && pos < value.size()) {
      size_t before = pos;
      timeFound = ScanTime(value, pos, hour, minute, second, usec, zone, false);
      if (!timeFound) pos = before;
    }
    if (!dateFound && !timeFound) InvalidText(dateUsed, timeUsed);
  }
  timeZoneOffset = zone;

  // The era comes after the zone, so it can be read only now. It needs a date, and 44 BC is
  // carried as year -44, the negative form FormatDateTime also expects from InternalDecodeDate.
  if (pos < value.size()) {
    if (dateFound) {
      if (ScanString(value, pos, "BC"))
        year = -year;
      else
        ScanString(value, pos, "AD");
    }
    ScanBlanks(value, pos);
    if (pos < value.size()) InvalidText(dateUsed, timeUsed);
  }

  int32_t newDays = 0;
  int64_t newTicks = 0;
  if (dateFound) InternalEncodeDate(newDays, year, month, day);
  if (timeFound) {
    if (hour == 24 && minute == 0 && second == 0 && usec == 0)
      newTicks = PgTicksPerDay;  // the end of the day, a valid server time
    else
      InternalEncodeTimeUs(newTicks, hour, minute, second, usec);
  }
  days = newDays;
  ticks = newTicks;
}

// Works on copies, so the caller's three values stay as they were if the text is invalid.
void TPgTimeStamp::FromString(const String& value, int32_t& days, int64_t& ticks, int32_t& timeZoneOffset,
                              TDateStyle dateStyle, TDateOrder dateOrder) {
  int32_t zone;
  int32_t d = days;
  int64_t t = ticks;
  TCustomPgTimeStamp::FromString(value, d, t, zone, true, true, dateStyle != dsUnknown, dateStyle, dateOrder);
  if (t == PgTicksPerDay) {
    // 24:00:00 is midnight of the next day.
    ++d;
    t = 0;
  }
  // Without a zone the wall clock is kept as read and only the current offset is recorded.
  // Infinity texts come this way too, since they return PgNoTimeZone.
  if (zone == PgNoTimeZone) {
    timeZoneOffset = GetCurrentUTCOffset();
  } else {
    if (t != PgTicksPosInfinity && t != PgTicksNegInfinity) {
      // Through UTC, so that the local offset is the one in force at that
      // instant (a wall-clock time near a change of offset is ambiguous).
      LocalTimeToUTCTime(d, t, zone);
      UTCTimeToLocalTime(d, t);
    }
    timeZoneOffset = zone;
  }
  days = d;
  ticks = t;
}

// The zone is discarded. An infinity arrives in t, which otherwise holds 0 because no time is
// requested, and must be moved into the day number, the only value a date keeps.
void TPgDate::FromString(const String& value, int32_t& days, TDateStyle dateStyle, TDateOrder dateOrder) {
  int32_t zone, d = days;
  int64_t t = 0;
  TCustomPgTimeStamp::FromString(value, d, t, zone, true, false, dateStyle != dsUnknown, dateStyle,
                                 dateOrder);
  if (t == PgTicksPosInfinity) d = PgDaysPosInfinity;
  if (t == PgTicksNegInfinity) d = PgDaysNegInfinity;
  days = d;
}

void TPgTime::FromString(const String& value, int64_t& ticks, int32_t& timeZoneOffset, TDateStyle dateStyle,
                         TDateOrder dateOrder) {
  int32_t zone, d = 0;
  TCustomPgTimeStamp::FromString(value, d, ticks, zone, false, true, dateStyle != dsUnknown, dateStyle,
                                 dateOrder);
  // Only local text gets the current offset by default. Server text without a zone passes
  // PgNoTimeZone on, so the caller can see that none was given.
  if (zone == PgNoTimeZone && dateStyle == dsUnknown)
    timeZoneOffset = GetCurrentUTCOffset();
  else
    timeZoneOffset = zone;
}

// dsUnknown selects local parsing, in which the date order comes from ShortDateFormat; the doYMD
// passed here has no effect.
void TPgTimeStamp::SetAsString(const String& value) {
  TPgSharedObject::SetAsString(value);
  FromString(value, FDays, FTicks, FTimeZoneOffset, dsUnknown, doYMD);
}

void TPgDate::SetAsString(const String& value) {
  TPgSharedObject::SetAsString(value);
  FromString(value, FDays, dsUnknown, doYMD);
}

void TPgTime::SetAsString(const String& value) {
  TPgSharedObject::SetAsString(value);
  FromString(value, FTicks, FTimeZoneOffset, dsUnknown, doYMD);
}

// ---- Formatter ------------------------------------------------------------------

namespace {

// Interprets a format string token by token and appends to FOut. Date and time are decoded on
// first use and then kept. The settings are held by reference, so they must outlive the formatter.
class TDateTimeFormatter {
public:
  // With secondsFraction, a seconds token that no fraction token follows is
  // followed by the fraction of the second, when there is one: the local
  // decimal separator and up to six digits without the zeros at the end, as
  // the server writes it and the local parser reads it.
  TDateTimeFormatter(int32_t days, int64_t ticks, const TFormatSettings& fs, bool secondsFraction = false)
      : FDays(days), FTicks(ticks), FFs(fs), FSecondsFraction(secondsFraction) {
    FOut.reserve(128);
  }

  void AppendFormat(std::string_view format);
  bool DateDecoded() const { return FDateDecoded; }
  int Year() const { return FYear; }
  String& Out() { return FOut; }

private:
  void NeedDate() {
    if (!FDateDecoded) {
      TCustomPgTimeStamp::InternalDecodeDate(FDays, FYear, FMonth, FDay);
      FDateDecoded = true;
    }
  }
  void NeedTime() {
    if (!FTimeDecoded) {
      TCustomPgTimeStamp::InternalDecodeTimeUs(FTicks, FHour, FMinute, FSecond, FUsec);
      FTimeDecoded = true;
    }
  }
  // width is a minimum: shorter numbers get leading zeros and longer ones are not cut. The sign is
  // dropped, so a year before the era prints as its magnitude.
  void Number(int64_t value, int width) {
    char buf[24];
    int n = 0;
    uint64_t v = value < 0 ? uint64_t(-value) : uint64_t(value);
    do {
      buf[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    for (int i = n; i < width; ++i) FOut += '0';
    while (n) FOut += buf[--n];
  }
  int DayOfWeek() const {
    // The remainder of a negative number is negative in C++, so it is moved back into 0 to 6. Day
    // 0 gives -1, then 6, and the result 7; day 1 gives 1. The result is a 1-based index for the
    // day names.
    int64_t r = (int64_t(FDays) - 1) % 7;
    if (r < 0) r += 7;
    return static_cast<int>(r) + 1;
  }
  static bool StartsWithText(std::string_view f, size_t at, const char* word) {
    size_t n = std::strlen(word);
    return f.size() - at >= n && SameText(f.data() + at, n, word, n);
  }
  static bool LookAheadAmPm(std::string_view f, size_t from);
  void Fraction() {
    if (FUsec == 0) return;
    // The separator takes slot 0 and the digits fill slots 1 to 6 from the right. For 120000 the
    // zeros at the end are dropped down to n = 2, giving ".12". The loop needs a non-zero digit to
    // stop, hence the early return for 0.
    char digits[7] = {FFs.DecimalSeparator};
    int n = 6;
    for (int i = 6, v = FUsec; i >= 1; --i, v /= 10) digits[i] = static_cast<char>('0' + v % 10);
    while (digits[n] == '0') --n;
    FOut.append(digits, size_t(n) + 1);
  }

  int32_t FDays;
  int64_t FTicks;
  const TFormatSettings& FFs;
  bool FSecondsFraction;
  String FOut;
  int FDepth = 0;
  bool FDateDecoded = false, FTimeDecoded = false;
  int FYear = 0, FMonth = 0, FDay = 0, FHour = 0, FMinute = 0, FSecond = 0, FUsec = 0;
};

// Tells whether the hour just reached has an AM/PM token after it, since the hour is printed
// before that token is seen. Quoted text is skipped, another hour token ends the search, and the
// first A outside quotes settles the answer.
bool TDateTimeFormatter::LookAheadAmPm(std::string_view f, size_t from) {
  size_t i = from;
  while (i < f.size()) {
    char c = f[i];
    if (c == '"' || c == '\'') {
      size_t close = f.find(c, i + 1);
      i = close == String::npos ? f.size() : close + 1;
      continue;
    }
    char u = Upper(c);
    if (u == 'H') return false;
    if (u == 'A')
      return StartsWithText(f, i, "AM/PM") || StartsWithText(f, i, "A/P") || StartsWithText(f, i, "AMPM");
    ++i;
  }
  return false;
}

void TDateTimeFormatter::AppendFormat(std::string_view format) {
  // The date and time tokens expand the settings' own formats by calling this method again. One
  // nested level is allowed; a deeper one adds nothing, so a format that refers to itself cannot
  // recurse without end.
  if (FDepth >= 2) return;
  ++FDepth;
  bool ampm = false;
  char last = 0;
  size_t i = 0;
  while (i < format.size()) {
    size_t at = i;
    char c = format[i++];
    if (IsAlpha(c)) {
      char u = Upper(c);
      // M means minutes when the last token letter was H, as in "hh:mm", and months otherwise.
      // Separators and quoted text do not reset last, so the colon between them does no harm.
      if (u == 'M' && last == 'H') u = 'N';
      last = u;
      size_t run = at;
      while (run < format.size() && format[run] == c) ++run;
      int count = static_cast<int>(run - at);
      switch (u) {
        case 'Y':
          NeedDate();
          i = run;
          if (count >= 3)
            Number(FYear < 0 ? -int64_t(FYear) : FYear, 4);
          else
            Number((FYear < 0 ? -int64_t(FYear) : FYear) % 100, 2);
          break;
        case 'M':
          NeedDate();
          i = run;
          if (count <= 2)
            Number(FMonth, count);
          else if (count == 3)
            FOut += FFs.ShortMonthNames[FMonth - 1];
          else
            FOut += FFs.LongMonthNames[FMonth - 1];
          break;
        case 'D':
          i = run;
          if (count <= 2) {
            NeedDate();
            Number(FDay, count);
          } else if (count == 3) {
            FOut += FFs.ShortDayNames[DayOfWeek() - 1];
          } else if (count == 4) {
            FOut += FFs.LongDayNames[DayOfWeek() - 1];
          } else if (count == 5) {
            AppendFormat(FFs.ShortDateFormat);
          } else {
            AppendFormat(FFs.LongDateFormat);
          }
          break;
        case 'H': {
          NeedTime();
          i = run;
          // The look-ahead is needed only while no marker has been seen. In "h:mm AM/PM" hour 15
          // prints as 3 and hour 0 as 12.
          if (!ampm) ampm = LookAheadAmPm(format, run);
          int h = FHour;
          if (ampm) {
            if (h == 0)
              h = 12;
            else if (h > 12)
              h -= 12;
          }
          Number(h, count > 2 ? 2 : count);
          break;
        }
        case 'N':
          NeedTime();
          i = run;
          Number(FMinute, count > 2 ? 2 : count);
          break;
        case 'S':
          NeedTime();
          i = run;
          Number(FSecond, count > 2 ? 2 : count);
          // A Z token later in the format will print the fraction itself, so adding it here would
          // show it twice.
          if (FSecondsFraction && format.find_first_of("Zz", run) == std::string_view::npos) Fraction();
          break;
        case 'Z':
          NeedTime();
          i = run;
          if (count <= 3)
            Number(FUsec / 1000, count);
          else
            Number(FUsec, 6);
          break;
        case 'T':
          i = run;
          AppendFormat(count == 1 ? FFs.ShortTimeFormat : FFs.LongTimeFormat);
          break;
        case 'C':
          AppendFormat(FFs.ShortDateFormat);
          FOut += ' ';
          AppendFormat(FFs.LongTimeFormat);
          break;
        case 'A':
          if (StartsWithText(format, at, "AM/PM")) {
            NeedTime();
            // The marker is copied out of the format, which keeps its case: "am/pm" gives "am" or
            // "pm". AMPM below takes the words from the settings instead.
            FOut.append(format, FHour < 12 ? at : at + 3, 2);
            i = at + 5;
            ampm = true;
          } else if (StartsWithText(format, at, "A/P")) {
            NeedTime();
            FOut += format[FHour < 12 ? at : at + 2];
            i = at + 3;
            ampm = true;
          } else if (StartsWithText(format, at, "AMPM")) {
            NeedTime();
            FOut += FHour < 12 ? FFs.TimeAMString : FFs.TimePMString;
            i = at + 4;
            ampm = true;
          } else if (StartsWithText(format, at, "AAAA")) {
            FOut += FFs.LongDayNames[DayOfWeek() - 1];
            i = at + 4;
          } else if (StartsWithText(format, at, "AAA")) {
            FOut += FFs.ShortDayNames[DayOfWeek() - 1];
            i = at + 3;
          } else {
            FOut += c;
          }
          break;
        default: FOut += c; break;
      }
      continue;
    }
    switch (c) {
      case '/':
        if (FFs.DateSeparator != 0) FOut += FFs.DateSeparator;
        break;
      case ':':
        if (FFs.TimeSeparator != 0) FOut += FFs.TimeSeparator;
        break;
      case '"':
      case '\'': {
        size_t close = format.find(c, i);
        // A quote that is not closed makes the rest of the format literal text.
        if (close == String::npos) close = format.size();
        FOut.append(format, i, close - i);
        i = close < format.size() ? close + 1 : close;
        break;
      }
      default: FOut += c; break;
    }
  }
  --FDepth;
}

}  // namespace

namespace {

// Writes the value first, then the zone offset, then the era, which is the order in which the
// parser reads them. The infinities are tested first because they are markers that must not be
// decoded as dates.
String FormatDateTime(int32_t days, int64_t ticks, bool hasTimeZone, int32_t timeZoneOffset,
                      std::string_view format, const TFormatSettings& fs, bool secondsFraction) {
  if (ticks == PgTicksPosInfinity || days == PgDaysPosInfinity) return "infinity";
  if (ticks == PgTicksNegInfinity || days == PgDaysNegInfinity) return "-infinity";
  String out;
  bool bc = false;
  if (format == PgTimeStampParamFormat || format == PgDateParamFormat || format == PgTimeParamFormat) {
    // The parameter formats, written straight into a buffer.
    bool withDate = format.size() != 15, withTime = format.size() != 10;
    // Even a ten-digit year needs only 32 characters with the date, the time and six fraction
    // digits, so the buffer cannot overflow.
    char buf[48];
    char* p = buf;
    auto put = [&p](int64_t v, int width) {
      char digits[20];
      int n = 0;
      do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v);
      for (int i = n; i < width; ++i) *p++ = '0';
      while (n) *p++ = digits[--n];
    };
    auto two = [&p](int v) {
      p[0] = static_cast<char>('0' + v / 10);
      p[1] = static_cast<char>('0' + v % 10);
      p += 2;
    };
    if (withDate) {
      int y, m, d;
      TCustomPgTimeStamp::InternalDecodeDate(days, y, m, d);
      bc = y < 0;
      int64_t year = bc ? -int64_t(y) : y;
      // Two pairs of digits give the four-digit padding directly: year 44 is written as "0044".
      // Longer years need the general loop.
      if (year < 10000) {
        two(static_cast<int>(year / 100));
        two(static_cast<int>(year % 100));
      } else {
        put(year, 4);
      }
      *p++ = '-';
      two(m);
      *p++ = '-';
      two(d);
      if (withTime) *p++ = ' ';
    }
    if (withTime) {
      int h, n, sec, us;
      TCustomPgTimeStamp::InternalDecodeTimeUs(ticks, h, n, sec, us);
      two(h);
      if (fs.TimeSeparator != 0) *p++ = fs.TimeSeparator;
      two(n);
      if (fs.TimeSeparator != 0) *p++ = fs.TimeSeparator;
      two(sec);
      *p++ = '.';
      two(us / 10000);
      two(us / 100 % 100);
      two(us % 100);
    }
    out.assign(buf, p);
  } else {
    TDateTimeFormatter f(days, ticks, fs, secondsFraction);
    // An empty format stands for C, the short date, a blank and the long time.
    f.AppendFormat(format.empty() ? std::string_view("C") : format);
    out = std::move(f.Out());
    // The era is added only if a token decoded the date, so a format with the time alone does not
    // end in BC.
    bc = f.DateDecoded() && f.Year() < 0;
  }
  if (hasTimeZone) {
    int64_t a = timeZoneOffset < 0 ? -int64_t(timeZoneOffset) : timeZoneOffset;
    out += timeZoneOffset < 0 ? '-' : '+';
    auto two = [&](int64_t v) {
      out += static_cast<char>('0' + v / 10 % 10);
      out += static_cast<char>('0' + v % 10);
    };
    // The lambda writes the last two digits of the hours, so hundreds must go first: 100 hours
    // gives "1" and then "00".
    if (a / 3600 >= 100) out += std::to_string(a / 3600 / 100);
    two(a / 3600);
    int64_t mm = a % 3600 / 60, ss = a % 60;
    // Minutes and seconds appear only when needed: 19800 gives "+05:30" and -28800 gives "-08".
    // Minutes of 0 are still written when seconds follow, as in "+01:00:01", because the seconds
    // would otherwise be read as minutes.
    if (mm != 0 || ss != 0) {
      if (fs.TimeSeparator != 0) out += fs.TimeSeparator;
      two(mm);
    }
    if (ss != 0) {
      if (fs.TimeSeparator != 0) out += fs.TimeSeparator;
      two(ss);
    }
  }
  if (bc) out += " BC";
  return out;
}

}  // namespace

// Follows the format strictly: without a fraction token the fraction of the second is not shown.
// The GetAsString methods that need it call FormatDateTime directly.
String TCustomPgTimeStamp::ConvertToString(int32_t days, int64_t ticks, bool hasTimeZone,
                                           int32_t timeZoneOffset, std::string_view format,
                                           const TFormatSettings& fs) {
  return FormatDateTime(days, ticks, hasTimeZone, timeZoneOffset, format, fs, false);
}

String TCustomPgTimeStamp::ConvertToString(int32_t days, int64_t ticks, bool hasTimeZone,
                                           int32_t timeZoneOffset, std::string_view format) {
  return ConvertToString(days, ticks, hasTimeZone, timeZoneOffset, format, DefaultFormatSettings());
}

// The time is passed as 0, so time tokens in the format print midnight; an infinite date is still
// recognised by its day number.
String TPgDate::ConvertToString(int32_t days, std::string_view format, const TFormatSettings& fs) {
  return TCustomPgTimeStamp::ConvertToString(days, 0, false, 0, format, fs);
}

String TPgDate::ConvertToString(int32_t days, std::string_view format) {
  return ConvertToString(days, format, DefaultFormatSettings());
}

// The day is passed as 0, so date tokens in the format show that day and not the current one.
String TPgTime::ConvertToString(int64_t ticks, bool hasTimeZone, int32_t timeZoneOffset,
                                std::string_view format, const TFormatSettings& fs) {
  return TCustomPgTimeStamp::ConvertToString(0, ticks, hasTimeZone, timeZoneOffset, format, fs);
}

String TPgTime::ConvertToString(int64_t ticks, bool hasTimeZone, int32_t timeZoneOffset,
                                std::string_view format) {
  return ConvertToString(ticks, hasTimeZone, timeZoneOffset, format, DefaultFormatSettings());
}

// The display texts carry the fraction of the second after the seconds of
// the local formats, so that no microsecond is lost on the way back.
String TPgTimeStamp::GetAsString() const {
  return FormatDateTime(FDays, FTicks, FHasTimeZone, GetTimeZoneOffset(), "", DefaultFormatSettings(), true);
}

// Uses only the short date format and no zone, the form SetAsString reads back through the same
// settings.
String TPgDate::GetAsString() const {
  return ConvertToString(FDays, DefaultFormatSettings().ShortDateFormat);
}

// A time with zone shows the zone it holds (the one its text named, or the
// one the engine read it in), which is also the zone it is written with; the
// wall clock alone says nothing about which local offset would apply.
String TPgTime::GetAsString() const {
  const TFormatSettings& fs = DefaultFormatSettings();
  return FormatDateTime(0, FTicks, FHasTimeZone, FHasTimeZone ? FTimeZoneOffset : 0, fs.LongTimeFormat, fs,
                        true);
}

}  // namespace zel

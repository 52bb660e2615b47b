/*
 * Encodes, decodes, formats and parses TDateTime values, which count days from 1899-12-30 with the
 * time of day as the fraction. Decoding runs through TrySplit, which rounds to whole milliseconds,
 * and then CivilFromDays; encoding runs through DaysFromCivil and Combine, which follows the same
 * sign rule for days before day 0. DateFormatter walks a format string and decodes the value when
 * a field first needs it, while ScanDate and ScanTime move one shared Scanner over the input. The
 * Try functions report failure as false, and their raising counterparts throw EConvertError.
 */
#include "rtl/DateUtils.h"

#include <cmath>
#include <ctime>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/FormatSettings.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so that the leap day falls at the end of a year; January and
  // February belong to the year before.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted by 399 to round down: year -1
  // lands in era -1, not 0.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0. For 1 January the month index is 10, and (153 * 10 + 2) /
  // 5 = 306.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. That date has era 4
  // and doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // The year within the era: the leap days passed so far are taken out before dividing by 365. For
  // doe 135080 that is (135080 - 92 + 3) / 365 = 369.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the calendar year that DaysFromCivil took them from.
  year = static_cast<int>(y + (month <= 2));
}

constexpr int64_t UnixDelta = 25569;  // 1970-01-01 as a TDateTime day

// The value as a day number and milliseconds of the day, rounded to the
// millisecond; the day runs backwards and the time forwards before day 0.
struct Split {
  int64_t Days;
  // Never negative, whatever the sign of the value.
  int64_t MSec;
};

bool TrySplit(TDateTime value, Split& out) {
  // NaN and infinities have no day, and the bound keeps the product below well inside what llround
  // can return.
  if (!std::isfinite(value) || std::fabs(value) > 4.0e6) return false;
  // Rounding the whole value, not just its fraction, lets a time within half a millisecond of
  // midnight carry into the next day instead of giving 24:00.
  int64_t total = std::llround(value * static_cast<double>(MSecsPerDay));
  // Truncates towards zero. -1.25 gives day -1 and 06:00, and -0.25 gives day 0 and 06:00, the
  // same as 0.25.
  out.Days = total / MSecsPerDay;
  out.MSec = (total < 0 ? -total : total) % MSecsPerDay;
  return true;
}

[[noreturn]] void InvalidDate() { throw EConvertError("Invalid date value"); }

Split SplitOrRaise(TDateTime value) {
  Split s;
  if (!TrySplit(value, s)) InvalidDate();
  return s;
}

struct Fields {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

// Fills f before the year is checked, so its contents mean nothing when this returns false.
bool TryDecode(TDateTime value, Fields& f) {
  Split s;
  if (!TrySplit(value, s)) return false;
  CivilFromDays(s.Days - UnixDelta, f.Year, f.Month, f.Day);
  if (f.Year < 1 || f.Year > 9999) return false;
  int64_t ms = s.MSec;
  f.Hour = static_cast<int>(ms / 3600000);
  f.Minute = static_cast<int>(ms / 60000 % 60);
  f.Second = static_cast<int>(ms / 1000 % 60);
  f.MSec = static_cast<int>(ms % 1000);
  return true;
}

Fields DecodeOrRaise(TDateTime value) {
  Fields f;
  if (!TryDecode(value, f)) InvalidDate();
  return f;
}

// Joins a day and a time by the rule TrySplit reads back. Day -1 at 06:00 must be -1.25; a plain
// sum would give -0.75, which reads as day 0 at 18:00.
TDateTime Combine(TDateTime date, TDateTime time) { return date >= 0 ? date + time : date - time; }

// ---- formatting

String Pad(int value, int width) {
  // The width counts digits and leaves out the sign.
  String s = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return value < 0 ? "-" + s : s;
}

// Needs pos <= s.size(), or the unsigned subtraction wraps round.
bool StartsNoCase(std::string_view s, size_t pos, std::string_view word) {
  return s.size() - pos >= word.size() && SameText(s.substr(pos, word.size()), word);
}

class DateFormatter {
public:
  DateFormatter(TDateTime value, const TFormatSettings& fs) : FValue(value), FFs(fs) {}

  String Run(std::string_view format) {
    Append(format.empty() ? std::string_view("c") : format);
    return FOut;
  }

private:
  // Decodes once, on the first field that asks. A format made of literals alone therefore never
  // raises, even for a value that has no valid date.
  const Fields& Get() {
    if (!FDecoded) {
      FFields = DecodeOrRaise(FValue);
      FDecoded = true;
    }
    return FFields;
  }

  // After an H run: does an AM/PM marker follow before the next H?
  static bool AmPmFollows(std::string_view f, size_t pos) {
    while (pos < f.size()) {
      char c = f[pos];
      // Quoted text is skipped, so an A or H inside it decides nothing; an unclosed quote hides
      // the rest of the format.
      if (c == '\'' || c == '"') {
        auto end = f.find(c, pos + 1);
        if (end == std::string_view::npos) return false;
        pos = end + 1;
        continue;
      }
      char u = UpCaseAscii(c);
      if (u == 'H') return false;
      if (u == 'A')
        return StartsNoCase(f, pos, "AM/PM") || StartsNoCase(f, pos, "A/P") || StartsNoCase(f, pos, "AMPM");
      ++pos;
    }
    return false;
  }

  void Append(std::string_view f) {
    // Settings formats are expanded through this same method and may themselves contain C, T or
    // DDDDD. The limit allows the caller's format and one expansion inside it; anything deeper
    // writes nothing, which stops endless recursion.
    if (FDepth >= 2) return;
    ++FDepth;
    bool ampm = false;
    char last = 0;
    size_t i = 0;
    while (i < f.size()) {
      char c = f[i];
      // The length of the run selects the form of the field. Runs compare the exact character, so
      // "Dd" is two runs of one.
      size_t count = 1;
      while (i + count < f.size() && f[i + count] == c) ++count;
      char u = UpCaseAscii(c);
      // M straight after an hour field means minutes: in "hh:mm" the separator does not change
      // last. Afterwards last is N, so a further M run is a month again.
      if (u == 'M' && last == 'H') u = 'N';
      if (u >= 'A' && u <= 'Z') last = u;
      switch (u) {
        case 'Y': {
          int y = Get().Year;
          // 2007 gives "07" for one or two letters and "2007" for three or more.
          FOut += count <= 2 ? Pad(y % 100, 2) : Pad(y, 4);
          i += count;
          break;
        }
        case 'M': {
          int m = Get().Month;
          if (count <= 2)
            FOut += Pad(m, static_cast<int>(count));
          else
            FOut += count == 3 ? FFs.ShortMonthNames[m - 1] : FFs.LongMonthNames[m - 1];
          i += count;
          break;
        }
        case 'D': {
          if (count <= 2)
            FOut += Pad(Get().Day, static_cast<int>(count));
          else if (count == 3)
            FOut += FFs.ShortDayNames[DayOfWeek(FValue) - 1];
          else if (count == 4)
            FOut += FFs.LongDayNames[DayOfWeek(FValue) - 1];
          else
            Append(count == 5 ? FFs.ShortDateFormat : FFs.LongDateFormat);
          i += count;
          break;
        }
        case 'H': {
          // The marker usually comes after the hour it affects, so the format is searched ahead.
          // Once found, it holds for later hour fields in the same Append.
          if (!ampm) ampm = AmPmFollows(f, i + count);
          int h = Get().Hour;
          // Twelve-hour clock: 0 and 12 both show as 12, and 13 shows as 1.
          if (ampm) h = h % 12 == 0 ? 12 : h % 12;
          FOut += Pad(h, count >= 2 ? 2 : 1);
          i += count;
          break;
        }
        case 'N':
          FOut += Pad(Get().Minute, count >= 2 ? 2 : 1);
          i += count;
          break;
        case 'S':
          FOut += Pad(Get().Second, count >= 2 ? 2 : 1);
          i += count;
          break;
        case 'Z':
          FOut += Pad(Get().MSec, count >= 3 ? 3 : static_cast<int>(count));
          i += count;
          break;
        case 'T':
          Append(count == 1 ? FFs.ShortTimeFormat : FFs.LongTimeFormat);
          i += count;
          break;
        case 'C': {
          Append(FFs.ShortDateFormat);
          Split s = SplitOrRaise(FValue);
          // Midnight to the millisecond shows the date alone.
          if (s.MSec != 0) {
            FOut += ' ';
            Append(FFs.LongTimeFormat);
          }
          // Takes one letter, not the whole run.
          ++i;
          break;
        }
        case 'A': {
          bool pm = Get().Hour >= 12;
          if (StartsNoCase(f, i, "AM/PM")) {
            // Copies the marker out of the format itself, so its case is kept: at 15:00 "am/pm"
            // gives "pm". The longer markers are tested before the shorter ones that could match
            // their beginning.
            FOut.append(f.substr(pm ? i + 3 : i, 2));
            i += 5;
          } else if (StartsNoCase(f, i, "A/P")) {
            FOut += f[pm ? i + 2 : i];
            i += 3;
          } else if (StartsNoCase(f, i, "AMPM")) {
            FOut += pm ? FFs.TimePMString : FFs.TimeAMString;
            i += 4;
          } else if (StartsNoCase(f, i, "AAAA")) {
            FOut += FFs.LongDayNames[DayOfWeek(FValue) - 1];
            i += 4;
          } else if (StartsNoCase(f, i, "AAA")) {
            FOut += FFs.ShortDayNames[DayOfWeek(FValue) - 1];
            i += 3;
          } else {
            FOut += c;
            ++i;
          }
          break;
        }
        case '/':
          if (FFs.DateSeparator != 0) FOut += FFs.DateSeparator;
          ++i;
          break;
        case ':':
          if (FFs.TimeSeparator != 0) FOut += FFs.TimeSeparator;
          ++i;
          break;
        case '\'':
        case '"': {
          auto end = f.find(c, i + 1);
          // An unclosed quote runs to the end of the format; i then lands past the end and the
          // loop stops.
          if (end == std::string_view::npos) end = f.size();
          FOut.append(f.substr(i + 1, end - i - 1));
          i = end + 1;
          break;
        }
        default:
          FOut += c;
          ++i;
          break;
      }
    }
    --FDepth;
  }

  TDateTime FValue;
  // Held by reference, so the settings must outlive the formatter.
  const TFormatSettings& FFs;
  Fields FFields;
  bool FDecoded = false;
  int FDepth = 0;
  String FOut;
};

// ---- parsing

class Scanner {
public:
  Scanner(std::string_view s, const TFormatSettings& fs) : FS(s), FFs(fs) {}

  void SkipBlanks() {
    while (FPos < FS.size() && FS[FPos] == ' ') ++FPos;
  }
  bool AtEnd() {
    SkipBlanks();
    return FPos >= FS.size();
  }
  bool Char(char c) {
    SkipBlanks();
    if (FPos < FS.size() && FS[FPos] == c) {
      ++FPos;
      return true;
    }
    return false;
  }
  bool Number(int& value, int& digits) {
    SkipBlanks();
    size_t start = FPos;
    int64_t v = 0;
    while (FPos < FS.size() && FS[FPos] >= '0' && FS[FPos] <= '9') {
      // Stops growing at six digits, so a long run cannot overflow; a value that large is out of
      // range for every field and is refused later. The remaining digits are still consumed and
      // counted.
      if (v < 100000) v = v * 10 + (FS[FPos] - '0');
      ++FPos;
    }
    digits = static_cast<int>(FPos - start);
    value = static_cast<int>(v);
    return digits > 0;
  }
  // A run of digits as text, without skipping blanks.
  bool DigitText(String& out) {
    size_t start = FPos;
    while (FPos < FS.size() && FS[FPos] >= '0' && FS[FPos] <= '9') ++FPos;
    out.assign(FS.substr(start, FPos - start));
    return FPos > start;
  }
  // An AM/PM marker: 0 none, 1 AM, 2 PM.
  int Marker() {
    // The settings' own words are tried before AM and PM. An empty word is skipped, since it would
    // match anywhere.
    SkipBlanks();
    for (auto [word, kind] : {std::pair<std::string_view, int>{FFs.TimeAMString, 1},
                              {"AM", 1},
                              {FFs.TimePMString, 2},
                              {"PM", 2}}) {
      if (!word.empty() && StartsNoCase(FS, FPos, word)) {
        FPos += word.size();
        return kind;
      }
    }
    return 0;
  }
  size_t Pos() const { return FPos; }
  void SetPos(size_t p) { FPos = p; }

private:
  std::string_view FS;
  const TFormatSettings& FFs;
  size_t FPos = 0;
};

int CurrentYear() {
  uint16_t y, m, d;
  DecodeDate(Date(), y, m, d);
  return y;
}

bool ScanDate(Scanner& sc, const TFormatSettings& fs, TDateTime& out) {
  // The order of day, month and year in the short date format.
  char order[3] = {0, 0, 0};
  int n = 0;
  // Notes the first appearance of each letter: "dd/mm/yyyy" gives D, M, Y. Unless all three turn
  // up, the order falls back to year, month, day.
  for (char c : fs.ShortDateFormat) {
    char u = UpCaseAscii(c);
    if ((u == 'D' || u == 'M' || u == 'Y') && n < 3 && order[0] != u && order[1] != u) order[n++] = u;
  }
  if (n != 3) {
    order[0] = 'Y';
    order[1] = 'M';
    order[2] = 'D';
  }
  size_t start = sc.Pos();
  int v[3], len[3];
  int count = 0;
  if (!sc.Number(v[0], len[0])) return false;
  count = 1;
  // One number without a separator and a second number is no date; going back lets the same digits
  // be read as a time.
  if (!sc.Char(fs.DateSeparator) || !sc.Number(v[1], len[1])) {
    sc.SetPos(start);
    return false;
  }
  count = 2;
  size_t afterTwo = sc.Pos();
  if (sc.Char(fs.DateSeparator)) {
    // A separator with no number after it is handed back, and whoever reads next has to deal with
    // it.
    if (sc.Number(v[2], len[2]))
      count = 3;
    else
      sc.SetPos(afterTwo);
  }
  // Number never yields a negative value, so -1 can only mean that no year was written.
  int year = -1, month = 0, day = 0, yearLen = 4;
  if (count == 3) {
    for (int i = 0; i < 3; ++i) {
      if (order[i] == 'Y') {
        year = v[i];
        yearLen = len[i];
      } else if (order[i] == 'M') {
        month = v[i];
      } else {
        day = v[i];
      }
    }
  } else {
    // Two numbers: month and day in the format's order; the year is this one.
    bool monthFirst = true;
    for (char c : order) {
      if (c == 'M') break;
      if (c == 'D') {
        monthFirst = false;
        break;
      }
    }
    month = monthFirst ? v[0] : v[1];
    day = monthFirst ? v[1] : v[0];
  }
  if (year < 0) {
    year = CurrentYear();
  } else if (yearLen <= 2) {
    // Places a two-digit year in the hundred years from current - window. In 2024 with a window of
    // 50 the threshold is 1974: 74 becomes 1974, and 73 becomes 1973 and then 2073. A window of 0
    // keeps the current century.
    int current = CurrentYear();
    int window = fs.TwoDigitYearCenturyWindow;
    int threshold = current - window;
    year += threshold / 100 * 100;
    if (window > 0 && year < threshold) year += 100;
  }
  // False here leaves the scanner after the numbers, so a caller that wants to try something else
  // must reset it.
  return TryEncodeDate(year, month, day, out);
}

bool ScanTime(Scanner& sc, const TFormatSettings& fs, TDateTime& out) {
  // A marker may stand before the hour or after the time; the second place is looked at only when
  // the first had none.
  int marker = sc.Marker();
  int hour, minute = 0, second = 0, msec = 0, digits;
  if (!sc.Number(hour, digits)) return false;
  bool hasMinute = false;
  if (sc.Char(fs.TimeSeparator)) {
    if (!sc.Number(minute, digits)) return false;
    hasMinute = true;
    if (sc.Char(fs.TimeSeparator)) {
      if (!sc.Number(second, digits)) return false;
      // A point is accepted even where the settings use another decimal separator.
      if (sc.Char(fs.DecimalSeparator) || (fs.DecimalSeparator != '.' && sc.Char('.'))) {
        // Milliseconds are the first three digits of the fraction.
        String fraction;
        if (!sc.DigitText(fraction)) return false;
        // Pads or cuts the fraction to three digits: "5" is 500 ms, and "1239" is 123 ms without
        // rounding.
        fraction.resize(3, '0');
        msec = (fraction[0] - '0') * 100 + (fraction[1] - '0') * 10 + (fraction[2] - '0');
      }
    }
  }
  if (marker == 0) marker = sc.Marker();
  // A bare number is not a time: "10" is refused, while "10 PM" and "10:00" are accepted.
  if (!hasMinute && marker == 0) return false;
  if (marker != 0) {
    // With a marker the hour must be 1 to 12. 12 counts as 0 before the PM half is added, so 12 AM
    // is 0 and 12 PM is 12.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    if (marker == 2) hour += 12;
  }
  return TryEncodeTime(hour, minute, second, msec, out);
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInAMonth(int year, int month) {
  static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The 0 makes every day number fail a test against it.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month))
    return false;
  // Both this and TryEncodeTime leave out untouched when they refuse their arguments.
  out = static_cast<double>(DaysFromCivil(year, month, day) + UnixDelta);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999)
    return false;
  // Summed as whole milliseconds and divided once, so 06:00 is 21600000 / 86400000 = 0.25.
  int64_t ms = ((int64_t(hour) * 60 + minute) * 60 + second) * 1000 + msec;
  out = static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, minute, second, msec, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& out) {
  TDateTime d, t;
  if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, minute, second, msec, t)) return false;
  out = Combine(d, t);
  return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  TDateTime d = EncodeDate(year, month, day);
  return Combine(d, EncodeTime(hour, minute, second, msec));
}

void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day) {
  Fields f = DecodeOrRaise(value);
  year = static_cast<uint16_t>(f.Year);
  month = static_cast<uint16_t>(f.Month);
  day = static_cast<uint16_t>(f.Day);
}

void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& msec) {
  // Goes through the split alone, so it also answers for values whose year DecodeDate would
  // refuse.
  Split s = SplitOrRaise(value);
  hour = static_cast<uint16_t>(s.MSec / 3600000);
  minute = static_cast<uint16_t>(s.MSec / 60000 % 60);
  second = static_cast<uint16_t>(s.MSec / 1000 % 60);
  msec = static_cast<uint16_t>(s.MSec % 1000);
}

void DecodeDateTime(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& hour,
                    uint16_t& minute, uint16_t& second, uint16_t& msec) {
  Fields f = DecodeOrRaise(value);
  year = static_cast<uint16_t>(f.Year);
  month = static_cast<uint16_t>(f.Month);
  day = static_cast<uint16_t>(f.Day);
  hour = static_cast<uint16_t>(f.Hour);
  minute = static_cast<uint16_t>(f.Minute);
  second = static_cast<uint16_t>(f.Second);
  msec = static_cast<uint16_t>(f.MSec);
}

int DayOfWeek(TDateTime value) {
  Split s = SplitOrRaise(value);
  // Day 0 (1899-12-30) was a Saturday.
  int64_t r = ((s.Days + 6) % 7 + 7) % 7;  // 0 = Sunday
  return static_cast<int>(r) + 1;
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &tm);
  // Local time. A leap second can be reported as 60, which EncodeDateTime would refuse, so it is
  // held at 59.
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec > 59 ? 59 : tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime Date() { return std::floor(Now()); }

TDateTime Time() {
  TDateTime n = Now();
  return n - std::floor(n);
}

String FormatDateTime(std::string_view format, TDateTime value) {
  return FormatDateTime(format, value, DefaultFormatSettings());
}

String FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& fs) {
  return DateFormatter(value, fs).Run(format);
}

String DateTimeToStr(TDateTime value) { return DateTimeToStr(value, DefaultFormatSettings()); }
String DateTimeToStr(TDateTime value, const TFormatSettings& fs) { return FormatDateTime("c", value, fs); }
String DateToStr(TDateTime value) { return DateToStr(value, DefaultFormatSettings()); }
// Five letters stand for the settings' short date format, just as "tt" below stands for the long
// time format.
String DateToStr(TDateTime value, const TFormatSettings& fs) { return FormatDateTime("ddddd", value, fs); }
String TimeToStr(TDateTime value) { return TimeToStr(value, DefaultFormatSettings()); }
String TimeToStr(TDateTime value, const TFormatSettings& fs) { return FormatDateTime("tt", value, fs); }

bool TryStrToDateTime(std::string_view s, TDateTime& out) {
  return TryStrToDateTime(s, out, DefaultFormatSettings());
}

bool TryStrToDateTime(std::string_view s, TDateTime& out, const TFormatSettings& fs) {
  Scanner sc(s, fs);
  TDateTime date = 0, time = 0;
  // Date first, then an optional time; when no date can be read, the whole text is tried as a time
  // and the day stays 0. out is written only on full success.
  if (ScanDate(sc, fs, date)) {
    if (!sc.AtEnd() && !ScanTime(sc, fs, time)) return false;
  } else {
    sc.SetPos(0);
    if (!ScanTime(sc, fs, time)) return false;
  }
  // Anything left over after the date and time makes the text invalid.
  if (!sc.AtEnd()) return false;
  out = Combine(date, time);
  return true;
}

TDateTime StrToDateTime(std::string_view s) { return StrToDateTime(s, DefaultFormatSettings()); }

TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime r;
  if (!TryStrToDateTime(s, r, fs)) throw EConvertError(Format("'%s' is not a valid date and time", {s}));
  return r;
}

bool TryStrToDate(std::string_view s, TDateTime& out, const TFormatSettings& fs) {
  Scanner sc(s, fs);
  TDateTime d;
  if (!ScanDate(sc, fs, d) || !sc.AtEnd()) return false;
  out = d;
  return true;
}

TDateTime StrToDate(std::string_view s) { return StrToDate(s, DefaultFormatSettings()); }

TDateTime StrToDate(std::string_view s, const TFormatSettings& fs) {
  TDateTime r;
  if (!TryStrToDate(s, r, fs)) throw EConvertError(Format("'%s' is not a valid date", {s}));
  return r;
}

bool TryStrToTime(std::string_view s, TDateTime& out, const TFormatSettings& fs) {
  Scanner sc(s, fs);
  TDateTime t;
  if (!ScanTime(sc, fs, t) || !sc.AtEnd()) return false;
  out = t;
  return true;
}

TDateTime StrToTime(std::string_view s) { return StrToTime(s, DefaultFormatSettings()); }

TDateTime StrToTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime r;
  if (!TryStrToTime(s, r, fs)) throw EConvertError(Format("'%s' is not a valid time", {s}));
  return r;
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  Fields f = DecodeOrRaise(value);
  TSQLTimeStamp ts;
  ts.Year = static_cast<uint16_t>(f.Year);
  ts.Month = static_cast<uint16_t>(f.Month);
  ts.Day = static_cast<uint16_t>(f.Day);
  ts.Hour = static_cast<uint16_t>(f.Hour);
  ts.Minute = static_cast<uint16_t>(f.Minute);
  ts.Second = static_cast<uint16_t>(f.Second);
  // Fractions carries milliseconds here, and TrySQLTimeStampToDateTime accepts it only up to 999.
  ts.Fractions = static_cast<uint32_t>(f.MSec);
  return ts;
}

bool TrySQLTimeStampToDateTime(const TSQLTimeStamp& v, TDateTime& out) {
  TDateTime date = 0, time;
  // A date of all zeros means a time alone and gives day 0. A date that is only partly zero still
  // has to encode, and fails.
  bool noDate = v.Year == 0 && v.Month == 0 && v.Day == 0;
  if (!noDate && !TryEncodeDate(v.Year, v.Month, v.Day, date)) return false;
  // The range is tested before the cast, so a large unsigned value cannot turn into a negative
  // int.
  if (v.Fractions > 999 || !TryEncodeTime(v.Hour, v.Minute, v.Second, static_cast<int>(v.Fractions), time))
    return false;
  out = Combine(date, time);
  return true;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& v) {
  TDateTime r;
  if (!TrySQLTimeStampToDateTime(v, r)) {
    // Encodes the date once more, only to find which half failed and choose the message.
    bool noDate = v.Year == 0 && v.Month == 0 && v.Day == 0;
    TDateTime ignored;
    if (!noDate && !TryEncodeDate(v.Year, v.Month, v.Day, ignored))
      throw EConvertError("Invalid argument to date encode");
    throw EConvertError("Invalid argument to time encode");
  }
  return r;
}

String SQLTimeStampToStr(const TSQLTimeStamp& value) { return DateTimeToStr(SQLTimeStampToDateTime(value)); }

TSQLTimeStamp StrToSQLTimeStamp(std::string_view s) {
  // A text with only a time is day 0, so its time stamp carries the date 1899-12-30 rather than
  // zeros.
  TDateTime v = StrToDateTime(s);
  return DateTimeToSQLTimeStamp(v);
}

}  // namespace zel

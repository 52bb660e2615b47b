// TPgInterval: one interval as the server keeps it, three independent parts
// (months, days and seconds), never normalised into one another. Its text is
// the server's "postgres" interval style.
#pragma once

#include <cstdint>

#include "Zeltypes/DateTimeValues.h"

namespace zel {

class TPgInterval : public TPgSharedObject {
public:
  String GetAsString() const override;
  void SetAsString(const String& value) override;

  int32_t GetMonthsFull() const { return FMonths; }
  int32_t GetDays() const { return FDays; }
  double GetSecondsFull() const { return FSeconds; }
  // A value equal to the stored one (or a NaN) changes nothing, so 0 leaves
  // a new interval NULL.
  void SetMonths(int32_t value);
  void SetDays(int32_t value);
  void SetSeconds(double value);

  void Assign(const TPgInterval& source);
  using TPgSharedObject::Assign;
  int Compare(const TPgInterval& value) const;

  void DecodeInterval(int& years, int& months, int& days, int64_t& hours, int& minutes, int& seconds,
                      int& microseconds) const;
  void EncodeInterval(int years, int months, int days, int64_t hours, int minutes, int seconds,
                      int microseconds);

  // "1 years 2 mons 3 days 04:05:06.5"; a zero interval is "00:00:00". The
  // fraction keeps six digits, a carry going into the seconds.
  static String ConvertToString(int32_t months, int32_t days, double seconds);
  // Reads the postgres style (and the unit words weeks, hours, mins, secs,
  // millisecond, microsecond). Raises EConvertError "Invalid interval string",
  // also for the text of the other interval styles, which is never misread.
  static void FromString(const String& value, int32_t& months, int32_t& days, double& seconds);

private:
  int32_t FMonths = 0;
  int32_t FDays = 0;
  double FSeconds = 0;
};

}  // namespace zel

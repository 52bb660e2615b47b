// The date, time and time-stamp parsers on arbitrary text. The first byte
// picks the class, the DateStyle and the field order. Bad text may only raise
// EConvertError; text that parses must come back as the same value through
// the parameter format.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "Zeltypes/Zeltypes.h"
#include "rtl/Exceptions.h"

using namespace zel;

namespace {

bool Init() {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Init();
  (void)ready;
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto style = static_cast<TDateStyle>(pick % 6);
  const auto order = static_cast<TDateOrder>((pick / 6) % 3);
  const int kind = (pick / 18) % 3;
  const TFormatSettings& inv = TFormatSettings::Invariant();
  try {
    int32_t days = 0, zone = 0;
    int64_t ticks = 0;
    if (kind == 0) {
      TPgTimeStamp::FromString(text, days, ticks, zone, style, order);
      if (ticks == PgTicksPosInfinity || ticks == PgTicksNegInfinity) return 0;
      if (ticks < 0 || ticks >= PgTicksPerDay) abort();
      std::string back =
          TCustomPgTimeStamp::ConvertToString(days, ticks, false, 0, PgTimeStampParamFormat, inv);
      int32_t days2 = 0, zone2 = 0;
      int64_t ticks2 = 0;
      TPgTimeStamp::FromString(back, days2, ticks2, zone2, dsISO, doYMD);
      if (days2 != days || ticks2 != ticks) abort();
    } else if (kind == 1) {
      TPgDate::FromString(text, days, style, order);
      std::string back = TPgDate::ConvertToString(days, PgDateParamFormat, inv);
      int32_t days2 = 0;
      TPgDate::FromString(back, days2, dsISO, doYMD);
      if (days2 != days) abort();
    } else {
      TPgTime::FromString(text, ticks, zone, style, order);
      if (ticks < 0 || ticks > PgTicksPerDay) abort();
      std::string back = TPgTime::ConvertToString(ticks, false, 0, PgTimeParamFormat, inv);
      int64_t ticks2 = 0;
      TPgTime::FromString(back, ticks2, zone, dsISO, doYMD);
      if (ticks2 != ticks) abort();
    }
  } catch (const EConvertError&) {
  }
  return 0;
}

// The time-zone names that server text may end in, each with one fixed offset
// (it does not follow the date of the value).
#pragma once

#include <cstdint>
#include <span>

#include "rtl/StringList.h"
#include "rtl/Types.h"

namespace zel {

struct TPgTimeZoneRec {
  const char* Name;
  int32_t Offset;  // seconds east of UTC
  int32_t Dst;     // 1 when the offset includes daylight saving
};
using PPgTimeZoneRec = const TPgTimeZoneRec*;

inline constexpr size_t PgTimeZoneRecCount = 676;

// The rows in table order.
std::span<const TPgTimeZoneRec, PgTimeZoneRecCount> PgTimeZoneRecs();
// The names sorted without regard to case, each with its row as the object;
// built on first use, read-only afterwards.
const TStrings& PgTimeZones();
// The index in PgTimeZones of the first entry whose name equals name ignoring
// case, or -1.
int FindPgTimeZone(const String& name);
PPgTimeZoneRec PgTimeZoneAt(int index);

}  // namespace zel

// The server-enumerator base: finds servers of one kind and lists them.
// Properties are set and read by number; the base knows none of them.
#pragma once

#include <cstdint>

#include "rtl/StringList.h"
#include "rtl/Variant.h"

namespace zel {

class TVqServerEnumerator {
public:
  TVqServerEnumerator() = default;
  virtual ~TVqServerEnumerator() = default;

  // Sets / reads one property; False when the enumerator has no property of
  // that number (the value is then left as it was).
  virtual bool SetProp(int32_t prop, const Variant& value);
  virtual bool GetProp(int32_t prop, Variant& value);
  // Adds the servers found to List; the base finds none.
  virtual void GetServerList(TStrings& list);
};

}  // namespace zel

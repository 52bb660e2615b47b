#include "rtl/FormatSettings.h"

namespace zel {

const TFormatSettings& TFormatSettings::Invariant() {
  static const TFormatSettings invariant;
  return invariant;
}

TFormatSettings& DefaultFormatSettings() {
  static TFormatSettings settings;
  return settings;
}

}  // namespace zel

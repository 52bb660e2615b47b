// The NUMERIC text parser on arbitrary text. Bad text may only raise
// EConvertError; text that parses must print as text that parses to the same
// value and prints the same again, and the conversions may only raise
// EConvertError.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Zeltypes/Zeltypes.h"
#include "rtl/Exceptions.h"

using namespace zel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TPgNumeric a;
  try {
    a.SetAsString(text);
  } catch (const EConvertError&) {
    return 0;
  }
  const TFormatSettings& inv = TFormatSettings::Invariant();
  std::string printed = a.ToText(inv);
  TPgNumeric b;
  b.SetAsString(printed);
  if (b.ToText(inv) != printed) abort();
  if (TPgNumeric::Compare(a, b) != 0 && !a.GetIsNaN()) abort();
  for (int32_t g : a.GetDigits())
    if (g > 9999) abort();
  try {
    (void)a.GetAsLargeint();
  } catch (const EConvertError&) {
  }
  (void)a.GetAsFloat();
  try {
    (void)a.GetAsBCD();
  } catch (const EConvertError&) {
  }
  return 0;
}

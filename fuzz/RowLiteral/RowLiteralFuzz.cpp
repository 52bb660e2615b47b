// The row literal reader on arbitrary text, for a row type with inline and
// out-of-line text, numbers, a Boolean, NUMERIC, an interval, a point and a
// nested row. Bad text may only raise the library's exceptions; text that
// reads must print as a literal that reads back, with the same text and
// numbers in every attribute whose value the literal carries exactly (the
// value objects' own text forms have fuzz targets of their own).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Zeltypes/RowValues.h"
#include "rtl/Exceptions.h"

using namespace zel;

namespace {

TPgAttributeTypeInfo Info(uint16_t dataType, int32_t length = 0, TObjectType* objectType = nullptr) {
  TPgAttributeTypeInfo info;
  info.DataType = info.SubDataType = dataType;
  info.Length = length;
  info.Size = GetBufferSize(dataType, length);
  info.ObjectType = TSharedRef<TObjectType>::Share(objectType);
  return info;
}

TPgRowType* RowType() {
  static TPgRowType* type = [] {
    auto* inner = new TPgRowType(2u);
    inner->AddPgAttribute("x", 23, Info(dtInt32));
    inner->AddPgAttribute("y", 25, Info(dtMemo));
    auto* outer = new TPgRowType(1u);
    outer->AddPgAttribute("i", 23, Info(dtInt32));
    outer->AddPgAttribute("s", 1043, Info(dtString, 5));
    outer->AddPgAttribute("e", 1043, Info(dtExtString, 40));
    outer->AddPgAttribute("t", 25, Info(dtMemo));
    outer->AddPgAttribute("n", 1700, Info(dtPgNumeric));
    outer->AddPgAttribute("b", 16, Info(dtBoolean));
    outer->AddPgAttribute("i2", 21, Info(dtInt16));
    outer->AddPgAttribute("iv", 1186, Info(dtPgInterval));
    outer->AddPgAttribute("p", 600, Info(dtPgPoint));
    outer->AddPgAttribute("r", 2, Info(dtObject, 0, inner));
    outer->AddPgAttribute("by", 17, Info(dtBlob));
    outer->AddPgAttribute("m", 790, Info(dtCurrency));
    outer->AddPgAttribute("u", 2950, Info(dtGuid, 38));
    inner->Release();
    return outer;
  }();
  return type;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto row = MakeShared<TPgRow>(RowType());
  try {
    row->SetAsString(text);
  } catch (const Exception&) {
    return 0;
  }
  std::string printed = row->GetAsString();
  auto again = MakeShared<TPgRow>(RowType());
  again->SetAsString(printed);
  for (const char* name : {"i", "s", "e", "t", "b", "i2", "r.x", "r.y"}) {
    if (row->GetAttrIsNull(name) != again->GetAttrIsNull(name)) abort();
    if (row->GetAttrAsString(name) != again->GetAttrAsString(name)) abort();
  }
  return 0;
}

#include "access/ObjectTypes.h"

#include <strings.h>

#include "rtl/Exceptions.h"

namespace zel {

TObjectType::~TObjectType() { ClearAttributes(); }

TAttribute* TObjectType::GetAttributes(int index) const {
  ZEL_ASSERT(index >= 0 && index < GetAttributeCount());
  return FAttributes[static_cast<size_t>(index)];
}

TAttribute* TObjectType::FindAttribute(const String& name) const {
  for (auto* a : FAttributes)
    if (strcasecmp(a->Name.c_str(), name.c_str()) == 0) return a;
  return nullptr;
}

TAttribute* TObjectType::AddAttribute() {
  auto* a = new TAttribute();
  a->Owner = this;
  FAttributes.push_back(a);
  return a;
}

void TObjectType::ClearAttributes() {
  for (auto* a : FAttributes) delete a;
  FAttributes.clear();
}

}  // namespace zel

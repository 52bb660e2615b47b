#include "access/ObjectTypes.h"

#include "rtl/Exceptions.h"
#include "rtl/StrUtils.h"

namespace zel {

TAttribute* TObjectType::GetAttributes(int index) const {
  ZEL_ASSERT(index >= 0 && index < GetAttributeCount());
  return FAttributes[static_cast<size_t>(index)].get();
}

TAttribute* TObjectType::FindAttribute(const String& name) const {
  for (const auto& a : FAttributes)
    if (SameText(a->Name, name)) return a.get();
  return nullptr;
}

TAttribute* TObjectType::AddAttribute() {
  auto a = std::make_unique<TAttribute>();
  a->Owner = this;
  FAttributes.push_back(std::move(a));
  return FAttributes.back().get();
}

void TObjectType::ClearAttributes() { FAttributes.clear(); }

}  // namespace zel

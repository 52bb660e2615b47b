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

TVqTableInfo* TVqTablesInfo::Add(const String& name, const String& alias) {
  auto info = MakeShared<TVqTableInfo>();
  info->TableName = name;
  info->TableAlias = alias;
  FItems.push_back(info);
  return info.Get();
}

int TVqTablesInfo::IndexByAliasOrName(const String& reference) const {
  auto same = [&](const String& a) { return CaseSensitive ? a == reference : SameText(a, reference); };
  for (size_t i = 0; i < FItems.size(); ++i)
    if (!FItems[i]->TableAlias.empty() && same(FItems[i]->TableAlias)) return int(i);
  for (size_t i = 0; i < FItems.size(); ++i)
    if (same(FItems[i]->TableName)) return int(i);
  return -1;
}

}  // namespace zel

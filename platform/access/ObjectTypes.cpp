#include "access/ObjectTypes.h"

#include <string_view>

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

TAttribute* TObjectType::GetAttribute(const String& name) const {
  const TObjectType* type = this;
  std::string_view rest(name);
  for (;;) {
    while (!rest.empty() && static_cast<unsigned char>(rest.front()) <= ' ') rest.remove_prefix(1);
    size_t dot = rest.find('.');
    size_t bracket = rest.find('[');
    std::string_view step;
    bool more;
    if (bracket == 0) {
      size_t close = rest.find(']');
      if (close == std::string_view::npos) return nullptr;
      step = "ELEMENT";
      if (close + 1 < rest.size() && rest[close + 1] == '.') ++close;
      rest.remove_prefix(close + 1);
      more = !rest.empty();
    } else if (dot != std::string_view::npos && (bracket == std::string_view::npos || dot < bracket)) {
      step = rest.substr(0, dot);
      rest.remove_prefix(dot + 1);
      more = true;
    } else if (bracket != std::string_view::npos) {
      step = rest.substr(0, bracket);
      rest.remove_prefix(bracket);
      more = true;
    } else {
      step = rest;
      more = false;
    }
    TAttribute* found = nullptr;
    for (const auto& a : type->FAttributes)
      if (SameText(a->Name, step)) {
        found = a.get();
        break;
      }
    if (!found || !more) return found;
    type = found->ObjectType.Get();
    if (!type) return nullptr;
  }
}

TAttribute* TObjectType::AddAttribute() { return AddAttribute(std::make_unique<TAttribute>()); }

TAttribute* TObjectType::AddAttribute(std::unique_ptr<TAttribute> attribute) {
  ZEL_ASSERT(attribute);
  attribute->Owner = this;
  attribute->AttributeNo = static_cast<uint16_t>(FAttributes.size() + 1);
  FAttributes.push_back(std::move(attribute));
  return FAttributes.back().get();
}

void TObjectType::ClearAttributes() { FAttributes.clear(); }

void TDBObject::SetObjectType(TObjectType* value) { FObjectType = TSharedRef<TObjectType>::Share(value); }

bool TDBObject::GetIsNull() {
  if (!FObjectType) return true;
  for (int i = 0; i < FObjectType->GetAttributeCount(); ++i)
    if (!GetAttrIsNull(FObjectType->GetAttributes(i)->Name)) return false;
  return true;
}

bool TDBObject::GetAttrIsNull(const String& name) {
  void* attrBuf = nullptr;
  uint16_t attrLen = 0;
  bool isBlank = true;
  bool nativeBuffer = false;
  GetAttributeValue(name, attrBuf, attrLen, isBlank, nativeBuffer);
  return isBlank;
}

}  // namespace zel

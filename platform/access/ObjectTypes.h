// Object types (descriptions of composite values) and table information, as
// the data layer keeps them. This holds what the modules use so far.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rtl/SharedObject.h"
#include "rtl/Types.h"

namespace zel {

class TObjectType;

class TAttribute {
public:
  TAttribute() = default;
  virtual ~TAttribute() = default;

  String Name;
  uint16_t DataType = 0;
  uint16_t SubDataType = 0;
  uint16_t Length = 0;
  uint16_t Scale = 0;
  int32_t Size = 0;
  int32_t Offset = 0;
  uint16_t AttributeNo = 0;
  bool Fixed = false;
  TSharedRef<TObjectType> ObjectType;
  TObjectType* Owner = nullptr;  // weak: the type that lists this attribute
};

class TObjectType : public TSharedObject {
public:
  TObjectType() = default;

  int GetAttributeCount() const { return static_cast<int>(FAttributes.size()); }
  TAttribute* GetAttributes(int index) const;
  // By name, case-insensitive; nullptr when there is none.
  TAttribute* FindAttribute(const String& name) const;
  TAttribute* AddAttribute();
  void ClearAttributes();

  String Name;
  uint16_t DataType = 0;
  int32_t Size = 0;

private:
  std::vector<std::unique_ptr<TAttribute>> FAttributes;
};

// What the data layer knows of one source table of a result.
class TVqTableInfo : public TSharedObject {
public:
  String TableName;
  String TableAlias;
  bool IsView = false;
};

}  // namespace zel

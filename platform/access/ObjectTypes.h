// Object types (descriptions of composite values), the objects that hold
// values of them, and table information, as the data layer keeps them.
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
  TAttribute(const TAttribute&) = delete;
  TAttribute& operator=(const TAttribute&) = delete;
  virtual ~TAttribute() = default;

  // The object type of the attribute's values (a nested row's), or none.
  void SetObjectType(TObjectType* value) { ObjectType = TSharedRef<TObjectType>::Share(value); }
  TObjectType* GetObjectType() const noexcept { return ObjectType.Get(); }
  // The name the server knows; the attribute's name when none was set.
  const String& GetActualName() const noexcept { return ActualName.empty() ? Name : ActualName; }
  void SetActualName(const String& value) { ActualName = value; }
  TObjectType* GetOwner() const noexcept { return Owner; }

  String Name;
  String ActualName;
  uint16_t DataType = 0;
  uint16_t SubDataType = 0;
  uint16_t Length = 0;
  uint16_t Scale = 0;
  int32_t Size = 0;
  int32_t Offset = 0;
  uint16_t AttributeNo = 0;  // position in the type, from 1
  bool Fixed = false;
  TSharedRef<TObjectType> ObjectType;
  // Not counted: the type that lists this attribute, and owns it.
  TObjectType* Owner = nullptr;
};

class TObjectType : public TSharedObject {
public:
  TObjectType() = default;

  int GetAttributeCount() const { return static_cast<int>(FAttributes.size()); }
  // From 0; an index outside the list is an assertion failure.
  TAttribute* GetAttributes(int index) const;
  // By name, ignoring ASCII case; nullptr when there is none.
  virtual TAttribute* FindAttribute(const String& name) const;
  // By name or by a path through nested object types: "addr.city", with
  // "[...]" for the element of an array attribute ("items[1].x" looks up
  // ELEMENT in the type of items). Leading blanks of each step are skipped.
  // nullptr when nothing is found.
  TAttribute* GetAttribute(const String& name) const;
  // A new attribute at the end of the list, owned by this type, with its
  // owner and position set.
  TAttribute* AddAttribute();
  TAttribute* AddAttribute(std::unique_ptr<TAttribute> attribute);
  void ClearAttributes();

  String Name;
  uint16_t DataType = 0;
  int32_t Size = 0;

private:
  std::vector<std::unique_ptr<TAttribute>> FAttributes;
};

// A value of an object type: it keeps a counted reference to its type.
class TDBObject : public TSharedObject {
public:
  TDBObject() = default;
  ~TDBObject() override = default;

  TObjectType* GetObjectType() const noexcept { return FObjectType.Get(); }

  virtual void SetObjectType(TObjectType* value);
  // True without a type; otherwise when every attribute is NULL.
  virtual bool GetIsNull();
  // Where the value of the named attribute (or path) is: attrBuf points at
  // it, attrLen is its length, isBlank tells a NULL value; nativeBuffer says
  // attrBuf points into the object's own storage.
  virtual void GetAttributeValue(const String& name, void*& attrBuf, uint16_t& attrLen, bool& isBlank,
                                 bool& nativeBuffer) = 0;
  // Stores a value given in the data layer's external form; nullptr makes
  // the attribute NULL. len counts characters for strings.
  virtual void SetAttributeValue(const String& name, const void* value, uint16_t len) = 0;
  virtual bool GetAttrIsNull(const String& name);

protected:
  TSharedRef<TObjectType> FObjectType;
};

// What the data layer knows of one source table of a result.
class TVqTableInfo : public TSharedObject {
public:
  String TableName;
  String TableAlias;
  bool IsView = false;
};

}  // namespace zel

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

// The tables of a query's FROM list, each name and alias as written.
class TVqTablesInfo {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TVqTableInfo* operator[](int index) const { return FItems.at(size_t(index)).Get(); }
  TVqTableInfo* Add(const String& name, const String& alias);
  // The index of the table with this alias, or else this name (exact when
  // CaseSensitive, else ignoring ASCII case); -1 when none.
  int IndexByAliasOrName(const String& reference) const;
  void Clear() { FItems.clear(); }

  bool CaseSensitive = false;

private:
  std::vector<TSharedRef<TVqTableInfo>> FItems;
};

// One item of a query's select list.
class TVqColumnInfo {
public:
  virtual ~TVqColumnInfo() = default;
  String Name;   // the column's name, "*" for a star, empty for an expression
  String Table;  // the table reference before the name, as written
  String Alias;
  String Expr;  // the item's text
  int TableIndex = -1;
  String DefaultExpr;
  bool Required = false;
  bool Used = false;
};

class TVqColumnsInfo {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TVqColumnInfo* operator[](int index) const { return FItems.at(size_t(index)).get(); }
  TVqColumnInfo* Add(std::unique_ptr<TVqColumnInfo> item) {
    FItems.push_back(std::move(item));
    return FItems.back().get();
  }
  void Clear() { FItems.clear(); }

private:
  std::vector<std::unique_ptr<TVqColumnInfo>> FItems;
};

}  // namespace zel

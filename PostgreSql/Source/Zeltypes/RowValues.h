// TPgRow: one value of a composite type, held in an attribute buffer laid
// out by its row type (TPgRowType): each attribute's slot at its offset,
// then one null-flag byte per attribute ($FF NULL, 0 a value). The engine's
// binary row reader and writer use the same layout through GetBuffer.
//
// Slots by data type: 1 and 3 a 16-bit length (characters: bytes for 1,
// UTF-16 code units for 3) followed by the characters; 2 and 4 the length
// followed by a pointer to a block of their own holding the characters and
// a terminator (nil when none); 8, 9, 10 integers; 16 a double; 18, 19
// currency (value times 10000); 20 a TBcd; 21 to 23 a TDateTime; 26 one byte;
// the object-valued kinds the handle of a value object the row owns.
//
// Attributes are named by name, or by a path into nested rows ("addr.city"),
// compared ignoring ASCII case. A name that finds no attribute raises
// EConvertError naming it.
#pragma once

#include <cstdint>

#include "Zelgeo/Zelgeo.h"
#include "Zeltypes/CursorValues.h"
#include "Zeltypes/DateTimeValues.h"
#include "Zeltypes/GeometricValues.h"
#include "Zeltypes/IntervalValue.h"
#include "Zeltypes/LargeObjects.h"
#include "Zeltypes/NumericValue.h"
#include "Zeltypes/TypeDescriptions.h"
#include "access/ObjectTypes.h"
#include "rtl/SharedObject.h"
#include "rtl/Types.h"
#include "rtl/Variant.h"

namespace zel {

// The engine's data types of value objects (below 100 the data layer's);
// the engine's type map assigns them.
inline constexpr uint16_t dtPgNumeric = 105;
inline constexpr uint16_t dtPgLargeObject = 108;
inline constexpr uint16_t dtPgDate = 109;
inline constexpr uint16_t dtPgTime = 110;
inline constexpr uint16_t dtPgTimeStamp = 111;
inline constexpr uint16_t dtPgInterval = 112;
inline constexpr uint16_t dtPgTimeStampTZ = 113;
inline constexpr uint16_t dtPgTimeTZ = 114;
inline constexpr uint16_t dtPgPoint = 115;
inline constexpr uint16_t dtPgLSeg = 116;
inline constexpr uint16_t dtPgBox = 117;
inline constexpr uint16_t dtPgPath = 118;
inline constexpr uint16_t dtPgPolygon = 119;
inline constexpr uint16_t dtPgCircle = 120;
inline constexpr uint16_t dtPgSingleNumeric = 123;
inline constexpr uint16_t dtPgLine = 125;
inline constexpr uint16_t dtZelgeo = 200;

// Whether a slot of this data type holds a value object's handle.
bool IsPgObjectDataType(uint16_t dataType);
// The engine's blob kinds: the data layer's blobs and the large object.
bool IsPgBlobDataType(uint16_t dataType);
// A new value object for a slot of this data type (nil for kinds that hold
// none): the row's for 35 (of objectType), the value classes for the
// others. The caller owns its one reference.
TSharedObject* CreatePgValueObject(uint16_t dataType, uint16_t subDataType, TObjectType* objectType);

class TPgRow : public TDBObject {
public:
  explicit TPgRow(TPgRowType* rowType = nullptr);
  ~TPgRow() override;

  TPgRowType* GetRowType() const noexcept { return static_cast<TPgRowType*>(GetObjectType()); }
  // Another type releases the buffer; the next GetBuffer makes a new one.
  void SetRowType(TPgRowType* value);
  // The same as SetRowType, for callers of the data layer's operation (a
  // buffer never outlives the type that laid it out); only row types.
  void SetObjectType(TObjectType* value) override;
  // Allocates the buffer (all NULL, value objects made) when there is none.
  void* GetBuffer();

  // The attribute a name or path designates, and in attrBuf the buffer of
  // the row that holds it (nil while that row has none); nil when none.
  TAttribute* GetAttribute(const String& name, void*& attrBuf) const;

  void GetAttributeValue(const String& name, void*& attrBuf, uint16_t& attrLen, bool& isBlank,
                         bool& nativeBuffer) override;
  void SetAttributeValue(const String& name, const void* value, uint16_t len) override;
  bool GetAttrIsNull(const String& name) override;
  void SetAttrIsNull(const String& name, bool value);
  bool GetIsNull() override;

  // The value as a variant: Null for NULL; an object-valued attribute as a
  // by-reference variant (allowObject) or as its text.
  Variant AttrValueEx(const String& name, bool allowObject);
  Variant GetAttrValue(const String& name) { return AttrValueEx(name, true); }
  void SetAttrValue(const String& name, const Variant& value);
  String GetAttrAsString(const String& name);
  void SetAttrAsString(const String& name, const String& value) { SetAttrValue(name, Variant(value)); }
  AnsiString GetAsAnsiString(const String& name) { return GetAttrAsString(name); }
  void SetAsAnsiString(const String& name, const AnsiString& value) {
    SetAttrValue(name, Variant::FromAnsiString(value));
  }
  WideString GetAsWideString(const String& name);
  void SetAsWideString(const String& name, const WideString& value) { SetAttrValue(name, Variant(value)); }

  // The value object of an attribute of exactly this data type; the row
  // keeps it (SetAsObject shares the given one).
  TSharedObject* GetAsObject(const String& name, uint16_t dataType);
  void SetAsObject(const String& name, uint16_t dataType, TSharedObject* value);

  TPgDate* GetAsPgDate(const String& name);
  TPgTime* GetAsPgTime(const String& name);
  TPgTimeStamp* GetAsPgTimeStamp(const String& name);
  TPgInterval* GetAsPgInterval(const String& name);
  TPgSQLLargeObject* GetAsPgLargeObject(const String& name);
  TPgPoint* GetAsPgPoint(const String& name);
  TPgLSeg* GetAsPgLSeg(const String& name);
  TPgBox* GetAsPgBox(const String& name);
  TPgPath* GetAsPgPath(const String& name);
  TPgPolygon* GetAsPgPolygon(const String& name);
  TPgCircle* GetAsPgCircle(const String& name);
  TPgLine* GetAsPgLine(const String& name);
  TPgCursor* GetAsPgCursor(const String& name);
  TPgRow* GetAsPgRow(const String& name);
  TZelgeoGeometry* GetAsZelgeo(const String& name);
  void SetAsPgDate(const String& name, TPgDate* v);
  void SetAsPgTime(const String& name, TPgTime* v);
  void SetAsPgTimeStamp(const String& name, TPgTimeStamp* v);
  void SetAsPgInterval(const String& name, TPgInterval* v);
  void SetAsPgLargeObject(const String& name, TPgSQLLargeObject* v);
  void SetAsPgPoint(const String& name, TPgPoint* v);
  void SetAsPgLSeg(const String& name, TPgLSeg* v);
  void SetAsPgBox(const String& name, TPgBox* v);
  void SetAsPgPath(const String& name, TPgPath* v);
  void SetAsPgPolygon(const String& name, TPgPolygon* v);
  void SetAsPgCircle(const String& name, TPgCircle* v);
  void SetAsPgLine(const String& name, TPgLine* v);
  void SetAsPgCursor(const String& name, TPgCursor* v);
  void SetAsPgRow(const String& name, TPgRow* v);
  void SetAsZelgeo(const String& name, TZelgeoGeometry* v);

  // Copies the value of a row of the same row type (an assertion failure
  // for another); value objects stay this row's own.
  void Assign(TPgRow& source);

  // The row literal: "(1,,\"a b\")". The setter raises EConvertError
  // "Invalid ROW string" for text that is no literal of the row type.
  String GetAsString();
  void SetAsString(const String& value);

private:
  template <typename T>
  T* Typed(const String& name, uint16_t dataType) {
    TSharedObject* obj = GetAsObject(name, dataType);
    if (!obj) return nullptr;
    T* typed = dynamic_cast<T*>(obj);
    if (!typed) throw EVariantTypeCastError("Invalid class typecast");
    return typed;
  }

  void CheckRowType() const;
  void CheckAlloc();
  void AllocBuffer();
  void CreateComplexFields();
  void FreeBuffer();
  void FreeComplexFields();
  // Resolves name to an attribute (raising when there is none) after making
  // sure the buffer exists; attrBuf is the holding row's buffer.
  TAttribute* Resolve(const String& name, uint8_t*& attrBuf);
  Variant SlotValue(TAttribute* attr, uint8_t* holder, bool allowObject);
  void StoreVariant(TAttribute* attr, uint8_t* holder, const Variant& value);
  void StoreFieldText(TAttribute* attr, const String& text);
  void StoreNull(TAttribute* attr, uint8_t* holder, bool value);
  void StoreRaw(TAttribute* attr, uint8_t* holder, const void* value, uint16_t len);
  static uint8_t& NullFlag(const TAttribute* attr, uint8_t* attrBuf);
  static TSharedObject* SlotObject(const TAttribute* attr, const uint8_t* attrBuf);

  uint8_t* FBuffer = nullptr;
};

}  // namespace zel

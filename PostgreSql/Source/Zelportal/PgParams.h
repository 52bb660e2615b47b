// Statement parameters of the PostgreSQL components. A parameter of a
// PostgreSQL field type (and a cursor or row parameter) holds a value object
// made for its type; the object is reached through the typed accessors, and
// the parameter's variant value is the object's text.
//
// The null state: a parameter is null when its value was set to Null (the
// object is kept as it was) or when its object holds no value, so a date
// parameter whose object was made by reading GetAsPgDate but never set is
// sent as NULL, not as the object's zero value. Writing into the object
// through its own methods does not change a parameter made null by a Null
// value: set the value (or the object through the typed setter) again.
#pragma once

#include "Zelgeo/Zelgeo.h"
#include "Zelportal/PgFields.h"
#include "Zeltypes/CursorValues.h"
#include "Zeltypes/DateTimeValues.h"
#include "Zeltypes/GeometricValues.h"
#include "Zeltypes/IntervalValue.h"
#include "Zeltypes/NumericValue.h"
#include "Zeltypes/RowValues.h"
#include "components/KdAccess.h"

namespace zel {

class TPgParam : public TKdParam {
public:
  using TKdParam::TKdParam;

  // Cursors, rows and the PostgreSQL types that hold an object (all of
  // 100 to 115 but 103, the time with zone, which is plain text).
  bool IsSharedObjectDataType(TFieldType type) const override;
  // Only rows.
  static bool IsObjectDataType(TFieldType type) { return type == ftADT; }
  bool IsObject() const { return IsObjectDataType(DataType); }
  void DisconnectObject() {}

  // Null: the base's. Otherwise the object's text (a cursor's name); the
  // base's value for the types without an object and for 107.
  Variant GetAsVariant() const override;
  // A by-reference value becomes the object; any other non-null value is
  // parsed into the object as text (text the object refuses raises, and
  // the parameter stays as it was); Null or Empty makes the parameter null
  // and leaves the object alone.
  void SetAsVariant(const Variant& value) override;
  bool GetIsNull() const override;

  // A parameter of unknown type takes fieldType first; nil when its type
  // is another; otherwise its object (made when there is none).
  TSharedObject* GetAsObject(TFieldType fieldType);

  // Typed access: nil for a parameter of another type; an object of an
  // unexpected class raises EInvalidCast. A setter makes the parameter of
  // the property's type and shares the given object.
  TPgRefCursor* GetAsCursor();
  void SetAsCursor(TPgRefCursor* value);
  TPgRow* GetAsPgRow();
  void SetAsPgRow(TPgRow* value);
  TPgNumeric* GetAsPgNumeric();
  void SetAsPgNumeric(TPgNumeric* value);
  TPgDate* GetAsPgDate();
  void SetAsPgDate(TPgDate* value);
  TPgTime* GetAsPgTime();
  void SetAsPgTime(TPgTime* value);
  // Only for type 104 (timestamp); a 105 parameter answers nil here.
  TPgTimeStamp* GetAsPgTimeStamp();
  void SetAsPgTimeStamp(TPgTimeStamp* value);
  TPgInterval* GetAsPgInterval();
  void SetAsPgInterval(TPgInterval* value);
  TPgLargeObject* GetAsPgLargeObject();
  void SetAsPgLargeObject(TPgLargeObject* value);
  TPgPoint* GetAsPgPoint();
  void SetAsPgPoint(TPgPoint* value);
  TPgLSeg* GetAsPgLSeg();
  void SetAsPgLSeg(TPgLSeg* value);
  TPgBox* GetAsPgBox();
  void SetAsPgBox(TPgBox* value);
  TPgPath* GetAsPgPath();
  void SetAsPgPath(TPgPath* value);
  TPgPolygon* GetAsPgPolygon();
  void SetAsPgPolygon(TPgPolygon* value);
  TPgCircle* GetAsPgCircle();
  void SetAsPgCircle(TPgCircle* value);
  TPgLine* GetAsPgLine();
  void SetAsPgLine(TPgLine* value);
  TZelgeoGeometry* GetAsZelgeo();
  void SetAsZelgeo(TZelgeoGeometry* value);

protected:
  // The object of the parameter's type; then, unless the type is one of
  // the layer's blobs, the parameter is not null.
  void CreateObject() override;

private:
  template <typename T>
  T* Typed(TFieldType fieldType);
  void SetTyped(TFieldType fieldType, TSharedObject* value);
};

class TPgParams : public TKdParams {
public:
  TPgParams() = default;
  explicit TPgParams(TPersistent* owner) : TKdParams(owner) {}
  TPgParam* Items(int i) const { return GetItem(i); }
  TPgParam* GetItem(int i) const { return static_cast<TPgParam*>(TParams::Items(i)); }
  // Replaces item i's name, type, direction and values with value's.
  void SetItem(int i, const TPgParam& value) { GetItem(i)->Assign(value); }
  TPgParam* ParamByName(const String& name) const {
    return static_cast<TPgParam*>(TParams::ParamByName(name));
  }
  TPgParam* FindParam(const String& name) const { return static_cast<TPgParam*>(TParams::FindParam(name)); }
  // Lets every parameter drop what ties its object to a connection.
  void Disconnect();

protected:
  std::unique_ptr<TParam> CreateParam() override { return std::make_unique<TPgParam>(); }
};

}  // namespace zel

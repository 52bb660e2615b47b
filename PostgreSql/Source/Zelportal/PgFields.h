// Fields over the value objects of PostgreSQL columns (NUMERIC, date and
// time, interval, geometric, PostGIS, large objects, cursors), the field
// types of those columns and their map to the engine's data types.
#pragma once

#include "Zelassist/Zelassist.h"
#include "Zelgeo/Zelgeo.h"
#include "Zelportal/Zelportal.h"
#include "Zeltypes/RowValues.h"
#include "components/KdComponents.h"
#include "data/DB.h"

namespace zel {

// Field types of the PostgreSQL columns (stored in form files).
inline constexpr TFieldType ftPgNumeric = 100, ftPgDate = 101, ftPgTime = 102, ftPgTimeTZ = 103,
                            ftPgTimeStamp = 104, ftPgTimeStampTZ = 105, ftPgInterval = 106,
                            ftPgLargeObject = 107, ftPgPoint = 108, ftPgLSeg = 109, ftPgBox = 110,
                            ftPgPath = 111, ftPgPolygon = 112, ftPgCircle = 113, ftPgLine = 114,
                            ftZelgeo = 115;

// The large object of a component's record: finds the engine connection
// of its connection component when it has none of its own.
class TPgLargeObject : public TPgSQLLargeObject {
public:
  explicit TPgLargeObject(TPgConnection* connection);
  void SetPgConnection(TPgConnection* value);
  TPgConnection* GetPgConnection() const { return FPgConnection; }
  TVqConnection* GetConnection() override;

private:
  TPgConnection* FPgConnection = nullptr;
};

// A field whose type is kept in the form file: the class serves several
// field types.
template <typename Base>
class TPgTypedField : public Base {
public:
  using Base::Base;
  void DefineProperties(TFiler& filer) override {
    // The type is written always, after what the component writes.
    this->TComponent::DefineProperties(filer);
    filer.DefineProperty(
        "DataType", [this](const Variant& v) { ReadDataType(v); },
        [this]() -> std::optional<Variant> { return WriteDataType(); });
  }

protected:
  void ReadDataType(const Variant& value) { this->SetFieldType(TFieldType(value.AsInteger())); }
  Variant WriteDataType() const { return Variant(int32_t(this->DataType())); }
};

// Date, time and time-stamp fields.
class TCustomPgTimeStampField : public TField {
public:
  explicit TCustomPgTimeStampField(TComponent* owner) : TField(owner) {}
  String ClassName() const override { return "TCustomPgTimeStampField"; }
  TCustomPgTimeStamp* GetAsPgTimeStamp() const;

  bool GetIsNull() const override;
  TDateTime GetAsDateTime() const override;
  TSQLTimeStamp GetAsSQLTimeStamp() const override;
  String GetAsString() const override;
  Variant GetAsVariant() const override;
  void SetAsDateTime(TDateTime value) override;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& value) override;
  void SetAsString(const String& value) override;
  void SetVarValue(const Variant& value) override;
};

class TPgTimeStampField : public TCustomPgTimeStampField {
public:
  explicit TPgTimeStampField(TComponent* owner);
  String ClassName() const override { return "TPgTimeStampField"; }
  const TPublishedInfo* PublishedInfo() const override;
  TPgTimeStamp* GetAsPgTimeStamp() const;
};

class TPgDateField : public TCustomPgTimeStampField {
public:
  explicit TPgDateField(TComponent* owner);
  String ClassName() const override { return "TPgDateField"; }
  const TPublishedInfo* PublishedInfo() const override;
  TPgDate* GetAsPgDate() const;
};

class TPgTimeField : public TCustomPgTimeStampField {
public:
  explicit TPgTimeField(TComponent* owner);
  String ClassName() const override { return "TPgTimeField"; }
  const TPublishedInfo* PublishedInfo() const override;
  TPgTime* GetAsPgTime() const;
};

class TPgIntervalField : public TField {
public:
  explicit TPgIntervalField(TComponent* owner);
  String ClassName() const override { return "TPgIntervalField"; }
  const TPublishedInfo* PublishedInfo() const override;
  TPgInterval* GetAsPgInterval() const;

  bool GetIsNull() const override;
  String GetAsString() const override;
  Variant GetAsVariant() const override;
  void SetAsString(const String& value) override;
  void SetVarValue(const Variant& value) override;
};

class TPgNumericField : public TPgTypedField<TField> {
public:
  explicit TPgNumericField(TComponent* owner) : TPgTypedField<TField>(owner) {}
  String ClassName() const override { return "TPgNumericField"; }
  const TPublishedInfo* PublishedInfo() const override;
  TPgNumeric* GetAsPgNumeric() const;

  bool GetIsNull() const override;
  TBcd GetAsBCD() const override;
  double GetAsFloat() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  String GetAsString() const override;
  Variant GetAsVariant() const override;
  void SetAsBCD(const TBcd& value) override;
  void SetAsFloat(double value) override;
  void SetAsInteger(int32_t value) override;
  void SetAsLargeInt(int64_t value) override;
  void SetAsString(const String& value) override;
  void SetVarValue(const Variant& value) override;
};

// Point, line segment, box, path, polygon, circle and line.
class TPgGeometricField : public TPgTypedField<TField> {
public:
  explicit TPgGeometricField(TComponent* owner) : TPgTypedField<TField>(owner) {}
  String ClassName() const override { return "TPgGeometricField"; }
  const TPublishedInfo* PublishedInfo() const override;
  TPgGeometric* GetAsPgGeometric() const;

  bool GetIsNull() const override;
  String GetAsString() const override;
  Variant GetAsVariant() const override;
  void SetAsString(const String& value) override;
  void SetVarValue(const Variant& value) override;
};

// PostGIS geometry; the text is tried on a copy first, so that a text the
// geometry cannot take leaves the field's geometry as it was.
class TZelgeoField : public TPgTypedField<TField> {
public:
  explicit TZelgeoField(TComponent* owner) : TPgTypedField<TField>(owner) {}
  String ClassName() const override { return "TZelgeoField"; }
  const TPublishedInfo* PublishedInfo() const override;
  TZelgeoGeometry* GetAsZelgeo() const;

  bool GetIsNull() const override;
  String GetAsString() const override;
  void SetAsString(const String& value) override;
};

// A large object: the field's integer is the object's OID.
class TPgLargeObjectField : public TBlobField {
public:
  explicit TPgLargeObjectField(TComponent* owner);
  String ClassName() const override { return "TPgLargeObjectField"; }
  const TPublishedInfo* PublishedInfo() const override;
  TPgLargeObject* GetAsLargeObject() const;

  bool GetIsNull() const override;
  int32_t GetAsInteger() const override;
  void SetAsInteger(int32_t value) override;
  String GetClassDesc() const override;

protected:
  // The type stays 107 whatever the field definition says.
  void SetFieldType(TFieldType) override {}
};

class TPgCursorField : public TKdCursorField {
public:
  explicit TPgCursorField(TComponent* owner) : TKdCursorField(owner) {}
  String ClassName() const override { return "TPgCursorField"; }
  const TPublishedInfo* PublishedInfo() const override;
  TPgCursor* GetAsCursor() const;
};

// ---- field types

// Names of field types for the design-time lists.
class TPgFieldTypeInfos : public TFieldTypeInfos {
public:
  TPgFieldTypeInfos();
};
// Made at start-up, released at exit.
extern TPgFieldTypeInfos* PgFieldTypeInfos;

// Engine data types to field types and back, with the PostgreSQL types.
class TPgFieldTypeMap : public TCustomPgFieldTypeMap {
public:
  TFieldType GetFieldType(uint16_t dataType) const override;
  uint16_t GetDataType(TFieldType fieldType, uint16_t subDataType = dtUnknown) const override;
  const TFieldTypeInfos* GetFieldTypeInfos() const;
};

// The field class of a field type (the PostgreSQL ones and the cursor);
// an empty maker for the others, which the data set's own table serves.
TFieldClassMaker PgFieldClass(TFieldType fieldType);

}  // namespace zel

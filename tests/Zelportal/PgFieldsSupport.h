// A record source of PostgreSQL value objects for the field classes: each
// value is made from the server's own text, as the engine's record set will
// make it; an edit buffer gets copies of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Zelportal/PgFields.h"
#include "access/VqAccess.h"

namespace zeltest {

// A new value object of an engine data type, NULL.
inline zel::TSharedObject* MakePgValue(uint16_t dataType) {
  using namespace zel;
  switch (dataType) {
    case dtPgNumeric: return new TPgNumeric;
    case dtPgDate: return new TPgDate;
    case dtPgTime:
    case dtPgTimeTZ: {
      auto* t = new TPgTime;
      t->SetHasTimeZone(dataType == dtPgTimeTZ);
      return t;
    }
    case dtPgTimeStamp:
    case dtPgTimeStampTZ: {
      auto* t = new TPgTimeStamp;
      t->SetHasTimeZone(dataType == dtPgTimeStampTZ);
      return t;
    }
    case dtPgInterval: return new TPgInterval;
    case dtPgPoint: return new TPgPoint;
    case dtPgLSeg: return new TPgLSeg;
    case dtPgBox: return new TPgBox;
    case dtPgPath: return new TPgPath;
    case dtPgPolygon: return new TPgPolygon;
    case dtPgCircle: return new TPgCircle;
    case dtPgLine: return new TPgLine;
    case dtZelgeo: return new TZelgeoGeometry;
    case dtPgLargeObject: return new TPgLargeObject(nullptr);
    case dtCursor: return new TPgCursor;
    default: return nullptr;
  }
}

class PgValueData : public zel::TMemData {
public:
  // The records go while this class still says which fields hold objects.
  ~PgValueData() override { ClearData(); }
  bool IsSharedObjectDataType(uint16_t t) const override {
    return t == zel::dtPgNumeric || (t >= zel::dtPgLargeObject && t <= zel::dtPgCircle) ||
           t == zel::dtPgLine || t == zel::dtZelgeo || zel::TMemData::IsSharedObjectDataType(t);
  }
  // NULL by the record's flag or by what the value object says.
  bool GetNull(const zel::TFieldDesc* field, const uint8_t* recBuf) const override {
    using namespace zel;
    if (field->HasParent() || !IsSharedObjectDataType(field->DataType) || IsBlobDataType(field->DataType))
      return TMemData::GetNull(field, recBuf);
    TSharedObject* obj = GetFieldObject(field, recBuf);
    if (!obj || RecordFlagNull(field, recBuf)) return true;
    if (auto* pg = dynamic_cast<TPgSharedObject*>(obj)) return pg->IsNull();
    if (auto* geo = dynamic_cast<TZelgeoGeometry*>(obj)) return geo->GetIsNull();
    return false;
  }
  bool RecordFlagNull(const zel::TFieldDesc* field, const uint8_t* recBuf) const {
    return recBuf[GetDataSize() + field->NullIndex] != 0;
  }
  void CreateComplexField(uint8_t* recBuf, const zel::TFieldDesc* field) override {
    zel::TMemData::CreateComplexField(recBuf, field);
    if (zel::TSharedObject* obj = MakePgValue(field->DataType)) {
      SetFieldObject(field, recBuf, obj);
      obj->Release();
    }
  }
  void CopyComplexFieldDeep(const uint8_t* source, uint8_t* dest, const zel::TFieldDesc* field) override {
    using namespace zel;
    TSharedObject* from = GetFieldObject(field, source);
    TSharedObject* to = from && field->DataType != dtPgLargeObject ? MakePgValue(field->DataType) : nullptr;
    if (!to) return TMemData::CopyComplexFieldDeep(source, dest, field);
    if (auto* n = dynamic_cast<TPgNumeric*>(to))
      n->Assign(static_cast<const TPgNumeric&>(*from));
    else if (auto* t = dynamic_cast<TCustomPgTimeStamp*>(to))
      t->Assign(static_cast<const TCustomPgTimeStamp&>(*from));
    else if (auto* i = dynamic_cast<TPgInterval*>(to))
      i->Assign(static_cast<const TPgInterval&>(*from));
    else if (auto* g = dynamic_cast<TPgGeometric*>(to))
      g->Assign(static_cast<const TPgGeometric&>(*from));
    else if (auto* z = dynamic_cast<TZelgeoGeometry*>(to))
      z->Assign(static_cast<TZelgeoGeometry*>(from));
    bool wasNull = GetNull(field, source);
    SetFieldObject(field, dest, to);
    to->Release();
    SetNull(field, dest, wasNull);
  }
};

class PgValueDataSet : public zel::TDataSet {
public:
  explicit PgValueDataSet(zel::TMemData& data) : zel::TDataSet(nullptr), FSource(data) {}

protected:
  void InternalOpen() override { SetData(&FSource); }
  zel::TFieldType GetFieldType(const zel::TFieldDesc& desc) const override {
    return zel::TPgFieldTypeMap().GetFieldType(desc.DataType);
  }

private:
  zel::TMemData& FSource;
};

// One column of values from server text (nullopt: SQL NULL), read into a
// data set with a persistent field of the class that serves its type.
struct PgColumn {
  PgValueData Data;
  PgValueDataSet DataSet{Data};
  zel::TField* Field = nullptr;

  PgColumn(uint16_t dataType, const std::vector<std::optional<std::string>>& texts) {
    using namespace zel;
    TDataHelper h(Data);
    TFieldDesc* desc = h.AddField("v", dataType);
    for (const auto& text : texts) {
      h.InitRecord();
      h.AppendRecord();
      Data.SetRecNo(Data.GetRecordCount());
      // The stored record, filled as the engine fills what it fetches.
      auto* rec = const_cast<uint8_t*>(Data.CurrentRecord());
      if (!text) {
        Data.SetNull(desc, rec, true);
        continue;
      }
      TSharedObject* obj = Data.GetFieldObject(desc, rec);
      if (auto* pg = dynamic_cast<TPgSharedObject*>(obj)) pg->SetAsString(*text);
      if (auto* geo = dynamic_cast<TZelgeoGeometry*>(obj)) geo->SetAsString(*text);
    }
    TPgFieldTypeMap map;
    Field = PgFieldClass(map.GetFieldType(dataType))(nullptr);
    Field->FieldName = "v";
    Field->SetDataType(map.GetFieldType(dataType));
    Field->SetDataSet(&DataSet);
    DataSet.Open();
  }
  ~PgColumn() {
    DataSet.Close();
    delete Field;
  }
};

}  // namespace zeltest

/*
 * Keeps a statement parameter's value in an object that matches its field type, and converts
 * between that object and the variant value the parameter shows to callers. A new object comes
 * from one table keyed by field type, and the null test, the text conversion and the typed
 * accessors all work on the object held in the first value slot. Reading through a typed accessor
 * can therefore create the object and even fix the type of a parameter whose type was unknown.
 * Setting text goes through a scratch object first, so a refused text leaves the old value in
 * place. Types outside the table fall back to the base class.
 */
#include "Zelportal/PgParams.h"

#include "rtl/Exceptions.h"

namespace zel {

namespace {

inline constexpr char SInvalidClassTypecast[] = "Invalid class typecast";

// The types whose text goes through TPgSharedObject. Geometry (115) is left out because its
// callers cast it to its own class, while 103 and 107 are left to the base class's variant
// handling.
bool IsTextObjectType(TFieldType type) {
  switch (type) {
    case ftPgNumeric:
    case ftPgDate:
    case ftPgTime:
    case ftPgTimeStamp:
    case ftPgTimeStampTZ:
    case ftPgInterval:
    case ftPgPoint:
    case ftPgLSeg:
    case ftPgBox:
    case ftPgPath:
    case ftPgPolygon:
    case ftPgCircle:
    case ftPgLine: return true;
    default: return false;
  }
}

}  // namespace

bool TPgParam::IsSharedObjectDataType(TFieldType type) const {
  if (type == ftCursor || type == ftADT) return true;
  // Relies on the type numbers being contiguous from 100 to 115. 103 answers false here without
  // asking the base class. A type added inside this range also needs a case in NewValueObject, or
  // CreateObject falls back to the base for it.
  if (type >= ftPgNumeric && type <= ftZelgeo) return type != ftPgTimeTZ;
  return TKdParam::IsSharedObjectDataType(type);
}

namespace {

// A new object for a field type of the table; nullptr for the others.
TSharedObject* NewValueObject(TFieldType type) {
  switch (type) {
    case ftCursor: return new TPgRefCursor();
    case ftADT: return new TPgRow();
    case ftPgNumeric: return new TPgNumeric();
    case ftPgDate: return new TPgDate();
    case ftPgTime: return new TPgTime();
    case ftPgTimeStamp:
    // Both time stamp types, 104 and 105, share one class, so the object's class alone does not
    // tell them apart; DataType does.
    case ftPgTimeStampTZ: return new TPgTimeStamp();
    case ftPgInterval: return new TPgInterval();
    case ftPgLargeObject: return new TPgLargeObject(nullptr);
    case ftPgPoint: return new TPgPoint();
    case ftPgLSeg: return new TPgLSeg();
    case ftPgBox: return new TPgBox();
    case ftPgPath: return new TPgPath();
    case ftPgPolygon: return new TPgPolygon();
    case ftPgCircle: return new TPgCircle();
    case ftPgLine: return new TPgLine();
    case ftZelgeo: return new TZelgeoGeometry();
    default: return nullptr;
  }
}

}  // namespace

void TPgParam::CreateObject() {
  if (TSharedObject* obj = NewValueObject(DataType))
    InstallObject(obj);
  else
    TKdParam::CreateObject();
  // For a blob type the null state is left as it is, so creating the object does not by itself
  // make the parameter count as set.
  if (!IsBlobDataType(DataType)) SetIsNull(false);
}

bool TPgParam::GetIsNull() const {
  // The parameter's own null state wins over the object: after a Null value the object may still
  // hold old data, which must not be reported.
  if (TKdParam::GetIsNull()) return true;
  const Variant& v = FValues.at(0);
  if (!v.IsObject()) return false;
  TSharedObject* obj = v.AsObject();
  if (auto* pg = dynamic_cast<TPgSharedObject*>(obj)) return pg->GetIsNull();
  if (auto* row = dynamic_cast<TPgRow*>(obj)) return row->GetIsNull();
  if (auto* geo = dynamic_cast<TZelgeoGeometry*>(obj)) return geo->GetIsNull();
  // An object of none of the classes tested above counts as a value.
  return false;
}

Variant TPgParam::GetAsVariant() const {
  if (GetIsNull()) return Variant::Null();
  const Variant& v = FValues.at(0);
  if (!v.IsObject()) return TKdParam::GetAsVariant();
  TSharedObject* obj = v.AsObject();
  // An object whose class does not fit DataType leaves the switch and gets the base class's
  // variant rather than an exception.
  switch (DataType) {
    case ftCursor:
      if (auto* c = dynamic_cast<TPgRefCursor*>(obj)) return Variant(c->GetCursorName());
      break;
    case ftADT:
      if (auto* row = dynamic_cast<TPgRow*>(obj)) return Variant(row->GetAsString());
      break;
    case ftZelgeo:
      if (auto* geo = dynamic_cast<TZelgeoGeometry*>(obj)) return Variant(geo->GetAsString());
      break;
    default:
      if (IsTextObjectType(DataType))
        if (auto* pg = dynamic_cast<TPgSharedObject*>(obj)) return Variant(pg->GetAsString());
      break;
  }
  return TKdParam::GetAsVariant();
}

void TPgParam::SetAsVariant(const Variant& value) {
  if (value.IsObject() && IsSharedObject()) {
    SetParamObject(value.AsObject());
  } else if (!value.IsNull() && !value.IsEmpty() &&
             (DataType == ftADT || DataType == ftZelgeo || IsTextObjectType(DataType))) {
    // The text first (a variant that is no text raises here), then the
    // object; either failing leaves the parameter as it was.
    String text = value.AsString();
    TSharedObject* obj = GetParamObjectIfAny();
    // Taken before CreateObject, which replaces the content of this slot.
    Variant saved = FValues.at(0);
    TSharedRef<TSharedObject> made;
    if (!obj) {
      // A fresh object takes the text; it becomes the parameter's only
      // once the text is taken.
      CreateObject();
      // This extra reference keeps the new object alive while the error path detaches it, and a
      // non-empty reference also marks the object as made in this call.
      made = TSharedRef<TSharedObject>::Share(GetParamObjectIfAny());
      obj = made.Get();
    }
    // The class checks sit inside the block too, so a failed cast also undoes a freshly made
    // object.
    try {
      if (DataType == ftADT) {
        auto* row = dynamic_cast<TPgRow*>(obj);
        if (!row) throw EInvalidCast(SInvalidClassTypecast);
        // The row takes its attributes one by one: a scratch row of the
        // same type reads the whole text before the row changes.
        auto scratch = TSharedRef<TPgRow>::Adopt(new TPgRow(row->GetRowType()));
        scratch->SetAsString(text);
        row->Assign(*scratch);
      } else if (DataType == ftZelgeo) {
        auto* geo = dynamic_cast<TZelgeoGeometry*>(obj);
        if (!geo) throw EInvalidCast(SInvalidClassTypecast);
        auto scratch = TSharedRef<TZelgeoGeometry>::Adopt(new TZelgeoGeometry);
        scratch->SetAsString(text);
        geo->Assign(scratch.Get());
      } else {
        auto* pg = dynamic_cast<TPgSharedObject*>(obj);
        if (!pg) throw EInvalidCast(SInvalidClassTypecast);
        // A text the value refuses may have changed it already: a scratch
        // value of the same kind takes it first.
        auto scratch = TSharedRef<TSharedObject>::Adopt(NewValueObject(DataType));
        // The text is parsed twice: if the scratch value raises, the line below is never reached
        // and the real object is untouched.
        if (auto* probe = dynamic_cast<TPgSharedObject*>(scratch.Get())) probe->SetAsString(text);
        pg->SetAsString(text);
      }
    } catch (...) {
      // An object that existed before the call needs no undoing here, since a text refused by the
      // scratch object never reached it. For a new one, the saved variant goes back last so that
      // it is what stays in the slot.
      if (made) {
        SetParamObject(nullptr);
        FValues.at(0) = saved;
      }
      throw;
    }
    // Done even when the parameter already held this object, because changing the object alone
    // does not lift a null state set earlier.
    SetParamObject(obj);
    return;
  }
  // Reached by Null and Empty, and by plain values for types without text handling here, such as
  // 103 or 107.
  TKdParam::SetAsVariant(value);
}

TSharedObject* TPgParam::GetAsObject(TFieldType fieldType) {
  // This makes a read change the parameter: GetAsPgDate on an unknown one turns it into type 101,
  // and a later GetAsPgTime, asking for 102, then gets nullptr.
  if (DataType == ftUnknown) SetDataType(fieldType);
  if (DataType != fieldType) return nullptr;
  return GetParamObject();
}

// A type mismatch gives nullptr, while a matching type that holds an object of another class
// raises, so callers must be ready for both.
template <typename T>
T* TPgParam::Typed(TFieldType fieldType) {
  TSharedObject* obj = GetAsObject(fieldType);
  if (!obj) return nullptr;
  T* typed = dynamic_cast<T*>(obj);
  if (!typed) throw EInvalidCast(SInvalidClassTypecast);
  return typed;
}

void TPgParam::SetTyped(TFieldType fieldType, TSharedObject* value) {
  // Overrides whatever type the parameter had: SetAsPgTimeStamp on a 105 parameter leaves it as
  // 104.
  SetDataType(fieldType);
  SetParamObject(value);
}

// In each pair below, the getter and the setter must name the same field type, and its class must
// be the one NewValueObject makes for that type; otherwise the getter raises on an object the
// parameter created itself.
TPgRefCursor* TPgParam::GetAsCursor() { return Typed<TPgRefCursor>(ftCursor); }
void TPgParam::SetAsCursor(TPgRefCursor* value) { SetTyped(ftCursor, value); }
TPgRow* TPgParam::GetAsPgRow() { return Typed<TPgRow>(ftADT); }
void TPgParam::SetAsPgRow(TPgRow* value) { SetTyped(ftADT, value); }
TPgNumeric* TPgParam::GetAsPgNumeric() { return Typed<TPgNumeric>(ftPgNumeric); }
void TPgParam::SetAsPgNumeric(TPgNumeric* value) { SetTyped(ftPgNumeric, value); }
TPgDate* TPgParam::GetAsPgDate() { return Typed<TPgDate>(ftPgDate); }
void TPgParam::SetAsPgDate(TPgDate* value) { SetTyped(ftPgDate, value); }
TPgTime* TPgParam::GetAsPgTime() { return Typed<TPgTime>(ftPgTime); }
void TPgParam::SetAsPgTime(TPgTime* value) { SetTyped(ftPgTime, value); }
TPgTimeStamp* TPgParam::GetAsPgTimeStamp() { return Typed<TPgTimeStamp>(ftPgTimeStamp); }
void TPgParam::SetAsPgTimeStamp(TPgTimeStamp* value) { SetTyped(ftPgTimeStamp, value); }
TPgInterval* TPgParam::GetAsPgInterval() { return Typed<TPgInterval>(ftPgInterval); }
void TPgParam::SetAsPgInterval(TPgInterval* value) { SetTyped(ftPgInterval, value); }
TPgLargeObject* TPgParam::GetAsPgLargeObject() { return Typed<TPgLargeObject>(ftPgLargeObject); }
void TPgParam::SetAsPgLargeObject(TPgLargeObject* value) { SetTyped(ftPgLargeObject, value); }
TPgPoint* TPgParam::GetAsPgPoint() { return Typed<TPgPoint>(ftPgPoint); }
void TPgParam::SetAsPgPoint(TPgPoint* value) { SetTyped(ftPgPoint, value); }
TPgLSeg* TPgParam::GetAsPgLSeg() { return Typed<TPgLSeg>(ftPgLSeg); }
void TPgParam::SetAsPgLSeg(TPgLSeg* value) { SetTyped(ftPgLSeg, value); }
TPgBox* TPgParam::GetAsPgBox() { return Typed<TPgBox>(ftPgBox); }
void TPgParam::SetAsPgBox(TPgBox* value) { SetTyped(ftPgBox, value); }
TPgPath* TPgParam::GetAsPgPath() { return Typed<TPgPath>(ftPgPath); }
void TPgParam::SetAsPgPath(TPgPath* value) { SetTyped(ftPgPath, value); }
TPgPolygon* TPgParam::GetAsPgPolygon() { return Typed<TPgPolygon>(ftPgPolygon); }
void TPgParam::SetAsPgPolygon(TPgPolygon* value) { SetTyped(ftPgPolygon, value); }
TPgCircle* TPgParam::GetAsPgCircle() { return Typed<TPgCircle>(ftPgCircle); }
void TPgParam::SetAsPgCircle(TPgCircle* value) { SetTyped(ftPgCircle, value); }
TPgLine* TPgParam::GetAsPgLine() { return Typed<TPgLine>(ftPgLine); }
void TPgParam::SetAsPgLine(TPgLine* value) { SetTyped(ftPgLine, value); }
TZelgeoGeometry* TPgParam::GetAsZelgeo() { return Typed<TZelgeoGeometry>(ftZelgeo); }
void TPgParam::SetAsZelgeo(TZelgeoGeometry* value) { SetTyped(ftZelgeo, value); }

void TPgParams::Disconnect() {
  for (int i = 0; i < Count(); ++i) GetItem(i)->DisconnectObject();
}

}  // namespace zel

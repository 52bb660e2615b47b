/*
 * Gives PostgreSQL values their place in data set fields. A record holds a handle to a shared
 * value object; the getters resolve the handle, test for null and let the object convert itself.
 * The text and number setters go through ChangeInPlace or ClearField, which hand a handle back or
 * clear the field so that the data set knows of the change, while large objects replace the object
 * itself when a stored record is edited. The two map methods and PgFieldClass turn an engine data
 * type into a field type and that into a field object. A static object at the end sets up the type
 * names and registers the field classes for streaming, so both exist once this module is
 * initialized.
 */
#include "Zelportal/PgFields.h"

#include <cctype>
#include <type_traits>

#include "access/KdConsts.h"
#include "rtl/Format.h"

namespace zel {

namespace {

// Raised by the SetVarValue methods for a variant kind they have no conversion for. It does not
// return, so code after a guarding call can rely on the check having passed.
[[noreturn]] void CannotConvert() { throw EConvertError(LoadResString(SCannotConvertType)); }

// The value object behind the field's handle in the active record, nullptr
// when the record holds none (or one of another kind).
template <typename T>
T* FieldObject(const TField& field) {
  // The cast goes by the object's dynamic type, so a field class can ask for a common base such as
  // TCustomPgTimeStamp or for one exact kind through the same handle.
  return dynamic_cast<T*>(TSharedObject::GetGCHandleTarget(field.GetNativeHandle()));
}

template <typename T, typename Source>
TSharedRef<T> CopyAs(const Source& source) {
  // T needs a default constructor, and its Assign has to carry the whole value over, the null
  // state included, because ChangeInPlace later writes the copy back over the original.
  auto copy = MakeShared<T>();
  copy->Assign(source);
  return copy;
}

// A new object of the value's own class holding the same value.
TSharedRef<TPgSharedObject> CopyOf(const TPgSharedObject& obj) {
  // The static type is just the base, so the class is found by trial. A class without a line here
  // yields nullptr, and ChangeInPlace then changes the object directly instead of a copy. A new
  // value class therefore needs its own line, placed before that of any listed class it derives
  // from, or the copy would be of the base class.
  if (auto* n = dynamic_cast<const TPgNumeric*>(&obj)) return CopyAs<TPgNumeric>(*n);
  if (auto* i = dynamic_cast<const TPgInterval*>(&obj)) return CopyAs<TPgInterval>(*i);
  if (auto* t = dynamic_cast<const TPgTimeStamp*>(&obj)) return CopyAs<TPgTimeStamp>(*t);
  if (auto* d = dynamic_cast<const TPgDate*>(&obj)) return CopyAs<TPgDate>(*d);
  if (auto* t = dynamic_cast<const TPgTime*>(&obj)) return CopyAs<TPgTime>(*t);
  if (auto* g = dynamic_cast<const TPgPoint*>(&obj)) return CopyAs<TPgPoint>(*g);
  if (auto* g = dynamic_cast<const TPgLSeg*>(&obj)) return CopyAs<TPgLSeg>(*g);
  if (auto* g = dynamic_cast<const TPgBox*>(&obj)) return CopyAs<TPgBox>(*g);
  if (auto* g = dynamic_cast<const TPgPath*>(&obj)) return CopyAs<TPgPath>(*g);
  if (auto* g = dynamic_cast<const TPgPolygon*>(&obj)) return CopyAs<TPgPolygon>(*g);
  if (auto* g = dynamic_cast<const TPgCircle*>(&obj)) return CopyAs<TPgCircle>(*g);
  if (auto* g = dynamic_cast<const TPgLine*>(&obj)) return CopyAs<TPgLine>(*g);
  return nullptr;
}

// Changes the field's value object in place and hands the same handle back
// to the data set, which marks the record modified. Whatever the data set
// would refuse is refused before the object is touched: outside editing the
// object is the stored record's own. The change is made on a copy first, so
// that a value the object refuses (a text it parses half way) leaves it as
// it was.
template <typename T, typename Change>
void ChangeInPlace(TField& field, Change&& change) {
  void* handle = field.GetNativeHandle();
  T* obj = dynamic_cast<T*>(TSharedObject::GetGCHandleTarget(handle));
  // Without an object of kind T in the record there is nothing to change in place, so the call
  // ends here with the record not marked as modified.
  if (!obj) return;
  field.CheckModifiable();
  // Settled at compile time, because CopyOf cannot take a T outside the TPgSharedObject family.
  // Such a T goes straight to the direct change at the end.
  if constexpr (std::is_base_of_v<TPgSharedObject, T>) {
    TSharedRef<TPgSharedObject> copy = CopyOf(*obj);
    // The copy has the object's own class, for example TPgDate, and is viewed again as the T the
    // caller works with, for example TCustomPgTimeStamp. A null copy fails the cast and falls
    // through to the direct change.
    if (auto* scratch = dynamic_cast<T*>(copy.Get())) {
      // If this raises, neither the object nor the record's modified state has been touched. The
      // object takes the finished value next, and the data set is told last, when the object
      // already holds it.
      change(*scratch);
      obj->Assign(*scratch);
      field.SetNativeHandle(handle);
      return;
    }
  }
  // No copy protects the object on this path, so the change itself has to refuse a bad value
  // before altering anything, as the one in TZelgeoField::SetAsString does.
  change(*obj);
  field.SetNativeHandle(handle);
}

// Empty text: the field becomes null; the edit buffer's object says so too,
// so that it reads as null wherever it goes.
void MarkNull(TPgSharedObject& obj) {
  // Covers the single values. The point lists need the loop below as well, since their null state
  // is read from the points.
  obj.SetIsNull(true);
  // A point list is null when all its points are.
  if (auto* points = dynamic_cast<TPgPointsArray*>(&obj))
    for (int i = 0; i < points->GetCount(); ++i) points->GetPoint(i)->SetIsNull(true);
}

template <typename T>
void ClearField(TField& field) {
  // Clear comes first, so that if it raises, the object keeps its value. The object is looked up
  // afterwards, which marks whatever the record holds at that moment.
  field.Clear();
  if (T* obj = FieldObject<T>(field)) MarkNull(*obj);
}

bool IsOrdinalVariant(const Variant& v) {
  // These kinds reach a numeric through AsInt64. Boolean counts as a number here.
  switch (v.VarType()) {
    case varSmallint:
    case varInteger:
    case varBoolean:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64: return true;
    default: return false;
  }
}

bool IsFloatVariant(const Variant& v) {
  uint16_t t = v.VarType();
  // Currency is grouped with the floating kinds and so travels to the numeric as a double.
  return t == varSingle || t == varDouble || t == varCurrency;
}

template <typename T>
const TPublishedInfo& FieldInfo(const char* className) {
  // There is one static per T, built on the first call; later calls ignore className and return
  // the same address. The registry can therefore keep the pointer, and a given T must be asked for
  // under one name.
  static const TPublishedInfo info{
      className, &TField::StaticPublishedInfo(), {}, [](TComponent* owner) -> TComponent* {
        return new T(owner);
      }};
  return info;
}

}  // namespace

// ---- TPgLargeObject

TPgLargeObject::TPgLargeObject(TPgConnection* connection) : TPgSQLLargeObject(nullptr) {
  // The engine base starts without a connection. GetConnection finds one through the component
  // when it is needed.
  SetPgConnection(connection);
}

void TPgLargeObject::SetPgConnection(TPgConnection* value) {
  if (value != FPgConnection) FPgConnection = value;
}

TVqConnection* TPgLargeObject::GetConnection() {
  // A connection set on the engine object wins. Otherwise the component is asked anew on each
  // call, so the answer follows the component's current engine connection instead of one
  // remembered from construction.
  if (TVqConnection* own = TPgSQLLargeObject::GetConnection()) return own;
  return FPgConnection ? FPgConnection->IConnection() : nullptr;
}

// ---- date, time and time stamp

TCustomPgTimeStamp* TCustomPgTimeStampField::GetAsPgTimeStamp() const {
  // Asks for the common base, so the date, time and time stamp fields share the conversions below.
  return FieldObject<TCustomPgTimeStamp>(*this);
}

bool TCustomPgTimeStampField::GetIsNull() const {
  TCustomPgTimeStamp* obj = GetAsPgTimeStamp();
  // Three things make the field null: no object, the record's own flag, or the object's flag. The
  // missing object is tested first because the last test dereferences it. The getters below call
  // this before using the object, which is why they do not check the pointer again.
  return !obj || TField::GetIsNull() || obj->IsNull();
}

TDateTime TCustomPgTimeStampField::GetAsDateTime() const {
  return GetIsNull() ? TDateTime() : GetAsPgTimeStamp()->GetAsDateTime();
}

TSQLTimeStamp TCustomPgTimeStampField::GetAsSQLTimeStamp() const {
  return GetIsNull() ? TSQLTimeStamp() : GetAsPgTimeStamp()->GetAsSQLTimeStamp();
}

String TCustomPgTimeStampField::GetAsString() const {
  return GetIsNull() ? String() : GetAsPgTimeStamp()->GetAsString();
}

Variant TCustomPgTimeStampField::GetAsVariant() const {
  // The variant carries the text form, a kind that SetVarValue accepts back.
  return GetIsNull() ? Variant::Null() : Variant(GetAsPgTimeStamp()->GetAsString());
}

void TCustomPgTimeStampField::SetAsDateTime(TDateTime value) {
  ChangeInPlace<TCustomPgTimeStamp>(*this, [&](TCustomPgTimeStamp& o) { o.SetAsDateTime(value); });
}

void TCustomPgTimeStampField::SetAsSQLTimeStamp(const TSQLTimeStamp& value) {
  ChangeInPlace<TCustomPgTimeStamp>(*this, [&](TCustomPgTimeStamp& o) { o.SetAsSQLTimeStamp(value); });
}

void TCustomPgTimeStampField::SetAsString(const String& value) {
  // Empty text means null and is never passed to the parser.
  if (value.empty()) return ClearField<TCustomPgTimeStamp>(*this);
  ChangeInPlace<TCustomPgTimeStamp>(*this, [&](TCustomPgTimeStamp& o) { o.SetAsString(value); });
}

void TCustomPgTimeStampField::SetVarValue(const Variant& value) {
  // VarSQLTimeStamp is a call and not a constant, which rules out a switch here. An unsupported
  // kind raises before the record is touched.
  if (value.VarType() == varDate)
    SetAsDateTime(value.AsDateTime());
  else if (value.VarType() == VarSQLTimeStamp())
    SetAsSQLTimeStamp(value.AsSQLTimeStamp());
  else if (value.IsString())
    SetAsString(value.AsString());
  else
    CannotConvert();
}

TPgTimeStampField::TPgTimeStampField(TComponent* owner) : TCustomPgTimeStampField(owner) {
  // PgFieldClass makes this class for ftPgTimeStampTZ as well; the field starts out as
  // ftPgTimeStamp in both cases.
  SetDataType(ftPgTimeStamp);
}

// A narrower cast than the base accessor's: a value object of another time kind gives nullptr.
TPgTimeStamp* TPgTimeStampField::GetAsPgTimeStamp() const { return FieldObject<TPgTimeStamp>(*this); }

TPgDateField::TPgDateField(TComponent* owner) : TCustomPgTimeStampField(owner) { SetDataType(ftPgDate); }

TPgDate* TPgDateField::GetAsPgDate() const { return FieldObject<TPgDate>(*this); }

TPgTimeField::TPgTimeField(TComponent* owner) : TCustomPgTimeStampField(owner) { SetDataType(ftPgTime); }

TPgTime* TPgTimeField::GetAsPgTime() const { return FieldObject<TPgTime>(*this); }

// ---- interval

TPgIntervalField::TPgIntervalField(TComponent* owner) : TField(owner) { SetDataType(ftPgInterval); }

TPgInterval* TPgIntervalField::GetAsPgInterval() const { return FieldObject<TPgInterval>(*this); }

bool TPgIntervalField::GetIsNull() const {
  TPgInterval* obj = GetAsPgInterval();
  return !obj || TField::GetIsNull() || obj->IsNull();
}

String TPgIntervalField::GetAsString() const {
  TPgInterval* obj = GetAsPgInterval();
  // Handles just the missing object. One that is present supplies its own text even when null,
  // whereas GetAsVariant tests GetIsNull first and returns a null variant.
  return obj ? obj->GetAsString() : String();
}

Variant TPgIntervalField::GetAsVariant() const {
  return GetIsNull() ? Variant::Null() : Variant(GetAsPgInterval()->GetAsString());
}

void TPgIntervalField::SetAsString(const String& value) {
  if (value.empty()) return ClearField<TPgInterval>(*this);
  ChangeInPlace<TPgInterval>(*this, [&](TPgInterval& o) { o.SetAsString(value); });
}

void TPgIntervalField::SetVarValue(const Variant& value) {
  // Text is the one variant form an interval takes. Empty text passes this check and becomes null
  // in SetAsString.
  if (!value.IsString()) CannotConvert();
  SetAsString(value.AsString());
}

// ---- numeric

TPgNumeric* TPgNumericField::GetAsPgNumeric() const { return FieldObject<TPgNumeric>(*this); }

bool TPgNumericField::GetIsNull() const {
  TPgNumeric* obj = GetAsPgNumeric();
  return !obj || TField::GetIsNull() || obj->IsNull();
}

// Null reads as zero here and in the other number getters, so a caller that must tell null from a
// stored 0 has to ask for null separately.
TBcd TPgNumericField::GetAsBCD() const { return GetIsNull() ? StrToBcd("0") : GetAsPgNumeric()->GetAsBCD(); }

double TPgNumericField::GetAsFloat() const { return GetIsNull() ? 0.0 : GetAsPgNumeric()->GetAsFloat(); }

// Out of the 32-bit range the object raises its conversion error: the low
// 32 bits of a larger value would be a different number.
int32_t TPgNumericField::GetAsInteger() const { return GetIsNull() ? 0 : GetAsPgNumeric()->GetAsInteger(); }

int64_t TPgNumericField::GetAsLargeInt() const { return GetIsNull() ? 0 : GetAsPgNumeric()->GetAsLargeint(); }

String TPgNumericField::GetAsString() const {
  return GetIsNull() ? String() : GetAsPgNumeric()->GetAsString();
}

Variant TPgNumericField::GetAsVariant() const {
  // Passed on as text, since a double holds only about 15 to 17 significant digits and a numeric
  // can have many more.
  return GetIsNull() ? Variant::Null() : Variant(GetAsPgNumeric()->GetAsString());
}

void TPgNumericField::SetAsBCD(const TBcd& value) {
  ChangeInPlace<TPgNumeric>(*this, [&](TPgNumeric& o) { o.SetAsBCD(value); });
}

void TPgNumericField::SetAsFloat(double value) {
  ChangeInPlace<TPgNumeric>(*this, [&](TPgNumeric& o) { o.SetAsFloat(value); });
}

// Widening to 64 bits loses nothing and leaves a single path for whole numbers.
void TPgNumericField::SetAsInteger(int32_t value) { SetAsLargeInt(int64_t(value)); }

void TPgNumericField::SetAsLargeInt(int64_t value) {
  ChangeInPlace<TPgNumeric>(*this, [&](TPgNumeric& o) { o.SetAsLargeint(value); });
}

void TPgNumericField::SetAsString(const String& value) {
  if (value.empty()) return ClearField<TPgNumeric>(*this);
  ChangeInPlace<TPgNumeric>(*this, [&](TPgNumeric& o) { o.SetAsString(value); });
}

void TPgNumericField::SetVarValue(const Variant& value) {
  // Whole numbers go by way of int64 and not double: 9007199254740993 would become
  // 9007199254740992 as a double.
  if (IsOrdinalVariant(value))
    SetAsLargeInt(value.AsInt64());
  else if (IsFloatVariant(value))
    SetAsFloat(value.AsDouble());
  else if (value.IsString())
    SetAsString(value.AsString());
  else
    CannotConvert();
}

// ---- geometric

TPgGeometric* TPgGeometricField::GetAsPgGeometric() const { return FieldObject<TPgGeometric>(*this); }

bool TPgGeometricField::GetIsNull() const {
  TPgGeometric* obj = GetAsPgGeometric();
  return !obj || TField::GetIsNull() || obj->IsNull();
}

String TPgGeometricField::GetAsString() const {
  return GetIsNull() ? String() : GetAsPgGeometric()->GetAsString();
}

Variant TPgGeometricField::GetAsVariant() const {
  return GetIsNull() ? Variant::Null() : Variant(GetAsPgGeometric()->GetAsString());
}

void TPgGeometricField::SetAsString(const String& value) {
  // For the shapes that are point lists, ClearField also marks the points null, without which the
  // value would not read as null.
  if (value.empty()) return ClearField<TPgGeometric>(*this);
  ChangeInPlace<TPgGeometric>(*this, [&](TPgGeometric& o) { o.SetAsString(value); });
}

void TPgGeometricField::SetVarValue(const Variant& value) {
  if (!value.IsString()) CannotConvert();
  SetAsString(value.AsString());
}

// ---- PostGIS

TZelgeoGeometry* TZelgeoField::GetAsZelgeo() const { return FieldObject<TZelgeoGeometry>(*this); }

bool TZelgeoField::GetIsNull() const {
  TZelgeoGeometry* obj = GetAsZelgeo();
  return !obj || TField::GetIsNull() || obj->GetIsNull();
}

String TZelgeoField::GetAsString() const {
  TZelgeoGeometry* obj = GetAsZelgeo();
  return obj ? obj->GetAsString() : String();
}

void TZelgeoField::SetAsString(const String& value) {
  // A geometry cannot be made empty again: the record's flag says null.
  if (value.empty()) return Clear();
  // CopyOf has no case for a geometry, so ChangeInPlace runs this on the field's own object and
  // the trial copy has to be made here.
  ChangeInPlace<TZelgeoGeometry>(*this, [&](TZelgeoGeometry& o) {
    // A text the geometry cannot take raises here, before the field's own
    // geometry is touched.
    auto scratch = TSharedRef<TZelgeoGeometry>::Adopt(new TZelgeoGeometry);
    // Starting from the current geometry makes the trial parse begin in the same state as the real
    // one. The text is parsed twice, and the second time it has already been accepted once.
    scratch->Assign(&o);
    scratch->SetAsString(value);
    o.SetAsString(value);
  });
}

// ---- large object

TPgLargeObjectField::TPgLargeObjectField(TComponent* owner) : TBlobField(owner) {
  // Past our own SetFieldType, which keeps the type from then on.
  TBlobField::SetFieldType(ftPgLargeObject);
}

TPgLargeObject* TPgLargeObjectField::GetAsLargeObject() const { return FieldObject<TPgLargeObject>(*this); }

bool TPgLargeObjectField::GetIsNull() const {
  // The record's null flag alone does not decide: a flagged record whose object has OID 16400 is
  // not null, while one with OID 0 is. The cast is to the engine's class, so objects that are not
  // a TPgLargeObject count too.
  if (!TBlobField::GetIsNull()) return false;
  TPgSQLLargeObject* obj = FieldObject<TPgSQLLargeObject>(*this);
  return !obj || obj->GetOID() == 0;
}

// No large object in the record reads as OID 0 (no object).
int32_t TPgLargeObjectField::GetAsInteger() const {
  TPgSQLLargeObject* obj = FieldObject<TPgSQLLargeObject>(*this);
  // An OID is an unsigned 32-bit number, so one above 2147483647 reads as negative: 3000000000
  // comes out as -1294967296. SetAsInteger casts back and recovers the same OID.
  return obj ? int32_t(obj->GetOID()) : 0;
}

// The record is marked modified like any other change, so that leaving the
// record posts the new OID instead of dropping the edit. A stored record
// shares its large object with the edit buffer: the new OID goes to an
// object of the edit buffer's own, so that Cancel leaves the record's
// object, and its OID, as they were.
void TPgLargeObjectField::SetAsInteger(int32_t value) {
  // This setter does not use ChangeInPlace, so it has to refuse a change outside editing itself,
  // before any object is altered.
  CheckModifiable();
  void* handle = GetNativeHandle();
  auto* obj = dynamic_cast<TPgSQLLargeObject*>(TSharedObject::GetGCHandleTarget(handle));
  if (!obj) return;
  // Writing to the object itself is enough in two cases: in a state other than dsEdit, such as an
  // insert, where no stored record is being edited, and when the OID stays the same, which leaves
  // Cancel nothing to restore.
  if (DataSet()->State() != TDataSetState::dsEdit || uint32_t(value) == obj->GetOID()) {
    obj->SetOID(uint32_t(value));
    SetNativeHandle(handle);
    return;
  }
  // The replacement keeps the kind of the original. A TPgLargeObject also carries its connection
  // component over, which its GetConnection falls back on.
  auto* pg = dynamic_cast<TPgLargeObject*>(obj);
  TSharedRef<TPgSQLLargeObject> own =
      pg ? TSharedRef<TPgSQLLargeObject>(MakeShared<TPgLargeObject>(pg->GetPgConnection()))
         : MakeShared<TPgSQLLargeObject>();
  // Takes the field and not GetConnection, whose result may come from the component. That way the
  // copy keeps looking the connection up instead of being tied to the current one.
  own->SetConnection(obj->FConnection);
  own->SetCached(obj->GetCached());
  own->SetIsUnicode(obj->GetIsUnicode());
  // As the record's object would be after SetOID: the previous OID kept.
  own->FOID = obj->GetOID();
  own->FOldOID = obj->GetOldOID();
  // Runs after both OID fields are filled in, so a change from 100 to 200 starts from 100 here
  // just as it would on the record's object.
  own->SetOID(uint32_t(value));
  // The local reference ends with this method, so the data set has to take its own hold on the
  // object while it is given the handle.
  SetNativeHandle(own->GetGCHandle());
}

String TPgLargeObjectField::GetClassDesc() const {
  String text = Format("(%s)", {String(FieldTypeName(ftBlob))});
  // Letter case tells the two states apart: upper case for a field with a value, the type name's
  // own spelling for null. The cast matters because toupper is undefined for negative char values.
  if (!IsNull())
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// ---- cursor

TPgCursor* TPgCursorField::GetAsCursor() const { return FieldObject<TPgCursor>(*this); }

// ---- field types

TPgFieldTypeInfos* PgFieldTypeInfos = nullptr;

TPgFieldTypeInfos::TPgFieldTypeInfos() {
  // The kinds with a time zone have names of their own here, although a field of either time stamp
  // kind is made from the same class.
  Add(ftPgDate, "PgDate", false, false);
  Add(ftPgTime, "PgTime", false, false);
  Add(ftPgTimeTZ, "PgTime With Time Zone", false, false);
  Add(ftPgTimeStamp, "PgTimeStamp", false, false);
  Add(ftPgTimeStampTZ, "PgTimeStamp With Time Zone", false, false);
  Add(ftZelgeo, "Zelgeo", false, false);
  Add(ftPgNumeric, "PgNumeric", false, false);
}

TFieldType TPgFieldTypeMap::GetFieldType(uint16_t dataType) const {
  // Not an exact inverse of GetDataType: dtPgTimeStampTZ becomes ftPgTimeStamp, which maps back to
  // dtPgTimeStamp. Types without a case are left to the base map.
  switch (dataType) {
    case dtPgNumeric: return ftPgNumeric;
    case dtPgLargeObject: return ftPgLargeObject;
    case dtPgDate: return ftPgDate;
    case dtPgTime: return ftPgTime;
    case dtPgTimeStamp:
    case dtPgTimeStampTZ: return ftPgTimeStamp;
    case dtPgInterval: return ftPgInterval;
    case dtPgPoint: return ftPgPoint;
    case dtPgLSeg: return ftPgLSeg;
    case dtPgBox: return ftPgBox;
    case dtPgPath: return ftPgPath;
    case dtPgPolygon: return ftPgPolygon;
    case dtPgCircle: return ftPgCircle;
    case dtPgLine: return ftPgLine;
    case dtZelgeo: return ftZelgeo;
    default: return TCustomPgFieldTypeMap::GetFieldType(dataType);
  }
}

uint16_t TPgFieldTypeMap::GetDataType(TFieldType fieldType, uint16_t subDataType) const {
  // Keeps the time zone kinds apart, so a field type that names one reaches the matching engine
  // type. The sub-type matters just to the base map.
  switch (fieldType) {
    case ftPgNumeric: return dtPgNumeric;
    case ftPgDate: return dtPgDate;
    case ftPgTime: return dtPgTime;
    case ftPgTimeTZ: return dtPgTimeTZ;
    case ftPgTimeStamp: return dtPgTimeStamp;
    case ftPgTimeStampTZ: return dtPgTimeStampTZ;
    case ftPgInterval: return dtPgInterval;
    case ftPgLargeObject: return dtPgLargeObject;
    case ftPgPoint: return dtPgPoint;
    case ftPgLSeg: return dtPgLSeg;
    case ftPgBox: return dtPgBox;
    case ftPgPath: return dtPgPath;
    case ftPgPolygon: return dtPgPolygon;
    case ftPgCircle: return dtPgCircle;
    case ftPgLine: return dtPgLine;
    case ftZelgeo: return dtZelgeo;
    default: return TCustomPgFieldTypeMap::GetDataType(fieldType, subDataType);
  }
}

// Null until PgFieldsUnit is constructed and again after it is destroyed, so static initializers
// in other modules cannot count on it.
const TFieldTypeInfos* TPgFieldTypeMap::GetFieldTypeInfos() const { return PgFieldTypeInfos; }

TFieldClassMaker PgFieldClass(TFieldType fieldType) {
  // The argument is a typed null pointer that carries the class and is never dereferenced. The
  // inner lambda captures nothing, so the maker it returns does not depend on this call.
  auto make = [](auto* tag) -> TFieldClassMaker {
    using T = std::remove_pointer_t<decltype(tag)>;
    return [](TComponent* owner) -> TField* { return new T(owner); };
  };
  switch (fieldType) {
    case ftPgNumeric: return make((TPgNumericField*)nullptr);
    case ftPgDate: return make((TPgDateField*)nullptr);
    case ftPgTime: return make((TPgTimeField*)nullptr);
    case ftPgTimeStamp:
    case ftPgTimeStampTZ: return make((TPgTimeStampField*)nullptr);
    case ftPgInterval: return make((TPgIntervalField*)nullptr);
    case ftPgLargeObject: return make((TPgLargeObjectField*)nullptr);
    case ftPgPoint:
    case ftPgLSeg:
    case ftPgBox:
    case ftPgPath:
    case ftPgPolygon:
    case ftPgCircle:
    case ftPgLine: return make((TPgGeometricField*)nullptr);
    case ftZelgeo: return make((TZelgeoField*)nullptr);
    case ftCursor: return make((TPgCursorField*)nullptr);
    // An empty maker means there is no PostgreSQL field class for the type; a caller has to test
    // for it before calling.
    default: return {};
  }
}

const TPublishedInfo* TPgTimeStampField::PublishedInfo() const {
  return &FieldInfo<TPgTimeStampField>("TPgTimeStampField");
}
const TPublishedInfo* TPgDateField::PublishedInfo() const { return &FieldInfo<TPgDateField>("TPgDateField"); }
const TPublishedInfo* TPgTimeField::PublishedInfo() const { return &FieldInfo<TPgTimeField>("TPgTimeField"); }
const TPublishedInfo* TPgIntervalField::PublishedInfo() const {
  return &FieldInfo<TPgIntervalField>("TPgIntervalField");
}
const TPublishedInfo* TPgNumericField::PublishedInfo() const {
  return &FieldInfo<TPgNumericField>("TPgNumericField");
}
const TPublishedInfo* TPgGeometricField::PublishedInfo() const {
  return &FieldInfo<TPgGeometricField>("TPgGeometricField");
}
const TPublishedInfo* TZelgeoField::PublishedInfo() const { return &FieldInfo<TZelgeoField>("TZelgeoField"); }
const TPublishedInfo* TPgLargeObjectField::PublishedInfo() const {
  return &FieldInfo<TPgLargeObjectField>("TPgLargeObjectField");
}
const TPublishedInfo* TPgCursorField::PublishedInfo() const {
  return &FieldInfo<TPgCursorField>("TPgCursorField");
}

namespace {
// The registry's lifetime is the module's; the form stream makes the
// fields by class name.
struct TPgFieldsUnit {
  TPgFieldsUnit() {
    PgFieldTypeInfos = new TPgFieldTypeInfos;
    // The temporary fields exist just to reach their virtual PublishedInfo. The registered
    // pointers outlast them because they point to FieldInfo's statics, which are complete before
    // this constructor ends and so are destroyed after PgFieldsUnit.
    RegisterPublishedClass(TPgTimeStampField(nullptr).PublishedInfo());
    RegisterPublishedClass(TPgDateField(nullptr).PublishedInfo());
    RegisterPublishedClass(TPgTimeField(nullptr).PublishedInfo());
    RegisterPublishedClass(TPgIntervalField(nullptr).PublishedInfo());
    RegisterPublishedClass(TPgNumericField(nullptr).PublishedInfo());
    RegisterPublishedClass(TPgGeometricField(nullptr).PublishedInfo());
    RegisterPublishedClass(TZelgeoField(nullptr).PublishedInfo());
    RegisterPublishedClass(TPgLargeObjectField(nullptr).PublishedInfo());
    RegisterPublishedClass(TPgCursorField(nullptr).PublishedInfo());
  }
  ~TPgFieldsUnit() {
    delete PgFieldTypeInfos;
    // Reset so that a later GetFieldTypeInfos returns null and not a dangling pointer.
    PgFieldTypeInfos = nullptr;
  }
} PgFieldsUnit;
}  // namespace

}  // namespace zel

/*
 * Keeps a record set in memory behind a cursor: a dataset opens its data object, builds field
 * definitions and fields from it, and lets callers move, search, edit, post and delete. Two record
 * buffers carry the data: FCurBuf holds a copy of the record the cursor stands on, FEditBuf the
 * pending changes of an edit or insert, and field reads take whichever ActiveBuffer picks. Fields
 * hold no values themselves; they pass each read and write to their dataset, which finds the value
 * through the field's descriptor. Moving, searching and refreshing first settle a pending edit, so
 * they start from browse state. Data sources and query parameters follow the same pattern of
 * lookup by name.
 */
#include "data/DB.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "access/Blob.h"
#include "access/VqAccess.h"
#include "rtl/Format.h"
#include "rtl/StrUtils.h"

namespace zel {

// Throws without exception, so code after a call may rely on the tested condition, such as a
// non-null FDataSet.
void DatabaseError(const String& message) { throw EDatabaseError(message); }

const char* FieldTypeName(TFieldType type) {
  switch (type) {
    case ftString: return "String";
    case ftSmallint: return "Smallint";
    case ftInteger: return "Integer";
    case ftWord: return "Word";
    case ftBoolean: return "Boolean";
    case ftFloat: return "Float";
    case ftCurrency: return "Currency";
    case ftBCD: return "BCD";
    case ftDate: return "Date";
    case ftTime: return "Time";
    case ftDateTime: return "DateTime";
    case ftBytes: return "Bytes";
    case ftVarBytes: return "VarBytes";
    case ftAutoInc: return "AutoInc";
    case ftBlob: return "Blob";
    case ftMemo: return "Memo";
    case ftCursor: return "Cursor";
    case ftFixedChar: return "FixedChar";
    case ftWideString: return "WideString";
    case ftLargeint: return "Largeint";
    case ftADT: return "ADT";
    case ftArray: return "Array";
    case ftOraBlob: return "OraBlob";
    case ftVariant: return "Variant";
    case ftGuid: return "Guid";
    case ftTimeStamp: return "TimeStamp";
    case ftFMTBcd: return "FMTBcd";
    case ftWideMemo: return "WideMemo";
    default: return "Unknown";
  }
}

// ---- field definitions

TFieldDef::~TFieldDef() = default;

// Creates the child list on first use, which is why code that merely wants to know whether
// children exist asks HasChildDefs instead.
TFieldDefs& TFieldDef::ChildDefs() {
  if (!FChildDefs)
    FChildDefs = std::make_unique<TFieldDefs>(FCollection ? FCollection->DataSet() : nullptr, this);
  return *FChildDefs;
}

bool TFieldDef::HasChildDefs() const { return FChildDefs && FChildDefs->Count() > 0; }

// The definition lives on the heap and the list owns it, so the returned reference stays valid
// while later additions make the list grow.
TFieldDef& TFieldDefs::Add(const String& name, TFieldType type, int32_t size, bool required) {
  auto d = std::make_unique<TFieldDef>();
  d->Name = name;
  d->DataType = type;
  d->Size = size;
  d->Required = required;
  // Numbers count from 1 in order of adding: the third definition gets 3. InternalInitFieldDefs
  // replaces this with the number the data gives.
  d->FieldNo = Count() + 1;
  d->FParentDef = FParentDef;
  d->FCollection = this;
  FItems.push_back(std::move(d));
  return *FItems.back();
}

const TFieldDef* TFieldDefs::Find(const String& name) const {
  for (const auto& d : FItems)
    if (SameText(d->Name, name)) return d.get();
  return nullptr;
}

void TFieldDefs::Update() {
  // Just a top-level list can be rebuilt from its dataset; a child list is filled along with its
  // parent, so it is merely marked as up to date.
  if (FDataSet != nullptr && FParentDef == nullptr)
    FDataSet->UpdateFieldDefs();
  else
    Updated = true;
}

TFieldDefList::TFieldDefList(TFieldDefs& defs) { AddDefs(String(), defs); }

// Flattens the tree depth first, a parent before its children. An object ADDR with a child CITY
// gives "ADDR" and "ADDR.CITY"; an array TAGS with two children gives "TAGS", "TAGS[0]" and
// "TAGS[1]".
void TFieldDefList::AddDefs(const String& prefix, TFieldDefs& defs) {
  for (int i = 0; i < defs.Count(); ++i) {
    TFieldDef& d = defs[i];
    const String name = prefix + d.Name;
    FItems.emplace_back(name, &d);
    // Tested before ChildDefs is called, as that call would create an empty list for each plain
    // field.
    if (!d.HasChildDefs()) continue;
    TFieldDefs& children = d.ChildDefs();
    if (d.DataType == ftArray) {
      for (int j = 0; j < children.Count(); ++j) {
        const String element = name + "[" + std::to_string(j) + "]";
        // An element goes by its position, not by its own name; the names below it continue from
        // there, as in "TAGS[0].CITY".
        FItems.emplace_back(element, &children[j]);
        if (children[j].DataType == ftADT && children[j].HasChildDefs())
          AddDefs(element + ".", children[j].ChildDefs());
      }
    } else {
      // Children of an unnamed object start again from an empty prefix, which also drops the names
      // of the levels above it.
      AddDefs((d.Attributes & faUnNamed) ? String() : name + ".", children);
    }
  }
}

TFieldDef* TFieldDefList::Find(const String& name) const {
  for (const auto& [n, d] : FItems)
    if (SameText(n, name)) return d;
  return nullptr;
}

// ---- TField

TField::TField(TComponent* owner) : TComponent(owner) {}

TField::~TField() {
  Destroying();
  // The parent goes first: RemoveSubField also clears FDataSet, so the SetDataSet call that
  // follows has nothing left to do for a sub-field.
  if (FParentField != nullptr) FParentField->RemoveSubField(this);
  SetDataSet(nullptr);
}

int TField::Index() const {
  // A sub-field knows its dataset but is not in the dataset's own list, so it has no index.
  if (FDataSet == nullptr || FParentField != nullptr) return -1;
  for (int i = 0; i < FDataSet->FieldCount(); ++i)
    if (FDataSet->Fields(i) == this) return i;
  return -1;
}

void TField::SetIndex(int value) {
  const int current = Index();
  if (current < 0) return;
  auto& fields = FDataSet->FFields;
  // Out-of-range positions go to the nearest end. The target counts in the list after the removal:
  // moving A to 2 in A, B, C, D leaves B, C, D and then gives B, C, A, D.
  value = std::clamp(value, 0, int(fields.size()) - 1);
  if (value == current) return;
  fields.erase(fields.begin() + current);
  fields.insert(fields.begin() + value, this);
}

String TField::FullName() const {
  return FParentField != nullptr ? FParentField->FullName() + "." + FieldName : FieldName;
}

TObjectField::~TObjectField() {
  Destroying();
  // Sub-fields are detached, not deleted. Their parent pointer must be cleared here, or their own
  // destructors would later call RemoveSubField on an object that is gone.
  for (TField* f : std::vector<TField*>(FSubFields)) {
    f->FParentField = nullptr;
    f->FDataSet = nullptr;
    RemoveFreeNotification(f);
  }
  FSubFields.clear();
}

void TObjectField::AddSubField(TField* field) {
  if (field == nullptr || field->FParentField == this) return;
  // A top-level field must leave its dataset's list first, or it would be both there and here.
  // SetDataSet raises an error if that dataset is open.
  if (field->FDataSet != nullptr && field->FParentField == nullptr) field->SetDataSet(nullptr);
  if (field->FParentField != nullptr) field->FParentField->RemoveSubField(field);
  FSubFields.push_back(field);
  field->FParentField = this;
  // Set directly and not through SetDataSet, which would put the sub-field into the dataset's
  // top-level list.
  field->FDataSet = DataSet();
  // Asks to be told when the field is destroyed, so that Notification can drop the pointer from
  // the list.
  FreeNotification(field);
}

void TObjectField::RemoveSubField(TField* field) {
  auto it = std::find(FSubFields.begin(), FSubFields.end(), field);
  if (it == FSubFields.end()) return;
  FSubFields.erase(it);
  field->FParentField = nullptr;
  field->FDataSet = nullptr;
  RemoveFreeNotification(field);
}

TField* TObjectField::FindSubField(const String& fieldName) const {
  for (TField* f : FSubFields)
    if (SameText(f->FieldName, fieldName)) return f;
  return nullptr;
}

// Runs when a watched component goes away. The pointer is just compared and removed, never
// followed, because the object is already being destroyed.
void TObjectField::Notification(TComponent* component, TOperation operation) {
  TField::Notification(component, operation);
  if (operation == opRemove)
    FSubFields.erase(std::remove(FSubFields.begin(), FSubFields.end(), component), FSubFields.end());
}

// Both the old and the new dataset must be closed (or loading), since the list of fields decides
// in CreateFields how an open dataset is bound. AddField and RemoveField set FDataSet themselves.
void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  if (FDataSet) {
    FDataSet->CheckInactive();
    FDataSet->RemoveField(this);
  }
  if (dataSet) {
    dataSet->CheckInactive();
    dataSet->AddField(this);
  }
}

void TField::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == FDataSet) {
    FDataSet = nullptr;
    // The descriptor belongs to the dataset's data, so it must not outlive the link to the
    // dataset.
    FDesc = nullptr;
  }
}

Variant TField::GetAsVariant() const {
  if (!FDataSet) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  return FDataSet->GetFieldValue(*this);
}

void TField::SetVarValue(const Variant& value) {
  if (!FDataSet) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  FDataSet->SetFieldValue(*this, value);
}

Variant TField::OldValue() const {
  if (!FDataSet) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  return FDataSet->GetOldFieldValue(*this);
}

bool TField::GetIsNull() const {
  if (!FDataSet) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  return FDataSet->GetFieldIsNull(*this);
}

// Null and unassigned values read as an empty string, so a caller who must tell null from empty
// text has to ask for null separately.
String TField::GetAsString() const {
  Variant v = GetAsVariant();
  if (v.IsNull() || v.IsEmpty()) return String();
  // Binary data reads as its bytes, one character each.
  if (v.VarType() == varBytes) {
    TBytes bytes = v.AsBytes();
    // The length is passed along, so zero bytes inside the data do not cut the string short.
    return String(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return v.AsString();
}

// Null reads as 0; the other typed getters likewise give false or a default-constructed value for
// null.
int32_t TField::GetAsInteger() const {
  Variant v = GetAsVariant();
  return v.IsNull() ? 0 : v.AsInteger();
}

int64_t TField::GetAsLargeInt() const {
  Variant v = GetAsVariant();
  return v.IsNull() ? 0 : v.AsInt64();
}

double TField::GetAsFloat() const {
  Variant v = GetAsVariant();
  return v.IsNull() ? 0 : v.AsDouble();
}

bool TField::GetAsBoolean() const {
  Variant v = GetAsVariant();
  return v.IsNull() ? false : v.AsBoolean();
}

TBcd TField::GetAsBCD() const {
  Variant v = GetAsVariant();
  return v.IsNull() ? TBcd() : v.AsBcd();
}

TDateTime TField::GetAsDateTime() const {
  Variant v = GetAsVariant();
  return v.IsNull() ? TDateTime() : v.AsDateTime();
}

TSQLTimeStamp TField::GetAsSQLTimeStamp() const {
  Variant v = GetAsVariant();
  return v.IsNull() ? TSQLTimeStamp() : v.AsSQLTimeStamp();
}

TSharedObject* TField::GetAsObject() const {
  if (!FDataSet) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  return FDataSet->GetFieldObject(*this);
}

void* TField::GetNativeHandle() const {
  TSharedObject* obj = GetAsObject();
  return obj ? obj->GetGCHandle() : nullptr;
}

void TField::SetNativeHandle(void* handle) {
  // Must come first: it also proves that FDataSet is set before the next line uses it.
  CheckModifiable();
  FDataSet->SetFieldObject(*this, TSharedObject::GetGCHandleTarget(handle));
}

// Checks in order that there is a dataset, that the field may be written, that the dataset is open
// and that it is in an editing state; the first failure decides the message.
void TField::CheckModifiable() const {
  if (!FDataSet) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  if (ReadOnly) DatabaseError(Format(LoadResString(SFieldReadOnly), {DisplayName()}));
  FDataSet->CheckActive();
  FDataSet->CheckEditing();
}

const TPublishedInfo& TField::StaticPublishedInfo() {
  // Built once, on the first call, and shared by all fields; the accessors get the object passed
  // in, so the table holds no per-field state.
  static const TPublishedInfo info = [] {
    TPublishedInfo ci;
    ci.ClassName = "TField";
    ci.Props = {
        {"FieldName",
         [](const TPersistent& o) { return Variant(static_cast<const TField&>(o).FieldName); },
         [](TPersistent& o, const Variant& v) { static_cast<TField&>(o).FieldName = v.AsString(); },
         Variant(String()),
         {},
         {}},
        {"DisplayLabel",
         [](const TPersistent& o) { return Variant(static_cast<const TField&>(o).DisplayLabel); },
         [](TPersistent& o, const Variant& v) { static_cast<TField&>(o).DisplayLabel = v.AsString(); },
         Variant(String()),
         {},
         {}},
        {"ReadOnly",
         [](const TPersistent& o) { return Variant(static_cast<const TField&>(o).ReadOnly); },
         [](TPersistent& o, const Variant& v) { static_cast<TField&>(o).ReadOnly = v.AsBoolean(); },
         Variant(false),
         {},
         {}},
        {"Required",
         [](const TPersistent& o) { return Variant(static_cast<const TField&>(o).Required); },
         [](TPersistent& o, const Variant& v) { static_cast<TField&>(o).Required = v.AsBoolean(); },
         Variant(false),
         {},
         {}},
        {"Size",
         [](const TPersistent& o) { return Variant(static_cast<const TField&>(o).Size); },
         [](TPersistent& o, const Variant& v) { static_cast<TField&>(o).Size = v.AsInteger(); },
         Variant(int32_t(0)),
         {},
         {}},
    };
    return ci;
  }();
  return info;
}

const TPublishedInfo* TField::PublishedInfo() const { return &StaticPublishedInfo(); }

void TField::DefineProperties(TFiler& filer) {
  // The type is stored apart so that a field of a general class restores
  // the type it was made for.
  filer.DefineProperty(
      "DataType", [this](const Variant& v) { SetFieldType(TFieldType(v.AsInteger())); },
      [this]() -> std::optional<Variant> {
        // A field without a type gives no value to store.
        if (FDataType == ftUnknown) return std::nullopt;
        return Variant(int32_t(FDataType));
      });
}

// Shows by letter case whether there is data: "(Blob)" for a null field and "(BLOB)" for one with
// content. On a closed dataset the value is not asked for, because reading it would raise an
// error.
String TBlobField::GetClassDesc() const {
  if (!DataSet() || !DataSet()->Active()) return "(" + String(FieldTypeName(DataType())) + ")";
  String name = FieldTypeName(DataType());
  if (!IsNull())
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
  return "(" + name + ")";
}

// ---- TDataSet

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() {
  Destroying();
  // Buffers go back while FData still exists, since FData allocated them.
  FreeEditBuffer();
  if (FData && FCurBuf) FData->FreeRecBuf(FCurBuf);
  FCurBuf = nullptr;
  // Fields created by the dataset are deleted, persistent ones just cut loose. FDataSet is cleared
  // before the delete so that the field's destructor does not call back into this object. The loop
  // runs over a copy and so does not depend on FFields staying unchanged.
  for (TField* f : std::vector<TField*>(FFields)) {
    f->FDataSet = nullptr;
    f->FDesc = nullptr;
    if (!f->FPersistent) delete f;
  }
  FFields.clear();
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(LoadResString(SDataSetClosed));
}

// A dataset that is still loading passes even when active, so stored properties and fields can be
// attached during loading.
void TDataSet::CheckInactive() const {
  if (Active() && !IsLoading()) DatabaseError(LoadResString(SDataSetOpen));
}

void TDataSet::CheckEditing() const {
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert &&
      FState != TDataSetState::dsNewValue)
    DatabaseError(LoadResString(SNotEditing));
}

// Settles a pending edit before the cursor moves: changed records are posted, untouched ones
// cancelled. An error from Post passes through, so the caller's move does not happen and the edit
// stays open.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) {
    if (FModified)
      Post();
    else
      Cancel();
  }
}

void TDataSet::SetActive(bool value) {
  if (value)
    Open();
  else
    Close();
}

void TDataSet::SetUniDirectional(bool value) {
  CheckInactive();
  FUniDirectional = value;
}

// Order matters: InternalOpen has to provide FData, definitions come from its field list, fields
// from the definitions, and the record buffer after that. Opening an open dataset does nothing.
void TDataSet::Open() {
  if (Active()) return;
  DoEvent(BeforeOpen);
  try {
    InternalOpen();
    if (!FData) DatabaseError("The dataset has no record data");
    if (!FData->Active()) FData->Open();
    // Read forwards only, the records already passed are not kept.
    FData->ReleaseDelivered = FUniDirectional;
    InternalInitFieldDefs();
    CreateFields();
    InternalFieldsCreated();
    FCurBuf = FData->AllocRecBuf();
    FData->SetToBegin();
    FState = TDataSetState::dsBrowse;
  } catch (...) {
    // Undoes whatever steps were reached, in an order that lets FData free the buffer before
    // InternalClose, then passes the error on. The dataset ends inactive, as if Open had not been
    // called.
    DestroyDynamicFields();
    if (FData && FCurBuf) FData->FreeRecBuf(FCurBuf);
    FCurBuf = nullptr;
    FState = TDataSetState::dsInactive;
    InternalClose();
    throw;
  }
  // Needs the browse state set above, as First checks that the dataset is active. It also loads
  // the first record into FCurBuf.
  First();
  DoEvent(AfterOpen);
}

void TDataSet::Close() {
  if (!Active()) return;
  DoEvent(BeforeClose);
  // Pending changes are dropped here, not posted; a caller who wants to keep them must post before
  // closing.
  FreeEditBuffer();
  if (FCurBuf) FData->FreeRecBuf(FCurBuf);
  FCurBuf = nullptr;
  FState = TDataSetState::dsInactive;
  FOnRecord = false;
  FEof = FBof = true;
  DestroyDynamicFields();
  // Persistent fields survive the close, but their descriptors point into the data about to be
  // closed. CreateFields binds them again on the next open.
  for (TField* f : FFields) f->FDesc = nullptr;
  InternalClose();
  DoEvent(AfterClose);
}

void TDataSet::InternalInitFieldDefs() {
  FFieldDefs.Clear();
  // The attributes of an object follow it in the data's field list: they
  // become its child definitions, under their own names.
  auto add = [this](auto& self, TFieldDefs& defs, const TFieldDesc* parent, int from) -> void {
    // Each level takes the entries whose parent is its own object. From ID, ADDR, CITY (child of
    // ADDR), NAME the top level takes ID, ADDR and NAME, and the recursion for ADDR starts behind
    // it and finds CITY. Children of a hidden object are left out with it, since nothing recurses
    // into it.
    for (int i = from; i < FData->FieldCount(); ++i) {
      TFieldDesc* d = FData->GetField(i);
      if (d->ParentField != parent || d->Hidden) continue;
      TFieldDef& def = defs.Add(parent ? d->ActualName : d->Name, GetFieldType(*d), d->Length, d->Required);
      def.Precision = d->Scale;
      def.ReadOnly = d->ReadOnly;
      // Replaces the running number from Add, which would differ from the data's as soon as a
      // hidden field is skipped. DescOfDef relies on this number.
      def.FieldNo = d->FieldNo;
      if (d->DataType == dtObject) self(self, def.ChildDefs(), d, i + 1);
    }
  };
  add(add, FFieldDefs, nullptr, 0);
  FFieldDefs.Updated = true;
}

// Several storage types share a field type, chosen wide enough for their values: an unsigned 8-bit
// 255 fits Smallint, while an unsigned 32-bit 4294967295 needs Largeint. Types not listed give
// ftUnknown, for which no field is created.
TFieldType DefaultFieldType(uint16_t dataType) {
  switch (dataType) {
    case dtString:
    case dtExtString: return ftString;
    case dtWideString:
    case dtExtWideString: return ftWideString;
    case dtFixedChar: return ftFixedChar;
    case dtInt8:
    case dtUInt8:
    case dtInt16: return ftSmallint;
    case dtInt32: return ftInteger;
    case dtUInt16: return ftWord;
    case dtUInt32:
    case dtInt64: return ftLargeint;
    case dtSingle:
    case dtFloat: return ftFloat;
    case dtCurrency: return ftCurrency;
    case dtBCD: return ftBCD;
    case dtFMTBCD: return ftFMTBcd;
    case dtDate: return ftDate;
    case dtTime: return ftTime;
    case dtDateTime: return ftDateTime;
    case dtSQLTimeStamp: return ftTimeStamp;
    case dtSQLTimeStampOffset: return ftTimeStampOffset;
    case dtBoolean: return ftBoolean;
    case dtBytes: return ftBytes;
    case dtVarBytes:
    case dtExtVarBytes: return ftVarBytes;
    case dtBlob: return ftBlob;
    case dtMemo: return ftMemo;
    case dtWideMemo: return ftWideMemo;
    case dtObject: return ftADT;
    case dtGuid: return ftGuid;
    case dtCursor: return ftCursor;
    default: return ftUnknown;
  }
}

TFieldType TDataSet::GetFieldType(const TFieldDesc& desc) const { return DefaultFieldType(desc.DataType); }

TFieldClassMaker TDataSet::GetFieldClass(TFieldType type) const {
  // The null pointer carries just the class to create and is never dereferenced; the inner lambda
  // captures nothing, so the returned maker holds no reference to this call.
  auto make = [](auto* tag) -> TFieldClassMaker {
    using T = std::remove_pointer_t<decltype(tag)>;
    return [](TComponent* owner) -> TField* { return new T(owner); };
  };
  switch (type) {
    case ftString:
    case ftFixedChar: return make((TStringField*)nullptr);
    case ftWideString: return make((TWideStringField*)nullptr);
    case ftSmallint: return make((TSmallintField*)nullptr);
    case ftInteger: return make((TIntegerField*)nullptr);
    case ftWord: return make((TWordField*)nullptr);
    case ftAutoInc: return make((TAutoIncField*)nullptr);
    case ftLargeint: return make((TLargeintField*)nullptr);
    case ftBoolean: return make((TBooleanField*)nullptr);
    case ftFloat: return make((TFloatField*)nullptr);
    case ftCurrency: return make((TCurrencyField*)nullptr);
    case ftBCD: return make((TBCDField*)nullptr);
    case ftFMTBcd: return make((TFMTBCDField*)nullptr);
    case ftDate: return make((TDateField*)nullptr);
    case ftTime: return make((TTimeField*)nullptr);
    case ftDateTime: return make((TDateTimeField*)nullptr);
    case ftTimeStamp: return make((TSQLTimeStampField*)nullptr);
    case ftBytes: return make((TBytesField*)nullptr);
    case ftVarBytes: return make((TVarBytesField*)nullptr);
    case ftBlob: return make((TBlobField*)nullptr);
    case ftMemo: return make((TMemoField*)nullptr);
    case ftWideMemo: return make((TWideMemoField*)nullptr);
    case ftGuid: return make((TGuidField*)nullptr);
    case ftADT: return make((TObjectField*)nullptr);
    // An empty maker tells CreateFields to leave the column without a field.
    default: return {};
  }
}

// The types must be equal; even a wider type that could hold the values is refused.
void TDataSet::CheckFieldCompatibility(const TField& field, const TFieldDef& def) const {
  if (field.DataType() != def.DataType)
    DatabaseError(
        Format(LoadResString(SFieldTypeMismatch),
               {field.DisplayName(), FieldTypeName(field.DataType()), FieldTypeName(def.DataType)}));
}

// Number and name are compared together, so two columns of the same name still find their own
// descriptors. The lookup by name alone is the fallback.
TFieldDesc* TDataSet::DescOfDef(const TFieldDef& def) const {
  for (int i = 0; i < FData->FieldCount(); ++i) {
    TFieldDesc* d = FData->GetField(i);
    if (d->FieldNo == def.FieldNo && !d->HasParent() && d->Name == def.Name) return d;
  }
  return FData->FindField(def.Name);
}

void TDataSet::CreateFields() {
  // One persistent field is enough to switch off automatic creation: the dataset then has exactly
  // the fields in the list, and columns without one get none.
  bool persistent = !FFields.empty();
  if (persistent) {
    for (TField* f : FFields) {
      const TFieldDef* def = FFieldDefs.Find(f->FieldName);
      // A persistent field whose column is gone makes the whole Open fail and roll back.
      if (!def) DatabaseError(Format(LoadResString(SFieldNotFound), {f->FieldName}));
      CheckFieldCompatibility(*f, *def);
      f->FDesc = FData->FindField(def->Name);
      f->FFieldNo = def->FieldNo;
    }
    return;
  }
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    const TFieldDef& def = FFieldDefs[i];
    TFieldClassMaker make = GetFieldClass(def.DataType);
    if (!make) continue;
    TField* f = make(nullptr);
    // Marks the field as owned by the dataset, which deletes it on close; it gets no other owner.
    f->FPersistent = false;
    f->FieldName = def.Name;
    f->SetFieldType(def.DataType);
    f->Size = def.Size;
    f->Required = def.Required;
    f->ReadOnly = def.ReadOnly;
    // Assigned directly, because going through AddField would mark the field as persistent and it
    // would survive the close.
    f->FDataSet = this;
    f->FDesc = DescOfDef(def);
    f->FFieldNo = def.FieldNo;
    FFields.push_back(f);
  }
}

void TDataSet::DestroyDynamicFields() {
  std::vector<TField*> keep;
  for (TField* f : FFields) {
    if (f->FPersistent) {
      keep.push_back(f);
    } else {
      // Without this the destructor would call RemoveField and change FFields while this loop
      // walks through it.
      f->FDataSet = nullptr;
      delete f;
    }
  }
  FFields = keep;
}

void TDataSet::AddField(TField* field) {
  FFields.push_back(field);
  field->FDataSet = this;
  // A field attached from outside belongs to its creator, so closing the dataset keeps it.
  field->FPersistent = true;
  FreeNotification(field);
}

void TDataSet::RemoveField(TField* field) {
  FFields.erase(std::remove(FFields.begin(), FFields.end(), field), FFields.end());
  if (field->FDataSet == this) {
    field->FDataSet = nullptr;
    field->FDesc = nullptr;
  }
  RemoveFreeNotification(field);
}

void TDataSet::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove)
    FFields.erase(std::remove(FFields.begin(), FFields.end(), component), FFields.end());
}

TDataSource::~TDataSource() {
  Destroying();
  SetDataSet(nullptr);
}

// Moves the notification request along with the link, so that the dataset watched is the one
// pointed to and a destroyed data source is not notified later.
void TDataSource::SetDataSet(TDataSet* value) {
  if (value == FDataSet) return;
  if (FDataSet != nullptr) FDataSet->RemoveFreeNotification(this);
  FDataSet = value;
  if (value != nullptr) value->FreeNotification(this);
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == FDataSet) FDataSet = nullptr;
}

const TPublishedInfo& TDataSource::StaticPublishedInfo() {
  static const TPublishedInfo info = [] {
    TPublishedInfo ci;
    ci.ClassName = "TDataSource";
    TPropInfo p;
    p.Name = "DataSet";
    p.Kind = pkClass;
    p.TypeName = "TDataSet";
    p.Stored = [](const TPersistent&) { return false; };
    p.GetObject = [](const TPersistent& o) -> TPersistent* {
      return static_cast<const TDataSource&>(o).DataSet();
    };
    p.SetObject = [](TPersistent& o, TPersistent* v) {
      // An object that is not a dataset becomes null in the cast and so clears the link.
      static_cast<TDataSource&>(o).SetDataSet(dynamic_cast<TDataSet*>(v));
    };
    ci.Props.push_back(p);
    ci.Create = [](TComponent* owner) -> TComponent* { return new TDataSource(owner); };
    return ci;
  }();
  return info;
}

// Case does not matter; with duplicate names the first field in list order wins.
TField* TDataSet::FindField(const String& name) const {
  for (TField* f : FFields)
    if (SameText(f->FieldName, name)) return f;
  return nullptr;
}

TField* TDataSet::FieldByName(const String& name) const {
  TField* f = FindField(name);
  if (!f) DatabaseError(Format(LoadResString(SFieldNotFound), {name}));
  return f;
}

// ---- navigation

void TDataSet::ReadCurrent() {
  // Without a current record FCurBuf keeps its old bytes, so readers must look at FOnRecord before
  // using it.
  FOnRecord = FData->CurrentRecord() != nullptr;
  if (FOnRecord) FData->CopyRecord(FData->CurrentRecord(), FCurBuf);
}

// A record being inserted counts, so a dataset without stored records is not empty during an
// insert.
bool TDataSet::IsEmpty() const {
  CheckActive();
  return FData->GetRecordCount() == 0 && FState != TDataSetState::dsInsert;
}

void TDataSet::First() {
  CheckBrowseMode();
  // Forward-only data can be positioned at its start while still on the first record, as in Open,
  // but not after moving past it.
  if (FUniDirectional && FData->GetRecNo() > 1) DatabaseError(LoadResString(SDataSetUnidirectional));
  DoEvent(BeforeScroll);
  FData->SetToBegin();
  // SetToBegin stands before the first record, so one step forward is needed to reach it. On empty
  // data the step finds nothing and both FBof and FEof become true.
  FData->GetNextRecord(nullptr);
  ReadCurrent();
  FBof = true;
  FEof = !FOnRecord;
  DoEvent(AfterScroll);
}

void TDataSet::Next() {
  CheckBrowseMode();
  // Once at the end, further calls fire no scroll events.
  if (FEof) return;
  DoEvent(BeforeScroll);
  if (FData->GetNextRecord(nullptr)) {
    ReadCurrent();
    FBof = false;
  } else {
    // Stays on the last record.
    FData->GetPriorRecord(nullptr);
    // Forward-only data may have released the record already; FCurBuf still holds its copy, so it
    // is left alone.
    if (!FUniDirectional) ReadCurrent();
    // Set by the failed step, not on arrival at the last record. With 3 records the third Next
    // after First sets it, so a loop that runs until FEof handles record 3 too.
    FEof = true;
  }
  DoEvent(AfterScroll);
}

void TDataSet::Prior() {
  CheckBrowseMode();
  if (FUniDirectional) DatabaseError(LoadResString(SDataSetUnidirectional));
  if (FBof) return;
  DoEvent(BeforeScroll);
  if (FData->GetPriorRecord(nullptr)) {
    ReadCurrent();
    FEof = false;
  } else {
    // The failed step went before the first record; this returns to it, and FBof tells the caller
    // that nothing moved.
    FData->GetNextRecord(nullptr);
    ReadCurrent();
    FBof = true;
  }
  DoEvent(AfterScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  // SetToEnd stands behind the last record, so one step back reaches it.
  FData->SetToEnd();
  FData->GetPriorRecord(nullptr);
  ReadCurrent();
  FEof = true;
  FBof = !FOnRecord;
  DoEvent(AfterScroll);
}

// Returns the records really moved, negative for backwards. From record 3 of 5, MoveBy(5) reaches
// 4 and 5, then the next step sets FEof and is not counted, so the result is 2.
int TDataSet::MoveBy(int distance) {
  int moved = 0;
  while (distance > 0 && !FEof) {
    Next();
    if (!FEof) ++moved;
    --distance;
  }
  while (distance < 0 && !FBof) {
    Prior();
    if (!FBof) --moved;
    ++distance;
  }
  return moved;
}

int64_t TDataSet::RecordCount() const {
  CheckActive();
  return FData->GetRecordCount();
}

int64_t TDataSet::RecNo() const {
  CheckActive();
  // A new record has no position before it is posted, so it reports 0, as does an empty dataset.
  if (FState == TDataSetState::dsInsert || !FOnRecord) return 0;
  return FData->GetRecNo();
}

void TDataSet::SetRecNo(int64_t value) {
  CheckBrowseMode();
  if (FUniDirectional && value < FData->GetRecNo()) DatabaseError(LoadResString(SDataSetUnidirectional));
  DoEvent(BeforeScroll);
  // The range is tested before the cast to int, which would otherwise cut large values. A number
  // that cannot be reached leaves buffer and flags as they were, though both scroll events still
  // fire.
  if (value >= 1 && value <= INT32_MAX && FData->SetRecNo(int(value))) {
    ReadCurrent();
    FBof = FEof = false;
  }
  DoEvent(AfterScroll);
}

// Searches from the first record, not from the current one, and stops at the first match. On
// failure the cursor returns to where it was and no scroll event fires.
bool TDataSet::Locate(const String& keyFields, const std::vector<Variant>& values, TLocateOptions options) {
  CheckBrowseMode();
  std::vector<TField*> fields;
  size_t start = 0;
  while (start <= keyFields.size()) {
    size_t semi = keyFields.find(';', start);
    String name = keyFields.substr(start, semi == String::npos ? String::npos : semi - start);
    // Blanks around a name are trimmed and empty parts skipped: "ID; NAME;" gives ID and NAME. An
    // unknown name raises an error in FieldByName.
    size_t b = name.find_first_not_of(' '), e = name.find_last_not_of(' ');
    if (b != String::npos) fields.push_back(FieldByName(name.substr(b, e - b + 1)));
    if (semi == String::npos) break;
    start = semi + 1;
  }
  if (fields.empty()) DatabaseError(Format(LoadResString(SFieldNotFound), {keyFields}));
  if (fields.size() != values.size())
    DatabaseError("Locate: " + std::to_string(fields.size()) + " fields but " +
                  std::to_string(values.size()) + " values");
  uint8_t cmpOptions = 0;
  if (options & loCaseInsensitive) cmpOptions |= TMemData::coCaseInsensitive;
  if (options & loPartialKey) cmpOptions |= TMemData::coPartialKey;
  for (TField* f : fields)
    if (!f->FDesc) DatabaseError(Format(LoadResString(SFieldNotFound), {f->FieldName}));

  int keepRecNo = FData->GetRecNo();
  auto matches = [&](const uint8_t* rec) {
    for (size_t i = 0; i < fields.size(); ++i) {
      const Variant& v = values[i];
      bool isNull = FData->GetNull(fields[i]->FDesc, rec);
      // Null matches just null: a null search value finds records where the field is null, and a
      // null field never equals a given value.
      if (v.IsNull() || v.IsEmpty()) {
        if (!isNull) return false;
        continue;
      }
      if (isNull) return false;
      if (FData->CompareFieldValue(fields[i]->FDesc, rec, v, cmpOptions) != 0) return false;
    }
    return true;
  };
  FData->SetToBegin();
  while (FData->GetNextRecord(nullptr)) {
    if (matches(FData->CurrentRecord())) {
      DoEvent(BeforeScroll);
      // FCurBuf is filled just now, so a BeforeScroll handler still reads the previous record
      // through the fields.
      ReadCurrent();
      FBof = FEof = false;
      DoEvent(AfterScroll);
      return true;
    }
  }
  // The search moved the data's cursor but not FCurBuf, so putting the cursor back is enough and
  // nothing is read again.
  if (keepRecNo > 0) {
    FData->SetRecNo(keepRecNo);
  } else {
    FData->SetToBegin();
    FData->GetNextRecord(nullptr);
  }
  return false;
}

// ---- the edit cycle

const uint8_t* TDataSet::ActiveBuffer() const {
  // Order of preference: the filter buffer, then pending changes, then the current record. Null
  // means there is no record to read, which the field readers turn into a null value.
  if (FFilterBuf) return FFilterBuf;
  if (FEditBuf) return FEditBuf;
  return FOnRecord ? FCurBuf : nullptr;
}

void TDataSet::FreeEditBuffer() {
  if (FEditBuf && FData) FData->FreeRecBuf(FEditBuf);
  FEditBuf = nullptr;
  // The flag describes the edit buffer, so it is reset with it; otherwise CheckBrowseMode would
  // later post an untouched edit.
  FModified = false;
}

void TDataSet::RunWithErrorEvent(const TDataSetErrorEvent& event, const std::function<void()>& step) {
  for (;;) {
    try {
      step();
      return;
    } catch (EDatabaseError& e) {
      // Without a handler, or if the handler leaves the action alone, the original exception goes
      // on. A retry repeats the step as often as the handler asks, so the step must be repeatable.
      TDataAction action = TDataAction::daFail;
      if (event) event(*this, e, action);
      if (action == TDataAction::daRetry) continue;
      if (action == TDataAction::daAbort) throw EAbort("Operation aborted");
      throw;
    }
  }
}

void TDataSet::Edit() {
  // A second call keeps the running edit and its changes.
  if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) return;
  CheckActive();
  if (!CanModify()) DatabaseError(LoadResString(SDataSetReadOnly));
  if (!FOnRecord || FData->GetRecordCount() == 0) DatabaseError(LoadResString(SDataSetEmpty));
  DoBeforeEdit();
  RunWithErrorEvent(OnEditError, [&] { InternalEdit(); });
  uint8_t* buf = FData->AllocRecBuf();
  try {
    FData->CopyRecord(FCurBuf, buf);
    // The edit buffer's objects are its own: a change in place is undone
    // by Cancel and taken over by Post.
    for (int i = 0; i < FData->FieldCount(); ++i) {
      TFieldDesc* d = FData->GetField(i);
      // Attributes of an object are skipped because the deep copy of the object they belong to
      // covers them.
      if (FData->IsSharedObjectDataType(d->DataType) && !d->HasParent())
        FData->CopyComplexFieldDeep(FCurBuf, buf, d);
    }
  } catch (...) {
    FData->FreeRecBuf(buf);
    throw;
  }
  // State and buffer change together after everything that can fail, so an error above leaves the
  // dataset browsing.
  FEditBuf = buf;
  FModified = false;
  FState = TDataSetState::dsEdit;
  DoEvent(AfterEdit);
}

void TDataSet::Insert() {
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(LoadResString(SDataSetReadOnly));
  DoBeforeInsert();
  FEditBuf = FData->AllocRecBuf();
  FModified = false;
  // Cancel uses this to go back to the record that was current; 0 means there was none.
  FInsertReturnRecNo = FOnRecord ? FData->GetRecNo() : 0;
  // Set before the hooks below, because OnNewRecord handlers fill in default values and
  // SetFieldValue demands an editing state.
  FState = TDataSetState::dsInsert;
  try {
    InternalInsert();
    DoEvent(OnNewRecord);
  } catch (...) {
    FreeEditBuffer();
    FState = TDataSetState::dsBrowse;
    throw;
  }
  DoEvent(AfterInsert);
}

// InternalPost adds new records at the end in either case, so both calls share one path.
void TDataSet::Append() { Insert(); }

void TDataSet::Post() {
  CheckActive();
  CheckEditing();
  DoEvent(BeforePost);
  // A required field may stay null if it is read-only, has no column, or gets its value generated.
  for (TField* f : FFields)
    if (f->Required && !f->ReadOnly && f->FDesc && FData->GetNull(f->FDesc, FEditBuf) &&
        f->AutoGenerateValue == TAutoRefreshFlag::arNone)
      DatabaseError(Format(LoadResString(SFieldRequired), {f->DisplayName()}));
  // InternalPost needs both FEditBuf and the state, so they are released after it succeeds. If it
  // fails, the edit stays open with its changes.
  RunWithErrorEvent(OnPostError, [&] { InternalPost(); });
  FreeEditBuffer();
  FState = TDataSetState::dsBrowse;
  ReadCurrent();
  FBof = FEof = false;
  DoEvent(AfterPost);
}

void TDataSet::InternalPost() {
  if (FState == TDataSetState::dsEdit) {
    // The state decides between overwriting the current record and adding one. After adding, the
    // cursor goes to the last record: with 4 records before, the new one is number 5.
    FData->UpdateCurrentRecord(FEditBuf);
  } else {
    FData->AppendRecord(FEditBuf);
    FData->SetRecNo(FData->GetRecordCount());
  }
}

void TDataSet::Cancel() {
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert) return;
  DoEvent(BeforeCancel);
  InternalCancel();
  // Read before the state is reset below, since just an insert has to move the cursor back.
  bool wasInsert = FState == TDataSetState::dsInsert;
  FreeEditBuffer();
  FState = TDataSetState::dsBrowse;
  if (wasInsert && FInsertReturnRecNo > 0) FData->SetRecNo(int(FInsertReturnRecNo));
  // Edits never touched FCurBuf or the stored record, so reading again brings back the old values.
  ReadCurrent();
  DoEvent(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // The new record is not stored yet, so deleting it means dropping it.
  if (FState == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (!CanModify()) DatabaseError(LoadResString(SDataSetReadOnly));
  if (!FOnRecord || FData->GetRecordCount() == 0) DatabaseError(LoadResString(SDataSetEmpty));
  CheckBrowseMode();
  DoBeforeDelete();
  RunWithErrorEvent(OnDeleteError, [&] { InternalDelete(); });
  // After the last record was deleted the cursor stands on nothing; it then moves to the record
  // that is now last. With none left, the flags below both become true.
  if (FData->CurrentRecord() == nullptr && FData->GetRecordCount() > 0) {
    FData->SetToEnd();
    FData->GetPriorRecord(nullptr);
  }
  ReadCurrent();
  FEof = !FOnRecord;
  FBof = !FOnRecord;
  DoEvent(AfterDelete);
}

void TDataSet::InternalDelete() { FData->DeleteCurrentRecord(); }

void TDataSet::Refresh() {
  CheckBrowseMode();
  DoEvent(BeforeRefresh);
  InternalRefresh();
  // FCurBuf still holds the values from before the refresh and has to be filled again.
  ReadCurrent();
  DoEvent(AfterRefresh);
}

// ---- field data

Variant TDataSet::GetFieldValue(const TField& field) const {
  CheckActive();
  // In the old-value state reads bypass the edit buffer and take the record as it was before the
  // edit.
  const uint8_t* rec = FState == TDataSetState::dsOldValue ? (FOnRecord ? FCurBuf : nullptr) : ActiveBuffer();
  if (!rec || !field.FDesc) return Variant::Null();
  if (FData->GetNull(field.FDesc, rec)) return Variant::Null();
  return FData->GetMappedFieldAsVariant(field.FDesc, rec);
}

// Works during an edit because changes go to FEditBuf and leave FCurBuf as it was. A new record
// has no old values, so an insert gives null.
Variant TDataSet::GetOldFieldValue(const TField& field) const {
  CheckActive();
  if (!FOnRecord || !field.FDesc || FState == TDataSetState::dsInsert) return Variant::Null();
  if (FData->GetNull(field.FDesc, FCurBuf)) return Variant::Null();
  return FData->GetMappedFieldAsVariant(field.FDesc, FCurBuf);
}

bool TDataSet::GetFieldIsNull(const TField& field) const {
  CheckActive();
  const uint8_t* rec = ActiveBuffer();
  return !rec || !field.FDesc || FData->GetNull(field.FDesc, rec);
}

// Fast path that reads text without building a Variant. True means isNull is valid and, if it is
// false, so is text; on false the caller must read the value another way. The text is a view into
// the record or its blob, so it must be used before either changes.
bool TDataSet::GetFieldText(const TField& field, std::string_view& text, bool& isNull) const {
  CheckActive();
  const uint8_t* rec = ActiveBuffer();
  isNull = !rec || !field.FDesc || FData->GetNull(field.FDesc, rec);
  if (isNull) return true;
  const TFieldDesc* desc = field.FDesc;
  if (desc->HasParent()) return false;
  if (desc->DataType == dtString) {
    // The characters lie in the record itself, while for dtExtString below the slot holds a
    // pointer to them.
    text = std::string_view(reinterpret_cast<const char*>(FData->FieldSlot(desc, rec)),
                            FData->GetFieldDataLen(desc, rec));
    return true;
  }
  if (desc->DataType == dtExtString) {
    const auto* p = static_cast<const char*>(Marshal::ReadPtr(FData->FieldSlot(desc, rec)));
    text = p ? std::string_view(p, FData->GetFieldDataLen(desc, rec)) : std::string_view();
    return true;
  }
  if (desc->DataType == dtMemo) {
    // A record's blob of 8-bit text in one piece (the usual long text); a
    // blob of a connection (a large object) loads what it gives.
    auto* blob = dynamic_cast<TCompressedBlob*>(FData->GetFieldObject(desc, rec));
    if (!blob || blob->GetConnection() || blob->GetIsUnicode()) return false;
    const TPieceHeader* piece = blob->FirstPiece();
    if (!piece) {
      text = std::string_view();
      return true;
    }
    // Text spread over several pieces cannot be given as one view.
    if (piece->Next) return false;
    text = std::string_view(reinterpret_cast<const char*>(piece->Data()), piece->Used);
    return true;
  }
  return false;
}

TSharedObject* TDataSet::GetFieldObject(const TField& field) const {
  CheckActive();
  const uint8_t* rec = ActiveBuffer();
  if (!rec || !field.FDesc || !FData->IsSharedObjectDataType(field.FDesc->DataType)) return nullptr;
  return FData->GetFieldObject(field.FDesc, rec);
}

void TDataSet::SetFieldObject(TField& field, TSharedObject* object) {
  CheckActive();
  CheckEditing();
  // Besides read-only fields this refuses columns whose type does not store an object, where
  // writing one would spoil the slot.
  if (field.ReadOnly || !field.FDesc || !FData->IsSharedObjectDataType(field.FDesc->DataType))
    DatabaseError(Format(LoadResString(SFieldReadOnly), {field.DisplayName()}));
  FData->SetFieldObject(field.FDesc, FEditBuf, object);
  FModified = true;
}

void TDataSet::SetFieldValue(TField& field, const Variant& value) {
  CheckActive();
  CheckEditing();
  if (field.ReadOnly || !field.FDesc)
    DatabaseError(Format(LoadResString(SFieldReadOnly), {field.DisplayName()}));
  // An unassigned value is stored as null too. Each write sets FModified, even with an equal
  // value, so leaving the record will post it.
  if (value.IsNull() || value.IsEmpty())
    FData->SetNull(field.FDesc, FEditBuf, true);
  else
    FData->PutFieldAsVariant(field.FDesc, FEditBuf, value);
  FModified = true;
}

// ---- parameters

void TParam::SetAsVariant(const Variant& value) { FValues.at(0) = value; }

// At least one value has to remain, as SetAsVariant writes to the first. Growing adds nulls at the
// end, shrinking drops the last values.
void TParam::SetValueCount(int count) {
  if (count < 1) throw EArgumentOutOfRangeException("ValueCount must be at least 1");
  FValues.resize(size_t(count), Variant::Null());
}

Variant TParam::GetItemValue(int index) const {
  if (index < 0 || index >= ValueCount())
    throw EArgumentOutOfRangeException("Parameter value index out of range");
  return FValues[size_t(index)];
}

void TParam::SetItemValue(int index, const Variant& value) {
  if (index < 0 || index >= ValueCount())
    throw EArgumentOutOfRangeException("Parameter value index out of range");
  if (index == 0)
    SetValue(value);
  else
    FValues[size_t(index)] = value;
}

void TParam::Assign(const TParam& source) {
  Name = source.Name;
  DataType = source.DataType;
  ParamType = source.ParamType;
  Size = source.Size;
  FValues = source.FValues;
}

// The list owns the parameter; the pointer stays valid while others are added. Names are not
// checked for duplicates, and lookups return the first match.
TParam* TParams::Add(const String& name) {
  auto p = CreateParam();
  p->Name = name;
  FItems.push_back(std::move(p));
  return FItems.back().get();
}

TParam* TParams::FindParam(const String& name) const {
  for (auto& p : FItems)
    if (SameText(p->Name, name)) return p.get();
  return nullptr;
}

TParam* TParams::ParamByName(const String& name) const {
  TParam* p = FindParam(name);
  if (!p) DatabaseError("Parameter '" + name + "' not found");
  return p;
}

// Matches by name, not by position. Parameters without a partner keep their values, and a match
// takes over type, size and all values, as well as the source's spelling of the name.
void TParams::AssignValues(const TParams& source) {
  for (auto& p : FItems)
    if (TParam* s = source.FindParam(p->Name)) p->Assign(*s);
}

}  // namespace zel

// The data-set framework: field types, field definitions, fields, the data
// set with its states, navigation and edit cycle over in-memory record
// data, and parameters.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "access/KdConsts.h"
#include "access/VqMemData.h"
#include "rtl/Classes.h"
#include "rtl/Exceptions.h"
#include "rtl/ResStrings.h"
#include "rtl/Variant.h"

namespace zel {

// ---- field types (stored in form files: the numbers never change)
using TFieldType = uint16_t;
inline constexpr TFieldType ftUnknown = 0, ftString = 1, ftSmallint = 2, ftInteger = 3, ftWord = 4,
                            ftBoolean = 5, ftFloat = 6, ftCurrency = 7, ftBCD = 8, ftDate = 9, ftTime = 10,
                            ftDateTime = 11, ftBytes = 12, ftVarBytes = 13, ftAutoInc = 14, ftBlob = 15,
                            ftMemo = 16, ftGraphic = 17, ftFmtMemo = 18, ftTypedBinary = 21, ftCursor = 22,
                            ftFixedChar = 23, ftWideString = 24, ftLargeint = 25, ftADT = 26, ftArray = 27,
                            ftReference = 28, ftDataSet = 29, ftOraBlob = 30, ftOraClob = 31, ftVariant = 32,
                            ftGuid = 35, ftTimeStamp = 36, ftFMTBcd = 37, ftFixedWideChar = 38,
                            ftWideMemo = 39, ftOraTimeStamp = 40, ftLongWord = 42, ftShortint = 43,
                            ftByte = 44, ftExtended = 45, ftTimeStampOffset = 47, ftSingle = 49;
// Types of the PostgreSQL components, kept as raw numbers.
inline constexpr TFieldType ftPgFirst = 100, ftPgLast = 115;

const char* FieldTypeName(TFieldType type);
// The field type that shows a value of an engine data type.
TFieldType DefaultFieldType(uint16_t dataType);

// ---- errors
ZEL_DECLARE_EXCEPTION(EDatabaseError, Exception);
[[noreturn]] void DatabaseError(const String& message);

inline constexpr ResString SFieldReadOnly{"SFieldReadOnly", "Field '%s' cannot be modified"};
inline constexpr ResString SNotEditing{"SNotEditing", "Dataset not in edit or insert mode"};
inline constexpr ResString SFieldTypeMismatch{"SFieldTypeMismatch",
                                              "Type mismatch for field '%s', expecting: %s actual: %s"};
inline constexpr ResString SDataSetClosed{"SDataSetClosed",
                                          "Cannot perform this operation on a closed dataset"};
inline constexpr ResString SDataSetOpen{"SDataSetOpen", "Cannot perform this operation on an open dataset"};

inline constexpr ResString SDataSetReadOnly{"SDataSetReadOnly", "Cannot modify a read-only dataset"};
inline constexpr ResString SDataSetEmpty{"SDataSetEmpty",
                                         "Cannot perform this operation on an empty dataset"};
inline constexpr ResString SDataSetUnidirectional{"SDataSetUnidirectional",
                                                  "Operation not allowed on a unidirectional dataset"};
inline constexpr ResString SFieldRequired{"SFieldRequired", "Field '%s' must have a value"};
inline constexpr ResString SNotBrowsing{"SNotBrowsing",
                                        "Operation not allowed in the dataset's current state"};

class TDataSet;
class TObjectField;
class TDataSource;

// What edits a data set's fields at design time (the IDE's field designer).
class TDataSetDesigner {
public:
  virtual ~TDataSetDesigner() = default;
};

// ---- field definitions
class TFieldDefs;

// Attributes of a field definition.
inline constexpr uint32_t faUnNamed = 1;  // an object whose children are named without its name

class TFieldDef : public TPersistent {
public:
  TFieldDef() = default;
  ~TFieldDef() override;
  String ClassName() const override { return "TFieldDef"; }
  String Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  int32_t Precision = 0;
  bool Required = false;
  bool ReadOnly = false;
  int32_t FieldNo = 0;  // 1-based
  uint32_t Attributes = 0;

  // The definitions of an object's attributes or an array's elements.
  TFieldDefs& ChildDefs();
  bool HasChildDefs() const;
  // The definition whose child this one is, or none.
  TFieldDef* ParentDef() const { return FParentDef; }
  // The collection this definition is in, or none.
  TFieldDefs* Collection() const { return FCollection; }

private:
  friend class TFieldDefs;
  std::unique_ptr<TFieldDefs> FChildDefs;
  TFieldDef* FParentDef = nullptr;
  TFieldDefs* FCollection = nullptr;
};

// Definitions keep their addresses while they are in the collection.
class TFieldDefs {
public:
  explicit TFieldDefs(TDataSet* dataSet = nullptr, TFieldDef* parentDef = nullptr)
      : FDataSet(dataSet), FParentDef(parentDef) {}
  int Count() const { return int(FItems.size()); }
  TFieldDef& operator[](int i) { return *FItems.at(size_t(i)); }
  const TFieldDef& operator[](int i) const { return *FItems.at(size_t(i)); }
  TFieldDef& Add(const String& name, TFieldType type, int32_t size = 0, bool required = false);
  const TFieldDef* Find(const String& name) const;
  void Clear() { FItems.clear(); }
  // The data set whose definitions these are (a child collection's too).
  TDataSet* DataSet() const { return FDataSet; }
  TFieldDef* ParentDef() const { return FParentDef; }
  // Read from the data set since it was last cleared.
  bool Updated = false;
  // Reads the definitions from the data set again.
  void Update();

private:
  TDataSet* FDataSet;
  TFieldDef* FParentDef;
  std::vector<std::unique_ptr<TFieldDef>> FItems;
};

// Every definition of a data set under its full name: children of an
// object under "OBJ.CHILD" (only "CHILD" when the object is unnamed),
// elements of an array under "ARR[0]", "ARR[1]", ...
class TFieldDefList {
public:
  explicit TFieldDefList(TFieldDefs& defs);
  int Count() const { return int(FItems.size()); }
  const String& Name(int i) const { return FItems.at(size_t(i)).first; }
  TFieldDef* FieldDefs(int i) const { return FItems.at(size_t(i)).second; }
  TFieldDef* Find(const String& name) const;

private:
  void AddDefs(const String& prefix, TFieldDefs& defs);
  std::vector<std::pair<String, TFieldDef*>> FItems;
};

enum class TAutoRefreshFlag : uint8_t { arNone, arAutoInc, arDefault };

// ---- fields
// A field reads and writes the data set's active record through the
// engine's field descriptor. Owned by the data set (made at Open) or by a
// component (persistent, named in a form).
class TField : public TComponent {
public:
  explicit TField(TComponent* owner);
  ~TField() override;
  String ClassName() const override { return "TField"; }

  String FieldName;
  String DisplayLabel;
  bool ReadOnly = false;
  bool Required = false;
  int32_t Size = 0;
  TAutoRefreshFlag AutoGenerateValue = TAutoRefreshFlag::arNone;

  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType type) { SetFieldType(type); }
  String DisplayName() const { return DisplayLabel.empty() ? FieldName : DisplayLabel; }
  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* dataSet);
  int FieldNo() const { return FFieldNo; }
  // The position in the data set's fields (-1 outside them); setting it
  // moves the field there.
  int Index() const;
  void SetIndex(int value);
  // The object field this one is a part of, or none.
  TObjectField* ParentField() const { return FParentField; }
  // "PARENT.NAME" for a part of an object field, else FieldName.
  String FullName() const;
  TFieldDesc* FieldDesc() const { return FDesc; }
  bool IsPersistent() const { return FPersistent; }

  virtual Variant GetAsVariant() const;
  virtual void SetVarValue(const Variant& value);
  Variant Value() const { return GetAsVariant(); }
  void SetValue(const Variant& value) { SetVarValue(value); }
  Variant OldValue() const;
  virtual bool GetIsNull() const;
  bool IsNull() const { return GetIsNull(); }
  // Makes the field null, whatever the class's own variant setter takes.
  void Clear() { TField::SetVarValue(Variant::Null()); }

  virtual String GetAsString() const;
  virtual void SetAsString(const String& value) { SetVarValue(Variant(value)); }
  virtual int32_t GetAsInteger() const;
  virtual void SetAsInteger(int32_t value) { SetVarValue(Variant(value)); }
  virtual int64_t GetAsLargeInt() const;
  virtual void SetAsLargeInt(int64_t value) { SetVarValue(Variant(value)); }
  virtual double GetAsFloat() const;
  virtual void SetAsFloat(double value) { SetVarValue(Variant(value)); }
  bool GetAsBoolean() const;
  void SetAsBoolean(bool value) { SetVarValue(Variant(value)); }
  virtual TBcd GetAsBCD() const;
  virtual void SetAsBCD(const TBcd& value) { SetVarValue(Variant(value)); }
  virtual TDateTime GetAsDateTime() const;
  virtual void SetAsDateTime(TDateTime value) { SetVarValue(Variant::FromDateTime(value)); }
  virtual TSQLTimeStamp GetAsSQLTimeStamp() const;
  virtual void SetAsSQLTimeStamp(const TSQLTimeStamp& value) { SetVarValue(Variant(value)); }
  // Native data of a complex field: the handle of its value object in the
  // active record (nullptr when there is no record or no object).
  void* GetNativeHandle() const;
  // Writes a handle back into the record being edited and marks the record
  // modified; the checks of CheckModifiable come first.
  void SetNativeHandle(void* handle);
  // Raises SFieldReadOnly for a read-only field, SNotEditing when the data
  // set is not editing: what a write would raise, before anything changes.
  void CheckModifiable() const;
  // The value object of a complex field (not owned), nullptr when none.
  TSharedObject* GetAsObject() const;

  const TPublishedInfo* PublishedInfo() const override;
  void DefineProperties(TFiler& filer) override;
  static const TPublishedInfo& StaticPublishedInfo();

protected:
  virtual void SetFieldType(TFieldType type) { FDataType = type; }
  void Notification(TComponent* component, TOperation operation) override;

private:
  friend class TDataSet;
  friend class TObjectField;
  TObjectField* FParentField = nullptr;
  TFieldType FDataType = ftUnknown;
  TDataSet* FDataSet = nullptr;
  TFieldDesc* FDesc = nullptr;
  int FFieldNo = 0;
  bool FPersistent = true;
};

using TFieldClassMaker = std::function<TField*(TComponent* owner)>;

// Standard field classes; each knows its type.
#define ZEL_DECLARE_FIELD(Name, Base, Type)                               \
  class Name : public Base {                                              \
  public:                                                                 \
    explicit Name(TComponent* owner) : Base(owner) { SetDataType(Type); } \
    String ClassName() const override { return #Name; }                   \
  }
ZEL_DECLARE_FIELD(TStringField, TField, ftString);
ZEL_DECLARE_FIELD(TWideStringField, TStringField, ftWideString);
ZEL_DECLARE_FIELD(TSmallintField, TField, ftSmallint);
ZEL_DECLARE_FIELD(TIntegerField, TField, ftInteger);
ZEL_DECLARE_FIELD(TWordField, TField, ftWord);
ZEL_DECLARE_FIELD(TAutoIncField, TIntegerField, ftAutoInc);
ZEL_DECLARE_FIELD(TLargeintField, TField, ftLargeint);
ZEL_DECLARE_FIELD(TBooleanField, TField, ftBoolean);
ZEL_DECLARE_FIELD(TFloatField, TField, ftFloat);
ZEL_DECLARE_FIELD(TCurrencyField, TFloatField, ftCurrency);
ZEL_DECLARE_FIELD(TBCDField, TField, ftBCD);
ZEL_DECLARE_FIELD(TFMTBCDField, TField, ftFMTBcd);
ZEL_DECLARE_FIELD(TDateTimeField, TField, ftDateTime);
ZEL_DECLARE_FIELD(TDateField, TDateTimeField, ftDate);
ZEL_DECLARE_FIELD(TTimeField, TDateTimeField, ftTime);
ZEL_DECLARE_FIELD(TSQLTimeStampField, TField, ftTimeStamp);
ZEL_DECLARE_FIELD(TBytesField, TField, ftBytes);
ZEL_DECLARE_FIELD(TVarBytesField, TBytesField, ftVarBytes);
ZEL_DECLARE_FIELD(TGuidField, TStringField, ftGuid);

// A large value held in a value object of the record.
class TBlobField : public TField {
public:
  explicit TBlobField(TComponent* owner) : TField(owner) { SetDataType(ftBlob); }
  String ClassName() const override { return "TBlobField"; }
  virtual String GetClassDesc() const;
};
ZEL_DECLARE_FIELD(TMemoField, TBlobField, ftMemo);
ZEL_DECLARE_FIELD(TWideMemoField, TMemoField, ftWideMemo);
#undef ZEL_DECLARE_FIELD

// A field of an object type: its attributes are fields of their own (not
// among the data set's fields), freed with it unless freed before.
class TObjectField : public TField {
public:
  explicit TObjectField(TComponent* owner) : TField(owner) { SetDataType(ftADT); }
  ~TObjectField() override;
  String ClassName() const override { return "TObjectField"; }
  int SubFieldCount() const { return int(FSubFields.size()); }
  TField* SubFields(int i) const { return FSubFields.at(size_t(i)); }
  const std::vector<TField*>& SubFieldList() const { return FSubFields; }
  // Takes the field in as a part of this one (of this field's data set).
  void AddSubField(TField* field);
  void RemoveSubField(TField* field);
  TField* FindSubField(const String& fieldName) const;

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  std::vector<TField*> FSubFields;
};

// ---- the data set
enum class TDataSetState : uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert, dsNewValue, dsOldValue };
enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint8_t;
enum class TDataAction : uint8_t { daFail, daAbort, daRetry };

class TDataSet : public TComponent {
public:
  using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
  using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;

  explicit TDataSet(TComponent* owner);
  ~TDataSet() override;
  String ClassName() const override { return "TDataSet"; }

  void Open();
  void Close();
  bool Active() const { return FState != TDataSetState::dsInactive; }
  void SetActive(bool value);
  TDataSetState State() const { return FState; }

  void First();
  void Next();
  void Prior();
  void Last();
  int MoveBy(int distance);
  bool Eof() const { return FEof; }
  bool Bof() const { return FBof; }
  bool IsEmpty() const;
  virtual int64_t RecordCount() const;
  // 1-based; 0 when not on a stored record (closed, empty, inserting).
  virtual int64_t RecNo() const;
  void SetRecNo(int64_t value);

  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  void Refresh();
  bool Modified() const { return FModified; }
  // keyFields is a ';'-separated list; values holds one value per field.
  bool Locate(const String& keyFields, const std::vector<Variant>& values, TLocateOptions options = 0);
  bool Locate(const String& keyFields, const Variant& value, TLocateOptions options = 0) {
    return Locate(keyFields, std::vector<Variant>{value}, options);
  }

  TFieldDefs& FieldDefs() { return FFieldDefs; }
  TFieldDefList FieldDefList() { return TFieldDefList(FFieldDefs); }
  // Reads the field definitions (FieldDefs.Update); a data set that can
  // describe itself while closed overrides it.
  virtual void UpdateFieldDefs() { FFieldDefs.Updated = true; }
  // The data source of the master data set, for a detail data set.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // The field designer open on the data set, or none (not owned).
  TDataSetDesigner* Designer() const { return FDesigner; }
  void SetDesigner(TDataSetDesigner* designer) { FDesigner = designer; }
  int FieldCount() const { return int(FFields.size()); }
  TField* Fields(int i) const { return FFields.at(size_t(i)); }
  TField* FindField(const String& name) const;
  TField* FieldByName(const String& name) const;
  // Persistent fields are added by the field's owner (SetDataSet).
  void AddField(TField* field);
  void RemoveField(TField* field);

  bool ReadOnly = false;
  virtual bool CanModify() const { return !ReadOnly; }
  bool UniDirectional() const { return FUniDirectional; }
  void SetUniDirectional(bool value);

  void CheckActive() const;
  void CheckInactive() const;
  void CheckBrowseMode();
  void CheckEditing() const;

  // Field data of the active record (the edit buffer while editing).
  Variant GetFieldValue(const TField& field) const;
  Variant GetOldFieldValue(const TField& field) const;
  bool GetFieldIsNull(const TField& field) const;
  // The value of a field that the record holds as 8-bit text, without a
  // copy: True with the text (valid until the record changes) or with isNull
  // set; False when the record holds it otherwise (read it through the
  // field then).
  bool GetFieldText(const TField& field, std::string_view& text, bool& isNull) const;
  void SetFieldValue(TField& field, const Variant& value);
  TSharedObject* GetFieldObject(const TField& field) const;
  void SetFieldObject(TField& field, TSharedObject* object);

  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
      AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
      AfterScroll, BeforeRefresh, AfterRefresh, OnNewRecord;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

protected:
  // The record data; a subclass sets it in InternalOpen.
  TMemData* Data() const { return FData; }
  // The record the fields show (the edit buffer while editing); nullptr
  // when there is none.
  const uint8_t* ActiveRecordBuffer() const { return ActiveBuffer(); }
  void SetData(TMemData* data) { FData = data; }
  virtual void InternalOpen() = 0;
  virtual void InternalClose() {}
  // Makes FieldDefs from the data's descriptors.
  virtual void InternalInitFieldDefs();
  virtual TFieldType GetFieldType(const TFieldDesc& desc) const;
  virtual TFieldClassMaker GetFieldClass(TFieldType type) const;
  // Raises SFieldTypeMismatch when a persistent field does not fit its def.
  virtual void CheckFieldCompatibility(const TField& field, const TFieldDef& def) const;
  // The data's field a definition was made from (columns of one name each
  // keep their own).
  TFieldDesc* DescOfDef(const TFieldDef& def) const;
  // The Before events of the edit cycle; a derived data set may refuse the
  // action after the application's handler (raising EAbort, say).
  virtual void DoBeforeEdit() { DoEvent(BeforeEdit); }
  virtual void DoBeforeInsert() { DoEvent(BeforeInsert); }
  virtual void DoBeforeDelete() { DoEvent(BeforeDelete); }
  virtual void InternalEdit() {}
  // The fields of an opening data set are made (before the first record).
  virtual void InternalFieldsCreated() {}
  // A new record is in the edit buffer (before OnNewRecord).
  virtual void InternalInsert() {}
  virtual void InternalPost();
  virtual void InternalCancel() {}
  virtual void InternalDelete();
  virtual void InternalRefresh() {}
  void Notification(TComponent* component, TOperation operation) override;

  TDataSetState FState = TDataSetState::dsInactive;

  // The record being edited or inserted (nullptr outside an edit), and the
  // record as it was read (nullptr when not on a stored record).
  uint8_t* EditBuffer() const { return FEditBuf; }
  const uint8_t* OldBuffer() const { return FOnRecord ? FCurBuf : nullptr; }
  // The stored current record has changed in the data: read it again.
  void ResyncCurrent() { ReadCurrent(); }
  // While set, the fields read this record of the data (a filter looks at
  // records the data set is not on); nullptr ends it.
  void SetFilterRecord(const uint8_t* record) { FFilterBuf = record; }

private:
  friend class TField;
  void CreateFields();
  void DestroyDynamicFields();
  void ReadCurrent();
  void FreeEditBuffer();
  void DoEvent(const TDataSetNotifyEvent& e) {
    if (e) e(*this);
  }
  void RunWithErrorEvent(const TDataSetErrorEvent& event, const std::function<void()>& step);
  const uint8_t* ActiveBuffer() const;

  TMemData* FData = nullptr;
  TFieldDefs FFieldDefs{this};
  TDataSetDesigner* FDesigner = nullptr;
  std::vector<TField*> FFields;
  uint8_t* FCurBuf = nullptr;   // copy of the current record (objects shared)
  uint8_t* FEditBuf = nullptr;  // the record being edited (objects its own)
  const uint8_t* FFilterBuf = nullptr;
  bool FOnRecord = false;
  bool FEof = true;
  bool FBof = true;
  bool FModified = false;
  bool FUniDirectional = false;
  int64_t FInsertReturnRecNo = 0;
};

// Links data-aware controls to a data set.
class TDataSource : public TComponent {
public:
  explicit TDataSource(TComponent* owner) : TComponent(owner) {}
  ~TDataSource() override;
  String ClassName() const override { return "TDataSource"; }
  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* value);
  const TPublishedInfo* PublishedInfo() const override { return &StaticPublishedInfo(); }
  // "TDataSource" with its published DataSet (a class property).
  static const TPublishedInfo& StaticPublishedInfo();

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TDataSet* FDataSet = nullptr;
};

// ---- parameters
enum class TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
public:
  TParam() = default;
  TParam(const String& name, TFieldType type = ftUnknown, TParamType paramType = TParamType::ptInput)
      : Name(name), DataType(type), ParamType(paramType) {}
  virtual ~TParam() = default;

  String Name;
  TFieldType DataType = ftUnknown;
  TParamType ParamType = TParamType::ptUnknown;
  int32_t Size = 0;

  // The value and the null state go through the virtual accessors, so
  // that a parameter holding a value object answers from the object.
  Variant Value() const { return GetAsVariant(); }
  void SetValue(const Variant& value) { SetAsVariant(value); }
  bool IsNull() const { return GetIsNull(); }
  virtual Variant GetAsVariant() const { return FValues.at(0); }
  virtual void SetAsVariant(const Variant& value);
  virtual bool GetIsNull() const { return FValues.at(0).IsNull() || FValues.at(0).IsEmpty(); }
  void Clear() { SetValue(Variant::Null()); }
  String AsString() const { return IsNull() ? String() : Value().AsString(); }
  void SetAsString(const String& v) { SetTyped(Variant(v), ftString); }
  int32_t AsInteger() const { return IsNull() ? 0 : Value().AsInteger(); }
  void SetAsInteger(int32_t v) { SetTyped(Variant(v), ftInteger); }
  int64_t AsLargeInt() const { return IsNull() ? 0 : Value().AsInt64(); }
  void SetAsLargeInt(int64_t v) { SetTyped(Variant(v), ftLargeint); }
  double AsFloat() const { return IsNull() ? 0 : Value().AsDouble(); }
  void SetAsFloat(double v) { SetTyped(Variant(v), ftFloat); }
  bool AsBoolean() const { return IsNull() ? false : Value().AsBoolean(); }
  void SetAsBoolean(bool v) { SetTyped(Variant(v), ftBoolean); }

  // Array values for a batch: ValueCount rows, row 0 is Value.
  int ValueCount() const { return int(FValues.size()); }
  void SetValueCount(int count);
  Variant GetItemValue(int index) const;
  void SetItemValue(int index, const Variant& value);
  virtual void Assign(const TParam& source);

private:
  void SetTyped(const Variant& v, TFieldType type) {
    if (DataType == ftUnknown) DataType = type;
    SetValue(v);
  }

protected:
  std::vector<Variant> FValues{Variant::Null()};
};

class TParams {
public:
  virtual ~TParams() = default;
  int Count() const { return int(FItems.size()); }
  TParam* operator[](int i) const { return FItems.at(size_t(i)).get(); }
  TParam* Items(int i) const { return FItems.at(size_t(i)).get(); }
  virtual TParam* Add(const String& name);
  TParam* FindParam(const String& name) const;
  TParam* ParamByName(const String& name) const;  // raises when there is none
  void Clear() { FItems.clear(); }
  // Keeps the values of params of the same name from source.
  void AssignValues(const TParams& source);

protected:
  virtual std::unique_ptr<TParam> CreateParam() { return std::make_unique<TParam>(); }
  std::vector<std::unique_ptr<TParam>> FItems;
};

}  // namespace zel

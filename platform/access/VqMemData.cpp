/*
 * Keeps a table of records in memory and walks it with a cursor. InitFields gives the records one
 * flat layout of values, null flags and lengths; they sit in blocks behind item headers, which a
 * doubly linked list ties together in row order. Long text lies in a string heap, and blobs and
 * objects are reference counted, so copying a record shares them. Fields are added first, then
 * Open lays them out, then records are appended; GetNextRecord calls Fetch when the loaded list
 * runs out. TDataHelper fills one record buffer and appends copies of it.
 */
#include "access/VqMemData.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <tuple>

#include "access/KdConsts.h"
#include "rtl/Format.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

// Rounds up to a multiple of 16: 16 stays 16 and 17 gives 32. AllocBlock, RecordOf and the item
// lookups must use the same rounding.
constexpr size_t Align16(size_t n) { return (n + 15) & ~size_t(15); }

// The longest prefix of at most cap bytes that does not end inside a UTF-8
// sequence.
size_t Utf8Cut(const uint8_t* p, size_t len, size_t cap) {
  if (len <= cap) return len;
  // p[n] is the first byte left out; it is readable because len > cap here. If it is a
  // continuation byte, the cut falls inside a character and moves back to its lead byte. For 61 C3
  // A9 and cap 2, p[2] is A9 and p[1] is C3, so one byte is kept.
  size_t n = cap;
  while (n > 0 && (p[n] & 0xC0) == 0x80) --n;
  return n;
}

// The same for UTF-16 code units at p (any alignment): no lone high
// surrogate at the end.
size_t Utf16Cut(const uint8_t* p, size_t units, size_t cap) {
  if (units <= cap) return units;
  size_t n = cap;
  // Here the last unit kept is tested, not the first one dropped: a high surrogate there has lost
  // its partner, so it goes too. It is read with memcpy because p may be odd.
  if (n > 0) {
    char16_t last;
    std::memcpy(&last, p + (n - 1) * 2, 2);
    if (last >= 0xD800 && last <= 0xDBFF) --n;
  }
  return n;
}

bool IsHeapType(uint16_t t) { return t == dtExtString || t == dtExtWideString || t == dtExtVarBytes; }

// The whole content of a blob as bytes.
TBytes BlobBytes(TBlob& blob) {
  TBytes bytes(size_t(blob.GetSize()));
  if (!bytes.empty()) bytes.resize(size_t(blob.Read(0, int64_t(bytes.size()), bytes.data())));
  return bytes;
}

}  // namespace

// Gives the bytes a field's slot takes in the record. Text includes its terminator: length 10
// takes 11 bytes as dtString and 22 as dtWideString. A negative length counts as 0, and a dtGuid
// without a length gets 38 characters plus the terminator. For types kept outside the record the
// slot is one pointer.
int32_t GetBufferSize(uint16_t dataType, int32_t length) {
  if (length < 0) length = 0;
  constexpr int32_t ptr = int32_t(sizeof(void*));
  switch (dataType) {
    case dtString:
    case dtFixedChar: return length + 1;
    case dtWideString: return (length + 1) * 2;
    case dtInt8:
    case dtUInt8: return 1;
    case dtInt16:
    case dtUInt16:
    case dtBoolean: return 2;
    case dtInt32:
    case dtUInt32:
    case dtSingle: return 4;
    case dtInt64:
    case dtFloat:
    case dtCurrency:
    case dtBCD:
    case dtDate:
    case dtTime:
    case dtDateTime: return 8;
    case dtFMTBCD: return int32_t(sizeof(TBcd));
    case dtSQLTimeStamp: return int32_t(sizeof(TSQLTimeStamp));
    case dtSQLTimeStampOffset: return int32_t(sizeof(TSQLTimeStamp)) + 4;
    case dtBytes:
    case dtVarBytes: return length;
    case dtGuid: return (length > 0 ? length : 38) + 1;
    case dtUnknown: return 0;
    default: return ptr;  // heap strings, blobs, objects, cursors and a driver's own types
  }
}

bool HasValueLen(uint16_t dataType) {
  switch (dataType) {
    case dtString:
    case dtWideString:
    case dtFixedChar:
    case dtBytes:
    case dtVarBytes:
    case dtGuid:
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes: return true;
    default: return false;
  }
}

// ---- fields

TMemData::TMemData() = default;

TMemData::~TMemData() { ClearData(); }

TFieldDesc* TMemData::AddField(const String& name, uint16_t dataType, int32_t length, int16_t scale) {
  std::unique_ptr<TFieldDesc> f(CreateFieldDesc());
  f->Name = name;
  f->ActualName = name;
  f->DataType = dataType;
  f->Length = length;
  f->Scale = scale;
  f->FieldNo = FieldCount() + 1;
  f->ActualFieldNo = FieldCount();
  FFields.push_back(std::move(f));
  return FFields.back().get();
}

// Adds a field for each attribute of an object type, named by its path such as A.B, and goes down
// into nested object types. The descriptors are held by pointer, so parent and f stay valid while
// FFields grows in the recursion.
void TMemData::InitObjectFields(const TObjectType* objectType, TFieldDesc* parent) {
  ZEL_ASSERT(objectType && parent);
  for (int i = 0; i < objectType->GetAttributeCount(); ++i) {
    const TAttribute* a = objectType->GetAttributes(i);
    TFieldDesc* f = AddField(parent->Name + "." + a->Name, a->DataType, a->Length, int16_t(a->Scale));
    f->ActualName = a->Name;
    f->SubDataType = a->SubDataType;
    f->Fixed = a->Fixed;
    f->ObjectType = a->ObjectType;
    f->ParentField = parent;
    f->ActualFieldNo = -1;
    if (a->DataType == dtObject && a->ObjectType) InitObjectFields(a->ObjectType.Get(), f);
  }
}

void TMemData::ClearFields() {
  // The records go first, since freeing them needs the offsets and the list of complex fields
  // cleared below.
  ClearData();
  FFields.clear();
  FComplexFields.clear();
  FSharedObjectFields.clear();
  FDataSize = FRecordSize = 0;
}

TFieldDesc* TMemData::GetField(int index) const {
  if (index < 0 || index >= FieldCount()) throw EDataError(Format("Field index %d out of range", {index}));
  return FFields[size_t(index)].get();
}

TFieldDesc* TMemData::FindField(const String& name) const {
  for (const auto& f : FFields)
    if (SameText(f->Name, name)) return f.get();
  return nullptr;
}

TFieldDesc* TMemData::FieldByName(const String& name) const {
  TFieldDesc* f = FindField(name);
  if (!f) throw EDataError(Format(LoadResString(SFieldNotFound), {name}));
  return f;
}

// Lays out the record: values, one null flag byte per field, then 4-byte lengths for the fields
// that need them. A dtInt32 followed by a dtString of length 10 gives slots at 0 and 8, 19 data
// bytes, flags at 19 and 20, the text's length at 24 and a record of 32 bytes. It must not run
// while records exist, because their bytes follow the old offsets.
void TMemData::InitFields() {
  ZEL_ASSERT(FFirstBlock == nullptr);
  int32_t offset = 0;
  for (auto& f : FFields) {
    if (f->HasParent()) {
      // An attribute of an object field: its value lives in the object.
      f->Offset = -1;
      f->Size = 0;
      continue;
    }
    // A driver may ask for a larger slot than the length gives (text of n
    // characters in a multi-byte encoding) by setting Size first.
    int32_t size = GetBufferSize(f->DataType, f->Length);
    if (!IsComplexDataType(f->DataType) && HasValueLen(f->DataType) && f->Size > size) size = f->Size;
    // Slots of 8 bytes or more start at a multiple of 8. Smaller ones follow directly and may be
    // misaligned, so values are read through Marshal or memcpy and not by casting the slot.
    if (size >= 8) offset = (offset + 7) & ~7;
    f->Offset = offset;
    f->Size = size;
    offset += size;
  }
  FDataSize = offset;
  int32_t nullArea = FDataSize;
  int32_t lengths = (nullArea + FieldCount() + 3) & ~3;
  for (size_t i = 0; i < FFields.size(); ++i) {
    TFieldDesc& f = *FFields[i];
    f.NullIndex = int32_t(i);
    if (HasValueLen(f.DataType)) {
      f.LengthOffset = lengths;
      lengths += 4;
    } else {
      f.LengthOffset = -1;
    }
  }
  FRecordSize = (lengths + 7) & ~7;
  FComplexFields.clear();
  FSharedObjectFields.clear();
  for (auto& f : FFields) {
    f->InRecordComplex = !f->HasParent() && IsComplexDataType(f->DataType);
    if (!f->InRecordComplex) continue;
    FComplexFields.push_back(f.get());
    if (IsSharedObjectDataType(f->DataType)) FSharedObjectFields.push_back(f.get());
  }
}

void TMemData::Open() {
  if (FActive) return;
  InitFields();
  FActive = true;
  SetToBegin();
}

void TMemData::Close() {
  ClearData();
  FActive = false;
}

// ---- record buffers

uint8_t* TMemData::AllocRecBuf() {
  // At least 8 bytes are asked for, because calloc may return null for a size of 0 and that would
  // pass for a lack of memory.
  auto* buf = static_cast<uint8_t*>(std::calloc(1, size_t(std::max(FRecordSize, 8))));
  if (!buf) throw std::bad_alloc();
  InitRecord(buf);
  return buf;
}

void TMemData::FreeRecBuf(uint8_t* recBuf) {
  if (!recBuf) return;
  FreeComplexFields(recBuf);
  std::free(recBuf);
}

// Overwrites the record without releasing what it held, so a used record needs FreeComplexFields
// first. Afterwards the null flags are set, lengths are 0 and blob fields have an empty blob of
// their own.
void TMemData::InitRecord(uint8_t* recBuf) {
  std::memset(recBuf, 0, size_t(FRecordSize));
  // Every field starts NULL (the null area holds one flag per field).
  std::memset(recBuf + FDataSize, 1, FFields.size());
  for (TFieldDesc* f : FComplexFields) CreateComplexField(recBuf, f);
}

void TMemData::FreeComplexFields(uint8_t* recBuf) {
  for (TFieldDesc* f : FComplexFields) FreeComplexField(recBuf, f);
}

// Makes dest a shallow copy: heap text and blobs are shared with source, so writing into a blob
// through one record shows in the other. dest must be an initialised record, as its old objects
// are released first. The check for equal pointers keeps a record from releasing the objects it is
// about to copy.
void TMemData::CopyRecord(const uint8_t* source, uint8_t* dest) {
  if (source == dest) return;
  FreeComplexFields(dest);
  std::memcpy(dest, source, size_t(FRecordSize));
  for (TFieldDesc* f : FSharedObjectFields)
    if (auto* obj = GetFieldObject(f, dest)) obj->AddRef();
}

// ---- null flags and raw data

bool TMemData::GetNull(const TFieldDesc* field, const uint8_t* recBuf) const {
  if (field->HasParent()) return GetChildFieldIsNull(field, recBuf);
  // An object field is NULL when it holds no object (a driver may ask the
  // object itself).
  if (IsSharedObjectDataType(field->DataType) && !IsBlobDataType(field->DataType))
    return GetFieldObject(field, recBuf) == nullptr;
  // For a blob field the flag alone is not enough: it is NULL when the flag is set and the blob is
  // missing or empty. A blob filled directly therefore reads as a value even with the flag still
  // set, while flag 0 with an empty blob is an empty value, not NULL.
  return recBuf[FDataSize + field->NullIndex] != 0 && GetNullByBlob(field, recBuf);
}

bool TMemData::GetNullByBlob(const TFieldDesc* field, const uint8_t* recBuf) const {
  if (field->HasParent() || !IsBlobDataType(field->DataType)) return true;
  TBlob* blob = GetFieldBlob(field, recBuf);
  return blob == nullptr || blob->GetSize() == 0;
}

void TMemData::SetNull(const TFieldDesc* field, uint8_t* recBuf, bool value) {
  recBuf[FDataSize + field->NullIndex] = value ? 1 : 0;
  if (value && field->LengthOffset >= 0) Marshal::Write<uint32_t>(recBuf, field->LengthOffset, 0);
  // Content left in the blob would make the field read as not NULL.
  if (value && !field->HasParent() && IsBlobDataType(field->DataType))
    if (TBlob* blob = GetFieldBlob(field, recBuf); blob && blob->GetSize() > 0) blob->Clear();
}

// Attributes of object fields have Offset -1 and no slot, so callers must deal with HasParent
// before asking for one.
const uint8_t* TMemData::FieldSlot(const TFieldDesc* field, const uint8_t* recBuf) const {
  return recBuf + field->Offset;
}

uint8_t* TMemData::FieldSlot(const TFieldDesc* field, uint8_t* recBuf) const {
  return recBuf + field->Offset;
}

uint32_t TMemData::GetFieldDataLen(const TFieldDesc* field, const uint8_t* recBuf) const {
  if (field->LengthOffset >= 0) return Marshal::Read<uint32_t>(recBuf, field->LengthOffset);
  return uint32_t(field->Size);
}

// Stores raw bytes in the field's own form and clears its null flag. Data too long for a slot in
// the record is cut without an error, while heap types get a buffer of the full length. len counts
// bytes without a terminator.
void TMemData::PutFieldData(const TFieldDesc* field, uint8_t* recBuf, const void* data, uint32_t len) {
  if (field->HasParent()) throw EDataError(Format("Field %s is an attribute of an object", {field->Name}));
  uint8_t* slot = FieldSlot(field, recBuf);
  auto src = static_cast<const uint8_t*>(data);
  uint32_t stored;
  switch (field->DataType) {
    case dtString:
    case dtFixedChar:
    case dtGuid:
      // The last slot byte is kept for the terminator. With Size 4 and the bytes 61 62 C3 A9, the
      // cap is 3, the cut would split the last character, and 2 bytes are stored.
      stored = uint32_t(Utf8Cut(src, len, size_t(field->Size - 1)));
      std::memcpy(slot, src, stored);
      slot[stored] = 0;
      break;
    case dtWideString: {
      size_t units = len / 2, cap = size_t(field->Size / 2 - 1);
      stored = uint32_t(Utf16Cut(src, units, cap) * 2);
      std::memcpy(slot, src, stored);
      slot[stored] = slot[stored + 1] = 0;
      break;
    }
    case dtBytes:
    case dtVarBytes:
      stored = std::min(len, uint32_t(field->Size));
      std::memcpy(slot, src, stored);
      break;
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes: {
      // A fresh buffer: a copy of the record may still point at the old one.
      auto* buf = static_cast<uint8_t*>(FStringHeap.NewBuf(size_t(len) + 2));
      std::memcpy(buf, src, len);
      buf[len] = buf[len + 1] = 0;
      Marshal::WritePtr(slot, 0, buf);
      stored = len;
      break;
    }
    default:
      if (IsComplexDataType(field->DataType))
        throw EDataError(Format("Field %s holds an object, not data", {field->Name}));
      stored = std::min(len, uint32_t(field->Size));
      std::memcpy(slot, src, stored);
      // Short input must not leave bytes of the previous value behind. A dtSQLTimeStampOffset slot
      // filled from a TSQLTimeStamp gets zeros in its last 4 bytes this way.
      if (stored < uint32_t(field->Size)) std::memset(slot + stored, 0, size_t(field->Size) - stored);
  }
  if (field->LengthOffset >= 0) Marshal::Write<uint32_t>(recBuf, field->LengthOffset, stored);
  recBuf[FDataSize + field->NullIndex] = 0;
}

// Copies at most destCapacity bytes but returns the full length, so a caller can pass a null dest
// to learn the size, or notice a cut. No terminator is added, and the null flag is not looked at.
uint32_t TMemData::GetFieldData(const TFieldDesc* field, const uint8_t* recBuf, void* dest,
                                uint32_t destCapacity) const {
  const uint8_t* slot = FieldSlot(field, recBuf);
  const void* src = slot;
  uint32_t len = GetFieldDataLen(field, recBuf);
  if (IsHeapType(field->DataType)) {
    src = Marshal::ReadPtr(slot);
  } else if (IsComplexDataType(field->DataType)) {
    len = uint32_t(sizeof(void*));
  }
  if (src && dest) std::memcpy(dest, src, std::min(len, destCapacity));
  return len;
}

namespace {

template <typename T>
int Cmp(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareBytes(const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen, bool noCase) {
  size_t n = std::min(aLen, bLen);
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = noCase ? uint8_t(LowCaseAscii(char(a[i]))) : a[i];
    uint8_t y = noCase ? uint8_t(LowCaseAscii(char(b[i]))) : b[i];
    if (x != y) return x < y ? -1 : 1;
  }
  return Cmp(aLen, bLen);
}

bool IsTextType(uint16_t t) {
  return t == dtString || t == dtExtString || t == dtFixedChar || t == dtGuid || t == dtMemo;
}
bool IsWideTextType(uint16_t t) { return t == dtWideString || t == dtExtWideString || t == dtWideMemo; }

}  // namespace

// The result is the field's side against the value's: negative when the field is lower. Text and
// binary data compare by bytes and length; other types need the same type code on both sides and
// are read in their stored form.
int TMemData::InternalCompareFieldValue(const void* valuePtr, uint32_t valueLen, uint16_t valueType,
                                        const void* dataBuf, uint32_t dataLen, uint16_t fieldType,
                                        uint8_t options) const {
  auto v = static_cast<const uint8_t*>(valuePtr);
  auto d = static_cast<const uint8_t*>(dataBuf);
  bool noCase = options & coCaseInsensitive;
  if ((IsTextType(fieldType) && IsTextType(valueType)) ||
      (IsWideTextType(fieldType) && IsWideTextType(valueType)) ||
      ((fieldType == dtBytes || fieldType == dtVarBytes || fieldType == dtExtVarBytes ||
        fieldType == dtBlob) &&
       valueType == fieldType)) {
    // With a partial key, field data longer than the value is cut to its length: London against
    // Lond compares 4 bytes and gives 0. Shorter field data keeps its length and still sorts
    // before a value it begins.
    if (options & coPartialKey) dataLen = std::min(dataLen, valueLen);
    return CompareBytes(d, dataLen, v, valueLen, noCase && !IsWideTextType(fieldType));
  }
  if (valueType != fieldType) throw EDataError(LoadResString(SCannotConvertType));
  switch (fieldType) {
    case dtInt8: return Cmp(Marshal::Read<int8_t>(d), Marshal::Read<int8_t>(v));
    case dtInt16: return Cmp(Marshal::Read<int16_t>(d), Marshal::Read<int16_t>(v));
    case dtInt32: return Cmp(Marshal::Read<int32_t>(d), Marshal::Read<int32_t>(v));
    case dtUInt8: return Cmp(Marshal::Read<uint8_t>(d), Marshal::Read<uint8_t>(v));
    case dtUInt16: return Cmp(Marshal::Read<uint16_t>(d), Marshal::Read<uint16_t>(v));
    case dtUInt32: return Cmp(Marshal::Read<uint32_t>(d), Marshal::Read<uint32_t>(v));
    case dtInt64:
    case dtBCD: return Cmp(Marshal::Read<int64_t>(d), Marshal::Read<int64_t>(v));
    case dtSingle: return Cmp(Marshal::Read<float>(d), Marshal::Read<float>(v));
    case dtFloat:
    case dtCurrency:
    case dtDate:
    case dtTime:
    case dtDateTime: return Cmp(Marshal::Read<double>(d), Marshal::Read<double>(v));
    case dtBoolean: return Cmp(Marshal::Read<uint16_t>(d) != 0, Marshal::Read<uint16_t>(v) != 0);
    case dtFMTBCD: return BcdCompare(Marshal::Read<TBcd>(d), Marshal::Read<TBcd>(v));
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset: {
      auto a = Marshal::Read<TSQLTimeStamp>(d), b = Marshal::Read<TSQLTimeStamp>(v);
      auto key = [](const TSQLTimeStamp& t) {
        return std::make_tuple(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Fractions);
      };
      return Cmp(key(a), key(b));
    }
    default: throw EDataError(Format(LoadResString(SDataTypeNotSupported), {int(fieldType)}));
  }
}

int TMemData::CompareFieldValue(const TFieldDesc* field, const uint8_t* recBuf, const Variant& value,
                                uint8_t options) const {
  bool fieldNull = GetNull(field, recBuf), valueNull = value.IsNull() || value.IsEmpty();
  // A NULL field against a value is Cmp(false, true), which is -1; two NULLs give 0.
  if (fieldNull || valueNull) return Cmp(!fieldNull, !valueNull);  // NULL first
  const void* dataPtr =
      IsHeapType(field->DataType) ? Marshal::ReadPtr(FieldSlot(field, recBuf)) : FieldSlot(field, recBuf);
  uint32_t dataLen = GetFieldDataLen(field, recBuf);
  uint16_t t = field->DataType;
  TBytes content;  // a blob's, compared as its text or bytes
  // The slot holds a pointer here, so the bytes come from the blob itself; content lives until the
  // function returns because dataPtr points into it.
  if (IsBlobDataType(t) && !field->HasParent()) {
    if (TBlob* blob = GetFieldBlob(field, recBuf)) content = BlobBytes(*blob);
    dataPtr = content.data();
    dataLen = uint32_t(content.size());
  }
  if (IsTextType(t)) {
    String s = value.AsString();
    return InternalCompareFieldValue(s.data(), uint32_t(s.size()), t, dataPtr, dataLen, t, options);
  }
  if (IsWideTextType(t)) {
    WideString w = value.AsWideString();
    return InternalCompareFieldValue(w.data(), uint32_t(w.size() * 2), t, dataPtr, dataLen, t, options);
  }
  if (t == dtBytes || t == dtVarBytes || t == dtExtVarBytes || t == dtBlob) {
    TBytes b = value.AsBytes();
    return InternalCompareFieldValue(b.data(), uint32_t(b.size()), t, dataPtr, dataLen, t, options);
  }
  // A value object: the driver compares it with the value's object or text.
  if (IsSharedObjectDataType(t) && !IsBlobDataType(t)) {
    if (value.IsObject())
      return InternalCompareFieldValue(value.AsObject(), 0, t, dataPtr, dataLen, t, options);
    String s = value.AsString();
    return InternalCompareFieldValue(s.data(), uint32_t(s.size()), dtString, dataPtr, dataLen, t, options);
  }
  // A scalar in the field's own form, through a scratch record.
  std::vector<uint8_t> scratch(size_t(std::max(FRecordSize, 8)), 0);
  // PutFieldAsVariant converts the value and writes it at the field's own offset, which is why
  // scratch has the size of a whole record. Heap text, blobs and objects have returned above, so
  // no heap buffer is made and scratch holds nothing to release.
  const_cast<TMemData*>(this)->PutFieldAsVariant(field, scratch.data(), value);
  return InternalCompareFieldValue(FieldSlot(field, scratch.data()), uint32_t(field->Size), t, dataPtr,
                                   dataLen, t, options);
}

// First half of a direct write: the caller fills up to capacity bytes at the returned address and
// then calls FinishFieldWrite, which cuts, terminates and records the length. Until then the old
// length and null flag stand. For text, the capacity leaves out the terminator.
uint8_t* TMemData::BeginFieldWrite(const TFieldDesc* field, uint8_t* recBuf, uint32_t wantedLen,
                                   uint32_t& capacity) {
  if (field->HasParent() || (IsComplexDataType(field->DataType) && !IsHeapType(field->DataType)))
    throw EDataError(Format("Field %s holds an object, not data", {field->Name}));
  uint8_t* slot = FieldSlot(field, recBuf);
  switch (field->DataType) {
    case dtString:
    case dtFixedChar:
    case dtGuid: capacity = uint32_t(field->Size - 1); return slot;
    case dtWideString: capacity = uint32_t(field->Size - 2); return slot;
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes: {
      auto* buf = static_cast<uint8_t*>(FStringHeap.NewBuf(size_t(wantedLen) + 2));
      Marshal::WritePtr(slot, 0, buf);
      capacity = wantedLen;
      return buf;
    }
    default: capacity = uint32_t(field->Size); return slot;
  }
}

void TMemData::FinishFieldWrite(const TFieldDesc* field, uint8_t* recBuf, uint32_t len) {
  uint8_t* slot = FieldSlot(field, recBuf);
  uint8_t* data = IsHeapType(field->DataType) ? static_cast<uint8_t*>(Marshal::ReadPtr(slot)) : slot;
  switch (field->DataType) {
    case dtString:
    case dtFixedChar:
    case dtGuid:
      len = uint32_t(Utf8Cut(data, len, size_t(field->Size - 1)));
      data[len] = 0;
      break;
    case dtWideString:
      len = uint32_t(Utf16Cut(data, len / 2, size_t(field->Size / 2 - 1)) * 2);
      data[len] = data[len + 1] = 0;
      break;
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
      // The buffer was made for the wanted length (and two terminators).
      len = std::min(len, uint32_t(TStringHeap::BufSize(data) - 2));
      data[len] = data[len + 1] = 0;
      break;
    // The length is kept for dtBytes and dtVarBytes. Fixed-size types have no length entry and,
    // unlike in PutFieldData, no zero fill, so the caller must write their whole slot.
    default: len = std::min(len, uint32_t(field->Size));
  }
  if (field->LengthOffset >= 0) Marshal::Write<uint32_t>(recBuf, field->LengthOffset, len);
  recBuf[FDataSize + field->NullIndex] = 0;
}

// ---- variants

Variant TMemData::GetFieldAsVariant(const TFieldDesc* field, const uint8_t* recBuf) const {
  if (GetNull(field, recBuf)) return Variant::Null();
  if (field->HasParent()) return GetChildFieldValue(field, recBuf);
  const uint8_t* slot = FieldSlot(field, recBuf);
  uint32_t len = GetFieldDataLen(field, recBuf);
  switch (field->DataType) {
    case dtString:
    case dtFixedChar:
    case dtGuid: return Variant(String(reinterpret_cast<const char*>(slot), len));
    case dtWideString: {
      WideString w(len / 2, u'\0');
      std::memcpy(w.data(), slot, w.size() * 2);
      return Variant(std::move(w));
    }
    case dtExtString:
    case dtExtVarBytes:
    case dtExtWideString: {
      auto* p = static_cast<const uint8_t*>(Marshal::ReadPtr(slot));
      // A cleared null flag with no buffer reads as an empty value.
      if (!p) len = 0;
      if (field->DataType == dtExtString) return Variant(String(reinterpret_cast<const char*>(p), len));
      if (field->DataType == dtExtVarBytes) return Variant(TBytes(p, p + len));
      WideString w(len / 2, u'\0');
      std::memcpy(w.data(), p, w.size() * 2);
      return Variant(std::move(w));
    }
    case dtBytes:
    case dtVarBytes: return Variant(TBytes(slot, slot + len));
    case dtInt8: return Variant(Marshal::Read<int8_t>(slot));
    case dtInt16: return Variant(Marshal::Read<int16_t>(slot));
    case dtInt32: return Variant(Marshal::Read<int32_t>(slot));
    case dtInt64: return Variant(Marshal::Read<int64_t>(slot));
    case dtUInt8: return Variant(Marshal::Read<uint8_t>(slot));
    case dtUInt16: return Variant(Marshal::Read<uint16_t>(slot));
    case dtUInt32: return Variant(Marshal::Read<uint32_t>(slot));
    case dtSingle: return Variant(Marshal::Read<float>(slot));
    case dtFloat: return Variant(Marshal::Read<double>(slot));
    // A currency field holds its value as a double, as the drivers store it.
    case dtCurrency: return Variant(Marshal::Read<double>(slot));
    case dtBCD: return Variant(Currency::FromScaled(Marshal::Read<int64_t>(slot)));
    case dtFMTBCD: return Variant(Marshal::Read<TBcd>(slot));
    case dtDate:
    case dtTime:
    case dtDateTime: return Variant::FromDateTime(Marshal::Read<double>(slot));
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset: return Variant(Marshal::Read<TSQLTimeStamp>(slot));
    case dtBoolean: return Variant(Marshal::Read<uint16_t>(slot) != 0);
    default:
      if (IsBlobDataType(field->DataType)) {
        // The content: text for memos, bytes for the other blobs.
        TBlob* blob = GetFieldBlob(field, recBuf);
        if (!blob) return Variant::Null();
        if (field->DataType == dtMemo) return Variant(blob->GetAsString());
        if (field->DataType == dtWideMemo) return Variant(blob->GetAsWideString());
        return Variant(BlobBytes(*blob));
      }
      if (IsSharedObjectDataType(field->DataType)) return Variant::ShareObject(GetFieldObject(field, recBuf));
      throw EDataError(Format(LoadResString(SDataTypeNotSupported), {int(field->DataType)}));
  }
}

void TMemData::PutFieldAsVariant(const TFieldDesc* field, uint8_t* recBuf, const Variant& value) {
  if (field->HasParent()) throw EDataError(Format("Field %s is an attribute of an object", {field->Name}));
  if (value.IsNull() || value.IsEmpty()) {
    SetNull(field, recBuf, true);
    return;
  }
  // The type of v sets how many bytes are stored, so each conversion must return the field's own
  // width; an int passed for a dtInt16 field would be cut to its first 2 bytes.
  auto put = [&](auto v) { PutFieldData(field, recBuf, &v, uint32_t(sizeof v)); };
  switch (field->DataType) {
    case dtString:
    case dtFixedChar:
    case dtGuid:
    case dtExtString: {
      String s = value.AsString();
      PutFieldData(field, recBuf, s.data(), uint32_t(s.size()));
      return;
    }
    case dtWideString:
    case dtExtWideString: {
      WideString w = value.AsWideString();
      PutFieldData(field, recBuf, w.data(), uint32_t(w.size() * 2));
      return;
    }
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: {
      TBytes b = value.AsBytes();
      PutFieldData(field, recBuf, b.data(), uint32_t(b.size()));
      return;
    }
    case dtInt8: return put(value.AsShortInt());
    case dtInt16: return put(value.AsSmallint());
    case dtInt32: return put(value.AsInteger());
    case dtInt64: return put(value.AsInt64());
    case dtUInt8: return put(value.AsByte());
    case dtUInt16: return put(value.AsWord());
    case dtUInt32: return put(value.AsLongWord());
    case dtSingle: return put(value.AsSingle());
    case dtFloat:
    case dtCurrency: return put(value.AsDouble());
    case dtBCD: return put(value.AsCurrency().Scaled);
    case dtFMTBCD: return put(value.AsBcd());
    case dtDate:
    case dtTime:
    case dtDateTime: return put(value.AsDateTime());
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset: return put(value.AsSQLTimeStamp());
    case dtBoolean: return put(uint16_t(value.AsBoolean() ? 1 : 0));
    default:
      // An object is stored by reference and comes before the blob case, so a variant holding a
      // blob object shares that blob and is not converted to text or bytes.
      if (IsSharedObjectDataType(field->DataType) && value.IsObject()) {
        SetFieldObject(field, recBuf, value.AsObject());
        return;
      }
      if (IsBlobDataType(field->DataType)) {
        TBlob* blob = GetFieldBlob(field, recBuf);
        if (!blob) {
          CreateComplexField(recBuf, field);
          blob = GetFieldBlob(field, recBuf);
        }
        if (!blob) throw EDataError(Format("Field %s holds no blob", {field->Name}));
        if (field->DataType == dtMemo) {
          blob->SetAsString(value.AsString());
        } else if (field->DataType == dtWideMemo) {
          blob->SetAsWideString(value.AsWideString());
        } else {
          TBytes b = value.AsBytes();
          blob->Clear();
          blob->Write(0, int64_t(b.size()), b.data());
        }
        // Empty content leaves an empty blob, so it is this flag that makes the field read as an
        // empty value and not as NULL.
        recBuf[FDataSize + field->NullIndex] = 0;
        return;
      }
      throw EDataError(LoadResString(SCannotConvertType));
  }
}

// ---- complex fields

bool TMemData::IsBlobDataType(uint16_t dataType) const {
  return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo;
}

bool TMemData::IsSharedObjectDataType(uint16_t dataType) const {
  return IsBlobDataType(dataType) || IsObjectDataType(dataType) || dataType == dtCursor;
}

bool TMemData::IsComplexDataType(uint16_t dataType) const {
  return IsHeapType(dataType) || IsSharedObjectDataType(dataType);
}

// Blob fields get a new object whose first reference belongs to the slot and is given back by
// FreeComplexField; other types start with a null pointer. The old slot content is overwritten
// without a release, so the slot must be empty.
void TMemData::CreateComplexField(uint8_t* recBuf, const TFieldDesc* field) {
  void* handle = nullptr;
  uint16_t t = field->DataType;
  if (t == dtBlob || t == dtMemo || t == dtWideMemo)
    handle = (new TCompressedBlob(t == dtWideMemo))->GetGCHandle();
  Marshal::WritePtr(FieldSlot(field, recBuf), 0, handle);
}

void TMemData::FreeComplexField(uint8_t* recBuf, const TFieldDesc* field) {
  uint8_t* slot = FieldSlot(field, recBuf);
  TSharedObject* obj = nullptr;
  if (IsSharedObjectDataType(field->DataType)) obj = TSharedObject::GetGCHandleTarget(Marshal::ReadPtr(slot));
  // Clear first: the slot never points at an object it gave up, and the
  // field reads as NULL. (Heap strings belong to the string heap.)
  Marshal::WritePtr(slot, 0, nullptr);
  // With the slot already empty, SetNull finds no blob to clear; otherwise it would wipe content
  // that other records still share.
  SetNull(field, recBuf, true);
  if (obj) obj->Release();
}

void TMemData::CopyComplexField(const uint8_t* source, uint8_t* dest, const TFieldDesc* field) {
  if (IsSharedObjectDataType(field->DataType)) {
    SetFieldObject(field, dest, GetFieldObject(field, source));
  } else {
    Marshal::WritePtr(FieldSlot(field, dest), 0, Marshal::ReadPtr(FieldSlot(field, source)));
  }
  // Copied after SetFieldObject, which marks the field as not NULL when it stores an object: a
  // NULL field with an empty blob would otherwise turn into an empty value.
  dest[FDataSize + field->NullIndex] = source[FDataSize + field->NullIndex];
  if (field->LengthOffset >= 0)
    Marshal::Write<uint32_t>(dest, field->LengthOffset, Marshal::Read<uint32_t>(source, field->LengthOffset));
}

// Gives dest its own copy of a compressed blob, so later writes through one record leave the other
// alone. Other blobs and types are shared as in CopyComplexField.
void TMemData::CopyComplexFieldDeep(const uint8_t* source, uint8_t* dest, const TFieldDesc* field) {
  if (IsBlobDataType(field->DataType) && !field->HasParent())
    if (auto* blob = dynamic_cast<TCompressedBlob*>(GetFieldObject(field, source))) {
      TSharedRef<TCompressedBlob> clone = blob->CreateClone();
      uint8_t nullFlag = source[FDataSize + field->NullIndex];
      // SetFieldObject takes a reference for the slot, so the clone outlives the local one. It
      // also resets the null flag, which is why that was read before and is put back after.
      SetFieldObject(field, dest, clone.Get());
      dest[FDataSize + field->NullIndex] = nullFlag;
      return;
    }
  CopyComplexField(source, dest, field);
}

// The pointer is borrowed: no reference is added, so a caller that keeps it must call AddRef.
TSharedObject* TMemData::GetFieldObject(const TFieldDesc* field, const uint8_t* recBuf) const {
  ZEL_ASSERT(IsSharedObjectDataType(field->DataType));
  return TSharedObject::GetGCHandleTarget(Marshal::ReadPtr(FieldSlot(field, recBuf)));
}

TBlob* TMemData::GetFieldBlob(const TFieldDesc* field, const uint8_t* recBuf) const {
  ZEL_ASSERT(IsBlobDataType(field->DataType));
  return dynamic_cast<TBlob*>(GetFieldObject(field, recBuf));
}

void TMemData::SetFieldObject(const TFieldDesc* field, uint8_t* recBuf, TSharedObject* obj) {
  ZEL_ASSERT(IsSharedObjectDataType(field->DataType));
  uint8_t* slot = FieldSlot(field, recBuf);
  TSharedObject* old = TSharedObject::GetGCHandleTarget(Marshal::ReadPtr(slot));
  if (obj == old) return;
  // The new reference comes before the old release, in case the old object holds the last other
  // reference to the new one.
  if (obj) obj->AddRef();
  Marshal::WritePtr(slot, 0, obj ? obj->GetGCHandle() : nullptr);
  if (old) old->Release();
  recBuf[FDataSize + field->NullIndex] = obj ? 0 : 1;
}

// ---- blocks

size_t TMemData::ItemSize(int32_t recordSize) {
  // Header and record are rounded separately, so the record starts at a multiple of 16 within the
  // block: a record of 40 bytes takes 48 after its header.
  return Align16(sizeof(TItemHeader)) + Align16(size_t(recordSize));
}

TBlockHeader* TMemData::AllocBlock(uint16_t itemCount) {
  ZEL_ASSERT(itemCount > 0);
  size_t bytes = Align16(sizeof(TBlockHeader)) + size_t(itemCount) * ItemSize(FRecordSize);
  auto* block = static_cast<TBlockHeader*>(std::calloc(1, bytes));
  if (!block) throw std::bad_alloc();
  block->ItemCount = itemCount;
  uint16_t done = 0;
  try {
    for (; done < itemCount; ++done) {
      auto* item = reinterpret_cast<TItemHeader*>(
          reinterpret_cast<uint8_t*>(block) + Align16(sizeof(TBlockHeader)) + done * ItemSize(FRecordSize));
      item->Block = block;
      InitRecord(RecordOf(block, done));
    }
  } catch (...) {
    // done counts the finished records, and these are the ones whose objects are released.
    FreeBlockRecords(block, done);
    std::free(block);
    throw;
  }
  return block;
}

uint8_t* TMemData::RecordOf(TBlockHeader* block, int row) const {
  ZEL_ASSERT(row >= 0 && row < block->ItemCount);
  return reinterpret_cast<uint8_t*>(block) + Align16(sizeof(TBlockHeader)) +
         size_t(row) * ItemSize(FRecordSize) + Align16(sizeof(TItemHeader));
}

void TMemData::FreeBlockRecords(TBlockHeader* block, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) FreeComplexFields(RecordOf(block, i));
}

void TMemData::FreeBlock(TBlockHeader* block) {
  if (!block) return;
  // All items are released, not just the used ones, because AllocBlock gave each record its blobs.
  FreeBlockRecords(block, block->ItemCount);
  std::free(block);
}

// Takes over the block and links its first usedItems records to the end of the list; the rest stay
// out of it. Orders go on from the count: with 3 records present, a block of 2 gets 4 and 5.
void TMemData::AppendBlockItems(TBlockHeader* block, uint16_t usedItems) {
  ZEL_ASSERT(usedItems <= block->ItemCount);
  block->UsedItems = usedItems;
  block->Prev = FLastBlock;
  block->Next = nullptr;
  if (FLastBlock)
    FLastBlock->Next = block;
  else
    FFirstBlock = block;
  FLastBlock = block;
  for (uint16_t i = 0; i < usedItems; ++i) {
    auto* item = reinterpret_cast<TItemHeader*>(RecordOf(block, i) - Align16(sizeof(TItemHeader)));
    item->Prev = FLastItem;
    item->Next = nullptr;
    item->Status = TItemStatus::isUnmodified;
    item->Order = ++FRecordCount;
    if (FLastItem)
      FLastItem->Next = item;
    else
      FFirstItem = item;
    FLastItem = item;
  }
}

void TMemData::AppendRecord(const uint8_t* recBuf) {
  // Turns off the release of delivered blocks in GetNextRecord until ClearData sets the flag
  // again.
  FBlocksInOrder = false;
  TBlockHeader* block = AllocBlock(1);
  try {
    CopyRecord(recBuf, RecordOf(block, 0));
  } catch (...) {
    FreeBlock(block);
    throw;
  }
  AppendBlockItems(block, 1);
}

void TMemData::UpdateCurrentRecord(const uint8_t* recBuf) {
  if (!FCurrentItem) throw EDataError("No current record");
  CopyRecord(recBuf, reinterpret_cast<uint8_t*>(FCurrentItem) + Align16(sizeof(TItemHeader)));
  if (FCurrentItem->Status == TItemStatus::isUnmodified) FCurrentItem->Status = TItemStatus::isUpdated;
}

void TMemData::DeleteCurrentRecord() {
  TItemHeader* item = FCurrentItem;
  if (!item) throw EDataError("No current record");
  if (item->Prev)
    item->Prev->Next = item->Next;
  else
    FFirstItem = item->Next;
  if (item->Next)
    item->Next->Prev = item->Prev;
  else
    FLastItem = item->Prev;
  // Orders must stay without gaps for SetRecNo: after deleting 2 of 4, the old 3 and 4 become 2
  // and 3.
  for (TItemHeader* i = item->Next; i; i = i->Next) --i->Order;
  --FRecordCount;
  item->Status = TItemStatus::isDeleted;
  // The record's objects go now; its slot in the block stays until ClearData.
  FreeComplexFields(reinterpret_cast<uint8_t*>(item) + Align16(sizeof(TItemHeader)));
  // The cursor moves to the following record. After the last one there is none, and FEOF must be
  // set, because a null current item without it means the position before the first record.
  FCurrentItem = item->Next;
  FBOF = FRecordCount == 0;
  FEOF = FCurrentItem == nullptr;
}

void TMemData::ClearData() {
  while (FFirstBlock) {
    TBlockHeader* next = FFirstBlock->Next;
    FreeBlock(FFirstBlock);
    FFirstBlock = next;
  }
  FLastBlock = nullptr;
  FFirstItem = FLastItem = FCurrentItem = nullptr;
  FRecordCount = 0;
  FBlocksInOrder = true;
  // Record buffers held outside the blocks still point into the heap, so their heap text must not
  // be read after this.
  FStringHeap.Clear();
  FBOF = true;
  FEOF = false;
}

// ---- navigation

void TMemData::SortRecords(const std::function<bool(const uint8_t* a, const uint8_t* b)>& less) {
  // Just the list is reordered; records stay where they are in their blocks, so no data or
  // references are copied. Equal records keep their order. Records fetched later are added at the
  // end, outside the sorted order.
  std::vector<TItemHeader*> items;
  items.reserve(size_t(FRecordCount));
  for (TItemHeader* i = FFirstItem; i; i = i->Next) items.push_back(i);
  auto record = [](const TItemHeader* i) {
    return reinterpret_cast<const uint8_t*>(i) + Align16(sizeof(TItemHeader));
  };
  std::stable_sort(items.begin(), items.end(),
                   [&](const TItemHeader* a, const TItemHeader* b) { return less(record(a), record(b)); });
  TItemHeader* prev = nullptr;
  int32_t order = 0;
  for (TItemHeader* i : items) {
    i->Prev = prev;
    i->Next = nullptr;
    i->Order = ++order;
    if (prev) prev->Next = i;
    prev = i;
  }
  FFirstItem = items.empty() ? nullptr : items.front();
  FLastItem = prev;
  SetToBegin();
}

// Before the first record means no current item and FBOF set; after the last means no current item
// and FEOF set. GetNextRecord and GetPriorRecord tell the two apart by these flags.
void TMemData::SetToBegin() {
  FCurrentItem = nullptr;
  FBOF = true;
  FEOF = false;
}

void TMemData::SetToEnd() {
  // Everything is loaded first, so FLastItem, where GetPriorRecord starts from here, is the true
  // last record.
  while (Fetch(false)) {
  }
  FCurrentItem = nullptr;
  FBOF = false;
  FEOF = true;
}

const uint8_t* TMemData::CurrentRecord() const {
  return FCurrentItem ? reinterpret_cast<const uint8_t*>(FCurrentItem) + Align16(sizeof(TItemHeader))
                      : nullptr;
}

void TMemData::CopyCurrent(uint8_t* recBuf) {
  if (recBuf && FCurrentItem) CopyRecord(CurrentRecord(), recBuf);
}

bool TMemData::GetNextRecord(uint8_t* recBuf) {
  if (FEOF) return false;
  auto nextOf = [&] { return FCurrentItem ? FCurrentItem->Next : FFirstItem; };
  TItemHeader* next = nextOf();
  if (!next) {
    // This runs before the fetch, so old blocks are gone when new ones arrive. The current
    // record's own block has to stay: the fetched records are linked behind that record, and
    // nextOf reads its Next again.
    if (ReleaseDelivered && FCurrentItem && FBlocksInOrder) ReleaseBlocksBefore(FCurrentItem->Block);
    if (Fetch(false)) next = nextOf();
  }
  if (!next) {
    FCurrentItem = nullptr;
    FBOF = FRecordCount == 0;
    FEOF = true;
    return false;
  }
  FCurrentItem = next;
  FBOF = FEOF = false;
  CopyCurrent(recBuf);
  return true;
}

// Frees the blocks in front of block and moves the list's start to its first record. Counts and
// orders stay as they are: after freeing a first block of 100 records, the first one left has
// order 101, and GetRecNo goes on counting from the start of the data. It relies on list and block
// order being the same.
void TMemData::ReleaseBlocksBefore(TBlockHeader* block) {
  if (FFirstBlock == block) return;
  TItemHeader* first = FFirstItem;
  while (first && first->Block != block) first = first->Next;
  ZEL_ASSERT(first);
  for (TBlockHeader* b = FFirstBlock; b != block;) {
    TBlockHeader* next = b->Next;
    FreeBlock(b);
    b = next;
  }
  FFirstBlock = block;
  block->Prev = nullptr;
  FFirstItem = first;
  first->Prev = nullptr;
}

bool TMemData::GetPriorRecord(uint8_t* recBuf) {
  if (FBOF) return false;
  // Without a current item and with FBOF clear, the cursor is past the end, so the step leads to
  // the last loaded record. Nothing is fetched here.
  TItemHeader* prior = FCurrentItem ? FCurrentItem->Prev : FLastItem;
  if (!prior) {
    FCurrentItem = nullptr;
    FBOF = true;
    FEOF = FRecordCount == 0;
    return false;
  }
  FCurrentItem = prior;
  FBOF = FEOF = false;
  CopyCurrent(recBuf);
  return true;
}

int TMemData::GetRecNo() const { return FCurrentItem ? FCurrentItem->Order : 0; }

// Fetches until the wanted record is loaded; when the number is out of range, it returns false and
// the current position stays.
bool TMemData::SetRecNo(int recNo) {
  if (recNo < 1) return false;
  while (FRecordCount < recNo && Fetch(false)) {
  }
  if (recNo > FRecordCount) return false;
  // The walk starts at the nearest of the first, the current and the last
  // record (the orders run 1..count along the list), so that stepping to a
  // neighbour or to the end costs no pass over the whole list.
  // Records freed by ReleaseDelivered are out of reach.
  if (FFirstItem && recNo < FFirstItem->Order) return false;
  TItemHeader* item = FFirstItem;
  int distance = item ? recNo - item->Order : recNo - 1;
  if (FLastItem && FLastItem->Order - recNo < distance && FLastItem->Order >= recNo) {
    item = FLastItem;
    distance = FLastItem->Order - recNo;
  }
  // With 1000 records loaded, the cursor at 500 and 498 wanted, the first is 497 away and the last
  // 502, but the current one 2, so the walk goes back two steps.
  if (FCurrentItem && std::abs(FCurrentItem->Order - recNo) < distance) item = FCurrentItem;
  if (item && item->Order > recNo)
    while (item && item->Order != recNo) item = item->Prev;
  else
    while (item && item->Order != recNo) item = item->Next;
  FCurrentItem = item;
  FBOF = FEOF = false;
  return item != nullptr;
}

// ---- TDataHelper

void TDataHelper::InitRecord() {
  // Call this before each new record. AppendRecord shares blobs with the stored copy, so filling
  // FRecord again without it would change the blobs already stored. The first call opens the data,
  // so the fields must be there by then.
  if (!FData.Active()) FData.Open();
  if (!FRecord) {
    FRecord = FData.AllocRecBuf();
  } else {
    FData.FreeComplexFields(FRecord);
    FData.InitRecord(FRecord);
  }
}

void TDataHelper::SetFieldValue(int index, const Variant& value) {
  // A record from InitRecord must exist; fields that are not set stay NULL.
  ZEL_ASSERT(FRecord);
  FData.PutFieldAsVariant(FData.GetField(index), FRecord, value);
}

void TDataHelper::SetFieldValue(const String& name, const Variant& value) {
  ZEL_ASSERT(FRecord);
  FData.PutFieldAsVariant(FData.FieldByName(name), FRecord, value);
}

void TDataHelper::AppendRecord() {
  ZEL_ASSERT(FRecord);
  FData.AppendRecord(FRecord);
}

}  // namespace zel

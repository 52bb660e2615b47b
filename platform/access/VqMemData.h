// Record data of the data layer: field descriptors, the record layout, blocks
// of fetched records and the in-memory data (TMemData) with navigation, null
// flags and complex fields.
//
// Record layout (one contiguous buffer of GetRecordSize bytes):
//   [data area | null area | length area]
// - data area: one slot per field at FieldDesc::Offset, Size bytes, aligned
//   to 8 when Size is 8 or more. In-record strings (1, 3, 5, 27, 28) keep
//   their bytes there, a complex field (blobs, objects, heap strings) one
//   pointer-size handle.
// - null area: one byte per field (by index), 1 = NULL, 0 = a value.
// - length area: a uint32 per field that keeps a length (in-record strings and
//   bytes, heap strings and bytes), at FieldDesc::LengthOffset.
// A blob field (Blob, Memo, WideMemo) holds the handle of one TCompressedBlob
// (Unicode for WideMemo), made with the record. Its null flag may say NULL
// while its blob has content (a reader fills the blob in place): then the
// content decides, through GetNullByBlob. Setting it NULL empties the blob.
// Every write into a slot is bounded by the slot's capacity: longer data is
// cut (8-bit and UTF-8 text at a character boundary), never written past.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "access/Blob.h"
#include "access/ObjectTypes.h"
#include "access/VqAccessTypes.h"
#include "access/VqMemUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/SharedObject.h"
#include "rtl/Types.h"
#include "rtl/Variant.h"

namespace zel {

enum class TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

class TFieldDesc {
public:
  TFieldDesc() = default;
  TFieldDesc(const TFieldDesc&) = delete;
  TFieldDesc& operator=(const TFieldDesc&) = delete;
  virtual ~TFieldDesc() = default;

  String Name;
  String ActualName;
  uint16_t DataType = dtUnknown;
  uint16_t SubDataType = dtUnknown;
  int32_t Length = 0;  // characters or bytes, as the type counts
  int16_t Scale = 0;
  int32_t Size = 0;            // the slot's capacity in bytes (InitFields sets it; a larger value
                               // set before is kept for in-record text and bytes)
  int32_t Offset = 0;          // of the data slot
  int32_t LengthOffset = -1;   // of the length (uint32), -1 when none
  int32_t NullIndex = 0;       // index into the null area
  int32_t FieldNo = 0;         // 1-based
  int32_t ActualFieldNo = -1;  // column of the result, -1 none
  bool Fixed = false;
  bool Required = false;
  bool ReadOnly = false;
  bool Hidden = false;
  bool IsKey = false;
  bool IsAutoIncrement = false;
  bool IsTableColumn = false;
  String DefaultExpr;
  TVqTableInfo* TableInfo = nullptr;  // weak
  TFieldDesc* ParentField = nullptr;  // weak
  TSharedRef<TObjectType> ObjectType;
  int32_t DBType = 0;
  int32_t DBLength = 0;
  int32_t DBScale = 0;
  TFieldKind FieldDescKind = TFieldKind::fkData;
  // Set by InitFields: a field of the record itself (no attribute of an
  // object) whose slot holds a heap pointer or a value object.
  bool InRecordComplex = false;

  bool HasParent() const { return ParentField != nullptr; }
};

ZEL_DECLARE_EXCEPTION(EDataError, Exception);

// The slot size of a data type of the given length (characters for text,
// bytes for byte strings).
int32_t GetBufferSize(uint16_t dataType, int32_t length);
// Data types whose slot keeps a length.
bool HasValueLen(uint16_t dataType);

// ---------------------------------------------------------------------------
// Blocks: a block holds ItemCount items, each an item header followed by one
// record. Blocks form a list; items of all blocks form the data's record
// list.
struct TBlockHeader;

enum class TItemStatus : uint8_t { isUnmodified, isUpdated, isAppended, isDeleted };

struct TItemHeader {
  TBlockHeader* Block;
  TItemHeader* Prev;
  TItemHeader* Next;
  TItemHeader* Rollback;
  TItemStatus Status;
  uint8_t UpdateResult;
  uint8_t Flag;
  int32_t Order;  // 1-based position in the record list
};

struct TBlockHeader {
  TBlockHeader* Prev;
  TBlockHeader* Next;
  uint16_t ItemCount;
  uint16_t UsedItems;
};

class TMemData;

// ---------------------------------------------------------------------------
// In-memory data: fields, records in blocks, navigation and field access.
class TMemData {
public:
  TMemData();
  TMemData(const TMemData&) = delete;
  TMemData& operator=(const TMemData&) = delete;
  virtual ~TMemData();

  // Fields
  virtual TFieldDesc* CreateFieldDesc() { return new TFieldDesc; }
  TFieldDesc* AddField(const String& name, uint16_t dataType, int32_t length = 0, int16_t scale = 0);
  // Adds a field for each attribute of an object field's type, named
  // "<parent>.<attribute>", right after the fields there are (nested types
  // in turn). They have no slot: their values live in the parent's object.
  void InitObjectFields(const TObjectType* objectType, TFieldDesc* parent);
  void ClearFields();
  int FieldCount() const { return static_cast<int>(FFields.size()); }
  TFieldDesc* GetField(int index) const;  // 0-based
  TFieldDesc* FindField(const String& name) const;
  TFieldDesc* FieldByName(const String& name) const;  // raises when there is none
  // Places each field in the record; called when the fields are known.
  virtual void InitFields();
  int32_t GetRecordSize() const { return FRecordSize; }
  int32_t GetDataSize() const { return FDataSize; }

  // Open / close
  virtual void Open();
  virtual void Close();
  bool Active() const { return FActive; }

  // Record buffers
  uint8_t* AllocRecBuf();
  void FreeRecBuf(uint8_t* recBuf);
  // All fields NULL, complex fields created, over a buffer that holds none
  // (a used one goes through FreeComplexFields first).
  void InitRecord(uint8_t* recBuf);
  // Frees the complex fields of a record (the buffer stays).
  void FreeComplexFields(uint8_t* recBuf);
  void CopyRecord(const uint8_t* source, uint8_t* dest);

  // Null flags
  virtual bool GetNull(const TFieldDesc* field, const uint8_t* recBuf) const;
  virtual void SetNull(const TFieldDesc* field, uint8_t* recBuf, bool value);

  // Raw field data. GetFieldData copies at most capacity bytes of the slot
  // to dest and answers the value's length; PutFieldData stores up to the
  // slot's capacity and clears the null flag.
  virtual uint32_t GetFieldDataLen(const TFieldDesc* field, const uint8_t* recBuf) const;
  virtual void PutFieldData(const TFieldDesc* field, uint8_t* recBuf, const void* data, uint32_t len);
  // For readers that decode straight into the record: the place to write a
  // value of wantedLen bytes and, in capacity, how many bytes it takes (a
  // heap string gets a buffer of its own; in-record text keeps room for its
  // terminator). Write at most capacity bytes, then FinishFieldWrite with the
  // length written; bytes beyond capacity are the reader's to skip.
  uint8_t* BeginFieldWrite(const TFieldDesc* field, uint8_t* recBuf, uint32_t wantedLen, uint32_t& capacity);
  void FinishFieldWrite(const TFieldDesc* field, uint8_t* recBuf, uint32_t len);
  const uint8_t* FieldSlot(const TFieldDesc* field, const uint8_t* recBuf) const;
  uint8_t* FieldSlot(const TFieldDesc* field, uint8_t* recBuf) const;

  // Copies the field's data (a complex field: its handle) to dest, at most
  // destCapacity bytes; answers the value's length.
  virtual uint32_t GetFieldData(const TFieldDesc* field, const uint8_t* recBuf, void* dest,
                                uint32_t destCapacity) const;
  // Hooks a driver completes: make sure the field of a record is fetched,
  // the null state of a child field of an object, the final null answer of
  // a field whose flag says NULL.
  virtual void CheckFetched(const uint8_t* /*recBuf*/, const TFieldDesc* /*field*/) const {}
  virtual bool GetChildFieldIsNull(const TFieldDesc* /*field*/, const uint8_t* /*recBuf*/) const {
    return true;
  }
  virtual Variant GetChildFieldValue(const TFieldDesc* /*field*/, const uint8_t* /*recBuf*/) const {
    return Variant::Null();
  }
  // The final answer for a field whose flag says NULL: a blob field is NULL
  // only while its blob is empty; any other field is NULL.
  virtual bool GetNullByBlob(const TFieldDesc* field, const uint8_t* recBuf) const;

  // Compares a field's value (data at dataBuf, dataLen bytes, of fieldType)
  // with a value at valuePtr (valueLen bytes, of valueType): negative, zero
  // or positive. Text compares by bytes, or ignoring ASCII case with
  // coCaseInsensitive; coPartialKey compares the value's length only.
  enum TCompareOption : uint8_t { coCaseInsensitive = 1, coPartialKey = 2 };
  virtual int InternalCompareFieldValue(const void* valuePtr, uint32_t valueLen, uint16_t valueType,
                                        const void* dataBuf, uint32_t dataLen, uint16_t fieldType,
                                        uint8_t options) const;
  int CompareFieldValue(const TFieldDesc* field, const uint8_t* recBuf, const Variant& value,
                        uint8_t options = 0) const;

  // As variants, by data type (checked conversions: a value that does not
  // fit the field raises).
  virtual Variant GetFieldAsVariant(const TFieldDesc* field, const uint8_t* recBuf) const;
  // The value as the application sees it (a driver may show objects as
  // text).
  virtual Variant GetMappedFieldAsVariant(const TFieldDesc* field, const uint8_t* recBuf) const {
    return GetFieldAsVariant(field, recBuf);
  }
  virtual void PutFieldAsVariant(const TFieldDesc* field, uint8_t* recBuf, const Variant& value);

  // Complex fields: a slot that holds one handle to a shared object, of
  // which the record owns one reference.
  virtual bool IsBlobDataType(uint16_t dataType) const;
  virtual bool IsObjectDataType(uint16_t dataType) const { return dataType == dtObject; }
  virtual bool IsSharedObjectDataType(uint16_t dataType) const;
  virtual bool IsComplexDataType(uint16_t dataType) const;
  virtual void CreateComplexField(uint8_t* recBuf, const TFieldDesc* field);
  // Drops the record's reference and clears the slot, whatever else holds
  // the object.
  virtual void FreeComplexField(uint8_t* recBuf, const TFieldDesc* field);
  virtual void CopyComplexField(const uint8_t* source, uint8_t* dest, const TFieldDesc* field);
  // Gives dest its own copy of the field's value object (an edit buffer
  // that may change it in place): blobs are cloned; a type whose objects
  // cannot be copied shares them.
  virtual void CopyComplexFieldDeep(const uint8_t* source, uint8_t* dest, const TFieldDesc* field);
  TSharedObject* GetFieldObject(const TFieldDesc* field, const uint8_t* recBuf) const;
  // The blob of a blob field, nullptr when the slot holds none.
  TBlob* GetFieldBlob(const TFieldDesc* field, const uint8_t* recBuf) const;
  // Stores obj (sharing it) in the slot, releasing what was there.
  void SetFieldObject(const TFieldDesc* field, uint8_t* recBuf, TSharedObject* obj);

  // Records of the data. A new block of itemCount records (initialised) is
  // handed out by AllocBlock; AppendBlockItems adds its first used records to
  // the record list.
  TBlockHeader* AllocBlock(uint16_t itemCount);
  void FreeBlock(TBlockHeader* block);
  uint8_t* RecordOf(TBlockHeader* block, int row) const;  // 0-based
  // The first block of the data (the list goes on through Next).
  TBlockHeader* FirstBlock() const { return FFirstBlock; }
  void AppendBlockItems(TBlockHeader* block, uint16_t usedItems);
  // Appends a copy of recBuf as the last record (objects shared).
  void AppendRecord(const uint8_t* recBuf);
  // Replaces the current record by a copy of recBuf (objects shared).
  void UpdateCurrentRecord(const uint8_t* recBuf);
  // Takes the current record out of the list; the position moves to the
  // record after it (or EOF).
  void DeleteCurrentRecord();
  // Orders the records (those fetched so far) by less, keeping the order of
  // equal ones; the position goes before the first record.
  void SortRecords(const std::function<bool(const uint8_t* a, const uint8_t* b)>& less);
  void ClearData();

  // Navigation over the record list; the current position may be before the
  // first record (BOF) or after the last (EOF).
  void SetToBegin();
  void SetToEnd();
  bool GetBOF() const { return FBOF; }
  bool GetEOF() const { return FEOF; }
  // Moves on and copies the record into recBuf (when given); answers false at
  // the end (EOF set).
  virtual bool GetNextRecord(uint8_t* recBuf);
  virtual bool GetPriorRecord(uint8_t* recBuf);
  int GetRecordCount() const { return FRecordCount; }
  int GetRecNo() const;  // 1-based, 0 when not on a record
  bool SetRecNo(int recNo);
  const uint8_t* CurrentRecord() const;

  TStringHeap& StringHeap() { return FStringHeap; }

  // On: when the record list has to grow past its end, the blocks before
  // the current record's are freed first (a data set read forwards only
  // keeps no more than the block it is on and the one being read). Record
  // numbers go on counting; positions before the first kept record are
  // gone.
  bool ReleaseDelivered = false;

protected:
  // Fetches more records when the end of the list is reached; answers
  // whether any were added.
  virtual bool Fetch(bool /*fetchBack*/) { return false; }
  // Copies the current record into recBuf: complex fields are shared.
  void CopyCurrent(uint8_t* recBuf);

  std::vector<std::unique_ptr<TFieldDesc>> FFields;
  // The fields whose InRecordComplex is set, and of those the ones holding
  // a value object, as InitFields found them (records are made, copied and
  // freed field by field for these only).
  std::vector<TFieldDesc*> FComplexFields;
  std::vector<TFieldDesc*> FSharedObjectFields;
  int32_t FDataSize = 0;
  int32_t FRecordSize = 0;
  bool FActive = false;
  TStringHeap FStringHeap;

private:
  static size_t ItemSize(int32_t recordSize);
  void FreeBlockRecords(TBlockHeader* block, uint16_t count);
  // Frees the blocks before block (their records precede it in the list).
  void ReleaseBlocksBefore(TBlockHeader* block);
  // Cleared by AppendRecord: the list then no longer follows block order.
  bool FBlocksInOrder = true;

  TBlockHeader* FFirstBlock = nullptr;
  TBlockHeader* FLastBlock = nullptr;
  TItemHeader* FFirstItem = nullptr;
  TItemHeader* FLastItem = nullptr;
  TItemHeader* FCurrentItem = nullptr;
  int FRecordCount = 0;
  bool FBOF = true;
  bool FEOF = false;
};

// Builds the records of an in-memory data: fields first, then for each row
// InitRecord, SetFieldValue for the columns that have one, AppendRecord.
class TDataHelper {
public:
  explicit TDataHelper(TMemData& data) : FData(data) {}
  TDataHelper(const TDataHelper&) = delete;
  TDataHelper& operator=(const TDataHelper&) = delete;
  ~TDataHelper() { FData.FreeRecBuf(FRecord); }

  TFieldDesc* AddField(const String& name, uint16_t dataType, int32_t length = 0) {
    return FData.AddField(name, dataType, length);
  }
  // A fresh record, every field NULL (opens the data when it is not).
  void InitRecord();
  // By field index (0-based) or name.
  void SetFieldValue(int index, const Variant& value);
  void SetFieldValue(const String& name, const Variant& value);
  void AppendRecord();

private:
  TMemData& FData;
  uint8_t* FRecord = nullptr;
};

}  // namespace zel

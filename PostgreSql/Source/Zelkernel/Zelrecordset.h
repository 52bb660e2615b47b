// The engine record set: a command's result columns become field
// descriptors, and its rows travel from the protocol (straight from the
// server, from the prefetch stream or from the stream the background reader
// fills) into record blocks, each value decoded in text or binary format by
// the converters. PostgreSQL's richer values live in the records as value
// objects.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Zelkernel/Zelcommand.h"
#include "Zelwire/Zelwire.h"
#include "access/VqAccess.h"
#include "rtl/SharedObject.h"
#include "rtl/Types.h"
#include "rtl/Variant.h"

namespace zel {

// Record-set property ids of the engine (below 1000 the layer's).
inline constexpr int prPrefetchRows = 48;
inline constexpr int prCacheBlobs = 1011;
inline constexpr int prDeferredBlobRead = 1012;
inline constexpr int prCursorAsString = 1014;
inline constexpr int prUnknownAsString = 1015;
inline constexpr int prFieldsAsText = 1023;
inline constexpr int prCursorWithHold = 1028;

// Record-set kinds of the layer.
inline constexpr uint8_t rkOrdinary = 0;
inline constexpr uint8_t rkFieldsInfoOnDescribe = 1;
inline constexpr uint8_t rkAlwaysFetchAll = 2;
inline constexpr uint8_t rkFirstBlockOnly = 3;

// Makes the value object of a complex field (nothing for a type it leaves
// to the record set).
using TCreateFieldObjectFunc = std::function<TSharedObject*(uint16_t dataType)>;

class TPgRow;

// Where a record set stands with its extended field information (column
// defaults, required, key, auto-increment and generated columns, the table
// behind each field).
enum class TNeedExtFieldsInfo : uint8_t { efiNotNeed, efiOnPrepare, efiOnCreateFields };

struct TPgExtFieldsInfoState {
  TNeedExtFieldsInfo NeedInfo = TNeedExtFieldsInfo::efiNotNeed;
  // The catalog rows, an internal record set of the command's connection.
  TVqRecordSet* InfoRecordSet = nullptr;
};

class TPgSQLFieldDesc : public TFieldDesc {
public:
  bool FIsTextMode = false;
  uint32_t FTableOID = 0;
  int16_t FTableCol = 0;
  bool FIsGenerated = false;
};

// Copies the value of from into to, an object of the same kind (a row,
// numeric, date-time, interval, geometric value, geometry or blob): false,
// and to unchanged, when the kinds differ.
bool AssignPgValueObject(TSharedObject& to, TSharedObject& from);

class TPgSQLRecordSet : public TVqRecordSet {
public:
  TPgSQLRecordSet();
  ~TPgSQLRecordSet() override;

  bool SetProp(int id, const Variant& value) override;
  bool GetProp(int id, Variant& value) const override;
  void Open() override;
  void Close() override;
  void Prepare() override;
  void FetchAll() override;
  void ExecFetch(bool disableInitFields) override;

  TFieldDesc* CreateFieldDesc() override { return new TPgSQLFieldDesc; }
  // Reads every row the statement of cursor still delivers into the
  // records now: a batch's blocks each leave their RETURNING rows before
  // the next block runs.
  void ReadPendingRows(TPgCursor* cursor);
  TPgSQLCommand* GetPgCommand() const { return static_cast<TPgSQLCommand*>(GetCommand()); }
  TPgSQLConnection* UsedConnection() const;
  bool IsFetchAll() const { return FFetchAll || FRecordSetKind == rkAlwaysFetchAll; }
  // The prefetch size of a statement for the current settings.
  void CalcPrefetchRows(TPgSQLStatement& stmt) const;
  int32_t GetActualField(int column) const { return FActualFields.at(size_t(column)); }
  // Every result column arrives in text format.
  bool FieldsAreText() const;

  // ---- complex fields and values ----
  bool IsBlobDataType(uint16_t dataType) const override;
  bool IsObjectDataType(uint16_t dataType) const override { return dataType == dtObject; }
  bool IsSharedObjectDataType(uint16_t dataType) const override;
  void CreateComplexField(uint8_t* recBuf, const TFieldDesc* field) override;
  void FreeComplexField(uint8_t* recBuf, const TFieldDesc* field) override;
  // The destination gets an object of its own that takes the source's
  // value (rows, numerics, date-times, intervals, geometric and geometry
  // values); cursors, large objects and blobs are shared as the layer does.
  void CopyComplexField(const uint8_t* source, uint8_t* dest, const TFieldDesc* field) override;
  // Stores the value, then rounds a time or timestamp written as a
  // date-time to the column's fractional digits.
  void PutFieldData(const TFieldDesc* field, uint8_t* recBuf, const void* data, uint32_t len) override;
  bool GetNull(const TFieldDesc* field, const uint8_t* recBuf) const override;
  // Attributes of a composite field live in its row object.
  bool GetChildFieldIsNull(const TFieldDesc* field, const uint8_t* recBuf) const override;
  Variant GetChildFieldValue(const TFieldDesc* field, const uint8_t* recBuf) const override;
  Variant GetMappedFieldAsVariant(const TFieldDesc* field, const uint8_t* recBuf) const override;
  int InternalCompareFieldValue(const void* valuePtr, uint32_t valueLen, uint16_t valueType,
                                const void* dataBuf, uint32_t dataLen, uint16_t fieldType,
                                uint8_t options) const override;

  // ---- extended field information ----
  // Whether any option asks for it.
  bool NeedExtFieldsInfo() const;
  // The catalog query over the tables of the SELECT.
  static String GetExtFieldsInfoSQL(const TSQLInfo& sqlInfo, const TVqTablesInfo& tablesInfo, bool server81,
                                    bool server10);
  // Reads it (unless already read) and writes it into the field
  // descriptors; the state is released in every case.
  void LoadExtFieldsInfo();
  const TVqTablesInfo& TablesInfo() const { return FTablesInfo; }
  // While the command describes its statement at prepare: what was pending
  // is dropped and, with `read`, the catalog rows for the statement's tables
  // are read now, to be applied when the fields are created.
  void ReadExtFieldsInfoOnPrepare(bool read);
  // False while extended field information is pending.
  bool CanDisconnect() const { return FExtFieldsInfoState.NeedInfo == TNeedExtFieldsInfo::efiNotNeed; }

  TCreateFieldObjectFunc FCreateFieldObjectFunc;
  int32_t FPrefetchRows = 0;
  bool FCacheBlobs = false;
  bool FDeferredBlobRead = false;
  bool FCursorAsString = false;
  bool FUnknownAsString = false;
  bool FCursorWithHold = false;
  bool FExplicitlyPrepared = false;
  bool FDescribeExecute = false;

protected:
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void CreateFieldDescs() override;
  void ExecCommand(int iters = 1, int offset = 0) override;
  int FetchBlock(TBlockHeader* block, bool fetchBack) override;
  void ProcessFetchedBlock(TBlockHeader* block, bool fetchBack) override;
  bool ProcessFetchedException(const Exception& e) override;
  void DoBeforeFetch(bool& cancel) override;

private:
  TVqRecordSet* GetExtFieldsInfo();
  void ProcessExtFieldsInfo(TVqRecordSet& info, TVqColumnsInfo& columnsInfo, bool useProtocol30);
  void ReleaseExtFieldsInfo();
  // At the end of describing the fields: parses the tables and reads the
  // information now when the connection is free for it, else leaves it for
  // the end of Open.
  void RequestExtFieldsInfo();

  // The row object of a child field's top composite, and in path the
  // attribute's path inside it; nullptr when the row is NULL.
  TPgRow* ChildRow(const TFieldDesc* field, const uint8_t* recBuf, String& path) const;
  void InitFetchCursor();
  void SetCommandType();
  TPgSQLStatement& FetchStatement() const;
  void DescribeFieldDesc(TPgSQLFieldDesc& field, const TPgSQLItemDesc& item);
  void ReceiveFetchBuffer(TPgBufferProvider& source, int32_t size, void* block, int32_t row, int32_t column);
  // Fills the stream ahead of the engine and keeps its count.
  void Prefetch(TZelwire* protocol, TPgSQLStatement& stmt);
  // Reads and drops the rows the server still sends for this execution.
  void Drain();

  TPgCursor* FFetchCursor = nullptr;
  std::vector<int32_t> FActualFields;
  bool FIsFetchStart = false;
  int32_t FPrefetchedRowCount = 0;
  bool FAllRowsPrefetched = false;
  bool FNoFetchData = false;
  bool FReaderRunning = false;
  bool FOpening = false;
  TFetchFieldProc FFieldProc;
  TVqTablesInfo FTablesInfo;
  TPgExtFieldsInfoState FExtFieldsInfoState;
};

}  // namespace zel

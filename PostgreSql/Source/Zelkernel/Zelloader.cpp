#include "Zelkernel/Zelloader.h"

#include <charconv>
#include <cmath>
#include <exception>

#include "Zelkernel/Zelconverters.h"
#include "Zelkernel/Zelsqlinfo.h"
#include "Zelkernel/Zeltypemap.h"
#include "Zelwire/Zelwire.h"
#include "access/KdConsts.h"
#include "net/PgSQLNet.h"

namespace zel {

namespace {

constexpr uint8_t CopySignature[11] = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', 0xFF, '\r', '\n', 0};

bool IsStringType(uint16_t dataType) {
  switch (dataType) {
    case dtString:
    case dtExtString:
    case dtMemo:
    case dtWideString:
    case dtExtWideString:
    case dtWideMemo: return true;
    default: return false;
  }
}

// A number column's text (digits, the shortest form of a double), never
// escaped: written straight into the buffer, as the text converter writes
// it. False for other kinds.
bool WriteNumberText(TPgSQLNet& net, const Variant& value, uint16_t dataType) {
  char buf[32];
  std::to_chars_result r;
  switch (dataType) {
    case dtInt32: r = std::to_chars(buf, buf + sizeof buf, value.AsInteger()); break;
    case dtInt64: r = std::to_chars(buf, buf + sizeof buf, value.AsInt64()); break;
    case dtFloat: {
      const double d = value.AsDouble();
      if (!std::isfinite(d)) return false;
      r = std::to_chars(buf, buf + sizeof buf, d);
      break;
    }
    default: return false;
  }
  net.WriteBytes(reinterpret_cast<const uint8_t*>(buf), 0, static_cast<int32_t>(r.ptr - buf));
  return true;
}

}  // namespace

std::unique_ptr<TVqLoader> TPgSQLConnection::NewLoader() { return std::make_unique<TPgSQLLoader>(); }

TPgSQLLoader::TPgSQLLoader() : FCommand(std::make_unique<TPgSQLCommand>()) {}

TPgSQLLoader::~TPgSQLLoader() = default;

const TSQLInfo& TPgSQLLoader::SQLInfo() const { return PgSQLInfo(); }

void TPgSQLLoader::SetConnection(TVqConnection* connection) {
  TVqLoader::SetConnection(connection);
  FConnection = dynamic_cast<TPgSQLConnection*>(connection);
}

void TPgSQLLoader::FillColumn(TVqLoaderColumn& column, const TFieldDesc& field) {
  TVqLoader::FillColumn(column, field);
  auto& col = static_cast<TPgSQLLoaderColumn&>(column);
  col.FSubDataType = field.SubDataType;
  col.FRowType = field.ObjectType;
  if (col.FRowType) col.FRowTypeName = col.FRowType->Name;
}

bool TPgSQLLoader::SetProp(int id, const Variant& value) {
  switch (id) {
    case prLoaderBufferSize: FBufferSize = value.AsInteger(); return true;
    case prLoaderTextMode: FTextMode = value.AsBoolean(); return true;
    default: return TVqLoader::SetProp(id, value);
  }
}

bool TPgSQLLoader::GetProp(int id, Variant& value) const {
  switch (id) {
    case prLoaderBufferSize: value = Variant(FBufferSize); return true;
    case prLoaderTextMode: value = Variant(FTextMode); return true;
    default: return TVqLoader::GetProp(id, value);
  }
}

bool TPgSQLLoader::HasBinaryWriter(uint16_t dataType, uint16_t subDataType) {
  // A column read as text (inet, arrays, ranges, bit strings, "char", a
  // type the map does not know) is a string whose sub type is not text:
  // its characters are not the type's binary form.
  if (IsStringType(dataType))
    return subDataType == dtUnknown ? false
                                    : IsStringType(subDataType) || subDataType == dtFixedChar ||
                                          subDataType == dtPgName || subDataType == dtPgJsonb;
  return TPgBinaryConverter::HasWriter(dataType);
}

String TPgSQLLoader::CopyStatement(bool textMode) const {
  const TSQLInfo& info = PgSQLInfo();
  // The table name may carry its schema; each part is quoted where it has
  // to be. A column name is one identifier whatever it holds.
  String sql = "COPY ";
  if (!textMode) sql += "BINARY ";
  sql += info.NormalizeName(FTableName, false, false);
  sql += "(";
  for (int i = 0; i < ColumnsCount(); ++i) {
    if (i > 0) sql += ", ";
    const String& name = GetColumn(i)->Name;
    sql += FQuoteNames ? info.Quote(info.UnQuote(name)) : info.QuoteIfNeed(name);
  }
  sql += ") FROM STDIN";
  return sql;
}

void TPgSQLLoader::Prepare() {
  if (!FConnection) throw Exception(LoadResString(SConnectionNotDefined));
  if (ColumnsCount() == 0) throw Exception(LoadResString(SInvalidInputArgs));
  TVqLoader::Prepare();
  FRowPending = false;
  FIsTextMode = FTextMode || FConnection->GetProtocolVersion() == TProtocolVersion::pv20;
  FRowValues.assign(size_t(ColumnsCount()), Variant());
  // The connection's setting for the text of the rows (it holds for the
  // whole load: the session cannot change while the COPY runs).
  Variant useUnicode;
  FConnection->GetProp(prUseUnicode, useUnicode);
  FUseUnicode = useUnicode.AsBoolean();
  for (int i = 0; i < ColumnsCount() && !FIsTextMode; ++i) {
    TPgSQLLoaderColumn& col = Column(i);
    if (!HasBinaryWriter(col.DataType, col.FSubDataType)) FIsTextMode = true;
  }
  if (!FIsTextMode)
    for (int i = 0; i < ColumnsCount(); ++i) {
      TPgSQLLoaderColumn& col = Column(i);
      if (col.DataType == dtObject && !col.FRowType)
        col.FRowType = TSharedRef<TObjectType>::Share(FConnection->GetTypes()->GetRowType(col.FRowTypeName));
    }

  FCommand->SetConnection(FConnection);
  FCommand->SetSQL(CopyStatement(FIsTextMode));
  if (FConnection->GetProtocolVersion() == TProtocolVersion::pvAuto)
    FCommand->FForcedProtocol = TProtocolVersion::pv30;
  FCommand->Prepare();
  try {
    FCommand->Execute();
  } catch (...) {
    FCommand->Unprepare();
    throw;
  }
  FPrepared = true;
  if (!FIsTextMode) {
    BeginDataBlock();
    WriteHeader();
  }
}

void TPgSQLLoader::WriteHeader() {
  for (uint8_t b : CopySignature) FNet->WriteByte(b);
  FNet->WriteInt32(0);  // flags
  FNet->WriteInt32(0);  // header extension length
}

void TPgSQLLoader::StartRow(int col, int row, const Variant& value) {
  if (!FPrepared) throw Exception(LoadResString(SInvalidInputArgs));
  // A row number beyond the next one: the row being filled is sent, the
  // rows between never existed.
  if (FRowIndex != -1 && row > FRowIndex + 1 && col >= 0 && col < ColumnsCount()) {
    if (FRowPending) {
      LoadRow();
      ++FLoadedRows;
    }
    FRowIndex = row;
  }
  // The base sends the finished row when the next one starts.
  TVqLoader::PutColumnData(col, row, value);
  FRowPending = true;
}

void TPgSQLLoader::PutColumnData(int col, int row, const Variant& value) {
  StartRow(col, row, value);
  FRowValues[size_t(col)] = value;
}

void TPgSQLLoader::PutColumnData(int col, int row, Variant&& value) {
  StartRow(col, row, value);
  FRowValues[size_t(col)] = std::move(value);
}

void TPgSQLLoader::DoLoad() {
  if (FPrepared && FRowPending) {
    LoadRow();
    ++FLoadedRows;
  }
}

void TPgSQLLoader::LoadRow() {
  FRowPending = false;
  try {
    EncodeRow();
  } catch (const std::exception& e) {
    AbortCopy(e.what());
    throw;
  }
  DoAfterLoadRow();
}

void TPgSQLLoader::EncodeRow() {
  BeginDataBlock();
  const int count = ColumnsCount();
  if (FIsTextMode) {
    const bool useUnicode = FUseUnicode;
    const bool escapeSign = FConnection->VersionIsEqualOrHigher(8, 2);
    for (int i = 0; i < count; ++i) {
      const Variant& v = FRowValues[size_t(i)];
      if (v.IsNull() || v.IsEmpty()) {
        FNet->WriteByte('\\');
        FNet->WriteByte('N');
      } else if (!WriteNumberText(*FNet, v, Column(i).DataType)) {
        const TPgSQLLoaderColumn& col = Column(i);
        String text = TPgTextConverter::ValueToText(v, col.DataType, col.FSubDataType, useUnicode,
                                                    FConnection->FUnicodeServer, false, true, escapeSign,
                                                    false, FConnection->FEncoding);
        FNet->WriteText(text);
      }
      if (i < count - 1) FNet->WriteByte('\t');
    }
    FNet->WriteByte('\n');
  } else {
    FNet->WriteInt16(static_cast<int16_t>(count));
    for (int i = 0; i < count; ++i) {
      const TPgSQLLoaderColumn& col = Column(i);
      TPgBinaryConverter::WriteValue(FRowValues[size_t(i)], *FNet, col.DataType, col.FSubDataType,
                                     col.FRowType.Get(), FConnection, true);
    }
  }
  if (FNet->GetWriteBufferSize() >= FBufferSize) EndDataBlock();
}

void TPgSQLLoader::DoAfterLoadRow() {
  if (FClearValues)
    for (Variant& v : FRowValues) v = Variant();
}

void TPgSQLLoader::BeginDataBlock() {
  if (FBlockOpened) return;
  FConnection->GetProtocol()->BeginCopyDataBlock(FNet);
  FBlockOpened = true;
}

void TPgSQLLoader::EndDataBlock() {
  if (!FBlockOpened) return;
  FBlockOpened = false;
  FConnection->GetProtocol()->EndCopyDataBlock();
}

void TPgSQLLoader::AbortCopy(const String& reason) noexcept {
  if (!FPrepared) return;
  FPrepared = false;
  FBlockOpened = false;
  try {
    TZelwire* wire = FConnection->GetProtocol();
    if (wire->GetProtocolState() == TPgProtocolState::psCopyIn) {
      try {
        if (FConnection->GetProtocolVersion() != TProtocolVersion::pv20) {
          wire->PutCopyFail(reason);
        } else {
          // Protocol 2.0 cannot take a COPY back, nor go on after the
          // server refuses one: the session ends, and the server discards
          // the COPY with it. The caller finds the connection closed rather
          // than stuck in the middle of a COPY.
          FConnection->Disconnect();
        }
      } catch (const EPgError&) {
        // The server's answer to the abandoned COPY: the caller gets the cause.
      }
    }
    FCommand->Unprepare();
  } catch (...) {
  }
}

void TPgSQLLoader::Finish() {
  if (FPrepared) {
    try {
      DoLoad();
      BeginDataBlock();
      if (FIsTextMode) {
        FNet->WriteByte('\\');
        FNet->WriteByte('.');
        FNet->WriteByte('\n');
      } else {
        FNet->WriteInt16(-1);
      }
      EndDataBlock();
    } catch (const std::exception& e) {
      AbortCopy(e.what());
      throw;
    }
    FPrepared = false;
    FBlockOpened = false;
    try {
      // The server's verdict on the data (a constraint, a bad value) comes
      // with the end of the COPY.
      FConnection->GetProtocol()->PutCopyEnd();
    } catch (...) {
      FCommand->Unprepare();
      throw;
    }
    FCommand->Unprepare();
  }
  TVqLoader::Finish();
}

void TPgSQLLoader::Reset() {
  if (FPrepared) AbortCopy("load reset");
  FRowValues.clear();
  FPrepared = false;
  FBlockOpened = false;
  FRowPending = false;
  TVqLoader::Reset();
}

}  // namespace zel

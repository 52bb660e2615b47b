// The bulk loader: streams rows into one table with COPY ... FROM STDIN, in
// the binary COPY format by default, in the text format when asked, on
// protocol 2.0 or when a column has no binary writer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Zelkernel/Zelcommand.h"
#include "Zelkernel/Zelkernel.h"
#include "access/VqAccess.h"
#include "rtl/SharedObject.h"
#include "rtl/Types.h"
#include "rtl/Variant.h"

namespace zel {

class TPgSQLNet;

inline constexpr int prLoaderBufferSize = 1025;
inline constexpr int prLoaderTextMode = 1026;

class TPgSQLLoaderColumn : public TVqLoaderColumn {
public:
  uint16_t FSubDataType = dtUnknown;
  TSharedRef<TObjectType> FRowType;
  String FRowTypeName;
};

class TPgSQLLoader : public TVqLoader {
public:
  TPgSQLLoader();
  ~TPgSQLLoader() override;

  void SetConnection(TVqConnection* connection);
  void FillColumn(TVqLoaderColumn& column, const TFieldDesc& field) override;
  bool IsPutColumnDataAllowed() const { return !FRowValues.empty(); }
  bool SetProp(int id, const Variant& value) override;
  bool GetProp(int id, Variant& value) const override;
  // Runs the COPY statement; the server then waits for rows.
  void Prepare() override;
  void PutColumnData(int col, int row, const Variant& value) override;
  // The same, the value moved into the row buffer.
  void PutColumnData(int col, int row, Variant&& value);
  // Sends the row still being filled (once, at the end of loading).
  void DoLoad();
  // Ends the data and the COPY. Any failure while loading (a value that
  // cannot be encoded, the server refusing the data) ends the COPY at once
  // and leaves the connection idle.
  void Finish() override;
  void Reset() override;

  // Whether the binary format has a writer for a column of this type.
  static bool HasBinaryWriter(uint16_t dataType, uint16_t subDataType);
  // The COPY statement for the columns in the given format.
  String CopyStatement(bool textMode) const;

  TPgSQLConnection* FConnection = nullptr;
  std::unique_ptr<TPgSQLCommand> FCommand;
  std::vector<Variant> FRowValues;
  bool FPrepared = false;
  bool FBlockOpened = false;
  int32_t FBufferSize = 8192;
  bool FTextMode = false;
  bool FIsTextMode = false;
  // Buffered values become unassigned after each row is sent (otherwise a
  // column the next row does not set sends the value before).
  bool FClearValues = false;
  TPgSQLNet* FNet = nullptr;
  // The connection's UseUnicode for this load.
  bool FUseUnicode = false;
  // A row has values that are not sent yet.
  bool FRowPending = false;

protected:
  std::unique_ptr<TVqLoaderColumn> CreateColumn() override { return std::make_unique<TPgSQLLoaderColumn>(); }
  const TSQLInfo& SQLInfo() const override;
  void LoadRow() override;

private:
  void BeginDataBlock();
  void EndDataBlock();
  void WriteHeader();
  void DoAfterLoadRow();
  void EncodeRow();
  // The row bookkeeping of PutColumnData.
  void StartRow(int col, int row, const Variant& value);
  // Ends a COPY that cannot go on; the server's answer to it is dropped.
  void AbortCopy(const String& reason) noexcept;
  TPgSQLLoaderColumn& Column(int index) const { return static_cast<TPgSQLLoaderColumn&>(*GetColumn(index)); }
};

}  // namespace zel

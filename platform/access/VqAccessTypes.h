// Codes the data layer and the drivers share: data types of record fields,
// statement kinds, cursor states and parameter directions.
#pragma once

#include <cstdint>

namespace zel {

// Data types of fields and parameters. Codes from 100 up are a driver's own.
inline constexpr uint16_t dtUnknown = 0;
inline constexpr uint16_t dtString = 1;         // 8-bit text held in the record
inline constexpr uint16_t dtExtString = 2;      // 8-bit text in the string heap
inline constexpr uint16_t dtWideString = 3;     // UTF-16 text held in the record
inline constexpr uint16_t dtExtWideString = 4;  // UTF-16 text in the string heap
inline constexpr uint16_t dtFixedChar = 5;
inline constexpr uint16_t dtInt8 = 7;
inline constexpr uint16_t dtInt16 = 8;
inline constexpr uint16_t dtInt32 = 9;
inline constexpr uint16_t dtInt64 = 10;
inline constexpr uint16_t dtUInt8 = 11;
inline constexpr uint16_t dtUInt16 = 12;
inline constexpr uint16_t dtUInt32 = 13;
inline constexpr uint16_t dtSingle = 15;
inline constexpr uint16_t dtFloat = 16;
inline constexpr uint16_t dtCurrency = 18;
inline constexpr uint16_t dtBCD = 19;
inline constexpr uint16_t dtFMTBCD = 20;
inline constexpr uint16_t dtDate = 21;
inline constexpr uint16_t dtTime = 22;
inline constexpr uint16_t dtDateTime = 23;
inline constexpr uint16_t dtSQLTimeStamp = 24;
inline constexpr uint16_t dtSQLTimeStampOffset = 25;
inline constexpr uint16_t dtBoolean = 26;
inline constexpr uint16_t dtBytes = 27;
inline constexpr uint16_t dtVarBytes = 28;
inline constexpr uint16_t dtExtVarBytes = 30;
inline constexpr uint16_t dtBlob = 31;
inline constexpr uint16_t dtMemo = 32;
inline constexpr uint16_t dtWideMemo = 33;
inline constexpr uint16_t dtObject = 35;
inline constexpr uint16_t dtGuid = 39;
inline constexpr uint16_t dtCursor = 40;

// Statement kinds (TParsedSQLType).
inline constexpr uint8_t qtUnparsed = 0;
inline constexpr uint8_t qtUnknown = 1;
inline constexpr uint8_t qtSelect = 2;
inline constexpr uint8_t qtCursor = 3;
inline constexpr uint8_t qtInsert = 4;
inline constexpr uint8_t qtUpdate = 5;
inline constexpr uint8_t qtDelete = 6;
inline constexpr uint8_t qtInsertReturning = 7;
inline constexpr uint8_t qtUpdateReturning = 8;
inline constexpr uint8_t qtSimpleOnly = 9;
inline constexpr uint8_t qtCall = 12;
inline constexpr uint8_t qtFunctionCall = 13;
inline constexpr uint8_t qtDeleteReturning = 15;
inline constexpr uint8_t qtInsertOnConflict = 16;
inline constexpr uint8_t qtInsertOnConflictReturning = 18;

// Cursor states (TCursorState).
inline constexpr uint8_t csInactive = 0;
inline constexpr uint8_t csOpen = 1;
inline constexpr uint8_t csParsed = 2;
inline constexpr uint8_t csPrepared = 3;
inline constexpr uint8_t csBound = 4;
inline constexpr uint8_t csExecuting = 5;
inline constexpr uint8_t csExecuted = 7;
inline constexpr uint8_t csFetching = 8;
inline constexpr uint8_t csFetchingAll = 9;
inline constexpr uint8_t csFetched = 10;

// Parameter directions (TParamDirection).
enum TParamDirection : uint8_t { pdUnknown = 0, pdInput = 1, pdOutput = 2, pdInputOutput = 3, pdResult = 4 };

}  // namespace zel

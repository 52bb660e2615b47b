// PostgreSQL's encoding names with the code pages that stand for them, and
// the descriptor of one result column or statement parameter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "access/ObjectTypes.h"
#include "rtl/CodePages.h"
#include "rtl/CowArray.h"
#include "rtl/SharedObject.h"
#include "rtl/Types.h"

namespace zel {

struct TPgCodePageRec {
  uint32_t CodePage;
  const char* Name;
};

inline constexpr TPgCodePageRec CodePages[] = {
    {866, "WIN866"},
    {874, "WIN874"},
    {936, "GBK"},
    {949, "UHC"},
    {950, "BIG5"},
    {1361, "JOHAB"},
    {1250, "WIN1250"},
    {1251, "WIN1251"},
    {1252, "WIN1252"},
    {1253, "WIN1253"},
    {1254, "WIN1254"},
    {1255, "WIN1255"},
    {1256, "WIN1256"},
    {1257, "WIN1257"},
    {1258, "WIN1258"},
    {20866, "KOI8R"},
    {21866, "KOI8U"},
    {28595, "ISO_8859_5"},
    {28596, "ISO_8859_6"},
    {28597, "ISO_8859_7"},
    {28598, "ISO_8859_8"},
    {28591, "LATIN1"},
    {28592, "LATIN2"},
    {28593, "LATIN3"},
    {28594, "LATIN4"},
    {28599, "LATIN5"},
    {28600, "LATIN6"},
    {28603, "LATIN7"},
    {28604, "LATIN8"},
    {28605, "LATIN9"},
    {54936, "GB18030"},
    {932, "SJIS"},
    {20932, "EUC_JIS_2004"},
    {50220, "EUC_JIS_2004"},
    {50221, "EUC_JIS_2004"},
    {50222, "EUC_JIS_2004"},
    {51932, "EUC_JP"},
    {51936, "EUC_CN"},
    {51949, "EUC_KR"},
    {51950, "EUC_TW"},
    {65001, "UTF8"},
};
inline constexpr size_t CodePageCount = sizeof(CodePages) / sizeof(CodePages[0]);
static_assert(CodePageCount == 41);

// Text in a server encoding (a name of CodePages, in any letter case),
// converted as the server itself converts between that encoding and UTF-8:
// the bytes are those the server writes for the text, the text is what the
// server reads from the bytes. The code page a name maps to may convert
// otherwise (20932 and 50220-50222 for EUC_JIS_2004, 950 for BIG5, ...);
// text on the wire goes through these. A character the encoding lacks, bytes
// the server would not read, or an unknown name raise EEncodingError.
RawByteString Utf8ToServerEncoding(std::string_view encoding, std::string_view utf8);
String ServerEncodingToUtf8(std::string_view encoding, std::string_view bytes);
RawByteString UnicodeToServerEncoding(std::string_view encoding, std::u16string_view text);
WideString ServerEncodingToUnicode(std::string_view encoding, std::string_view bytes);

// One result column (fields 1 to 7 mirror a RowDescription entry) or one
// statement parameter. The protocol writes the first seven fields; the rest
// belong to the engine and start empty.
struct TPgSQLItemDesc {
  String FieldName;
  uint32_t TableOid = 0;
  int16_t TableCol = 0;
  uint32_t TypeOid = 0;
  int16_t TypeSize = 0;
  int32_t TypeModifier = 0;
  int16_t FormatCode = 0;  // 0 text, 1 binary

  bool Described = false;
  uint16_t DataType = 0;
  uint16_t SubDataType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  int32_t Size = 0;
  bool Fixed = false;
  TSharedRef<TObjectType> ObjectType;
  String ActualName;
  TSharedRef<TVqTableInfo> TableInfo;
  bool IsAutoIncrement = false;
  String DefaultExpr;
  bool IsKey = false;
  bool Nullable = false;
  bool Required = false;
};

using PPgSQLItemDesc = TPgSQLItemDesc*;
// Assignment shares the descriptors; SetLength gives the holder its own copy
// when the array is shared, keeping the surviving entries.
using TPgSQLItemDescs = TDynArray<TPgSQLItemDesc>;

}  // namespace zel

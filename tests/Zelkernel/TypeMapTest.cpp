// The type map's rules for the server's built-in types, which need no
// server: the descriptor of a column for each combination of options, the
// OID of each parameter data type, and type modifiers.
#include <gtest/gtest.h>

#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zeltypemap.h"
#include "access/VqMemData.h"

namespace zel {
namespace {

// Checks how the type map turns a type OID and type modifier into a column's data type, subtype,
// length, scale and buffer size, and how a parameter's data type becomes an OID again. The column
// tests go through Detect, which copies an Options onto a fresh, unopened connection, decodes the
// modifier, passes the Flags as arguments and answers a Detected. Options are connection state and
// Flags belong to one call, so a case names one of each. The parameter test calls a static
// function without a connection, and the last test asks the map directly about an OID it does not
// know.
struct Options {
  bool UseUnicode = false;
  int CharLength = 1;
  bool PgTimeStamps = false;
  bool Numerics = false;
  bool Redshift = false;
  int BCDPrecision = 0;
  int BCDScale = 0;
  bool Geometrics = false;
  bool IntervalAsString = false;
};

// Several flags act only in combination. UnknownAsString gives a varchar without a declared length
// 8191 characters, but the column stays a memo until LongStrings is on as well. EnableBCD alone
// cuts numeric(30,10) down to the connection's 18,4, while with EnableFMTBCD beside it the column
// keeps 30,10.
struct Flags {
  bool LongStrings = false;
  bool FlatBuffers = false;
  bool OIDAsInt = false;
  bool EnableBCD = false;
  bool EnableFMTBCD = false;
  bool CursorAsString = false;
  bool UnknownAsString = false;
  bool FieldsAsText = false;
};

// Length and Scale start at -1, which no case in the table expects, so an output the type map
// forgets to write shows up as a mismatch instead of passing as 0.
struct Detected {
  uint16_t DataType = 0xFFFF;
  uint16_t SubDataType = 0xFFFF;
  int32_t Length = -1;
  int32_t Scale = -1;
  int32_t Size = -1;
  bool Fixed = false;
};

// Builds a new connection for each call, so no option or cached type carries over from one case to
// the next. Without a converter the type map chooses the data type itself.
Detected Detect(const Options& o, uint32_t oid, int32_t typmod, const Flags& f = {},
                const TFetchConverter* converter = nullptr) {
  TPgSQLConnection conn;
  conn.FUseUnicode = o.UseUnicode;
  conn.FCharLength = o.CharLength;
  conn.FEnablePgTimeStamps = o.PgTimeStamps;
  conn.FEnableNumerics = o.Numerics;
  conn.FRedshiftConnection = o.Redshift;
  conn.FBCDPrecision = o.BCDPrecision;
  conn.FBCDScale = o.BCDScale;
  conn.FEnableGeometrics = o.Geometrics;
  conn.FIntervalAsString = o.IntervalAsString;
  Detected d;
  int32_t dbLength = 0;
  // Has to run before DetectDataType, which takes dbLength and d.Scale as input. It sees only the
  // OID and the modifier, so it yields declared lengths: the step from 20 characters to 40 bytes
  // at two bytes a character happens in DetectDataType, which can reach the connection's options.
  TPgSQLTypes::DecodeTypeLength(oid, typmod, dbLength, d.Scale);
  TSharedRef<TObjectType> objectType;
  // The eight flags are adjacent bools, so the compiler accepts them in any order; a swapped pair
  // would quietly test the wrong option.
  conn.GetTypes()->DetectDataType(oid, converter, d.DataType, d.SubDataType, dbLength, d.Length, d.Scale,
                                  d.Size, d.Fixed, objectType, f.LongStrings, f.FlatBuffers, f.OIDAsInt,
                                  f.EnableBCD, f.EnableFMTBCD, f.CursorAsString, f.UnknownAsString,
                                  f.FieldsAsText);
  // Holds for every call, the unknown OID 869 included: none of these columns gets an object type.
  // A failure here is reported, but the descriptor is still returned and compared.
  EXPECT_FALSE(objectType);
  return d;
}

// varchar(n) has the type modifier n + 4; numeric(p,s) ((p << 16) | s) + 4.
constexpr int32_t Varchar(int n) { return n + 4; }
// Numeric(10, 2) is 10 * 65536 + 2 + 4 = 655366. The scale has to fit the low 16 bits, since a
// negative one would overwrite the precision when the two are combined.
constexpr int32_t Numeric(int p, int s) { return ((p << 16) | s) + 4; }

TEST(KernelTypeMap, DescriptorOfEachBuiltInColumn) {
  Options plain, unicode, utf8, pgts, nums, bcd;
  unicode.UseUnicode = true;
  utf8.CharLength = 2;
  pgts.PgTimeStamps = true;
  nums.Numerics = true;
  bcd.BCDPrecision = 18;
  bcd.BCDScale = 4;
  Options redshift;
  redshift.Redshift = true;
  Flags none, flat, longStr, unknownStr, oidInt, withBcd, withFmt, cursorStr, asText;
  flat.FlatBuffers = true;
  longStr.LongStrings = true;
  unknownStr.UnknownAsString = true;
  oidInt.OIDAsInt = true;
  withBcd.EnableBCD = true;
  withFmt.EnableFMTBCD = true;
  withBcd.EnableFMTBCD = false;
  // Copied after EnableBCD is set, so this one has both flags while withBcd keeps BCD alone; the
  // numeric(30,10) cases need the two apart.
  Flags bcdAndFmt = withBcd;
  bcdAndFmt.EnableFMTBCD = true;
  // Also a copy, so it has to follow the line that sets UnknownAsString.
  Flags unknownLong = unknownStr;
  unknownLong.LongStrings = true;
  cursorStr.CursorAsString = true;
  asText.FieldsAsText = true;

  // Opt and Flag are references to the locals above, not copies. Changing one of those after the
  // table is built would change every case that names it.
  struct Case {
    const char* What;
    const Options& Opt;
    uint32_t Oid;
    int32_t Typmod;
    const Flags& Flag;
    // SubDataType mostly follows the server's type while DataType follows the options: jsonb is
    // dtMemo or dtWideMemo depending on unicode, yet dtPgJsonb underneath both times.
    uint16_t DataType, SubDataType;
    // Length is in bytes for varchar, so varchar(20) at two bytes a character expects 40. A
    // numeric read as text needs room for sign and point: numeric(10,2) gives 10 + 2 = 12. With no
    // digit before the point a leading zero is added, so numeric(3,3) gives 3 + 3 = 6, and
    // numeric(3,5) gives 5 + 3 = 8 because the scale exceeds the precision. A length of 0 stands
    // for none, as for varchar(70000), which is a memo even with long strings on. The scale can be
    // negative: timetz(3) expects -3.
    int32_t Length, Scale;
  } cases[] = {
      {"varchar(20)", plain, oidVarchar, Varchar(20), none, dtString, dtString, 20, 0},
      {"varchar(20), 2 bytes a character", utf8, oidVarchar, Varchar(20), none, dtExtString, dtString, 40, 0},
      {"varchar(40)", plain, oidVarchar, Varchar(40), none, dtExtString, dtString, 40, 0},
      {"varchar(40) unicode", unicode, oidVarchar, Varchar(40), none, dtExtWideString, dtString, 40, 0},
      {"varchar(40) flat", plain, oidVarchar, Varchar(40), flat, dtString, dtString, 40, 0},
      {"varchar(40) flat unicode", unicode, oidVarchar, Varchar(40), flat, dtWideString, dtString, 40, 0},
      {"varchar", plain, oidVarchar, -1, none, dtMemo, dtString, 0, 0},
      {"varchar unicode", unicode, oidVarchar, -1, none, dtWideMemo, dtWideString, 0, 0},
      // 8191 characters are a long string: a memo unless long strings are on.
      {"varchar unknown as string", plain, oidVarchar, -1, unknownStr, dtMemo, dtString, 8191, 0},
      {"varchar unknown as long string", plain, oidVarchar, -1, unknownLong, dtExtString, dtString, 8191, 0},
      {"varchar(300)", plain, oidVarchar, Varchar(300), none, dtMemo, dtString, 300, 0},
      {"varchar(300) long strings", plain, oidVarchar, Varchar(300), longStr, dtExtString, dtString, 300, 0},
      {"varchar(70000) long strings", plain, oidVarchar, Varchar(70000), longStr, dtMemo, dtString, 0, 0},
      {"text", plain, oidText, -1, none, dtMemo, dtMemo, 0, 0},
      {"text unicode", unicode, oidText, -1, none, dtWideMemo, dtMemo, 0, 0},
      {"jsonb", plain, oidJsonb, -1, none, dtMemo, dtPgJsonb, 0, 0},
      {"jsonb unicode", unicode, oidJsonb, -1, none, dtWideMemo, dtPgJsonb, 0, 0},
      {"char(5)", plain, oidBpchar, Varchar(5), none, dtString, dtFixedChar, 5, 0},
      {"char(40) unknown as string", plain, oidBpchar, Varchar(40), unknownStr, dtExtString, dtFixedChar, 40,
       0},
      {"name", plain, oidName, -1, none, dtString, dtPgName, 63, 0},
      {"name on Redshift", redshift, oidName, -1, none, dtString, dtPgName, 127, 0},
      {"\"char\"", plain, oidChar, -1, none, dtString, dtPgChar, 1, 0},
      {"uuid", plain, oidUuid, -1, none, dtGuid, dtGuid, 38, 0},
      {"refcursor", plain, oidRefCursor, -1, none, dtCursor, dtCursor, 63, 0},
      {"refcursor as string", plain, oidRefCursor, -1, cursorStr, dtString, dtCursor, 63, 0},
      {"void", plain, oidVoid, -1, none, dtString, dtPgVoid, 0, 0},
      {"bit(7)", plain, oidBit, 7, none, dtString, dtPgBit, 7, 0},
      {"int2", plain, oidInt2, -1, none, dtInt16, dtInt16, 0, 0},
      {"int8 as text", plain, oidInt8, -1, asText, dtMemo, dtInt64, 0, 0},
      {"float4", plain, oidFloat4, -1, none, dtFloat, dtPgSingle, 0, 0},
      {"money", plain, oidMoney, -1, none, dtCurrency, dtCurrency, 0, 0},
      {"bytea", plain, oidBytea, -1, none, dtBlob, dtBlob, 0, 0},
      {"bool", plain, oidBool, -1, none, dtBoolean, dtBoolean, 0, 0},
      {"oid", plain, oidOid, -1, none, dtPgLargeObject, dtPgOID, 0, 0},
      {"oid as integer", plain, oidOid, -1, oidInt, dtInt32, dtPgOID, 0, 0},
      {"numeric(10,2) as objects", nums, oidNumeric, Numeric(10, 2), none, dtPgNumeric, dtPgNumeric, 10, 2},
      {"numeric as objects", nums, oidNumeric, -1, none, dtPgNumeric, dtPgNumericUnbounded, 0, 0},
      {"numeric(10,2) BCD 18,4", bcd, oidNumeric, Numeric(10, 2), withBcd, dtBCD, dtPgNumeric, 10, 2},
      {"numeric(30,10) BCD 18,4 + FMT", bcd, oidNumeric, Numeric(30, 10), bcdAndFmt, dtFMTBCD, dtPgNumeric,
       30, 10},
      {"numeric(30,10) BCD 18,4 alone", bcd, oidNumeric, Numeric(30, 10), withBcd, dtBCD, dtPgNumeric, 18, 4},
      {"numeric(40,35) FMT", plain, oidNumeric, Numeric(40, 35), withFmt, dtFMTBCD, dtPgNumeric, 32, 32},
      {"numeric(10,2) neither", bcd, oidNumeric, Numeric(10, 2), none, dtFloat, dtPgNumeric, 10, 2},
      {"numeric(10,2) as text", plain, oidNumeric, Numeric(10, 2), asText, dtString, dtPgNumeric, 12, 2},
      // "-0.999" and "-0.00999": a leading zero too.
      {"numeric(3,3) as text", plain, oidNumeric, Numeric(3, 3), asText, dtString, dtPgNumeric, 6, 3},
      {"numeric(3,5) as text", plain, oidNumeric, Numeric(3, 5), asText, dtString, dtPgNumeric, 8, 5},
      {"timestamptz", plain, oidTimeStampTZ, -1, none, dtDateTime, dtPgTimeStampTZ, 0, 0},
      {"timestamptz objects", pgts, oidTimeStampTZ, -1, none, dtPgTimeStamp, dtPgTimeStampTZ, 0, 0},
      {"timetz(3) objects", pgts, oidTimeTZ, 3, none, dtPgTime, dtPgTimeTZ, 0, -3},
      {"date", plain, oidDate, -1, none, dtDate, dtPgDate, 0, 0},
      {"time", plain, oidTime, -1, none, dtTime, dtPgTime, 0, 0},
      {"interval", plain, oidInterval, -1, none, dtPgInterval, dtPgInterval, 0, 0},
      {"point without geometrics", plain, oidPoint, -1, none, dtMemo, dtPgPoint, 0, 0},
      {"unknown OID", plain, 869, -1, none, dtMemo, dtUnknown, 0, 0},
      {"unknown OID as string", plain, 869, -1, unknownLong, dtExtString, dtUnknown, 8191, 0},
  };
  for (const Case& c : cases) {
    Detected d = Detect(c.Opt, c.Oid, c.Typmod, c.Flag);
    EXPECT_EQ(d.DataType, c.DataType) << c.What;
    EXPECT_EQ(d.SubDataType, c.SubDataType) << c.What;
    EXPECT_EQ(d.Length, c.Length) << c.What;
    EXPECT_EQ(d.Scale, c.Scale) << c.What;
    // The expected size is computed from the expected type and length, so this checks that the
    // type map agrees with GetBufferSize, not a fixed number of bytes.
    EXPECT_EQ(d.Size, GetBufferSize(c.DataType, c.Length)) << c.What;
    // Only bpchar counts as fixed. Types such as name, "char" and bit(7) also have a known length
    // but expect false.
    EXPECT_EQ(d.Fixed, c.Oid == oidBpchar) << c.What;
  }
}

TEST(KernelTypeMap, GeometricAndIntervalOptions) {
  Options geo;
  geo.Geometrics = true;
  // Set together with Geometrics to show that the two do not disturb each other: circle and line
  // still get their own types.
  geo.IntervalAsString = true;
  EXPECT_EQ(Detect(geo, oidCircle, -1).DataType, dtPgCircle);
  EXPECT_EQ(Detect(geo, oidLine, -1).DataType, dtPgLine);
  // Interval text has no length: a memo.
  EXPECT_EQ(Detect(geo, oidInterval, -1).DataType, dtMemo);
}

TEST(KernelTypeMap, FetchConverterGivesTheDataType) {
  Options utf8;
  utf8.CharLength = 4;
  TFetchConverter toString;
  toString.DestDataType = dtString;
  // The converter asks for dtString, but 10 characters at 4 bytes make 40, too long for a plain
  // string here, so the answer is dtExtString, as for varchar(40) in the table above.
  Detected d = Detect(utf8, oidVarchar, Varchar(10), {}, &toString);
  EXPECT_EQ(d.DataType, dtExtString);
  EXPECT_EQ(d.SubDataType, dtString);
  EXPECT_EQ(d.Length, 40);
  TFetchConverter toFloat;
  toFloat.DestDataType = dtFloat;
  d = Detect(utf8, oidNumeric, Numeric(10, 2), {}, &toFloat);
  EXPECT_EQ(d.DataType, dtFloat);
  // A converter replaces the data type only; the subtype still names the server's numeric.
  EXPECT_EQ(d.SubDataType, dtPgNumeric);
  EXPECT_EQ(d.Size, 8);
}

// An unsigned type goes to a signed one that holds its whole range: dtUInt16 reaches 65535, beyond
// int2's 32767, so it becomes int4, and dtUInt32 becomes int8 likewise. Types without a mapping of
// their own, such as dtPgSingle and dtPgJsonb, fall back to varchar, but dtUnknown stays unknown.
TEST(KernelTypeMap, ParameterOIDs) {
  struct Case {
    // The subtype matters where one data type serves two server types: dtInt32 is int4 unless the
    // subtype is dtPgOID, and dtDateTime is timestamp unless it is dtPgTimeStampTZ.
    uint16_t DataType, SubDataType;
    uint32_t Oid;
  } cases[] = {
      {dtUnknown, 0, oidUnknown},
      {dtInt8, 0, oidInt2},
      {dtInt16, 0, oidInt2},
      {dtUInt8, 0, oidInt2},
      {dtInt32, 0, oidInt4},
      {dtInt32, dtPgOID, oidOid},
      {dtInt64, 0, oidInt8},
      {dtUInt32, 0, oidInt8},
      {dtUInt16, 0, oidInt4},
      {dtFloat, 0, oidFloat8},
      {dtCurrency, 0, oidMoney},
      {dtBCD, 0, oidNumeric},
      {dtFMTBCD, 0, oidNumeric},
      {dtDate, 0, oidDate},
      {dtTime, 0, oidTime},
      {dtTime, dtPgTimeTZ, oidTimeTZ},
      {dtDateTime, 0, oidTimeStamp},
      {dtDateTime, dtPgTimeStampTZ, oidTimeStampTZ},
      {dtBoolean, 0, oidBool},
      {dtBlob, 0, oidBytea},
      {dtMemo, 0, oidText},
      {dtWideMemo, 0, oidText},
      {dtGuid, 0, oidUuid},
      {dtCursor, 0, oidRefCursor},
      {dtPgNumeric, 0, oidNumeric},
      {dtPgNumericUnbounded, 0, oidNumeric},
      {dtPgLargeObject, 0, oidOid},
      {dtPgDate, 0, oidDate},
      {dtPgTime, dtPgTimeTZ, oidTimeTZ},
      {dtPgTime, 0, oidTime},
      {dtPgTimeStamp, dtPgTimeStampTZ, oidTimeStampTZ},
      {dtPgTimeStamp, 0, oidTimeStamp},
      {dtPgInterval, 0, oidInterval},
      {dtPgTimeStampTZ, 0, oidTimeStampTZ},
      {dtPgTimeTZ, 0, oidTimeTZ},
      {dtPgPoint, 0, oidPoint},
      {dtPgLSeg, 0, oidLSeg},
      {dtPgBox, 0, oidBox},
      {dtPgPath, 0, oidPath},
      {dtPgPolygon, 0, oidPolygon},
      {dtPgCircle, 0, oidCircle},
      {dtPgLine, 0, oidLine},
      {dtPgSingle, 0, oidVarchar},
      {dtPgJsonb, 0, oidVarchar},
      {dtZelgeo, 0, oidVarchar},
      {dtString, 0, oidVarchar},
      {dtWideString, 0, oidVarchar},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TPgSQLTypes::DataTypeToOID(c.DataType, c.SubDataType), c.Oid)
        << c.DataType << "/" << c.SubDataType;
}

TEST(KernelTypeMap, OtherTypesNeedAnOptionToBeLookedUp) {
  // Without the composite, domain and PostGIS options an unknown OID is
  // unknown at once: the connection is not even open.
  TPgSQLConnection conn;
  TSharedRef<TObjectType> objectType;
  // Server objects created by users get OIDs from 16384 up, so 16400 cannot be a built-in type.
  EXPECT_EQ(conn.GetTypes()->GetInternalType(16400, objectType), dtUnknown);
  EXPECT_FALSE(objectType);
  // Asked after the lookup on purpose: answering dtUnknown must not also record the OID as an
  // unknown type.
  EXPECT_FALSE(conn.GetTypes()->IsUnknownType(16400));
}

}  // namespace
}  // namespace zel

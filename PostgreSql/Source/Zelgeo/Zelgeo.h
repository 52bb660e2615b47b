// PostGIS geometry values: a tree of geometry classes that read and write
// extended well-known text (EWKT, "SRID=4326;POINT(1 2)") and extended
// well-known binary written as upper-case hexadecimal text (hex EWKB, the
// form in which the server sends geometry and geography values as text),
// and TZelgeoGeometry, the value object that holds one of them.
//
// Kind codes (Types): 200 untyped placeholder, 201-204 points (2D, Z, M, ZM),
// 205 line base, 206 line string, 207 circular string, 208 triangle,
// 209 linear ring, 210 multipoint, 211 polygon, 212 multi line string,
// 213 multipolygon, 214 geometry collection, 215 TIN, 216 polyhedral
// surface, 217 compound curve, 218 multicurve, 219 curve polygon,
// 220 multisurface. Dimension flag (Flag): 0 XY, 1 XYZ, 2 XYM, 3 XYZM (4 is
// added only while an SRID mark is being read from hex).
//
// Every failure raises zel::Exception with one of the module's messages
// below; a number that does not parse raises EConvertError. Geometry objects
// are reference counted (TSharedObject); getters hand out the object itself,
// containers store copies of what they are given.
//
// Ordinates are written in the shortest text that reads back to the same
// double. Hex counts are bounded by the text that remains and geometries
// nest at most ZelgeoMaxDepth levels deep, so hostile input cannot exhaust
// memory or the stack.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "rtl/ResStrings.h"
#include "rtl/SharedObject.h"
#include "rtl/StringList.h"
#include "rtl/Types.h"

namespace zel {

inline constexpr ResString sInvalidValue{"sInvalidValue", "Invalid variable value: %s"};
inline constexpr ResString sInvalidLength{"sInvalidLength", "Invalid value length: %s"};
inline constexpr ResString sInvalidCommand{"sInvalidCommand", "Invalid command format: %s"};
inline constexpr ResString sInvalidCountOfBracket{"sInvalidCountOfBracket", "Invalid count of bracket"};
inline constexpr ResString sInvalidCountOfCommas{"sInvalidCountOfCommas", "Invalid count of commas"};
inline constexpr ResString sInvalidValueType{"sInvalidValueType", "Invalid type of variable"};
inline constexpr ResString sValueIsNull{"sValueIsNull", "Variable not allow the null value"};
inline constexpr ResString sIndexOutOfRange{"sIndexOutOfRange", "Index out of range"};
inline constexpr ResString sOperationNotSupported{"sOperationNotSupported", "Operation not supported"};
inline constexpr ResString sFirstLastEqualPoints{"sFirstLastEqualPoints",
                                                 "The first and last points must be equal"};
inline constexpr ResString sLastFirstEqualLinesPoints{
    "sLastFirstEqualLinesPoints",
    "The last point of the previos line must be equal to the first point of the next line"};
inline constexpr ResString sOddNumberOfPoints{"sOddNumberOfPoints",
                                              "There must be an odd number of points greater than one"};
inline constexpr ResString sWorkLastFirstElement{"sWorkLastFirstElement",
                                                 "You cannot work with last and first element"};

// How deep geometries may nest (a collection in a collection ...); deeper
// text or hex is refused with sInvalidValue.
inline constexpr int ZelgeoMaxDepth = 32;

// Raises zel::Exception with the message (and its argument).
[[noreturn]] void ZelgeoError(const ResString& message);
[[noreturn]] void ZelgeoError(const ResString& message, std::string_view arg);

// One ordinate.
class TZelgeoCoordinate {
public:
  TZelgeoCoordinate() = default;
  explicit TZelgeoCoordinate(double value);

  bool GetIsNull() const { return FIsNull; }
  void SetIsNull(bool value);
  void SetIsEmpty();
  bool GetIsEmpty() const;
  void CheckIsNull() const;

  double GetAsDouble() const;
  void SetAsDouble(double value);
  // Decimal text, "." as the separator; the shortest text that reads back.
  String GetAsWKT() const;
  void SetAsWKT(std::string_view value);
  // 16 hex digits, most significant first (WKB) or least significant first
  // (EWKB).
  String GetAsWKB() const { return GetAsHex(); }
  void SetAsWKB(std::string_view value) { SetAsHex(value); }
  String GetAsHex() const;
  void SetAsHex(std::string_view value);
  String GetAsEWKB() const;
  void SetAsEWKB(std::string_view value);

  // The raw value, whatever the null state.
  double RawValue() const { return FCoordinate; }
  void AppendWKT(String& out) const;
  void AppendEWKB(String& out) const;

private:
  double FCoordinate = 0;
  bool FIsNull = true;
  bool FIsEmpty = true;
};

// A spatial reference identifier; 0 means none.
class TZelgeoSRID {
public:
  TZelgeoSRID() = default;
  explicit TZelgeoSRID(int32_t value) : FSRID(static_cast<uint32_t>(value)) {}

  uint32_t GetAsCardinal() const { return FSRID; }
  void SetAsCardinal(uint32_t value) { FSRID = value; }
  String GetAsWKT() const;
  void SetAsWKT(std::string_view value);
  String GetAsWKB() const;
  void SetAsWKB(std::string_view value);
  String GetAsEWKB() const;
  void SetAsEWKB(std::string_view value);
  String GetAsString() const { return GetAsWKT(); }
  void SetAsString(std::string_view value) { SetAsWKT(value); }

private:
  uint32_t FSRID = 0;
};

class TZelgeoBaseGeom;
using TZelgeoGeomRef = TSharedRef<TZelgeoBaseGeom>;

// The base of all geometries; as an object of its own, the untyped
// placeholder (kind 200), null and empty.
class TZelgeoBaseGeom : public TSharedObject {
public:
  TZelgeoBaseGeom();
  ~TZelgeoBaseGeom() override = default;

  // A new object of this object's class, built by its default constructor.
  virtual TZelgeoGeomRef Create() const;

  virtual void SetAsString(std::string_view value);
  virtual String GetAsString();
  virtual String CheckStringFormat(std::string_view value);
  virtual void CheckStringData(std::string_view value);
  String GetDataAsString();
  virtual void SetAsBinary(std::string_view value);
  String GetAsBinary();
  virtual int CheckBinary(std::string_view value, bool checkEnd, bool hasCount);
  virtual void CheckBinaryType(std::string_view value);
  virtual void CheckBinaryFlag(std::string_view value);
  virtual void CheckBinaryCount(std::string_view value);
  virtual int CheckBinaryData(std::string_view value, bool checkEnd);
  virtual String GetBinaryType();
  virtual String GetBinaryCount();
  String GetBinaryData();
  virtual void CheckIsNull();
  virtual void SetIsNull(bool value);
  virtual bool GetIsNull();
  virtual void SetIsEmpty();
  virtual void SetIsEmpty(bool value);
  virtual bool GetIsEmpty();
  virtual void Assign(TZelgeoBaseGeom* source);

  // The trimmed text without its SRID prefix ("SRID=n;").
  static String DeleteStringSRID(std::string_view value);
  static std::string_view StripSRID(std::string_view value);
  String CheckStringSRID(std::string_view value);
  // CheckStringSRID without the copy: a view into value.
  std::string_view ReadSRID(std::string_view value);
  void CheckStringCommand(std::string_view value);
  void CheckStringFlag(std::string_view value);

  TZelgeoSRID& GetSRID() { return FSRID; }
  void SetSRID(const TZelgeoSRID& value);
  uint16_t GetTypes() const { return FTypes; }
  uint16_t GetFlag() const { return FFlag; }
  const String& GetCommand() const { return FCommand; }
  // Used by the containers while they build members.
  void SetFlag(uint16_t value) { FFlag = value; }
  void SetMarks(bool isNull, bool isEmpty) {
    FIsNull = isNull;
    FIsEmpty = isEmpty;
  }

  String GetBinaryStart() const { return "01"; }
  String GetBinaryFlag() const;
  String GetBinarySRID() const;
  void CheckBinaryStart(std::string_view value);
  void CheckBinarySRID(std::string_view value);
  void CheckBinaryCommand();

  // Writers behind GetDataAsString, GetAsBinary and GetBinaryData: they
  // append to out.
  virtual void AppendDataText(String& out);
  virtual void AppendBinary(String& out);
  virtual void AppendBinaryData(String& out);
  void AppendText(String& out);

protected:
  TZelgeoSRID FSRID;
  bool FIsNull = true;
  bool FIsEmpty = true;
  String FCommand;
  uint16_t FTypes = 200;
  uint16_t FFlag = 0;
};

// ---- Points ---------------------------------------------------------------

class TZelgeoBasePoint : public TZelgeoBaseGeom {
public:
  TZelgeoBasePoint();
  TZelgeoGeomRef Create() const override;
  // The bodies of the constructors (Value, Command), (X, Y, Command) and
  // (XCoordinate, YCoordinate, Command); New... below build and run them.
  virtual void CreateFromString(std::string_view value, const String& command);
  void CreateXY(double x, double y, const String& command);
  // The forms with coordinates read each one's value first, so a null one
  // raises before anything changes.
  void CreateXY(const TZelgeoCoordinate& x, const TZelgeoCoordinate& y, const String& command) {
    double vx = x.GetAsDouble(), vy = y.GetAsDouble();
    CreateXY(vx, vy, command);
  }

  void CheckStringData(std::string_view value) override;
  void CheckBinaryType(std::string_view value) override;
  void CheckBinaryFlag(std::string_view value) override;
  int CheckBinaryData(std::string_view value, bool checkEnd) override;
  String GetBinaryType() override { return "0100"; }
  void CheckIsNull() override;
  void SetIsNull(bool value) override;
  bool GetIsNull() override;
  void SetIsEmpty() override;
  using TZelgeoBaseGeom::SetIsEmpty;
  bool GetIsEmpty() override;
  void Assign(TZelgeoBaseGeom* source) override;
  void AppendDataText(String& out) override;
  void AppendBinaryData(String& out) override;

  TZelgeoCoordinate* GetXCoordinate() { return &FCoordinate1; }
  TZelgeoCoordinate* GetYCoordinate() { return &FCoordinate2; }
  virtual void SetCoordinate1(const TZelgeoCoordinate& value);
  virtual void SetCoordinate2(const TZelgeoCoordinate& value);
  double GetX() const { return FCoordinate1.GetAsDouble(); }
  double GetY() const { return FCoordinate2.GetAsDouble(); }
  void SetX(double value) { WriteOrdinate(FCoordinate1, value); }
  void SetY(double value) { WriteOrdinate(FCoordinate2, value); }

  // The ordinates this class holds (2, 3 or 4) and the i-th of them.
  virtual int OrdinateCount() const { return 2; }
  virtual const TZelgeoCoordinate& Ordinate(int index) const;

protected:
  void WriteOrdinate(TZelgeoCoordinate& ordinate, double value);

  TZelgeoCoordinate FCoordinate1;
  TZelgeoCoordinate FCoordinate2;
};

class TZelgeoPoint : public TZelgeoBasePoint {
public:
  TZelgeoGeomRef Create() const override;
};

class TZelgeoPoint2D : public TZelgeoBasePoint {
public:
  TZelgeoGeomRef Create() const override;
};

class TZelgeoBasePoint3D : public TZelgeoBasePoint {
public:
  TZelgeoBasePoint3D();
  TZelgeoGeomRef Create() const override;
  void CreateXYZ(double x, double y, double z, const String& command);
  void CreateXYZ(const TZelgeoCoordinate& x, const TZelgeoCoordinate& y, const TZelgeoCoordinate& z,
                 const String& command) {
    double vx = x.GetAsDouble(), vy = y.GetAsDouble(), vz = z.GetAsDouble();
    CreateXYZ(vx, vy, vz, command);
  }

  void CheckStringData(std::string_view value) override;
  int CheckBinaryData(std::string_view value, bool checkEnd) override;
  void Assign(TZelgeoBaseGeom* source) override;
  void AppendDataText(String& out) override;
  void AppendBinaryData(String& out) override;

  TZelgeoCoordinate* GetCoordinate3() { return &FCoordinate3; }
  virtual void SetCoordinate3(const TZelgeoCoordinate& value);
  int OrdinateCount() const override { return 3; }
  const TZelgeoCoordinate& Ordinate(int index) const override;

protected:
  TZelgeoCoordinate FCoordinate3;
};

class TZelgeoPoint3D : public TZelgeoBasePoint3D {
public:
  TZelgeoGeomRef Create() const override;
  void CheckBinaryFlag(std::string_view value) override;
  int CheckBinaryData(std::string_view value, bool checkEnd) override;
  TZelgeoCoordinate* GetZCoordinate() { return GetCoordinate3(); }
  double GetZ() const { return FCoordinate3.GetAsDouble(); }
  void SetZ(double value) { WriteOrdinate(FCoordinate3, value); }
};

class TZelgeoPoint3DZ : public TZelgeoPoint3D {
public:
  TZelgeoPoint3DZ();
  TZelgeoGeomRef Create() const override;
  void CreateFromString(std::string_view value, const String& command) override;
  void CheckBinaryFlag(std::string_view value) override;
};

class TZelgeoPoint3DM : public TZelgeoBasePoint3D {
public:
  TZelgeoPoint3DM();
  TZelgeoGeomRef Create() const override;
  void CreateFromString(std::string_view value, const String& command) override;
  void CheckBinaryFlag(std::string_view value) override;
  int CheckBinaryData(std::string_view value, bool checkEnd) override;
  void CreateXYM(double x, double y, double m, const String& command);
  void CreateXYM(const TZelgeoCoordinate& x, const TZelgeoCoordinate& y, const TZelgeoCoordinate& m,
                 const String& command) {
    double vx = x.GetAsDouble(), vy = y.GetAsDouble(), vm = m.GetAsDouble();
    CreateXYM(vx, vy, vm, command);
  }
  TZelgeoCoordinate* GetMCoordinate() { return GetCoordinate3(); }
  double GetM() const { return FCoordinate3.GetAsDouble(); }
  void SetM(double value) { WriteOrdinate(FCoordinate3, value); }
};

class TZelgeoBasePoint4D : public TZelgeoBasePoint3D {
public:
  TZelgeoBasePoint4D();
  TZelgeoGeomRef Create() const override;
  void CreateXYZM(double x, double y, double z, double m, const String& command);
  void CreateXYZM(const TZelgeoCoordinate& x, const TZelgeoCoordinate& y, const TZelgeoCoordinate& z,
                  const TZelgeoCoordinate& m, const String& command) {
    double vx = x.GetAsDouble(), vy = y.GetAsDouble(), vz = z.GetAsDouble(), vm = m.GetAsDouble();
    CreateXYZM(vx, vy, vz, vm, command);
  }

  void CheckStringData(std::string_view value) override;
  void CheckBinaryFlag(std::string_view value) override;
  int CheckBinaryData(std::string_view value, bool checkEnd) override;
  void Assign(TZelgeoBaseGeom* source) override;
  void AppendDataText(String& out) override;
  void AppendBinaryData(String& out) override;

  TZelgeoCoordinate* GetCoordinate4() { return &FCoordinate4; }
  void SetCoordinate4(const TZelgeoCoordinate& value);
  TZelgeoCoordinate* GetZCoordinate() { return GetCoordinate3(); }
  TZelgeoCoordinate* GetMCoordinate() { return GetCoordinate4(); }
  double GetZ() const { return FCoordinate3.GetAsDouble(); }
  double GetM() const { return FCoordinate4.GetAsDouble(); }
  void SetZ(double value) { WriteOrdinate(FCoordinate3, value); }
  void SetM(double value) { WriteOrdinate(FCoordinate4, value); }
  int OrdinateCount() const override { return 4; }
  const TZelgeoCoordinate& Ordinate(int index) const override;

protected:
  TZelgeoCoordinate FCoordinate4;
};

class TZelgeoPoint4D : public TZelgeoBasePoint4D {
public:
  TZelgeoGeomRef Create() const override;
  int CheckBinaryData(std::string_view value, bool checkEnd) override;
};

class TZelgeoPoint4DZM : public TZelgeoPoint4D {
public:
  TZelgeoPoint4DZM();
  TZelgeoGeomRef Create() const override;
  void CreateFromString(std::string_view value, const String& command) override;
  void CheckBinaryFlag(std::string_view value) override;
};

// ---- Collections ----------------------------------------------------------

class TZelgeoBaseCollection : public TZelgeoBaseGeom {
public:
  TZelgeoBaseCollection();
  ~TZelgeoBaseCollection() override = default;
  TZelgeoGeomRef Create() const override;

  // The bodies of the constructors (Value) and (Value, Flag, Command, Types).
  virtual void CreateFromString(std::string_view value);
  virtual void CreateMember(std::string_view value, uint16_t flag, const String& command, uint16_t types);

  void SetAsString(std::string_view value) override;
  void CheckStringData(std::string_view value) override;
  void SetAsBinary(std::string_view value) override;
  int CheckBinary(std::string_view value, bool checkEnd, bool hasCount) override;
  void CheckBinaryCount(std::string_view value) override;
  String GetBinaryCount() override;
  void Assign(TZelgeoBaseGeom* source) override;
  void AppendDataText(String& out) override;
  void AppendBinaryData(String& out) override;

  // The text of one member inside the collection's data.
  String GetDataAsString(TZelgeoBaseGeom* member);
  using TZelgeoBaseGeom::GetDataAsString;
  virtual void AppendMemberText(TZelgeoBaseGeom* member, String& out);
  // Builds member number index from its text and adds it.
  virtual void InitData(std::string_view value, uint32_t index) = 0;
  virtual void AddData(TZelgeoBaseGeom* item);
  // Checks item and stores a copy of it in slot index.
  virtual void SetGeom(uint32_t index, TZelgeoBaseGeom* item);
  // The checks of SetGeom, and the copy it stores.
  virtual void CheckMember(uint32_t index, TZelgeoBaseGeom* item);
  virtual TZelgeoGeomRef CopyMember(TZelgeoBaseGeom* item);
  virtual void Add(TZelgeoBaseGeom* item);
  virtual void Delete(uint32_t index);
  virtual void Insert(uint32_t index, TZelgeoBaseGeom* item);

  TZelgeoBaseGeom* GetGeom(uint32_t index);
  uint32_t GetCount() const { return static_cast<uint32_t>(FGeoms.size()); }
  void SetCount(uint32_t value);

  // Splits the data text of a collection into its bracketed members.
  static void SplitStringToSLGeom(std::string_view value, TStrings& list, bool keepBrackets);
  // The member texts as views into value, or into storage where dropped
  // brackets leave a member in pieces.
  static void SplitMembers(std::string_view value, std::vector<std::string_view>& list,
                           std::vector<String>& storage, bool keepBrackets);
  static bool IsPointsEquals(TZelgeoBasePoint* p1, TZelgeoBasePoint* p2);

protected:
  // The base's checks that every SetGeom runs first.
  void CheckSetGeom(uint32_t index, TZelgeoBaseGeom* item);
  // Appends a member this collection made itself, after the checks of
  // AddData and SetGeom, without copying it.
  void AddOwned(TZelgeoGeomRef item);
  // Cuts the list back to its members before the first empty slot.
  void DropEmptySlots();
  // Starts reading the members counted in hex: room for no more of them
  // than the rest of the text can hold at minChars characters each.
  void TakeBinaryCount(std::string_view data, size_t minChars);
  // Reads the members of a collection of whole member records.
  int ReadMemberRecords(std::string_view value, bool checkEnd);
  virtual TZelgeoGeomRef MakeBinaryMember(std::string_view record, std::string_view data);

  std::vector<TZelgeoGeomRef> FGeoms;
  uint32_t FBinaryCount = 0;
};

// Point lists.
class TZelgeoBaseLine : public TZelgeoBaseCollection {
public:
  TZelgeoBaseLine();
  TZelgeoGeomRef Create() const override;
  void CheckStringData(std::string_view value) override;
  int CheckBinaryData(std::string_view value, bool checkEnd) override;
  void AppendBinaryData(String& out) override;
  void InitData(std::string_view value, uint32_t index) override;
  void CheckMember(uint32_t index, TZelgeoBaseGeom* item) override;
  TZelgeoGeomRef CopyMember(TZelgeoBaseGeom* item) override;

protected:
  // Reads FBinaryCount bare points from value; the characters left.
  int ReadBarePoints(std::string_view value, bool checkEnd);
  // Reads the points of a text point list.
  void ReadPointList(std::string_view value);
  // The member class of this list's flag, empty.
  TZelgeoGeomRef NewPoint() const;
};

class TZelgeoLineString : public TZelgeoBaseLine {
public:
  TZelgeoLineString();
  TZelgeoGeomRef Create() const override;
  void CheckBinaryType(std::string_view value) override;
  String GetBinaryType() override { return "0200"; }
};

class TZelgeoCircularString : public TZelgeoBaseLine {
public:
  TZelgeoCircularString();
  TZelgeoGeomRef Create() const override;
  void CheckStringData(std::string_view value) override;
  void CheckBinaryType(std::string_view value) override;
  String GetBinaryType() override { return "0800"; }
  void Add(TZelgeoBaseGeom* item) override;
  void Delete(uint32_t index) override;
  void Insert(uint32_t index, TZelgeoBaseGeom* item) override;
};

class TZelgeoTriangle : public TZelgeoBaseLine {
public:
  TZelgeoTriangle();
  TZelgeoGeomRef Create() const override;
  String CheckStringFormat(std::string_view value) override;
  void CheckStringData(std::string_view value) override;
  void AppendDataText(String& out) override;
  void AppendBinary(String& out) override;
  void CheckBinaryType(std::string_view value) override;
  int CheckBinaryData(std::string_view value, bool checkEnd) override;
  String GetBinaryType() override { return "1100"; }
  void SetGeom(uint32_t index, TZelgeoBaseGeom* item) override;
  void Add(TZelgeoBaseGeom* item) override;
  void Delete(uint32_t index) override;
  void Insert(uint32_t index, TZelgeoBaseGeom* item) override;

private:
  void CheckShape();
};

class TZelgeoLinearRing : public TZelgeoBaseLine {
public:
  TZelgeoLinearRing();
  TZelgeoGeomRef Create() const override;
  void CreateFromString(std::string_view value) override;
  void CreateMember(std::string_view value, uint16_t flag, const String& command, uint16_t types) override;
  void SetAsString(std::string_view value) override;
  void CheckStringData(std::string_view value) override;
  int CheckBinaryData(std::string_view value, bool checkEnd) override;
  void SetGeom(uint32_t index, TZelgeoBaseGeom* item) override;
  void Add(TZelgeoBaseGeom* item) override;
  void Delete(uint32_t index) override;
  void Insert(uint32_t index, TZelgeoBaseGeom* item) override;

private:
  void CheckClosed();
};

class TZelgeoMultiPoint : public TZelgeoBaseLine {
public:
  TZelgeoMultiPoint();
  TZelgeoGeomRef Create() const override;
  void CheckStringData(std::string_view value) override;
  void CheckBinaryType(std::string_view value) override;
  int CheckBinaryData(std::string_view value, bool checkEnd) override;
  String GetBinaryType() override { return "0400"; }
  void AppendBinaryData(String& out) override;
  void AppendMemberText(TZelgeoBaseGeom* member, String& out) override;
};

// Polygons and surfaces: members of one fixed kind. TZelgeoOneKindCollection
// holds what the five classes share; each class derives from it alone.
class TZelgeoOneKindCollection : public TZelgeoBaseCollection {
public:
  void CheckStringData(std::string_view value) override;
  void CheckBinaryType(std::string_view value) override;
  int CheckBinaryData(std::string_view value, bool checkEnd) override;
  String GetBinaryType() override;
  void AppendMemberText(TZelgeoBaseGeom* member, String& out) override;
  void InitData(std::string_view value, uint32_t index) override;
  void CheckMember(uint32_t index, TZelgeoBaseGeom* item) override;
  TZelgeoGeomRef CopyMember(TZelgeoBaseGeom* item) override;

protected:
  struct Family {
    const char* TypeCode;  // the two type characters
    uint16_t MemberKind;
    const char* MemberCommand;
    bool KeepBrackets;
    bool CutMember;  // each member text loses its first and last character
  };
  virtual const Family& GetFamily() const = 0;
  TZelgeoGeomRef MakeMember() const;
  TZelgeoGeomRef MakeBinaryMember(std::string_view record, std::string_view data) override;
};

class TZelgeoPolygon : public TZelgeoOneKindCollection {
public:
  TZelgeoPolygon();
  TZelgeoGeomRef Create() const override;
  void CreateMember(std::string_view value, uint16_t flag, const String& command, uint16_t types) override;
  int CheckBinaryData(std::string_view value, bool checkEnd) override;
  void AppendBinaryData(String& out) override;

protected:
  const Family& GetFamily() const override;
};

class TZelgeoMultiLine : public TZelgeoOneKindCollection {
public:
  TZelgeoMultiLine();
  TZelgeoGeomRef Create() const override;

protected:
  const Family& GetFamily() const override;
};

class TZelgeoMultiPolygon : public TZelgeoOneKindCollection {
public:
  TZelgeoMultiPolygon();
  TZelgeoGeomRef Create() const override;

protected:
  const Family& GetFamily() const override;
};

class TZelgeoTIN : public TZelgeoOneKindCollection {
public:
  TZelgeoTIN();
  TZelgeoGeomRef Create() const override;

protected:
  const Family& GetFamily() const override;
};

class TZelgeoPolyhedralSurface : public TZelgeoOneKindCollection {
public:
  TZelgeoPolyhedralSurface();
  TZelgeoGeomRef Create() const override;

protected:
  const Family& GetFamily() const override;
};

class TZelgeoCompoundCurve : public TZelgeoBaseCollection {
public:
  TZelgeoCompoundCurve();
  TZelgeoGeomRef Create() const override;
  void CheckBinaryType(std::string_view value) override;
  int CheckBinaryData(std::string_view value, bool checkEnd) override;
  String GetBinaryType() override { return "0900"; }
  void AppendMemberText(TZelgeoBaseGeom* member, String& out) override;
  void InitData(std::string_view value, uint32_t index) override;
  void CheckMember(uint32_t index, TZelgeoBaseGeom* item) override;
  TZelgeoGeomRef CopyMember(TZelgeoBaseGeom* item) override;
  void Add(TZelgeoBaseGeom* item) override;
  void Delete(uint32_t index) override;
  void Insert(uint32_t index, TZelgeoBaseGeom* item) override;

protected:
  TZelgeoGeomRef MakeBinaryMember(std::string_view record, std::string_view data) override;
};

// What the multicurve and the curve polygon share: line strings, circular
// strings and compound curves as members.
class TZelgeoCurveCollection : public TZelgeoBaseCollection {
public:
  int CheckBinaryData(std::string_view value, bool checkEnd) override;
  void AppendMemberText(TZelgeoBaseGeom* member, String& out) override;
  void InitData(std::string_view value, uint32_t index) override;
  void CheckMember(uint32_t index, TZelgeoBaseGeom* item) override;
  TZelgeoGeomRef CopyMember(TZelgeoBaseGeom* item) override;

protected:
  TZelgeoGeomRef MakeBinaryMember(std::string_view record, std::string_view data) override;
};

class TZelgeoMultiCurve : public TZelgeoCurveCollection {
public:
  TZelgeoMultiCurve();
  TZelgeoGeomRef Create() const override;
  void CheckBinaryType(std::string_view value) override;
  String GetBinaryType() override { return "0B00"; }
};

class TZelgeoCurvePolygon : public TZelgeoCurveCollection {
public:
  TZelgeoCurvePolygon();
  TZelgeoGeomRef Create() const override;
  void CheckBinaryType(std::string_view value) override;
  String GetBinaryType() override { return "0A00"; }
  void CheckMember(uint32_t index, TZelgeoBaseGeom* item) override;
  void Add(TZelgeoBaseGeom* item) override;
  void Insert(uint32_t index, TZelgeoBaseGeom* item) override;
  bool IsClosedLine(TZelgeoBaseGeom* item);
};

class TZelgeoMultiSurface : public TZelgeoBaseCollection {
public:
  TZelgeoMultiSurface();
  TZelgeoGeomRef Create() const override;
  void CheckBinaryType(std::string_view value) override;
  int CheckBinaryData(std::string_view value, bool checkEnd) override;
  String GetBinaryType() override { return "0C00"; }
  void AppendMemberText(TZelgeoBaseGeom* member, String& out) override;
  void InitData(std::string_view value, uint32_t index) override;
  void CheckMember(uint32_t index, TZelgeoBaseGeom* item) override;
  TZelgeoGeomRef CopyMember(TZelgeoBaseGeom* item) override;

protected:
  TZelgeoGeomRef MakeBinaryMember(std::string_view record, std::string_view data) override;
};

class TZelgeoCollection : public TZelgeoBaseCollection {
public:
  TZelgeoCollection();
  TZelgeoGeomRef Create() const override;
  void CheckBinaryType(std::string_view value) override;
  int CheckBinaryData(std::string_view value, bool checkEnd) override;
  String GetBinaryType() override { return "0700"; }
  void AppendMemberText(TZelgeoBaseGeom* member, String& out) override;
  void InitData(std::string_view value, uint32_t index) override;
  void CheckMember(uint32_t index, TZelgeoBaseGeom* item) override;
  TZelgeoGeomRef CopyMember(TZelgeoBaseGeom* item) override;
  void Assign(TZelgeoBaseGeom* source) override;

protected:
  TZelgeoGeomRef MakeBinaryMember(std::string_view record, std::string_view data) override;
};

// ---- The value object -----------------------------------------------------

class TZelgeoGeometry : public TSharedObject {
public:
  TZelgeoGeometry();
  explicit TZelgeoGeometry(std::string_view value);

  bool GetIsNull() { return FGeom->GetIsNull(); }
  String GetAsString() { return FGeom->GetAsString(); }
  void SetAsString(std::string_view value);
  String GetAsBinary() { return FGeom->GetAsBinary(); }
  void SetAsBinary(std::string_view value);
  void Assign(TZelgeoGeometry* source);
  TZelgeoBaseGeom* GetValue() const { return FGeom.Get(); }
  void SetValue(TZelgeoBaseGeom* value);

  TZelgeoPoint* GetAsPoint();
  TZelgeoPoint2D* GetAsPoint2D();
  TZelgeoPoint3D* GetAsPoint3D();
  TZelgeoPoint3DM* GetAsPoint3DM();
  TZelgeoPoint3DZ* GetAsPoint3DZ();
  TZelgeoPoint4D* GetAsPoint4D();
  TZelgeoPoint4DZM* GetAsPoint4DZM();
  TZelgeoBaseLine* GetAsLine();
  TZelgeoLineString* GetAsLineString();
  TZelgeoCircularString* GetAsCircularString();
  TZelgeoTriangle* GetAsTriangle();
  TZelgeoLinearRing* GetAsLinearRing();
  TZelgeoMultiPoint* GetAsMultiPoint();
  TZelgeoPolygon* GetAsPolygon();
  TZelgeoMultiLine* GetAsMultiLine();
  TZelgeoMultiPolygon* GetAsMultiPolygon();
  TZelgeoCollection* GetAsCollection();
  TZelgeoTIN* GetAsTIN();
  TZelgeoPolyhedralSurface* GetAsPolyhedralSurface();
  TZelgeoCompoundCurve* GetAsCompoundCurve();
  TZelgeoMultiCurve* GetAsMultiCurve();
  TZelgeoCurvePolygon* GetAsCurvePolygon();
  TZelgeoMultiSurface* GetAsMultiSurface();

  // The kind of an EWKT text without SRID prefix; flag gets the dimension
  // flag of an untagged point and 0 otherwise.
  static uint16_t CheckStringType(std::string_view value, uint16_t& flag);
  // value: the 8-character type word of a hex EWKB text.
  static void CheckBinaryTypeFlagCommand(std::string_view value, uint16_t& types, uint16_t& flag,
                                         String& command);
  // item := a new geometry of that kind, empty, or built from value.
  static void CreatGeometry(TZelgeoGeomRef& item, uint16_t types, uint16_t flag);
  static void CreatGeometry(TZelgeoGeomRef& item, uint16_t types, uint16_t flag, std::string_view value);

private:
  template <typename T>
  T* Typed();

  TZelgeoGeomRef FGeom;
};

}  // namespace zel

// Points of two, three and four ordinates.
#include "Zelgeo/Zelgeo.h"

#include "GeoText.h"

namespace zel {

using namespace geo;

namespace {

// Restores a point's flag when a nested read step ends.
class FlagRestore {
public:
  // FSaved is initialised before the body overwrites the flag, so it holds the value the flag had
  // on entry.
  FlagRestore(uint16_t& flag, uint16_t during) : FFlag(flag), FSaved(flag) { flag = during; }
  // Runs during exception unwinding as well, so a nested read that raises still leaves the object
  // with its own dimension flag.
  ~FlagRestore() { FFlag = FSaved; }
  FlagRestore(const FlagRestore&) = delete;
  FlagRestore& operator=(const FlagRestore&) = delete;

private:
  uint16_t& FFlag;
  uint16_t FSaved;
};

// One pair of enclosing brackets removed, trimmed on both sides.
std::string_view Unbracket(std::string_view value) {
  // Works on views into value and copies nothing. Just the outer pair goes: "((1,2))" becomes
  // "(1,2)".
  std::string_view s = Trim(value);
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') s = s.substr(1, s.size() - 2);
  return Trim(s);
}

// The text before the last blank (empty when there is none) and after it.
void SplitAtLastBlank(std::string_view s, std::string_view& before, std::string_view& after) {
  // "1,2 3" gives "1,2" and "3". Without a blank, before is empty, which the two-ordinate reader
  // refuses, so a text with too few ordinates raises.
  size_t p = s.rfind(' ');
  if (p == std::string_view::npos) {
    before = {};
    after = s;
  } else {
    before = s.substr(0, p);
    after = s.substr(p + 1);
  }
}

void AppendOrdinateHex(String& out, const TZelgeoCoordinate& c) {
  // A null ordinate still fills 16 digits, the width of a set one, so the ordinates after it keep
  // their offsets. The text writer raises instead.
  if (c.GetIsNull())
    out += "000000000000F87F";
  else
    c.AppendEWKB(out);
}

}  // namespace

// ---- TZelgeoBasePoint ---------------------------------------------------------

TZelgeoBasePoint::TZelgeoBasePoint() {
  FTypes = 201;
  FFlag = 0;
  FCommand = "POINT";
}

// Each class needs its own override: an inherited one would build the parent's class, so a
// TZelgeoPoint2D would hand out a TZelgeoBasePoint.
TZelgeoGeomRef TZelgeoBasePoint::Create() const { return MakeShared<TZelgeoBasePoint>(); }
TZelgeoGeomRef TZelgeoPoint::Create() const { return MakeShared<TZelgeoPoint>(); }
TZelgeoGeomRef TZelgeoPoint2D::Create() const { return MakeShared<TZelgeoPoint2D>(); }

void TZelgeoBasePoint::CreateFromString(std::string_view value, const String& command) {
  // Stored before the text is read because CheckStringData quotes FCommand when it refuses the
  // text.
  FCommand = command;
  SetAsString(value);
  SetIsNull(false);
}

void TZelgeoBasePoint::CreateXY(double x, double y, const String& command) {
  FCommand = command;
  FCoordinate1.SetAsDouble(x);
  FCoordinate2.SetAsDouble(y);
  SetIsNull(false);
}

const TZelgeoCoordinate& TZelgeoBasePoint::Ordinate(int index) const {
  // There is no range check: an index other than 0 gives the second ordinate, and the derived
  // classes pick out 2 and 3 before coming here. Callers stay below OrdinateCount().
  return index == 0 ? FCoordinate1 : FCoordinate2;
}

void TZelgeoBasePoint::WriteOrdinate(TZelgeoCoordinate& ordinate, double value) {
  double old = ordinate.RawValue();
  // A new ordinate is null with a raw value of 0, so writing 0 to it passes neither comparison;
  // the null test is what gets it stored.
  if (ordinate.GetIsNull() || value < old || value > old) ordinate.SetAsDouble(value);
  SetIsNull(false);
}

void TZelgeoBasePoint::SetCoordinate1(const TZelgeoCoordinate& value) {
  // The value is read before WriteOrdinate starts, so a null coordinate raises with the point
  // unchanged.
  WriteOrdinate(FCoordinate1, value.GetAsDouble());
}

void TZelgeoBasePoint::SetCoordinate2(const TZelgeoCoordinate& value) {
  WriteOrdinate(FCoordinate2, value.GetAsDouble());
}

// Ordinates must be all null or all set, and each is compared with the first. A 3D point with X
// and Y set but a null third ordinate raises.
void TZelgeoBasePoint::CheckIsNull() {
  bool x = FCoordinate1.GetIsNull();
  for (int i = 1, n = OrdinateCount(); i < n; ++i)
    if (Ordinate(i).GetIsNull() != x) ZelgeoError(sValueIsNull);
}

void TZelgeoBasePoint::SetIsNull(bool value) {
  if (value) {
    // Only the mark changes; the ordinates keep their values.
    FIsNull = true;
  } else {
    bool allSet = true;
    for (int i = 0, n = OrdinateCount(); i < n; ++i) allSet = allSet && !Ordinate(i).GetIsNull();
    // With an ordinate missing, the empty mark from before this call decides: an empty point
    // becomes non-null, while one that was not empty becomes null.
    FIsNull = allSet ? false : !FIsEmpty;
  }
  // Has to come last, because the branch above still needs the old empty mark.
  SetIsEmpty();
}

void TZelgeoBasePoint::SetIsEmpty() {
  bool all = true;
  for (int i = 0, n = OrdinateCount(); i < n; ++i) all = all && Ordinate(i).GetIsEmpty();
  FIsEmpty = all;
}

// Can raise instead of answering, for example between SetX and SetY on a new point, when one
// ordinate is set and the other is null.
bool TZelgeoBasePoint::GetIsNull() {
  CheckIsNull();
  return FIsNull;
}

bool TZelgeoBasePoint::GetIsEmpty() {
  CheckIsNull();
  return FIsEmpty;
}

// "(1,2)" gives the items "1" and "2"; "1,2,3" gives three and raises. The items are checked
// before either ordinate changes.
void TZelgeoBasePoint::CheckStringData(std::string_view value) {
  std::string_view s = Unbracket(value);
  std::vector<std::string_view> items;
  std::vector<String> storage;
  SplitDelimited(s, ',', items, storage);
  // An empty item (as in "1,") would leave an ordinate without a value.
  if (items.size() != 2 || items[0].empty() || items[1].empty()) ZelgeoError(sInvalidCommand, FCommand);
  FCoordinate1.SetAsWKT(items[0]);
  FCoordinate2.SetAsWKT(items[1]);
}

void TZelgeoBasePoint::AppendDataText(String& out) {
  // A NaN ordinate is written "NaN", as the server writes it; a null one
  // raises in AppendWKT.
  FCoordinate1.AppendWKT(out);
  // CheckStringData expects a comma at this place, so this output is not directly its input.
  out += ' ';
  FCoordinate2.AppendWKT(out);
}

void TZelgeoBasePoint::AppendBinaryData(String& out) {
  AppendOrdinateHex(out, FCoordinate1);
  AppendOrdinateHex(out, FCoordinate2);
}

void TZelgeoBasePoint::CheckBinaryType(std::string_view value) {
  TZelgeoBaseGeom::CheckBinaryType(value);
  // The derived points do not override this method, so the same code covers all of them; their
  // dimensions are told apart in CheckBinaryFlag.
  if (value.substr(0, 2) != "01") ZelgeoError(sInvalidValue, value);
}

void TZelgeoBasePoint::CheckBinaryFlag(std::string_view value) { TZelgeoBaseGeom::CheckBinaryFlag(value); }

// Reads 16 digits per ordinate and returns the number of characters left, so a caller can go on
// behind the point. With 48 characters the result is 16, or an error if checkEnd is set.
int TZelgeoBasePoint::CheckBinaryData(std::string_view value, bool checkEnd) {
  TZelgeoBaseGeom::SetIsEmpty(value.empty());
  // Only flag 0 is accepted, which is why the 3D reader lowers its flag for this call. The length
  // test also keeps the subtraction below from wrapping.
  if (FFlag != 0 || value.size() < 32) ZelgeoError(sInvalidValue, value);
  FCoordinate1.SetAsEWKB(value.substr(0, 16));
  FCoordinate2.SetAsEWKB(value.substr(16, 16));
  int rest = static_cast<int>(value.size() - 32);
  if (checkEnd && rest > 0) ZelgeoError(sInvalidValue, value);
  return rest;
}

void TZelgeoBasePoint::Assign(TZelgeoBaseGeom* source) {
  // A null source fails the cast too and raises here, before anything is changed.
  auto* src = dynamic_cast<TZelgeoBasePoint*>(source);
  if (!src) ZelgeoError(sInvalidValueType);
  TZelgeoBaseGeom::Assign(source);
  // These are this object's marks as the base Assign left them. For a null or empty point the
  // ordinates are not read, since reading a null one raises.
  if (!FIsNull && !FIsEmpty) {
    FCoordinate1.SetAsDouble(src->FCoordinate1.GetAsDouble());
    FCoordinate2.SetAsDouble(src->FCoordinate2.GetAsDouble());
  }
}

// ---- Three ordinates ------------------------------------------------------------

TZelgeoBasePoint3D::TZelgeoBasePoint3D() {
  // Runs after the base constructor and replaces its 201 and 0; the command stays "POINT".
  FTypes = 202;
  FFlag = 1;
}

TZelgeoGeomRef TZelgeoBasePoint3D::Create() const { return MakeShared<TZelgeoBasePoint3D>(); }
TZelgeoGeomRef TZelgeoPoint3D::Create() const { return MakeShared<TZelgeoPoint3D>(); }

void TZelgeoBasePoint3D::CreateXYZ(double x, double y, double z, const String& command) {
  CreateXY(x, y, command);
  FTypes = 202;
  FFlag = 1;
  FCoordinate3.SetAsDouble(z);
  // CreateXY already worked out the marks, but OrdinateCount() is virtual and counted the third
  // ordinate before it was stored, so they are worked out again.
  SetIsNull(false);
}

const TZelgeoCoordinate& TZelgeoBasePoint3D::Ordinate(int index) const {
  return index == 2 ? FCoordinate3 : TZelgeoBasePoint::Ordinate(index);
}

void TZelgeoBasePoint3D::SetCoordinate3(const TZelgeoCoordinate& value) {
  WriteOrdinate(FCoordinate3, value.GetAsDouble());
}

// For "(1,2 3)" the part behind the last blank, "3", is the third ordinate and "1,2" goes to the
// base reader, which stores X and Y first.
void TZelgeoBasePoint3D::CheckStringData(std::string_view value) {
  std::string_view before, after;
  SplitAtLastBlank(Unbracket(value), before, after);
  TZelgeoBasePoint::CheckStringData(before);
  FCoordinate3.SetAsWKT(after);
}

void TZelgeoBasePoint3D::AppendDataText(String& out) {
  TZelgeoBasePoint::AppendDataText(out);
  out += ' ';
  FCoordinate3.AppendWKT(out);
}

void TZelgeoBasePoint3D::AppendBinaryData(String& out) {
  TZelgeoBasePoint::AppendBinaryData(out);
  AppendOrdinateHex(out, FCoordinate3);
}

int TZelgeoBasePoint3D::CheckBinaryData(std::string_view value, bool checkEnd) {
  if (value.size() < 48) ZelgeoError(sInvalidValue, value);
  {
    // The base reader refuses a flag other than 0. The braces end the change before the third
    // ordinate is read, and checkEnd is false because those 16 digits would count as excess.
    FlagRestore restore(FFlag, 0);
    TZelgeoBasePoint::CheckBinaryData(value, false);
  }
  FCoordinate3.SetAsEWKB(value.substr(32, 16));
  int rest = static_cast<int>(value.size() - 48);
  if (checkEnd && rest > 0) ZelgeoError(sInvalidLength, value);
  return rest;
}

void TZelgeoBasePoint3D::Assign(TZelgeoBaseGeom* source) {
  // Checked before the base Assign runs, so a two-ordinate source raises without having
  // overwritten X and Y.
  auto* src = dynamic_cast<TZelgeoBasePoint3D*>(source);
  if (!src) ZelgeoError(sInvalidValueType);
  TZelgeoBasePoint::Assign(source);
  if (!FIsNull && !FIsEmpty) FCoordinate3.SetAsDouble(src->FCoordinate3.GetAsDouble());
}

void TZelgeoPoint3D::CheckBinaryFlag(std::string_view value) {
  TZelgeoBaseGeom::CheckBinaryFlag(value);
  // The third character carries the dimension bits as a hex digit: 8 for Z, 4 for M, 2 for an
  // SRID. So 4 and 6 are the M forms, which TZelgeoPoint3DM reads.
  if (value[2] == '4' || value[2] == '6') ZelgeoError(sInvalidValue, value);
}

int TZelgeoPoint3D::CheckBinaryData(std::string_view value, bool checkEnd) {
  // The inherited reader never tests the flag, it only swaps it for 0, so a mismatch has to be
  // caught here.
  if (FFlag != 1) ZelgeoError(sInvalidValueType);
  int rest = TZelgeoBasePoint3D::CheckBinaryData(value, false);
  if (checkEnd && rest > 0) ZelgeoError(sInvalidLength, value);
  return rest;
}

TZelgeoPoint3DZ::TZelgeoPoint3DZ() { FCommand = "POINTZ"; }

TZelgeoGeomRef TZelgeoPoint3DZ::Create() const { return MakeShared<TZelgeoPoint3DZ>(); }

void TZelgeoPoint3DZ::CreateFromString(std::string_view value, const String& command) {
  TZelgeoBasePoint::CreateFromString(value, command);
  FTypes = 202;
}

void TZelgeoPoint3DZ::CheckBinaryFlag(std::string_view value) {
  TZelgeoPoint3D::CheckBinaryFlag(value);
  // Narrower than the parent, which lets every digit but 4 and 6 through: only Z (8) and Z with
  // SRID (A = 8 + 2) remain.
  if (value[2] != '8' && value[2] != 'A') ZelgeoError(sInvalidValue, value);
}

TZelgeoPoint3DM::TZelgeoPoint3DM() {
  FCommand = "POINTM";
  FTypes = 203;
  FFlag = 2;
}

TZelgeoGeomRef TZelgeoPoint3DM::Create() const { return MakeShared<TZelgeoPoint3DM>(); }

void TZelgeoPoint3DM::CreateFromString(std::string_view value, const String& command) {
  TZelgeoBasePoint::CreateFromString(value, command);
  // Set after the text is read, so they replace whatever kind and flag the reading left.
  FTypes = 203;
  FFlag = 2;
}

void TZelgeoPoint3DM::CreateXYM(double x, double y, double m, const String& command) {
  // M is kept in the third ordinate, so it travels as z. CreateXYZ sets 202 and 1, hence the two
  // assignments after it.
  CreateXYZ(x, y, m, command);
  FTypes = 203;
  FFlag = 2;
}

void TZelgeoPoint3DM::CheckBinaryFlag(std::string_view value) {
  TZelgeoBaseGeom::CheckBinaryFlag(value);
  if (value[2] != '4' && value[2] != '6') ZelgeoError(sInvalidValue, value);
}

int TZelgeoPoint3DM::CheckBinaryData(std::string_view value, bool checkEnd) {
  if (FFlag != 2) ZelgeoError(sInvalidValueType);
  int rest = TZelgeoBasePoint3D::CheckBinaryData(value, false);
  if (checkEnd && rest > 0) ZelgeoError(sInvalidLength, value);
  return rest;
}

// ---- Four ordinates -------------------------------------------------------------

TZelgeoBasePoint4D::TZelgeoBasePoint4D() {
  FTypes = 204;
  FFlag = 3;
}

TZelgeoGeomRef TZelgeoBasePoint4D::Create() const { return MakeShared<TZelgeoBasePoint4D>(); }
TZelgeoGeomRef TZelgeoPoint4D::Create() const { return MakeShared<TZelgeoPoint4D>(); }

void TZelgeoBasePoint4D::CreateXYZM(double x, double y, double z, double m, const String& command) {
  CreateXYZ(x, y, z, command);
  // CreateXYZ has just set 202 and 1, so these must follow it.
  FTypes = 204;
  FFlag = 3;
  FCoordinate4.SetAsDouble(m);
  SetIsNull(false);
}

const TZelgeoCoordinate& TZelgeoBasePoint4D::Ordinate(int index) const {
  return index == 3 ? FCoordinate4 : TZelgeoBasePoint3D::Ordinate(index);
}

void TZelgeoBasePoint4D::SetCoordinate4(const TZelgeoCoordinate& value) {
  WriteOrdinate(FCoordinate4, value.GetAsDouble());
}

// For "(1,2 3 4)" this level takes "4", the 3D level "3" and the base "1,2". The calls go down
// before storing, so "(1,2 3)" raises with no ordinate changed.
void TZelgeoBasePoint4D::CheckStringData(std::string_view value) {
  std::string_view before, after;
  SplitAtLastBlank(Unbracket(value), before, after);
  TZelgeoBasePoint3D::CheckStringData(before);
  FCoordinate4.SetAsWKT(after);
}

void TZelgeoBasePoint4D::AppendDataText(String& out) {
  TZelgeoBasePoint3D::AppendDataText(out);
  out += ' ';
  FCoordinate4.AppendWKT(out);
}

void TZelgeoBasePoint4D::AppendBinaryData(String& out) {
  TZelgeoBasePoint3D::AppendBinaryData(out);
  AppendOrdinateHex(out, FCoordinate4);
}

void TZelgeoBasePoint4D::CheckBinaryFlag(std::string_view value) {
  TZelgeoBaseGeom::CheckBinaryFlag(value);
  char c = value[2];
  // Refuses the digits that stand for Z alone or M alone, with or without an SRID.
  if (c == '4' || c == '6' || c == '8' || c == 'A') ZelgeoError(sInvalidValue, value);
}

int TZelgeoBasePoint4D::CheckBinaryData(std::string_view value, bool checkEnd) {
  if (value.size() < 64) ZelgeoError(sInvalidValue, value);
  // The 3D reader gets the whole text and reports 16 or more characters left; its result is
  // ignored because the count is taken anew below.
  TZelgeoBasePoint3D::CheckBinaryData(value, false);
  FCoordinate4.SetAsEWKB(value.substr(48, 16));
  int rest = static_cast<int>(value.size() - 64);
  if (checkEnd && rest > 0) ZelgeoError(sInvalidLength, value);
  return rest;
}

void TZelgeoBasePoint4D::Assign(TZelgeoBaseGeom* source) {
  auto* src = dynamic_cast<TZelgeoBasePoint4D*>(source);
  if (!src) ZelgeoError(sInvalidValueType);
  // Each level copies its own ordinate after its parent, so the marks tested next are already
  // those set by the base Assign.
  TZelgeoBasePoint3D::Assign(source);
  if (!FIsNull && !FIsEmpty) FCoordinate4.SetAsDouble(src->FCoordinate4.GetAsDouble());
}

int TZelgeoPoint4D::CheckBinaryData(std::string_view value, bool checkEnd) {
  if (FFlag != 3) ZelgeoError(sInvalidValueType);
  int rest = TZelgeoBasePoint4D::CheckBinaryData(value, false);
  if (checkEnd && rest > 0) ZelgeoError(sInvalidLength, value);
  return rest;
}

TZelgeoPoint4DZM::TZelgeoPoint4DZM() { FCommand = "POINTZM"; }

TZelgeoGeomRef TZelgeoPoint4DZM::Create() const { return MakeShared<TZelgeoPoint4DZM>(); }

void TZelgeoPoint4DZM::CreateFromString(std::string_view value, const String& command) {
  TZelgeoBasePoint::CreateFromString(value, command);
  FTypes = 204;
  FFlag = 3;
}

void TZelgeoPoint4DZM::CheckBinaryFlag(std::string_view value) {
  TZelgeoBasePoint4D::CheckBinaryFlag(value);
  // The parent still lets 0 and 2 pass; here both Z and M are required: C = 8 + 4, E = 8 + 4 + 2.
  if (value[2] != 'C' && value[2] != 'E') ZelgeoError(sInvalidValueType);
}

}  // namespace zel

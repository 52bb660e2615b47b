// Point lists: line strings, circular strings, triangles, linear rings and
// multipoints.
#include "Zelgeo/Zelgeo.h"

#include <limits>

#include "GeoText.h"

namespace zel {

using namespace geo;

namespace {

// Reads, checks and writes geometries that are lists of points, from text or from hex binary. Text
// goes through ReadPointList, which splits it at commas and lets InitData turn each item into a
// point; binary goes through ReadBarePoints, which steps over points of a fixed width. Both append
// to FGeoms and depend on FFlag, whose low two bits give the dimension. The derived shapes run
// these readers first and then test their own rule, such as a closed ring or an odd count.
// Multipoints differ, as their binary members are full records with headers.
size_t PointChars(uint16_t flag) {
  static const size_t chars[4] = {32, 48, 48, 64};
  return chars[flag & 3];
}

// NUL is left out because texts that contain one take the slower split. The unsigned cast keeps
// bytes above 127 from counting as negative and so as control characters.
bool IsControl(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 1 && u < ' ';
}

// The items of a point list: the text split at commas, with blanks kept
// inside the items. (The string list sees the blanks as ':' and splits at
// commas and at runs of control characters; a ':' therefore reads as a
// blank.)
void SplitPointList(std::string_view s, std::vector<String>& storage, std::vector<std::string_view>& items) {
  items.clear();
  storage.clear();
  bool slow = s.find('"') != std::string_view::npos || s.find('\0') != std::string_view::npos;
  if (slow) {
    String text(s);
    // Blanks are hidden as ':' so that SplitDelimited does not split at them; the loop at the end
    // turns them back.
    for (char& c : text)
      if (c == ' ') c = ':';
    std::vector<std::string_view> raw;
    std::vector<String> rawStorage;
    SplitDelimited(text, ',', raw, rawStorage);
    storage.reserve(raw.size());
    // The pieces may point into text or rawStorage, which end with this block, so they are copied
    // out.
    for (auto item : raw) storage.emplace_back(item);
  } else {
    const size_t n = s.size();
    size_t i = 0;
    bool colon = false;
    while (i < n && IsControl(s[i])) ++i;
    while (i < n) {
      size_t start = i;
      for (; i < n && s[i] != ',' && !IsControl(s[i]); ++i) colon |= s[i] == ':';
      items.push_back(s.substr(start, i - start));
      while (i < n && IsControl(s[i])) ++i;
      if (i < n && s[i] == ',') {
        // A comma at the very end still opens an item: "1 2," gives "1 2" and an empty one, which
        // InitData then refuses because it holds no ordinates.
        if (i + 1 == n) items.emplace_back();
        ++i;
        while (i < n && IsControl(s[i])) ++i;
      }
    }
    // Items with a ':' read it as a blank.
    if (!colon) return;
    storage.reserve(items.size());
    for (auto item : items) storage.emplace_back(item);
  }
  // The old views were copied to storage before this. New views are taken only once storage has
  // stopped growing, since a reallocation would leave them dangling.
  items.clear();
  for (String& item : storage) {
    for (char& c : item)
      if (c == ':') c = ' ';
    items.emplace_back(item);
  }
}

// An EMPTY member of a multipoint: every ordinate NaN, as the server
// stores one.
TZelgeoGeomRef EmptyPoint(uint16_t flag) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The dimension picks the class, so an empty member has as many ordinates as the flag asks for.
  switch (flag & 3) {
    case 0: {
      auto p = MakeShared<TZelgeoPoint2D>();
      p->CreateXY(nan, nan, "POINT");
      return p;
    }
    case 1: {
      auto p = MakeShared<TZelgeoPoint3DZ>();
      p->CreateXYZ(nan, nan, nan, "POINTZ");
      return p;
    }
    case 2: {
      auto p = MakeShared<TZelgeoPoint3DM>();
      p->CreateXYM(nan, nan, nan, "POINTM");
      return p;
    }
    default: {
      auto p = MakeShared<TZelgeoPoint4DZM>();
      p->CreateXYZM(nan, nan, nan, nan, "POINTZM");
      return p;
    }
  }
}

}  // namespace

// ---- TZelgeoBaseLine ----------------------------------------------------------

TZelgeoBaseLine::TZelgeoBaseLine() {
  // This is the code by which CreatGeometry finds its way back to this class; the derived
  // constructors overwrite it with their own.
  FTypes = 205;
  FCommand.clear();
}

TZelgeoGeomRef TZelgeoBaseLine::Create() const { return MakeShared<TZelgeoBaseLine>(); }

// Supplies the blank points for both binary readers, so FFlag has to be settled before they run.
TZelgeoGeomRef TZelgeoBaseLine::NewPoint() const {
  switch (FFlag & 3) {
    case 0: return MakeShared<TZelgeoPoint2D>();
    case 1: return MakeShared<TZelgeoPoint3DZ>();
    case 2: return MakeShared<TZelgeoPoint3DM>();
    default: return MakeShared<TZelgeoPoint4DZM>();
  }
}

void TZelgeoBaseLine::ReadPointList(std::string_view value) {
  std::string_view s = Trim(value);
  // The last character goes together with the opening bracket, without a look at what it is: "(0
  // 0,1 1)" becomes "0 0,1 1". A lone "(" becomes empty and is refused below.
  if (!s.empty() && s[0] == '(') s = Trim(s.substr(1, s.size() >= 2 ? s.size() - 2 : 0));
  std::vector<String> storage;
  std::vector<std::string_view> items;
  SplitPointList(s, storage, items);
  if (items.empty()) ZelgeoError(sInvalidValue, value);
  FGeoms.reserve(items.size());
  // Points are appended and FGeoms is not cleared here. The index matters because InitData lets
  // only the first item settle the dimension.
  for (size_t i = 0; i < items.size(); ++i) InitData(items[i], static_cast<uint32_t>(i));
  if (!FGeoms.empty()) {
    FIsNull = false;
    FIsEmpty = false;
  }
}

void TZelgeoBaseLine::CheckStringData(std::string_view value) { ReadPointList(value); }

void TZelgeoBaseLine::InitData(std::string_view value, uint32_t index) {
  // The tokens as the string list splits them (commas and blanks), each
  // read as a number before they are counted.
  TZelgeoCoordinate c[4];
  size_t count = 0;
  auto take = [&](std::string_view token) {
    TZelgeoCoordinate ordinate;
    ordinate.SetAsWKT(token);
    // Surplus ordinates are counted but not stored, so five tokens stay within c and end in the
    // default case below.
    if (count < 4) c[count] = ordinate;
    ++count;
  };
  std::string_view s = Trim(value);
  if (s.find('"') != std::string_view::npos || s.find('\0') != std::string_view::npos) {
    std::vector<std::string_view> tokens;
    std::vector<String> storage;
    SplitDelimited(s, ',', tokens, storage);
    for (auto token : tokens) take(token);
  } else {
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
      size_t start = i;
      while (i < n && s[i] != ',' && !IsBlank(s[i])) ++i;
      take(s.substr(start, i - start));
      while (i < n && IsBlank(s[i])) ++i;
      if (i < n && s[i] == ',') {
        // A closing comma counts as one more, empty token, as it does in the list split.
        if (i + 1 == n) take({});
        ++i;
        while (i < n && IsBlank(s[i])) ++i;
      }
    }
  }
  TZelgeoGeomRef point;
  switch (count) {
    case 2: {
      auto p = MakeShared<TZelgeoPoint2D>();
      p->CreateXY(c[0].GetAsDouble(), c[1].GetAsDouble(), "POINT");
      point = p;
      break;
    }
    case 3:
      // Three ordinates alone do not tell Z from M. Only a flag of 2, known beforehand, makes the
      // third one M; otherwise it is read as Z.
      if (FFlag == 2) {
        auto p = MakeShared<TZelgeoPoint3DM>();
        p->CreateXYM(c[0].GetAsDouble(), c[1].GetAsDouble(), c[2].GetAsDouble(), "POINTM");
        point = p;
      } else {
        auto p = MakeShared<TZelgeoPoint3DZ>();
        p->CreateXYZ(c[0].GetAsDouble(), c[1].GetAsDouble(), c[2].GetAsDouble(), "POINTZ");
        point = p;
      }
      break;
    case 4: {
      auto p = MakeShared<TZelgeoPoint4DZM>();
      p->CreateXYZM(c[0].GetAsDouble(), c[1].GetAsDouble(), c[2].GetAsDouble(), c[3].GetAsDouble(),
                    "POINTZM");
      point = p;
      break;
    }
    default: ZelgeoError(sInvalidCommand, FCommand);
  }
  // A list without a stated dimension takes that of its first point. With "0 0 5,1 1 6" the first
  // item makes a Z point and FFlag follows it; later items leave the flag alone.
  if (index == 0 && FFlag == 0 && point->GetFlag() != 0) FFlag = point->GetFlag();
  AddOwned(std::move(point));
}

void TZelgeoBaseLine::CheckMember(uint32_t index, TZelgeoBaseGeom* item) {
  CheckSetGeom(index, item);
  // Both the type code and the class are tested, because the shape checks cast members to
  // TZelgeoBasePoint without a further test.
  if (item->GetTypes() < 201 || item->GetTypes() > 204 || !dynamic_cast<TZelgeoBasePoint*>(item))
    ZelgeoError(sInvalidValueType);
}

// The list stores its own copy, so the caller's item stays separate. The default case stands for
// 204, as CheckMember lets only 201 to 204 through.
TZelgeoGeomRef TZelgeoBaseLine::CopyMember(TZelgeoBaseGeom* item) {
  TZelgeoGeomRef copy;
  switch (item->GetTypes()) {
    case 201: copy = MakeShared<TZelgeoPoint2D>(); break;
    case 202: copy = MakeShared<TZelgeoPoint3DZ>(); break;
    case 203: copy = MakeShared<TZelgeoPoint3DM>(); break;
    default: copy = MakeShared<TZelgeoPoint4DZM>(); break;
  }
  copy->Assign(item);
  return copy;
}

// Reads points that have no header of their own, each PointChars digits wide at 16 digits per
// ordinate. It returns the number of digits left over, so that a caller can go on with what
// follows, or raises an error for them if checkEnd is set.
int TZelgeoBaseLine::ReadBarePoints(std::string_view value, bool checkEnd) {
  const size_t chars = PointChars(FFlag);
  TakeBinaryCount(value, chars);
  size_t p = 0;
  try {
    for (uint32_t i = 0; i < FBinaryCount; ++i) {
      TZelgeoGeomRef point = NewPoint();
      point->SetFlag(FFlag);
      // The start is clamped because substr throws its own exception when it lies past the end; a
      // value that is too short reaches the point's reader as an empty view instead. The end is
      // not checked here, since more points may follow.
      point->CheckBinaryData(value.substr(std::min(p, value.size())), false);
      p += chars;
      point->SetIsNull(false);
      AddOwned(std::move(point));
    }
  } catch (...) {
    DropEmptySlots();
    throw;
  }
  size_t rest = value.size() - p;
  if (checkEnd && rest > 0) ZelgeoError(sInvalidLength, value);
  return static_cast<int>(rest);
}

int TZelgeoBaseLine::CheckBinaryData(std::string_view value, bool checkEnd) {
  return ReadBarePoints(value, checkEnd);
}

// Counterpart of ReadBarePoints: members add their bare data one after another, and an unfilled
// slot is an error.
void TZelgeoBaseLine::AppendBinaryData(String& out) {
  for (auto& m : FGeoms) {
    if (!m) ZelgeoError(sValueIsNull);
    m->AppendBinaryData(out);
  }
}

// ---- Line and circular strings ----------------------------------------------------

TZelgeoLineString::TZelgeoLineString() {
  FTypes = 206;
  FCommand = "LINESTRING";
}

TZelgeoGeomRef TZelgeoLineString::Create() const { return MakeShared<TZelgeoLineString>(); }

void TZelgeoLineString::CheckBinaryType(std::string_view value) {
  TZelgeoBaseGeom::CheckBinaryType(value);
  // The first two digits are the low byte of the type word, so a line string refuses the binary of
  // other kinds even when the general check accepts it.
  if (value.substr(0, 2) != "02") ZelgeoError(sInvalidValueType);
}

TZelgeoCircularString::TZelgeoCircularString() {
  FTypes = 207;
  FCommand = "CIRCULARSTRING";
}

TZelgeoGeomRef TZelgeoCircularString::Create() const { return MakeShared<TZelgeoCircularString>(); }

void TZelgeoCircularString::CheckStringData(std::string_view value) {
  ReadPointList(value);
  // An arc takes three points and each further arc adds two, starting from the last point. Counts
  // of 3 and 5 pass; 1, 2 and 4 fail.
  if (FGeoms.size() % 2 == 0 || FGeoms.size() == 1) ZelgeoError(sOddNumberOfPoints);
}

void TZelgeoCircularString::CheckBinaryType(std::string_view value) {
  TZelgeoBaseGeom::CheckBinaryType(value);
  if (value.substr(0, 2) != "08") ZelgeoError(sInvalidValueType);
}

// Adding or removing a single point would turn the odd count into an even one, so all three
// changes are refused.
void TZelgeoCircularString::Add(TZelgeoBaseGeom*) { ZelgeoError(sOperationNotSupported); }
void TZelgeoCircularString::Delete(uint32_t) { ZelgeoError(sOperationNotSupported); }
void TZelgeoCircularString::Insert(uint32_t, TZelgeoBaseGeom*) { ZelgeoError(sOperationNotSupported); }

// ---- Triangle -------------------------------------------------------------------

TZelgeoTriangle::TZelgeoTriangle() {
  FTypes = 208;
  FCommand = "TRIANGLE";
}

TZelgeoGeomRef TZelgeoTriangle::Create() const { return MakeShared<TZelgeoTriangle>(); }

String TZelgeoTriangle::CheckStringFormat(std::string_view value) {
  String framed = TZelgeoBaseGeom::CheckStringFormat(value);
  // "TRIANGLE EMPTY", as the server writes an empty triangle.
  if (framed == "EMPTY" && value.find('(') == std::string_view::npos) return framed;
  std::string_view r = Trim(framed);
  if (r.empty()) ZelgeoError(sInvalidValue, value);
  if (r.front() != '(' || r.back() != ')' || r.size() < 2) ZelgeoError(sInvalidCountOfBracket);
  // Takes off the bracket pair around the single ring: "(0 0,1 0,0 1,0 0)" returns the bare list.
  // AppendDataText puts that pair back when writing.
  return String(r.substr(1, r.size() - 2));
}

// A triangle is stored as four points, the fourth repeating the first. The count has to be tested
// before FGeoms[3] is read.
void TZelgeoTriangle::CheckShape() {
  if (FGeoms.size() != 4) ZelgeoError(sIndexOutOfRange);
  if (!IsPointsEquals(static_cast<TZelgeoBasePoint*>(FGeoms[0].Get()),
                      static_cast<TZelgeoBasePoint*>(FGeoms[3].Get())))
    ZelgeoError(sFirstLastEqualPoints);
}

void TZelgeoTriangle::CheckStringData(std::string_view value) {
  ReadPointList(value);
  CheckShape();
}

void TZelgeoTriangle::AppendDataText(String& out) {
  out += '(';
  TZelgeoBaseLine::AppendDataText(out);
  out += ')';
}

void TZelgeoTriangle::AppendBinary(String& out) {
  out += "01";
  out += GetBinaryType();
  out += GetBinaryFlag();
  if (FSRID.GetAsCardinal() != 0) AppendHexWordLE(out, FSRID.GetAsCardinal());
  // A filled triangle has two counts: one ring, then the number of its points. For a null or empty
  // one the ring count is left out and GetBinaryCount stands alone.
  if (!GetIsNull() && !GetIsEmpty()) out += "01000000";
  out += GetBinaryCount();
  AppendBinaryData(out);
}

void TZelgeoTriangle::CheckBinaryType(std::string_view value) {
  TZelgeoBaseGeom::CheckBinaryType(value);
  if (value.substr(0, 2) != "11") ZelgeoError(sInvalidValue, value);
}

int TZelgeoTriangle::CheckBinaryData(std::string_view value, bool checkEnd) {
  // No rings means an empty triangle, which has no points to test for shape.
  if (FBinaryCount == 0) {
    TakeBinaryCount(value, PointChars(FFlag));
    size_t rest = value.size();
    if (checkEnd && rest > 0) ZelgeoError(sInvalidLength, value);
    return static_cast<int>(rest);
  }
  std::string_view count = Piece(value, 0, 8);
  TZelgeoBaseGeom::CheckBinaryCount(count);
  // The ring count held here gives way to the point count that follows it, since ReadBarePoints
  // loops on FBinaryCount. "04000000" gives 4.
  FBinaryCount = HexWordLE(count);
  std::string_view points = value.substr(8);
  // The end check is held back so that CheckShape runs first; leftover digits are reported after
  // it.
  int rest = ReadBarePoints(points, false);
  if (!FGeoms.empty()) CheckShape();
  if (checkEnd && rest > 0) ZelgeoError(sInvalidLength, value);
  return rest;
}

void TZelgeoTriangle::SetGeom(uint32_t index, TZelgeoBaseGeom* item) {
  if (FIsNull || (index != 0 && index != 3)) {
    TZelgeoBaseLine::SetGeom(index, item);
    return;
  }
  // Indexes 0 and 3 are the same corner, so setting either one writes both and keeps the outline
  // closed. With fewer than three points the closing copy is not written yet.
  TZelgeoBaseLine::SetGeom(0, item);
  if (FGeoms.size() >= 3) TZelgeoBaseLine::SetGeom(3, item);
}

// The shape is fixed at four points, so members can be replaced through SetGeom but not added or
// removed.
void TZelgeoTriangle::Add(TZelgeoBaseGeom*) { ZelgeoError(sOperationNotSupported); }
void TZelgeoTriangle::Delete(uint32_t) { ZelgeoError(sOperationNotSupported); }
void TZelgeoTriangle::Insert(uint32_t, TZelgeoBaseGeom*) { ZelgeoError(sOperationNotSupported); }

// ---- Linear ring ----------------------------------------------------------------

TZelgeoLinearRing::TZelgeoLinearRing() {
  FTypes = 209;
  FCommand.clear();
}

TZelgeoGeomRef TZelgeoLinearRing::Create() const { return MakeShared<TZelgeoLinearRing>(); }

void TZelgeoLinearRing::CreateFromString(std::string_view value) {
  // Blank text is no error here; the ring simply stays as it was built. CreateMember does the
  // same.
  if (!Trim(value).empty()) SetAsString(value);
}

void TZelgeoLinearRing::CreateMember(std::string_view value, uint16_t flag, const String& command,
                                     uint16_t types) {
  if (Trim(value).empty()) return;
  TZelgeoBaseLine::CreateMember(value, flag, command, types);
}

void TZelgeoLinearRing::SetAsString(std::string_view value) {
  // A second reading starts from an empty ring.
  FGeoms.clear();
  CheckStringData(value);
  FIsNull = false;
}

void TZelgeoLinearRing::CheckClosed() {
  // This test guards front() and back(), which are undefined on an empty list.
  if (FGeoms.empty()) ZelgeoError(sIndexOutOfRange);
  if (!IsPointsEquals(static_cast<TZelgeoBasePoint*>(FGeoms.front().Get()),
                      static_cast<TZelgeoBasePoint*>(FGeoms.back().Get())))
    ZelgeoError(sFirstLastEqualPoints);
}

void TZelgeoLinearRing::CheckStringData(std::string_view value) {
  ReadPointList(value);
  CheckClosed();
}

int TZelgeoLinearRing::CheckBinaryData(std::string_view value, bool checkEnd) {
  int rest = ReadBarePoints(value, checkEnd);
  // A ring with no points fails here, whereas a triangle may be read as empty.
  CheckClosed();
  return rest;
}

void TZelgeoLinearRing::SetGeom(uint32_t index, TZelgeoBaseGeom* item) {
  if (FIsNull) {
    TZelgeoBaseLine::SetGeom(index, item);
    return;
  }
  if (index >= FGeoms.size()) ZelgeoError(sIndexOutOfRange);
  // The subtraction cannot wrap, because the test above refuses every index when the list is
  // empty.
  uint32_t last = static_cast<uint32_t>(FGeoms.size() - 1);
  if (index != 0 && index != last) {
    TZelgeoBaseLine::SetGeom(index, item);
    return;
  }
  // The first and the last place hold the same point.
  CheckMember(0, item);
  FGeoms[0] = CopyMember(item);
  FGeoms[last] = CopyMember(item);
}

void TZelgeoLinearRing::Add(TZelgeoBaseGeom*) { ZelgeoError(sOperationNotSupported); }

void TZelgeoLinearRing::Delete(uint32_t index) {
  // Removing an end point would open the ring. With five points, 0 and 4 are refused here and 1 to
  // 3 go on to the base class.
  if (index == 0 || index + 1 == FGeoms.size()) ZelgeoError(sWorkLastFirstElement);
  TZelgeoBaseLine::Delete(index);
}

void TZelgeoLinearRing::Insert(uint32_t index, TZelgeoBaseGeom* item) {
  if (index == 0 || index + 1 == FGeoms.size()) ZelgeoError(sWorkLastFirstElement);
  TZelgeoBaseLine::Insert(index, item);
}

// ---- Multipoint -----------------------------------------------------------------

TZelgeoMultiPoint::TZelgeoMultiPoint() {
  FTypes = 210;
  FCommand = "MULTIPOINT";
}

TZelgeoGeomRef TZelgeoMultiPoint::Create() const { return MakeShared<TZelgeoMultiPoint>(); }

void TZelgeoMultiPoint::CheckStringData(std::string_view value) {
  std::vector<std::string_view> members;
  std::vector<String> storage;
  SplitMembers(Trim(value), members, storage, false);
  if (members.empty()) ZelgeoError(sInvalidValue, value);
  FGeoms.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    // An EMPTY member still takes a place in the list, as a point of NaN ordinates, so the
    // positions of the other members do not shift.
    if (SameText(members[i], "EMPTY"))
      AddOwned(EmptyPoint(EmptyMemberFlag(FCommand, FFlag)));
    else
      InitData(members[i], static_cast<uint32_t>(i));
  }
  FIsNull = false;
  FIsEmpty = false;
}

void TZelgeoMultiPoint::CheckBinaryType(std::string_view value) {
  TZelgeoBaseGeom::CheckBinaryType(value);
  if (value.substr(0, 2) != "04") ZelgeoError(sInvalidValue, value);
}

int TZelgeoMultiPoint::CheckBinaryData(std::string_view value, bool checkEnd) {
  // Each member is a full record: two digits of byte order and eight of type word ahead of the
  // ordinates. A 2D member is 10 + 32 = 42 digits wide.
  const size_t chars = 10 + PointChars(FFlag);
  TakeBinaryCount(value, chars);
  size_t p = 0;
  try {
    for (uint32_t i = 0; i < FBinaryCount; ++i) {
      TZelgeoGeomRef point = NewPoint();
      point->CheckBinary(Piece(value, p, chars), false, false);
      p += chars;
      // The list's flag is put on after the member's header has been read, so it is the one that
      // stays.
      point->SetFlag(FFlag);
      point->SetIsNull(false);
      AddOwned(std::move(point));
    }
  } catch (...) {
    DropEmptySlots();
    throw;
  }
  // The clamp keeps the unsigned subtraction from wrapping if p has passed the end.
  size_t rest = value.size() - std::min(p, value.size());
  if (checkEnd && rest > 0) ZelgeoError(sInvalidLength, value);
  return static_cast<int>(rest);
}

// Goes past the bare writer of TZelgeoBaseLine, because multipoint members need the headers that
// CheckBinaryData expects.
void TZelgeoMultiPoint::AppendBinaryData(String& out) { TZelgeoBaseCollection::AppendBinaryData(out); }

void TZelgeoMultiPoint::AppendMemberText(TZelgeoBaseGeom* member, String& out) {
  geo::AppendBracketedData(member, out);
}

}  // namespace zel

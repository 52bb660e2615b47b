// Compound curves, multicurves, curve polygons, multisurfaces and geometry
// collections: members whose kind their own text or record tells.
#include "Zelgeo/Zelgeo.h"

#include "GeoText.h"

namespace zel {

using namespace geo;

namespace {

// Reads, checks, copies and writes the containers whose members can be of several kinds. For text,
// InitData picks the member class from the first letters, lets the member read itself, takes over
// its dimension if it is the first, and hands it to AddOwned. For hex, MakeBinaryMember picks the
// class from the type digits of the member's record. CheckMember, Add, Insert and Delete guard the
// rules between members: touching ends in a compound curve, closed rings in a curve polygon. The
// kind numbers tested here are the FTypes values that the constructors set, so the lists in these
// methods must agree.
template <typename T>
TZelgeoGeomRef FromText(std::string_view value) {
  auto g = MakeShared<T>();
  g->CreateFromString(value);
  return g;
}

// A plain member text "(...)" read as a line string (or a polygon) of the
// container's dimension.
TZelgeoGeomRef PlainMember(const char* keyword, uint16_t flag, std::string_view value, bool polygon) {
  String text = keyword;
  if (SameText(Trim(value), "EMPTY")) {
    // No ordinates tell an EMPTY member's dimension: the letters do.
    text += DimensionLetters(flag);
    text += " EMPTY";
  } else {
    // Three ordinates without a letter read as Z, so only M has to be spelled out: flag 2 and "(0
    // 0 5,1 1 6)" give "LINESTRINGM(0 0 5,1 1 6)".
    if (flag == 2) text += 'M';
    text += value;
  }
  return polygon ? FromText<TZelgeoPolygon>(text) : FromText<TZelgeoLineString>(text);
}

// Returns a collection with at least one member, or raises an error, so callers may use index 0
// and GetCount() - 1 without a test. A null pointer fails the cast and is reported as a wrong
// type.
TZelgeoBaseCollection* AsMembers(TZelgeoBaseGeom* geom) {
  auto* c = dynamic_cast<TZelgeoBaseCollection*>(geom);
  if (!c) ZelgeoError(sInvalidValueType);
  if (c->GetCount() == 0) ZelgeoError(sIndexOutOfRange);
  return c;
}

// The result is null when the first member is not a point.
TZelgeoBasePoint* FirstPoint(TZelgeoBaseGeom* line) {
  return dynamic_cast<TZelgeoBasePoint*>(AsMembers(line)->GetGeom(0));
}

TZelgeoBasePoint* LastPoint(TZelgeoBaseGeom* line) {
  TZelgeoBaseCollection* l = AsMembers(line);
  return dynamic_cast<TZelgeoBasePoint*>(l->GetGeom(l->GetCount() - 1));
}

// Whether line a ends where line b begins.
bool Joins(TZelgeoBaseGeom* a, TZelgeoBaseGeom* b) {
  // A line without points raises sIndexOutOfRange here; it does not count as merely unjoined.
  return TZelgeoBaseCollection::IsPointsEquals(LastPoint(a), FirstPoint(b));
}

// A member of the container's plain kind is written without its keyword, as "(0 0,1 1)", and the
// others with theirs, as "CIRCULARSTRING(...)". InitData reads the bare bracket back as that same
// plain kind.
void AppendPlainOrFull(TZelgeoBaseGeom* member, String& out, uint16_t plainKind) {
  if (member->GetTypes() == plainKind) {
    geo::AppendBracketedData(member, out);
  } else {
    member->AppendText(out);
  }
}

// Lets an untagged container learn its dimension from its first member. With flag 0 and a first
// member of flag 1 the container becomes 1; a later member never changes it, nor does any member
// of a container that already has a flag.
void FirstMemberFlag(uint16_t& flag, uint32_t index, TZelgeoBaseGeom* member) {
  if (index == 0 && flag == 0 && member->GetFlag() != 0) flag = member->GetFlag();
}

}  // namespace

// ---- Compound curve ---------------------------------------------------------------

TZelgeoCompoundCurve::TZelgeoCompoundCurve() {
  // Curve collections recognise a compound curve by this number, in their member checks and when
  // copying.
  FTypes = 217;
  FCommand = "COMPOUNDCURVE";
}

TZelgeoGeomRef TZelgeoCompoundCurve::Create() const { return MakeShared<TZelgeoCompoundCurve>(); }

void TZelgeoCompoundCurve::InitData(std::string_view value, uint32_t index) {
  if (value.empty()) ZelgeoError(sInvalidLength, value);
  TZelgeoGeomRef member;
  // The first letter chooses the class. A bare "EMPTY" has no case here and is refused, unlike in
  // the curve collections.
  switch (Upper(value[0])) {
    case '(': member = PlainMember("LINESTRING", FFlag, value, false); break;
    case 'L':
      // LINESTRING and LINEARRING first differ at the fifth letter, S or A, so the text must be
      // long enough to look at it.
      if (value.size() < 5) ZelgeoError(sInvalidLength, value);
      if (Upper(value[4]) == 'S')
        member = FromText<TZelgeoLineString>(value);
      else if (Upper(value[4]) == 'A')
        member = FromText<TZelgeoLinearRing>(value);
      else
        ZelgeoError(sInvalidValue, value);
      break;
    case 'C': member = FromText<TZelgeoCircularString>(value); break;
    default: ZelgeoError(sInvalidValue, value);
  }
  FirstMemberFlag(FFlag, index, member.Get());
  // The reference is given away here, so the member's flag has to be read before this line.
  AddOwned(std::move(member));
}

// Tests a geometry meant for position index against the members on both sides of it, so that
// putting it there keeps the curve connected.
void TZelgeoCompoundCurve::CheckMember(uint32_t index, TZelgeoBaseGeom* item) {
  CheckSetGeom(index, item);
  if (!dynamic_cast<TZelgeoBaseLine*>(item)) ZelgeoError(sInvalidValueType);
  // Written as index + 1, since size() - 1 would wrap to a huge number for an empty list. A
  // neighbour that is the item itself is passed over.
  if (index + 1 < FGeoms.size()) {
    TZelgeoBaseGeom* next = FGeoms[index + 1].Get();
    if (next && next != item && !next->GetIsNull() && !Joins(item, next))
      ZelgeoError(sLastFirstEqualLinesPoints);
  }
  if (index > 0) {
    TZelgeoBaseGeom* prev = FGeoms[index - 1].Get();
    if (prev && prev != item && !Joins(prev, item)) ZelgeoError(sLastFirstEqualLinesPoints);
  }
  // Being a line class is not enough; just line strings (206), circular strings (207) and linear
  // rings (209) may be members.
  uint16_t kind = item->GetTypes();
  if (kind != 206 && kind != 207 && kind != 209) ZelgeoError(sInvalidValueType);
}

TZelgeoGeomRef TZelgeoCompoundCurve::CopyMember(TZelgeoBaseGeom* item) {
  TZelgeoGeomRef copy;
  switch (item->GetTypes()) {
    case 206: copy = MakeShared<TZelgeoLineString>(); break;
    case 207: copy = MakeShared<TZelgeoCircularString>(); break;
    // Stands for 209, the linear ring, the third kind that CheckMember admits.
    default: copy = MakeShared<TZelgeoLinearRing>(); break;
  }
  copy->Assign(item);
  return copy;
}

void TZelgeoCompoundCurve::AppendMemberText(TZelgeoBaseGeom* member, String& out) {
  uint16_t kind = member->GetTypes();
  if (kind != 206 && kind != 207 && kind != 209) ZelgeoError(sInvalidValueType);
  // Only a line string drops its keyword. A linear ring keeps it, or it would be read back as a
  // line string.
  AppendPlainOrFull(member, out, 206);
}

void TZelgeoCompoundCurve::CheckBinaryType(std::string_view value) {
  TZelgeoBaseGeom::CheckBinaryType(value);
  // The type is stored low byte first, so 9 begins with "09". The base check has already made sure
  // of four digits.
  if (value.substr(0, 2) != "09") ZelgeoError(sInvalidValue, value);
}

TZelgeoGeomRef TZelgeoCompoundCurve::MakeBinaryMember(std::string_view record, std::string_view data) {
  if (record.size() < 4) ZelgeoError(sInvalidLength, data);
  // A record starts with two digits of byte order and then the type, low byte first. In "0102..."
  // the digit at index 3 is the 2 that means line string; 8 means circular string.
  switch (record[3]) {
    case '2': return MakeShared<TZelgeoLineString>();
    case '8': return MakeShared<TZelgeoCircularString>();
    default: ZelgeoError(sInvalidValue, data);
  }
}

int TZelgeoCompoundCurve::CheckBinaryData(std::string_view value, bool checkEnd) {
  return ReadMemberRecords(value, checkEnd);
}

void TZelgeoCompoundCurve::Add(TZelgeoBaseGeom* item) {
  if (!dynamic_cast<TZelgeoBaseLine*>(item)) ZelgeoError(sInvalidValueType);
  // The new piece must begin where the last one ends. The first piece has nothing to meet and goes
  // in freely.
  if (!FGeoms.empty() && !Joins(FGeoms.back().Get(), item)) ZelgeoError(sLastFirstEqualLinesPoints);
  TZelgeoBaseCollection::Add(item);
}

void TZelgeoCompoundCurve::Insert(uint32_t index, TZelgeoBaseGeom* item) {
  if (!dynamic_cast<TZelgeoBaseLine*>(item)) ZelgeoError(sInvalidValueType);
  // The index must name an existing member, because the new piece goes in front of it; appending
  // is left to Add.
  if (index >= FGeoms.size()) ZelgeoError(sIndexOutOfRange);
  // Both joints must hold afterwards. Between (0 0,1 1) and (1 1,2 2) only a piece that starts and
  // ends at 1 1 fits, while at index 0 just the end of the new piece matters.
  if (!Joins(item, FGeoms[index].Get())) ZelgeoError(sLastFirstEqualLinesPoints);
  if (index > 0 && !Joins(FGeoms[index - 1].Get(), item)) ZelgeoError(sLastFirstEqualLinesPoints);
  TZelgeoBaseCollection::Insert(index, item);
}

void TZelgeoCompoundCurve::Delete(uint32_t index) {
  if (index >= FGeoms.size()) ZelgeoError(sIndexOutOfRange);
  // Removing the first or last piece cannot open a gap. An inner piece may go only if its two
  // neighbours meet directly.
  if (index > 0 && index + 1 < FGeoms.size() && !Joins(FGeoms[index - 1].Get(), FGeoms[index + 1].Get()))
    ZelgeoError(sLastFirstEqualLinesPoints);
  TZelgeoBaseCollection::Delete(index);
}

// ---- Multicurve and curve polygon ---------------------------------------------------

void TZelgeoCurveCollection::InitData(std::string_view text, uint32_t index) {
  if (text.empty()) ZelgeoError(sInvalidLength, text);
  // The tagged text must outlive value, which is a view into it. In a "MULTICURVEZ", the member
  // "LINESTRING EMPTY" becomes "LINESTRINGZ EMPTY"; a member with data passes through unchanged.
  const String tagged = TagEmptyText(text, EmptyMemberFlag(FCommand, FFlag));
  std::string_view value = tagged;
  TZelgeoGeomRef member;
  switch (Upper(value[0])) {
    case '(':
    case 'E': member = PlainMember("LINESTRING", EmptyMemberFlag(FCommand, FFlag), value, false); break;
    case 'L': member = FromText<TZelgeoLineString>(value); break;
    case 'C':
      if (value.size() < 2) ZelgeoError(sInvalidLength, value);
      // The second letter separates CIRCULARSTRING from COMPOUNDCURVE.
      if (Upper(value[1]) == 'I')
        member = FromText<TZelgeoCircularString>(value);
      else if (Upper(value[1]) == 'O')
        member = FromText<TZelgeoCompoundCurve>(value);
      else
        ZelgeoError(sInvalidValue, value);
      break;
    default: ZelgeoError(sInvalidValue, value);
  }
  FirstMemberFlag(FFlag, index, member.Get());
  AddOwned(std::move(member));
}

void TZelgeoCurveCollection::CheckMember(uint32_t index, TZelgeoBaseGeom* item) {
  CheckSetGeom(index, item);
  uint16_t kind = item->GetTypes();
  // The members are independent curves, so there is no test that they touch, and a compound curve
  // (217) is allowed where a linear ring is not.
  if (kind != 206 && kind != 207 && kind != 217) ZelgeoError(sInvalidValueType);
}

TZelgeoGeomRef TZelgeoCurveCollection::CopyMember(TZelgeoBaseGeom* item) {
  TZelgeoGeomRef copy;
  switch (item->GetTypes()) {
    case 206: copy = MakeShared<TZelgeoLineString>(); break;
    case 207: copy = MakeShared<TZelgeoCircularString>(); break;
    // Covers 217, the remaining kind that CheckMember admits.
    default: copy = MakeShared<TZelgeoCompoundCurve>(); break;
  }
  copy->Assign(item);
  return copy;
}

void TZelgeoCurveCollection::AppendMemberText(TZelgeoBaseGeom* member, String& out) {
  uint16_t kind = member->GetTypes();
  if (kind != 206 && kind != 207 && kind != 217) ZelgeoError(sInvalidValueType);
  AppendPlainOrFull(member, out, 206);
}

TZelgeoGeomRef TZelgeoCurveCollection::MakeBinaryMember(std::string_view record, std::string_view data) {
  if (record.size() < 4) ZelgeoError(sInvalidLength, data);
  // The same digit position as in compound curves, with 9 added for a compound curve as a member.
  switch (record[3]) {
    case '2': return MakeShared<TZelgeoLineString>();
    case '8': return MakeShared<TZelgeoCircularString>();
    case '9': return MakeShared<TZelgeoCompoundCurve>();
    default: ZelgeoError(sInvalidValue, data);
  }
}

int TZelgeoCurveCollection::CheckBinaryData(std::string_view value, bool checkEnd) {
  return ReadMemberRecords(value, checkEnd);
}

TZelgeoMultiCurve::TZelgeoMultiCurve() {
  FTypes = 218;
  FCommand = "MULTICURVE";
}

TZelgeoGeomRef TZelgeoMultiCurve::Create() const { return MakeShared<TZelgeoMultiCurve>(); }

void TZelgeoMultiCurve::CheckBinaryType(std::string_view value) {
  TZelgeoBaseGeom::CheckBinaryType(value);
  // Type 11, low byte first.
  if (value.substr(0, 2) != "0B") ZelgeoError(sInvalidValue, value);
}

TZelgeoCurvePolygon::TZelgeoCurvePolygon() {
  FTypes = 219;
  FCommand = "CURVEPOLYGON";
}

TZelgeoGeomRef TZelgeoCurvePolygon::Create() const { return MakeShared<TZelgeoCurvePolygon>(); }

void TZelgeoCurvePolygon::CheckBinaryType(std::string_view value) {
  TZelgeoBaseGeom::CheckBinaryType(value);
  // Type 10, low byte first.
  if (value.substr(0, 2) != "0A") ZelgeoError(sInvalidValue, value);
}

// Compares the first point with the last. Null raises an error, a kind that is no curve gives
// false, and a line or compound curve without members raises sIndexOutOfRange from AsMembers.
bool TZelgeoCurvePolygon::IsClosedLine(TZelgeoBaseGeom* item) {
  if (!item) ZelgeoError(sValueIsNull);
  switch (item->GetTypes()) {
    case 206:
    case 207: return TZelgeoBaseCollection::IsPointsEquals(FirstPoint(item), LastPoint(item));
    case 217: {
      // A compound curve closes as a whole: the start of its first piece is compared with the end
      // of its last. (0 0,1 1) followed by (1 1,0 0) is closed although neither piece is.
      TZelgeoBaseCollection* curve = AsMembers(item);
      return TZelgeoBaseCollection::IsPointsEquals(FirstPoint(curve->GetGeom(0)),
                                                   LastPoint(curve->GetGeom(curve->GetCount() - 1)));
    }
    default: return false;
  }
}

void TZelgeoCurvePolygon::CheckMember(uint32_t index, TZelgeoBaseGeom* item) {
  // Runs before the kind test, so a geometry that is no curve, such as a point, is reported as not
  // closed and not as a wrong type.
  if (!IsClosedLine(item)) ZelgeoError(sFirstLastEqualPoints);
  TZelgeoCurveCollection::CheckMember(index, item);
}

void TZelgeoCurvePolygon::Add(TZelgeoBaseGeom* item) {
  // The ring test comes before the base class takes the item, so a refused ring leaves the polygon
  // unchanged.
  if (!IsClosedLine(item)) ZelgeoError(sFirstLastEqualPoints);
  TZelgeoBaseCollection::Add(item);
}

void TZelgeoCurvePolygon::Insert(uint32_t index, TZelgeoBaseGeom* item) {
  if (!IsClosedLine(item)) ZelgeoError(sFirstLastEqualPoints);
  TZelgeoBaseCollection::Insert(index, item);
}

// ---- Multisurface ---------------------------------------------------------------

TZelgeoMultiSurface::TZelgeoMultiSurface() {
  FTypes = 220;
  FCommand = "MULTISURFACE";
}

TZelgeoGeomRef TZelgeoMultiSurface::Create() const { return MakeShared<TZelgeoMultiSurface>(); }

void TZelgeoMultiSurface::InitData(std::string_view text, uint32_t index) {
  if (text.empty()) ZelgeoError(sInvalidLength, text);
  // Gives an untagged EMPTY member the dimension letters of a tagged container, and has to live as
  // long as value, which points into it.
  const String tagged = TagEmptyText(text, EmptyMemberFlag(FCommand, FFlag));
  std::string_view value = tagged;
  TZelgeoGeomRef member;
  switch (Upper(value[0])) {
    case '(': member = PlainMember("POLYGON", FFlag, value, true); break;
    case 'E': member = PlainMember("POLYGON", EmptyMemberFlag(FCommand, FFlag), value, true); break;
    case 'P': member = FromText<TZelgeoPolygon>(value); break;
    // Among surfaces only CURVEPOLYGON starts with C, so one letter is enough.
    case 'C': member = FromText<TZelgeoCurvePolygon>(value); break;
    default: ZelgeoError(sInvalidValue, value);
  }
  FirstMemberFlag(FFlag, index, member.Get());
  AddOwned(std::move(member));
}

void TZelgeoMultiSurface::CheckMember(uint32_t index, TZelgeoBaseGeom* item) {
  CheckSetGeom(index, item);
  // Only polygons (211) and curve polygons (219) are surfaces here.
  if (item->GetTypes() != 211 && item->GetTypes() != 219) ZelgeoError(sInvalidValueType);
}

TZelgeoGeomRef TZelgeoMultiSurface::CopyMember(TZelgeoBaseGeom* item) {
  TZelgeoGeomRef copy;
  if (item->GetTypes() == 211)
    copy = MakeShared<TZelgeoPolygon>();
  else
    copy = MakeShared<TZelgeoCurvePolygon>();
  copy->Assign(item);
  return copy;
}

void TZelgeoMultiSurface::AppendMemberText(TZelgeoBaseGeom* member, String& out) {
  if (member->GetTypes() != 211 && member->GetTypes() != 219) ZelgeoError(sInvalidValueType);
  // A polygon is the plain kind, written as bare brackets; a curve polygon keeps its keyword.
  AppendPlainOrFull(member, out, 211);
}

void TZelgeoMultiSurface::CheckBinaryType(std::string_view value) {
  TZelgeoBaseGeom::CheckBinaryType(value);
  if (value.substr(0, 2) != "0C") ZelgeoError(sInvalidValue, value);
}

TZelgeoGeomRef TZelgeoMultiSurface::MakeBinaryMember(std::string_view record, std::string_view data) {
  if (record.size() < 4) ZelgeoError(sInvalidLength, data);
  // The last digit of the type's low byte: 3 for a polygon, A (10) for a curve polygon.
  switch (record[3]) {
    case '3': return MakeShared<TZelgeoPolygon>();
    case 'A': return MakeShared<TZelgeoCurvePolygon>();
    default: ZelgeoError(sInvalidValue, data);
  }
}

int TZelgeoMultiSurface::CheckBinaryData(std::string_view value, bool checkEnd) {
  return ReadMemberRecords(value, checkEnd);
}

// ---- Geometry collection ------------------------------------------------------------

TZelgeoCollection::TZelgeoCollection() {
  FTypes = 214;
  FCommand = "GEOMETRYCOLLECTION";
}

TZelgeoGeomRef TZelgeoCollection::Create() const { return MakeShared<TZelgeoCollection>(); }

void TZelgeoCollection::InitData(std::string_view text, uint32_t index) {
  if (text.empty()) ZelgeoError(sInvalidLength, text);
  // An untagged EMPTY member of a tagged collection has its dimension.
  const String tagged = TagEmptyText(text, EmptyMemberFlag(FCommand, FFlag));
  std::string_view value = tagged;
  uint16_t flag = 0;
  // The kind is looked up behind any SRID prefix, and flag is filled in by the same call. The full
  // text, prefix included, goes to CreatGeometry.
  uint16_t kind = TZelgeoGeometry::CheckStringType(StripSRID(value), flag);
  TZelgeoGeomRef member;
  TZelgeoGeometry::CreatGeometry(member, kind, flag, value);
  FirstMemberFlag(FFlag, index, member.Get());
  AddOwned(std::move(member));
}

void TZelgeoCollection::CheckMember(uint32_t index, TZelgeoBaseGeom* item) { CheckSetGeom(index, item); }

TZelgeoGeomRef TZelgeoCollection::CopyMember(TZelgeoBaseGeom* item) {
  TZelgeoGeomRef copy;
  // The copy is created with the item's own flag, because Assign refuses a point whose flag
  // differs from its source.
  TZelgeoGeometry::CreatGeometry(copy, item->GetTypes(), item->GetFlag());
  copy->Assign(item);
  return copy;
}

// Members are written in full, keyword included, since a collection has no plain kind that bare
// brackets could stand for.
void TZelgeoCollection::AppendMemberText(TZelgeoBaseGeom* member, String& out) { member->AppendText(out); }

void TZelgeoCollection::CheckBinaryType(std::string_view value) {
  TZelgeoBaseGeom::CheckBinaryType(value);
  if (value.substr(0, 2) != "07") ZelgeoError(sInvalidValue, value);
}

TZelgeoGeomRef TZelgeoCollection::MakeBinaryMember(std::string_view record, std::string_view) {
  uint16_t kind = 0, flag = 0;
  String command;
  // The eight digits behind the byte order are four of type and four of flags.
  TZelgeoGeometry::CheckBinaryTypeFlagCommand(Piece(record, 2, 8), kind, flag, command);
  TZelgeoGeomRef member;
  // Keeps just the dimension, 0 to 3, and drops the 4 used as the SRID mark.
  TZelgeoGeometry::CreatGeometry(member, kind, static_cast<uint16_t>(flag & 3));
  return member;
}

int TZelgeoCollection::CheckBinaryData(std::string_view value, bool checkEnd) {
  return ReadMemberRecords(value, checkEnd);
}

void TZelgeoCollection::Assign(TZelgeoBaseGeom* source) {
  // Only another geometry collection is accepted; a null source fails the cast and raises the same
  // error.
  if (!dynamic_cast<TZelgeoCollection*>(source)) ZelgeoError(sInvalidValueType);
  TZelgeoBaseCollection::Assign(source);
}

}  // namespace zel

// Polygons, multi line strings, multipolygons, TINs and polyhedral surfaces.
#include "Zelgeo/Zelgeo.h"

#include "GeoText.h"

namespace zel {

using namespace geo;

// Makes an empty member of the family's kind. Kind 211 has no case of its own, so a new kind added
// without one would silently become a polygon.
TZelgeoGeomRef TZelgeoOneKindCollection::MakeMember() const {
  switch (GetFamily().MemberKind) {
    case 209: return MakeShared<TZelgeoLinearRing>();
    case 206: return MakeShared<TZelgeoLineString>();
    case 208: return MakeShared<TZelgeoTriangle>();
    default: return MakeShared<TZelgeoPolygon>();
  }
}

// The member texts are views into value or into storage, so both must outlive the loop. The guard
// stays in scope for the same time, as members nest further reads.
void TZelgeoOneKindCollection::CheckStringData(std::string_view value) {
  DepthGuard guard(value);
  const Family& family = GetFamily();
  std::vector<std::string_view> members;
  std::vector<String> storage;
  SplitMembers(Trim(value), members, storage, family.KeepBrackets);
  FGeoms.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    if (family.CutMember) {
      std::string_view& m = members[i];
      // Drops the outer character on each side, "(a)" to "a". A text shorter than two characters
      // becomes empty, as size() - 2 would wrap around.
      m = m.size() >= 2 ? m.substr(1, m.size() - 2) : std::string_view();
    }
    InitData(members[i], static_cast<uint32_t>(i));
  }
}

// The casts below rely on MakeMember returning only classes derived from TZelgeoBaseCollection; a
// point kind could not be built this way.
void TZelgeoOneKindCollection::InitData(std::string_view value, uint32_t index) {
  const Family& family = GetFamily();
  TZelgeoGeomRef member = MakeMember();
  // A multi line string or multipolygon may hold EMPTY members, as the
  // server writes them; rings, triangles and faces may not.
  if ((FTypes == 212 || FTypes == 213) && SameText(Trim(value), "EMPTY")) {
    uint16_t flag = EmptyMemberFlag(FCommand, FFlag);
    String command = family.MemberCommand;
    // An empty member has no ordinates that could show its dimension, so M goes into the command,
    // giving for example "LINESTRINGM EMPTY".
    if (flag == 2) command += 'M';
    static_cast<TZelgeoBaseCollection*>(member.Get())
        ->CreateMember(command + " EMPTY", flag, command, family.MemberKind);
    AddOwned(std::move(member));
    return;
  }
  static_cast<TZelgeoBaseCollection*>(member.Get())
      ->CreateMember(value, FFlag, family.MemberCommand, family.MemberKind);
  // A member text of nothing but control characters makes a member without
  // data, which could be neither written nor read back.
  if (member->GetIsNull()) ZelgeoError(sInvalidValue, value);
  // A collection still at flag 0 takes the dimension of its first member: after a first member of
  // flag 1, later ones are created with 1. This precedes AddOwned, so its checks see the new flag.
  if (index == 0 && FFlag == 0 && member->GetFlag() != 0) FFlag = member->GetFlag();
  AddOwned(std::move(member));
}

void TZelgeoOneKindCollection::AppendMemberText(TZelgeoBaseGeom* member, String& out) {
  geo::AppendBracketedData(member, out);
}

void TZelgeoOneKindCollection::CheckMember(uint32_t index, TZelgeoBaseGeom* item) {
  CheckSetGeom(index, item);
  // The kind must match exactly: a multi line string takes 206 and refuses a circular string, 207.
  if (item->GetTypes() != GetFamily().MemberKind) ZelgeoError(sInvalidValueType);
}

TZelgeoGeomRef TZelgeoOneKindCollection::CopyMember(TZelgeoBaseGeom* item) {
  // The copy's class comes from the family, not from item, so CheckMember should have accepted the
  // item first.
  TZelgeoGeomRef copy = MakeMember();
  copy->Assign(item);
  return copy;
}

String TZelgeoOneKindCollection::GetBinaryType() {
  String out = GetFamily().TypeCode;
  // The family's two characters plus "00" make the four-character type, "0600" for a multipolygon.
  out += "00";
  return out;
}

void TZelgeoOneKindCollection::CheckBinaryType(std::string_view value) {
  TZelgeoBaseGeom::CheckBinaryType(value);
  if (value.substr(0, 2) != GetFamily().TypeCode) ZelgeoError(sInvalidValue, value);
}

// Neither the record nor its data is consulted, since the family allows one kind of member.
TZelgeoGeomRef TZelgeoOneKindCollection::MakeBinaryMember(std::string_view, std::string_view) {
  return MakeMember();
}

int TZelgeoOneKindCollection::CheckBinaryData(std::string_view value, bool checkEnd) {
  return ReadMemberRecords(value, checkEnd);
}

// ---- Polygon ------------------------------------------------------------------

TZelgeoPolygon::TZelgeoPolygon() {
  FTypes = 211;
  FCommand = "POLYGON";
}

TZelgeoGeomRef TZelgeoPolygon::Create() const { return MakeShared<TZelgeoPolygon>(); }

const TZelgeoOneKindCollection::Family& TZelgeoPolygon::GetFamily() const {
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid. The member command is empty because rings carry no keyword.
  static const Family family{"03", 209, "", false, false};
  return family;
}

void TZelgeoPolygon::CreateMember(std::string_view value, uint16_t flag, const String& command,
                                  uint16_t types) {
  TZelgeoOneKindCollection::CreateMember(value, flag, command, types);
  // Compared only after the base has built the polygon, so a command that differs from the
  // requested one raises here.
  if (FCommand != command) ZelgeoError(sInvalidCommand, command);
}

// Rings are not whole records: each is an 8-digit count followed by bare points. A closed XY ring
// of 4 points takes 8 + 4 * 32 = 136 characters.
int TZelgeoPolygon::CheckBinaryData(std::string_view value, bool checkEnd) {
  TakeBinaryCount(value, 8);
  size_t p = 0;
  try {
    for (uint32_t i = 0; i < FBinaryCount; ++i) {
      auto ring = MakeShared<TZelgeoLinearRing>();
      ring->CheckBinaryCount(Piece(value, p, 8));
      p += 8;
      // Must precede the read, because bare points carry no flag and the ring needs it to know how
      // many ordinates each point has.
      ring->SetFlag(FFlag);
      int rest = ring->CheckBinaryData(value.substr(p), false);
      // The ring returns what is left, so the position is worked out from the end. With two
      // 136-character rings, 272 - 136 puts p at 136 after the first.
      p = value.size() - static_cast<size_t>(rest);
      ring->SetIsNull(false);
      AddOwned(ring);
    }
  } catch (...) {
    // Keeps the rings read so far and removes the slots left unfilled, so that a failed read does
    // not leave null entries in FGeoms.
    DropEmptySlots();
    throw;
  }
  size_t rest = value.size() - p;
  if (checkEnd && rest > 0) ZelgeoError(sInvalidLength, value);
  return static_cast<int>(rest);
}

void TZelgeoPolygon::AppendBinaryData(String& out) {
  for (auto& ring : FGeoms) {
    // A slot without a ring cannot be written and raises, by which time earlier rings are already
    // in out.
    if (!ring) ZelgeoError(sValueIsNull);
    out += ring->GetBinaryCount();
    ring->AppendBinaryData(out);
  }
}

// ---- The other surfaces ---------------------------------------------------------

TZelgeoMultiLine::TZelgeoMultiLine() {
  FTypes = 212;
  FCommand = "MULTILINESTRING";
}

TZelgeoGeomRef TZelgeoMultiLine::Create() const { return MakeShared<TZelgeoMultiLine>(); }

const TZelgeoOneKindCollection::Family& TZelgeoMultiLine::GetFamily() const {
  static const Family family{"05", 206, "LINESTRING", true, false};
  return family;
}

TZelgeoMultiPolygon::TZelgeoMultiPolygon() {
  FTypes = 213;
  FCommand = "MULTIPOLYGON";
}

TZelgeoGeomRef TZelgeoMultiPolygon::Create() const { return MakeShared<TZelgeoMultiPolygon>(); }

const TZelgeoOneKindCollection::Family& TZelgeoMultiPolygon::GetFamily() const {
  static const Family family{"06", 211, "POLYGON", false, false};
  return family;
}

TZelgeoTIN::TZelgeoTIN() {
  FTypes = 215;
  FCommand = "TIN";
}

TZelgeoGeomRef TZelgeoTIN::Create() const { return MakeShared<TZelgeoTIN>(); }

const TZelgeoOneKindCollection::Family& TZelgeoTIN::GetFamily() const {
  // The only family that cuts its member texts: CheckStringData strips one more character on each
  // side before a triangle is built.
  static const Family family{"10", 208, "TRIANGLE", true, true};
  return family;
}

TZelgeoPolyhedralSurface::TZelgeoPolyhedralSurface() {
  FTypes = 216;
  FCommand = "POLYHEDRALSURFACE";
}

TZelgeoGeomRef TZelgeoPolyhedralSurface::Create() const { return MakeShared<TZelgeoPolyhedralSurface>(); }

const TZelgeoOneKindCollection::Family& TZelgeoPolyhedralSurface::GetFamily() const {
  // Shares member kind and settings with the multipolygon, but InitData accepts EMPTY members only
  // for 212 and 213, so a face may not be empty.
  static const Family family{"0F", 211, "POLYGON", false, false};
  return family;
}

}  // namespace zel

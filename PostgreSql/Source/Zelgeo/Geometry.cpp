// TZelgeoGeometry: the value object, its kind sniffing and its factory.
#include "Zelgeo/Zelgeo.h"

#include "GeoText.h"

namespace zel {

using namespace geo;

// Holds one geometry behind FGeom and picks the class that its kind needs. Incoming text or hex
// binary is first sniffed for a kind code from 201 to 220 and for dimension flags; CreatGeometry
// then builds the matching class and, for text, has it parse the value. FGeom starts as a plain
// TZelgeoBaseGeom. SetAsBinary and Assign choose a kind only while GetTypes() is 200, whereas
// SetAsString and SetValue replace the geometry outright. The typed getters lend out the object
// that FGeom owns.
TZelgeoGeometry::TZelgeoGeometry() : FGeom(MakeShared<TZelgeoBaseGeom>()) {}

// The delegated constructor runs first, so FGeom already holds a base geometry when SetAsString
// starts.
TZelgeoGeometry::TZelgeoGeometry(std::string_view value) : TZelgeoGeometry() { SetAsString(value); }

// Tells the kind from the first letter and one more letter at a position where the keywords of
// that group differ. This is a sniff and not a check of the whole keyword: "LINESTRING" and
// "LINEARRING" are told apart by their fifth letter alone. The flag stays 0 except for a bare
// POINT with three or four ordinates.
uint16_t TZelgeoGeometry::CheckStringType(std::string_view value, uint16_t& flag) {
  flag = 0;
  if (value.empty()) ZelgeoError(sInvalidLength, value);
  // n counts from 1, and the length test must come before the read of value[n - 1].
  auto need = [&](size_t n) {
    if (value.size() < n) ZelgeoError(sInvalidLength, value);
    return Upper(value[n - 1]);
  };
  switch (Upper(value[0])) {
    case 'G': return 214;
    case 'C':
      switch (need(2)) {
        case 'I': return 207;
        case 'O': return 217;
        case 'U': return 219;
      }
      break;
    case 'T':
      switch (need(2)) {
        case 'I': return 215;
        case 'R': return 208;
      }
      break;
    case 'L':
      switch (need(5)) {
        case 'S': return 206;
        case 'A': return 209;
      }
      break;
    case 'M':
      // The ninth letter is the first that separates all five: MULTIPOINT has N, MULTILINESTRING
      // E, MULTIPOLYGON Y, MULTICURVE V and MULTISURFACE F.
      switch (need(9)) {
        case 'N': return 210;
        case 'E': return 212;
        case 'Y': return 213;
        case 'V': return 218;
        case 'F': return 220;
      }
      break;
    case 'P':
      switch (need(5)) {
        case 'G': return 211;
        case 'H': return 216;
        case 'T': {
          std::string_view tail = Trim(value.substr(5));
          // A written suffix decides the kind by itself and leaves the flag at 0. Z is tested with
          // a look at the next letter, so that "POINTZM" gives 204 and not 202.
          if (!tail.empty() && Upper(tail[0]) == 'Z')
            return tail.size() > 1 && Upper(tail[1]) == 'M' ? 204 : 202;
          if (!tail.empty() && Upper(tail[0]) == 'M') return 203;
          int tokens = 0;
          bool inToken = false;
          for (char c : tail) {
            bool sep = c == ',' || IsBlank(c);
            if (!sep && !inToken) ++tokens;
            inToken = !sep;
          }
          // Without a suffix the ordinates are counted. "(1 2 3)" has the tokens "(1", "2" and
          // "3)", so the flag is 1 (Z); four tokens give 3 (Z and M). The code stays 201 in both
          // cases.
          flag = tokens == 3 ? 1 : tokens == 4 ? 3 : 0;
          return 201;
        }
      }
      break;
  }
  ZelgeoError(sInvalidValue, value);
}

// Reads the eight hex digits of a little-endian EWKB type word. The kind is in the first two
// digits and the dimension and SRID bits are in the seventh. "01000080" gives types 202, flag 1
// and command "POINTZ". The outputs types and flag are written only after both lookups succeed,
// while command is cleared at once.
void TZelgeoGeometry::CheckBinaryTypeFlagCommand(std::string_view value, uint16_t& types, uint16_t& flag,
                                                 String& command) {
  command.clear();
  if (value.size() < 8) ZelgeoError(sInvalidLength, value);
  struct Kind {
    const char* Code;
    uint16_t Types;
    const char* Command;
  };
  static const Kind kinds[] = {
      {"01", 201, "POINT"},
      {"02", 206, "LINESTRING"},
      {"03", 211, "POLYGON"},
      {"04", 210, "MULTIPOINT"},
      {"05", 212, "MULTILINESTRING"},
      {"06", 213, "MULTIPOLYGON"},
      {"07", 214, "GEOMETRYCOLLECTION"},
      {"08", 207, "CIRCULARSTRING"},
      {"09", 217, "COMPOUNDCURVE"},
      {"0A", 219, "CURVEPOLYGON"},
      {"0B", 218, "MULTICURVE"},
      {"0C", 220, "MULTISURFACE"},
      {"0F", 216, "POLYHEDRALSURFACE"},
      {"10", 215, "TIN"},
      {"11", 208, "TRIANGLE"},
  };
  const Kind* kind = nullptr;
  // Codes are compared as written, so hex letters have to be upper case, here and in the switch
  // below.
  for (const Kind& k : kinds)
    if (value.substr(0, 2) == k.Code) kind = &k;
  if (!kind) ZelgeoError(sInvalidValue, value);
  const char* letters = "";
  uint16_t f = 0;
  // In the resulting flag, 1 means Z, 2 means M and 4 means that an SRID follows. 'E' sets all
  // three, which gives 7.
  switch (value[6]) {
    case '0': f = 0; break;
    case '2': f = 4; break;
    case '4': f = 2, letters = "M"; break;
    case '6': f = 6, letters = "M"; break;
    case '8': f = 1, letters = "Z"; break;
    case 'A': f = 5, letters = "Z"; break;
    case 'C': f = 3, letters = "ZM"; break;
    case 'E': f = 7, letters = "ZM"; break;
    default: ZelgeoError(sInvalidValue, value);
  }
  types = kind->Types;
  if (types == 201) {
    // Only points have a kind code for each dimension; the other kinds carry it in the flag alone.
    // The mask keeps the SRID bit from disturbing the choice.
    switch (f & 3) {
      case 1: types = 202; break;
      case 2: types = 203; break;
      case 3: types = 204; break;
    }
  }
  flag = f;
  command = kind->Command;
  command += letters;
}

namespace {

// Maps a kind code to a new, unread object. pointCommand is set for 201 to 204 only, and the
// caller uses it both as the keyword to parse with and as the sign that the object is a point. For
// 201 a flag above 3 yields the plain TZelgeoBasePoint, so the parsing callers mask with 3 first.
TZelgeoGeomRef NewOfKind(uint16_t types, uint16_t flag, const char*& pointCommand) {
  pointCommand = nullptr;
  switch (types) {
    case 201:
      pointCommand = flag == 2 ? "POINTM" : "POINT";
      switch (flag) {
        case 0: return MakeShared<TZelgeoPoint2D>();
        case 1: return MakeShared<TZelgeoPoint3D>();
        case 2: return MakeShared<TZelgeoPoint3DM>();
        case 3: return MakeShared<TZelgeoPoint4D>();
        default: return MakeShared<TZelgeoBasePoint>();
      }
    case 202: pointCommand = "POINTZ"; return MakeShared<TZelgeoPoint3DZ>();
    case 203: pointCommand = "POINTM"; return MakeShared<TZelgeoPoint3DM>();
    case 204: pointCommand = "POINTZM"; return MakeShared<TZelgeoPoint4DZM>();
    case 205: return MakeShared<TZelgeoBaseLine>();
    case 206: return MakeShared<TZelgeoLineString>();
    case 207: return MakeShared<TZelgeoCircularString>();
    case 208: return MakeShared<TZelgeoTriangle>();
    case 209: return MakeShared<TZelgeoLinearRing>();
    case 210: return MakeShared<TZelgeoMultiPoint>();
    case 211: return MakeShared<TZelgeoPolygon>();
    case 212: return MakeShared<TZelgeoMultiLine>();
    case 213: return MakeShared<TZelgeoMultiPolygon>();
    case 214: return MakeShared<TZelgeoCollection>();
    case 215: return MakeShared<TZelgeoTIN>();
    case 216: return MakeShared<TZelgeoPolyhedralSurface>();
    case 217: return MakeShared<TZelgeoCompoundCurve>();
    case 218: return MakeShared<TZelgeoMultiCurve>();
    case 219: return MakeShared<TZelgeoCurvePolygon>();
    case 220: return MakeShared<TZelgeoMultiSurface>();
    default: return MakeShared<TZelgeoBaseGeom>();
  }
}

}  // namespace

void TZelgeoGeometry::CreatGeometry(TZelgeoGeomRef& item, uint16_t types, uint16_t flag) {
  item.Reset();
  const char* pointCommand;
  item = NewOfKind(types, flag, pointCommand);
}

// Builds the new geometry in a local and moves it into item only after the text has been parsed.
// If parsing throws, item gets a fresh base geometry instead, so it is neither null nor half read.
// For a code outside 201 to 220 the value is not read at all.
void TZelgeoGeometry::CreatGeometry(TZelgeoGeomRef& item, uint16_t types, uint16_t flag,
                                    std::string_view value) {
  item.Reset();
  const char* pointCommand;
  TZelgeoGeomRef g = NewOfKind(types, flag, pointCommand);
  try {
    if (pointCommand)
      static_cast<TZelgeoBasePoint*>(g.Get())->CreateFromString(value, pointCommand);
    else if (types >= 205 && types <= 220)
      static_cast<TZelgeoBaseCollection*>(g.Get())->CreateFromString(value);
  } catch (...) {
    item = MakeShared<TZelgeoBaseGeom>();
    throw;
  }
  item = std::move(g);
}

void TZelgeoGeometry::SetAsString(std::string_view value) {
  uint16_t types = 0, flag = 0;
  // A leading '0' marks hex binary, since the keywords and the SRID prefix start with a letter.
  // The first two digits are the byte order, so the type word starts at offset 2: "0101000080"
  // passes on "01000080".
  if (value.size() >= 2 && value[0] == '0') {
    String command;
    CheckBinaryTypeFlagCommand(Piece(value, 2, 8), types, flag, command);
  } else {
    types = CheckStringType(TZelgeoBaseGeom::StripSRID(value), flag);
  }
  // The whole value goes in, with any SRID prefix or binary header. An error during the sniffing
  // above leaves the old geometry in place; one in here does not.
  CreatGeometry(FGeom, types, static_cast<uint16_t>(flag & 3), value);
}

void TZelgeoGeometry::SetAsBinary(std::string_view value) {
  // A geometry that already has a kind keeps it and has to accept the value itself; the header
  // picks the class only for an untyped one.
  if (FGeom->GetTypes() == 200) {
    uint16_t types = 0, flag = 0;
    String command;
    CheckBinaryTypeFlagCommand(Piece(value, 2, 8), types, flag, command);
    CreatGeometry(FGeom, types, static_cast<uint16_t>(flag & 3));
  }
  FGeom->SetAsBinary(value);
}

void TZelgeoGeometry::Assign(TZelgeoGeometry* source) {
  if (!source) ZelgeoError(sInvalidValueType);
  TZelgeoBaseGeom* src = source->FGeom.Get();
  // An untyped target takes the source's kind first. A typed target stays as it is, and its own
  // Assign deals with the source.
  if (FGeom->GetTypes() == 200) CreatGeometry(FGeom, src->GetTypes(), src->GetFlag());
  FGeom->Assign(src);
}

void TZelgeoGeometry::SetValue(TZelgeoBaseGeom* value) {
  if (!value || value->GetIsNull()) ZelgeoError(sValueIsNull);
  // Text and kind are both taken before CreatGeometry drops FGeom, so value may be the very
  // geometry held here.
  String text = value->GetAsString();
  CreatGeometry(FGeom, value->GetTypes(), value->GetFlag(), text);
}

template <typename T>
T* TZelgeoGeometry::Typed() {
  // The class is tested before the null state, so a wrong kind reports sInvalidValueType even when
  // the geometry is null. The pointer is borrowed and ends with the object, for example at the
  // next SetAsString.
  auto* g = dynamic_cast<T*>(FGeom.Get());
  if (!g) ZelgeoError(sInvalidValueType);
  if (g->GetIsNull()) ZelgeoError(sValueIsNull);
  return g;
}

TZelgeoPoint* TZelgeoGeometry::GetAsPoint() { return Typed<TZelgeoPoint>(); }
TZelgeoPoint2D* TZelgeoGeometry::GetAsPoint2D() { return Typed<TZelgeoPoint2D>(); }
TZelgeoPoint3D* TZelgeoGeometry::GetAsPoint3D() { return Typed<TZelgeoPoint3D>(); }
TZelgeoPoint3DM* TZelgeoGeometry::GetAsPoint3DM() { return Typed<TZelgeoPoint3DM>(); }
TZelgeoPoint3DZ* TZelgeoGeometry::GetAsPoint3DZ() { return Typed<TZelgeoPoint3DZ>(); }
TZelgeoPoint4D* TZelgeoGeometry::GetAsPoint4D() { return Typed<TZelgeoPoint4D>(); }
TZelgeoPoint4DZM* TZelgeoGeometry::GetAsPoint4DZM() { return Typed<TZelgeoPoint4DZM>(); }
// The cast also accepts classes derived from TZelgeoBaseLine, such as triangles and linear rings.
TZelgeoBaseLine* TZelgeoGeometry::GetAsLine() { return Typed<TZelgeoBaseLine>(); }
TZelgeoLineString* TZelgeoGeometry::GetAsLineString() { return Typed<TZelgeoLineString>(); }
TZelgeoCircularString* TZelgeoGeometry::GetAsCircularString() { return Typed<TZelgeoCircularString>(); }
TZelgeoTriangle* TZelgeoGeometry::GetAsTriangle() { return Typed<TZelgeoTriangle>(); }
TZelgeoLinearRing* TZelgeoGeometry::GetAsLinearRing() { return Typed<TZelgeoLinearRing>(); }
TZelgeoMultiPoint* TZelgeoGeometry::GetAsMultiPoint() { return Typed<TZelgeoMultiPoint>(); }
TZelgeoPolygon* TZelgeoGeometry::GetAsPolygon() { return Typed<TZelgeoPolygon>(); }
TZelgeoMultiLine* TZelgeoGeometry::GetAsMultiLine() { return Typed<TZelgeoMultiLine>(); }
TZelgeoMultiPolygon* TZelgeoGeometry::GetAsMultiPolygon() { return Typed<TZelgeoMultiPolygon>(); }
TZelgeoCollection* TZelgeoGeometry::GetAsCollection() { return Typed<TZelgeoCollection>(); }
TZelgeoTIN* TZelgeoGeometry::GetAsTIN() { return Typed<TZelgeoTIN>(); }
TZelgeoPolyhedralSurface* TZelgeoGeometry::GetAsPolyhedralSurface() {
  return Typed<TZelgeoPolyhedralSurface>();
}
TZelgeoCompoundCurve* TZelgeoGeometry::GetAsCompoundCurve() { return Typed<TZelgeoCompoundCurve>(); }
TZelgeoMultiCurve* TZelgeoGeometry::GetAsMultiCurve() { return Typed<TZelgeoMultiCurve>(); }
TZelgeoCurvePolygon* TZelgeoGeometry::GetAsCurvePolygon() { return Typed<TZelgeoCurvePolygon>(); }
TZelgeoMultiSurface* TZelgeoGeometry::GetAsMultiSurface() { return Typed<TZelgeoMultiSurface>(); }

}  // namespace zel

// TZelgeoBaseGeom: the EWKT and hex EWKB frames every geometry shares.
#include "Zelgeo/Zelgeo.h"

#include <algorithm>

#include "GeoText.h"

namespace zel {

using namespace geo;

// Reads and writes the frame around a geometry's data: SRID, keyword and dimension letters in
// text; byte order, type, flags and SRID in hex. SetAsString looks at the first character to
// choose between a hex record, bare data and text with a keyword. The frame is taken apart first
// and fills FSRID, FFlag and FCommand, and the rest goes to CheckStringData or CheckBinaryData,
// which do nothing here and are filled in by the geometry classes. Writing runs the same way, with
// the frame first and the data appended to the same string.
TZelgeoBaseGeom::TZelgeoBaseGeom() = default;

TZelgeoGeomRef TZelgeoBaseGeom::Create() const { return MakeShared<TZelgeoBaseGeom>(); }

// ---- Text -------------------------------------------------------------------

void TZelgeoBaseGeom::SetAsString(std::string_view value) {
  std::string_view t = Trim(value);
  if (t.empty()) ZelgeoError(sInvalidLength, value);
  // Hex records start with "01", so a leading 0 selects the hex reader, and bare data is
  // recognised by a bracket or a digit from 1 to 9.
  if (t[0] == '0') {
    CheckBinary(t, true, false);
    SetIsNull(false);
    return;
  }
  if (t[0] == '(' || (t[0] >= '1' && t[0] <= '9')) {
    // Bare data carries no frame, so the SRID, keyword and dimension the object already has stay
    // in force.
    CheckStringData(t);
    FIsEmpty = false;
    SetIsNull(false);
    return;
  }
  // The prefix has to come off first, because CheckStringFormat compares everything before the
  // bracket with FCommand.
  std::string_view text = ReadSRID(t);
  String d = CheckStringFormat(text);
  // "EMPTY" after the keyword; in brackets it is an EMPTY member.
  if (d == "EMPTY" && text.find('(') == std::string_view::npos) {
    FIsEmpty = true;
    FIsNull = false;
    return;
  }
  CheckStringData(d);
  FIsEmpty = false;
  SetIsNull(false);
}

String TZelgeoBaseGeom::GetAsString() {
  String out;
  out.reserve(256);
  AppendText(out);
  return out;
}

void TZelgeoBaseGeom::AppendText(String& out) {
  if (GetIsNull()) {
    // Null is written only for a geometry that is also empty; a null one not marked empty raises
    // an error.
    if (!GetIsEmpty()) ZelgeoError(sValueIsNull);
    out += "[null]";
    return;
  }
  // SRID 0 means unknown and is left out, and ReadSRID turns a missing prefix back into 0.
  if (FSRID.GetAsCardinal() != 0) {
    out += "SRID=";
    out += FSRID.GetAsWKT();
    out += ';';
  }
  out += FCommand;
  if (GetIsEmpty()) {
    // With no ordinates to count, the keyword must carry a Z itself, or the
    // server reads the EMPTY geometry as one without it.
    if ((FFlag == 1 || FFlag == 3) && FCommand.find('Z') == String::npos) out += FFlag == 1 ? "Z" : "ZM";
    out += " EMPTY";
    return;
  }
  // Remembered so that a Z or ZM can still be put behind the keyword once the data is written and
  // an EMPTY member has been found in it.
  const size_t keywordEnd = out.size();
  out += '(';
  AppendDataText(out);
  out += ')';
  // The same for a Z geometry holding an EMPTY member: the server takes the
  // dimension from the first ordinates it meets, and an EMPTY member has none.
  if ((FFlag == 1 || FFlag == 3) && FTypes >= 210 && FCommand.find('Z') == String::npos &&
      std::string_view(out).substr(keywordEnd).find("EMPTY") != std::string_view::npos)
    out.insert(keywordEnd, FFlag == 1 ? "Z" : "ZM");
}

String TZelgeoBaseGeom::DeleteStringSRID(std::string_view value) { return String(StripSRID(value)); }

// Drops the prefix without touching FSRID: "SRID=4326;POINT(1 2)" gives "POINT(1 2)". The result
// is a view into value, which must stay alive. A prefix without "=" or ";" raises an error.
std::string_view TZelgeoBaseGeom::StripSRID(std::string_view value) {
  std::string_view r = Trim(value);
  if (!StartsText(r, "SRID")) return r;
  r = Trim(r.substr(4));
  size_t p = r.find(';');
  if (r.empty() || r[0] != '=' || p == std::string_view::npos) ZelgeoError(sInvalidValue, value);
  return Trim(r.substr(p + 1));
}

String TZelgeoBaseGeom::CheckStringSRID(std::string_view value) { return String(ReadSRID(value)); }

std::string_view TZelgeoBaseGeom::ReadSRID(std::string_view value) {
  std::string_view r = Trim(value);
  if (!StartsText(r, "SRID")) {
    // A text without a prefix resets the SRID, so one from an earlier value does not linger.
    FSRID.SetAsCardinal(0);
    return r;
  }
  r = Trim(r.substr(4));
  size_t p = r.find(';');
  if (r.empty() || r[0] != '=' || p == std::string_view::npos) ZelgeoError(sInvalidValue, value);
  // Takes what lies between "=" and ";": in "=4326;POINT(1 2)" p is 5, and the four characters
  // from index 1 are "4326".
  FSRID.SetAsWKT(r.substr(1, p - 1));
  return Trim(r.substr(p + 1));
}

void TZelgeoBaseGeom::CheckStringCommand(std::string_view value) {
  // Only the start has to match, so "POINTZ" passes for "POINT"; CheckStringFlag reads the letters
  // behind it.
  if (!StartsText(StripSRID(value), FCommand)) ZelgeoError(sInvalidCommand, value);
}

void TZelgeoBaseGeom::CheckStringFlag(std::string_view value) {
  // Skips as many characters as the keyword has, so CheckStringCommand should have matched it
  // before. "POINT ZM(1 2 3 4)" leaves "ZM(1 2 3 4)", which sets flag 3 and turns FCommand into
  // "POINTZM".
  std::string_view t = Trim(Piece(StripSRID(value), FCommand.size(), String::npos));
  if (t.empty()) return;
  if (Upper(t[0]) == 'M') {
    FFlag = 2;
    FCommand += 'M';
  } else if (Upper(t[0]) == 'Z') {
    // Looks one letter further, or ZM would be taken for Z alone.
    if (t.size() > 1 && Upper(t[1]) == 'M') {
      FFlag = 3;
      FCommand += "ZM";
    } else {
      FFlag = 1;
      FCommand += 'Z';
    }
  }
}

String TZelgeoBaseGeom::CheckStringFormat(std::string_view value) {
  size_t open = value.find('(');
  String keyword;
  for (char c : value.substr(0, open))
    if (c != ' ') keyword += c;
  std::string_view r = open == std::string_view::npos ? std::string_view() : Trim(value.substr(open));
  if (r.empty()) {
    String upper(value);
    for (char& c : upper) c = Upper(c);
    if (upper.find("EMPTY") == String::npos) ZelgeoError(sInvalidValue, value);
    // Skip the keyword's worth of characters that are not blanks, with the
    // blanks among them.
    size_t i = 0, seen = 0;
    // With FCommand "POINTZ" and "POINT Z EMPTY" the loop stops after the Z, at index 7, and
    // leaves " EMPTY".
    while (i < value.size() && seen < FCommand.size()) {
      if (value[i] != ' ') ++seen;
      ++i;
    }
    std::string_view rest = value.substr(i);
    // A blank must separate the keyword from what follows, so "POINTEMPTY" is refused.
    if (rest.empty() || rest[0] != ' ') ZelgeoError(sInvalidValue, value);
    if (SameText(Trim(rest), "EMPTY")) {
      FIsNull = false;
      FIsEmpty = true;
      return "EMPTY";
    }
    return String();
  }
  if (!SameText(keyword, FCommand)) ZelgeoError(sInvalidCommand, value);
  // Only the depth at the end counts: 1 for the first bracket, then every
  // "(" adds one and every ")" takes one.
  std::string_view rest = r.substr(1);
  auto depth = 1 + std::count(rest.begin(), rest.end(), '(') - std::count(rest.begin(), rest.end(), ')');
  if (depth != 0 || r.back() != ')') ZelgeoError(sInvalidCountOfBracket);
  // Takes off just the outer pair: "((0 0,1 1))" gives "(0 0,1 1)", and the inner brackets are
  // left to the data reader.
  return String(r.substr(1, r.size() - 2));
}

void TZelgeoBaseGeom::CheckStringData(std::string_view) {}

String TZelgeoBaseGeom::GetDataAsString() {
  String out;
  AppendDataText(out);
  return out;
}

void TZelgeoBaseGeom::AppendDataText(String&) {}

// ---- Hex ----------------------------------------------------------------------

void TZelgeoBaseGeom::SetAsBinary(std::string_view value) {
  CheckBinary(value, true, false);
  SetIsNull(false);
}

String TZelgeoBaseGeom::GetAsBinary() {
  String out;
  AppendBinary(out);
  return out;
}

void TZelgeoBaseGeom::AppendBinary(String& out) {
  // The order is fixed: byte order, type, flags, SRID if there is one, count, data. CheckBinary
  // steps through the same positions.
  out += "01";
  out += GetBinaryType();
  out += GetBinaryFlag();
  if (FSRID.GetAsCardinal() != 0) AppendHexWordLE(out, FSRID.GetAsCardinal());
  out += GetBinaryCount();
  AppendBinaryData(out);
}

String TZelgeoBaseGeom::GetBinaryFlag() const {
  // The row tells whether there is an SRID, the column is the dimension. Flag 1 with an SRID picks
  // A and gives "00A0"; without one it gives "0080".
  static const char digits[2][4] = {{'0', '8', '4', 'C'}, {'2', 'A', '6', 'E'}};
  String out = "00";
  out += digits[FSRID.GetAsCardinal() != 0][FFlag & 3];
  out += '0';
  return out;
}

String TZelgeoBaseGeom::GetBinarySRID() const {
  return FSRID.GetAsCardinal() == 0 ? String() : FSRID.GetAsEWKB();
}

String TZelgeoBaseGeom::GetBinaryType() { return "0000"; }
String TZelgeoBaseGeom::GetBinaryCount() { return String(); }

String TZelgeoBaseGeom::GetBinaryData() {
  String out;
  AppendBinaryData(out);
  return out;
}

void TZelgeoBaseGeom::AppendBinaryData(String&) {}

void TZelgeoBaseGeom::CheckBinaryStart(std::string_view value) {
  // Only little-endian records are read, as AppendBinary writes them.
  if (value != "01") ZelgeoError(sInvalidValue, value);
}

void TZelgeoBaseGeom::CheckBinaryType(std::string_view value) {
  if (value.size() < 4) ZelgeoError(sInvalidLength, value);
}

void TZelgeoBaseGeom::CheckBinaryFlag(std::string_view value) {
  if (value.size() < 4) ZelgeoError(sInvalidLength, value);
  // Undoes the table in GetBinaryFlag. Values from 4 up mean that an SRID follows, and CheckBinary
  // takes the 4 off once it has read it.
  switch (value[2]) {
    case '0': FFlag = 0; break;
    case '8': FFlag = 1; break;
    case '4': FFlag = 2; break;
    case 'C': FFlag = 3; break;
    case '2': FFlag = 4; break;
    case 'A': FFlag = 5; break;
    case '6': FFlag = 6; break;
    case 'E': FFlag = 7; break;
    default: ZelgeoError(sInvalidValue, value);
  }
}

void TZelgeoBaseGeom::CheckBinarySRID(std::string_view value) {
  if (value.size() < 8) ZelgeoError(sInvalidLength, value);
  FSRID.SetAsEWKB(value);
}

void TZelgeoBaseGeom::CheckBinaryCommand() {
  // Only M goes into the keyword, because in text three ordinates without a letter would read as
  // Z.
  if (FTypes >= 205 && FFlag == 2) FCommand += 'M';
}

void TZelgeoBaseGeom::CheckBinaryCount(std::string_view value) {
  if (value.size() < 8) ZelgeoError(sInvalidLength, value);
}

int TZelgeoBaseGeom::CheckBinaryData(std::string_view, bool) { return 0; }

int TZelgeoBaseGeom::CheckBinary(std::string_view value, bool checkEnd, bool hasCount) {
  // Piece returns less than asked when the record is too short, and the check that receives it
  // then raises the error.
  CheckBinaryStart(Piece(value, 0, 2));
  CheckBinaryType(Piece(value, 2, 4));
  CheckBinaryFlag(Piece(value, 6, 4));
  // Two digits of byte order, four of type and four of flags come before this point; an SRID takes
  // eight more, up to 18.
  size_t i = 10;
  if (FFlag >= 4) {
    CheckBinarySRID(Piece(value, i, 8));
    i = 18;
    // Back to the plain dimension before CheckBinaryCommand, which compares with 2 and would miss
    // an M geometry with an SRID, still at 6.
    FFlag = static_cast<uint16_t>(FFlag - 4);
  }
  CheckBinaryCommand();
  // With hasCount false, as the setters pass it, any count digits stay at the front of the data
  // handed on.
  if (hasCount) {
    CheckBinaryCount(Piece(value, i, 8));
    i += 8;
  }
  return CheckBinaryData(Piece(value, i, String::npos), checkEnd);
}

// ---- State ------------------------------------------------------------------

void TZelgeoBaseGeom::CheckIsNull() {}
void TZelgeoBaseGeom::SetIsNull(bool value) { FIsNull = value; }

bool TZelgeoBaseGeom::GetIsNull() {
  CheckIsNull();
  return FIsNull;
}

void TZelgeoBaseGeom::SetIsEmpty() {}
void TZelgeoBaseGeom::SetIsEmpty(bool value) { FIsEmpty = value; }
bool TZelgeoBaseGeom::GetIsEmpty() { return FIsEmpty; }

void TZelgeoBaseGeom::SetSRID(const TZelgeoSRID& value) {
  if (value.GetAsCardinal() != FSRID.GetAsCardinal()) FSRID.SetAsCardinal(value.GetAsCardinal());
}

void TZelgeoBaseGeom::Assign(TZelgeoBaseGeom* source) {
  if (!source) ZelgeoError(sInvalidValueType);
  // A point keeps its dimension, so a source with another flag is refused, while other kinds take
  // over the source's flag. The test reads this object's own keyword and comes before any field
  // changes, so a refused source leaves the object as it was.
  if (FFlag != source->FFlag && StartsText(FCommand, "POINT")) ZelgeoError(sInvalidValueType);
  FCommand = source->FCommand;
  FTypes = source->FTypes;
  FIsNull = source->FIsNull;
  FIsEmpty = source->FIsEmpty;
  FFlag = source->FFlag;
  FSRID.SetAsCardinal(source->FSRID.GetAsCardinal());
}

}  // namespace zel

// TZelgeoBaseCollection: the member list, its text split and its hex count.
#include "Zelgeo/Zelgeo.h"

#include <algorithm>

#include "GeoText.h"

namespace zel {

using namespace geo;

TZelgeoBaseCollection::TZelgeoBaseCollection() {
  FTypes = 214;
  FCommand = "GEOMETRYCOLLECTION";
}

TZelgeoGeomRef TZelgeoBaseCollection::Create() const { return MakeShared<TZelgeoCollection>(); }

void TZelgeoBaseCollection::CreateFromString(std::string_view value) {
  String s;
  if (value.size() >= 2) {
    if (value[0] == '(') {
      s = FCommand;
      s += value;
    } else {
      s = String(value);
    }
    if (value[0] != '0') {
      CheckStringCommand(s);
      CheckStringFlag(s);
    }
  }
  SetAsString(s);
  if (FGeoms.empty() && !FIsEmpty) FIsNull = true;
}

void TZelgeoBaseCollection::CreateMember(std::string_view value, uint16_t flag, const String& command,
                                         uint16_t types) {
  FFlag = flag;
  FTypes = types;
  FCommand = command;
  SetAsString(value);
  if (FGeoms.empty() && !FIsEmpty) FIsNull = true;
}

void TZelgeoBaseCollection::SetAsString(std::string_view value) {
  SetCount(0);
  TZelgeoBaseGeom::SetAsString(value);
}

// ---- Members ------------------------------------------------------------------

void TZelgeoBaseCollection::SetCount(uint32_t value) {
  if (value == FGeoms.size()) return;
  FGeoms.resize(value);
  if (value == 0) {
    FIsNull = false;
    FIsEmpty = true;
  }
}

TZelgeoBaseGeom* TZelgeoBaseCollection::GetGeom(uint32_t index) {
  if (index >= FGeoms.size()) ZelgeoError(sIndexOutOfRange);
  return FGeoms[index].Get();
}

void TZelgeoBaseCollection::CheckSetGeom(uint32_t index, TZelgeoBaseGeom* item) {
  if (!item) ZelgeoError(sValueIsNull);
  if (item->GetFlag() != FFlag) ZelgeoError(sInvalidValueType);
  if (index >= FGeoms.size()) ZelgeoError(sIndexOutOfRange);
}

void TZelgeoBaseCollection::CheckMember(uint32_t index, TZelgeoBaseGeom* item) { CheckSetGeom(index, item); }

TZelgeoGeomRef TZelgeoBaseCollection::CopyMember(TZelgeoBaseGeom* item) {
  TZelgeoGeomRef copy = item->Create();
  copy->Assign(item);
  return copy;
}

void TZelgeoBaseCollection::SetGeom(uint32_t index, TZelgeoBaseGeom* item) {
  CheckMember(index, item);
  // The copy is made before the old member goes: item may be that member.
  TZelgeoGeomRef copy = CopyMember(item);
  FGeoms[index] = std::move(copy);
}

void TZelgeoBaseCollection::DropEmptySlots() {
  for (size_t i = 0; i < FGeoms.size(); ++i)
    if (!FGeoms[i]) {
      FGeoms.resize(i);
      return;
    }
}

void TZelgeoBaseCollection::AddData(TZelgeoBaseGeom* item) {
  if (!item) ZelgeoError(sValueIsNull);
  if (item->GetFlag() != FFlag) ZelgeoError(sInvalidValueType);
  size_t n = FGeoms.size();
  FGeoms.emplace_back();
  try {
    SetGeom(static_cast<uint32_t>(n), item);
  } catch (...) {
    // The refused member leaves no slot behind.
    FGeoms.resize(n);
    throw;
  }
}

void TZelgeoBaseCollection::AddOwned(TZelgeoGeomRef item) {
  if (item->GetFlag() != FFlag) ZelgeoError(sInvalidValueType);
  size_t n = FGeoms.size();
  FGeoms.emplace_back();
  try {
    CheckMember(static_cast<uint32_t>(n), item.Get());
  } catch (...) {
    FGeoms.resize(n);
    throw;
  }
  FGeoms[n] = std::move(item);
}

void TZelgeoBaseCollection::Add(TZelgeoBaseGeom* item) {
  AddData(item);
  FIsNull = false;
  FIsEmpty = false;
}

void TZelgeoBaseCollection::Delete(uint32_t index) {
  if (index >= FGeoms.size()) ZelgeoError(sIndexOutOfRange);
  std::vector<TZelgeoGeomRef> saved = FGeoms;
  try {
    for (size_t j = index; j + 1 < FGeoms.size(); ++j) SetGeom(static_cast<uint32_t>(j), FGeoms[j + 1].Get());
  } catch (...) {
    FGeoms = std::move(saved);
    throw;
  }
  SetCount(static_cast<uint32_t>(FGeoms.size() - 1));
}

void TZelgeoBaseCollection::Insert(uint32_t index, TZelgeoBaseGeom* item) {
  if (!item) ZelgeoError(sValueIsNull);
  if (item->GetFlag() != FFlag) ZelgeoError(sInvalidValueType);
  if (index >= FGeoms.size()) ZelgeoError(sIndexOutOfRange);
  std::vector<TZelgeoGeomRef> saved = FGeoms;
  try {
    FGeoms.emplace_back();
    for (size_t j = FGeoms.size() - 1; j > index; --j) SetGeom(static_cast<uint32_t>(j), FGeoms[j - 1].Get());
    SetGeom(index, item);
  } catch (...) {
    // A refused member leaves the list as it was.
    FGeoms = std::move(saved);
    throw;
  }
  FIsNull = false;
}

// ---- Text -------------------------------------------------------------------

void TZelgeoBaseCollection::SplitMembers(std::string_view value, std::vector<std::string_view>& list,
                                         std::vector<String>& storage, bool keepBrackets) {
  list.clear();
  storage.clear();
  // Members are slices of value, except where dropped brackets would leave
  // one in pieces (text before a dropped bracket, or a bracket closed before
  // it was opened): then they are built character by character.
  int depth = 0;
  size_t commas = 0;
  size_t start = 0, length = 0;  // the member so far, as a slice
  bool sliced = true;
  const size_t n = value.size();
  for (size_t i = 0; i < n && sliced; ++i) {
    // Inside a member only the brackets matter.
    if (depth > 0 && length != 0) {
      size_t j = i;
      while (j < n && value[j] != '(' && value[j] != ')') ++j;
      if (j == n) break;
      length = j - start;
      i = j;
    }
    char c = value[i];
    if (length == 0 && c == ',') {
      ++commas;
      continue;
    }
    if (length == 0 && c == ' ') continue;
    // An EMPTY member ("EMPTY", "POINT EMPTY") has no brackets: it ends at
    // the next comma of the top level.
    if (c == ',' && depth == 0 && IsEmptyText(value.substr(start, length))) {
      list.push_back(Trim(value.substr(start, length)));
      length = 0;
      ++commas;
      continue;
    }
    if (c == '(') {
      if (depth > 0 || keepBrackets) {
        if (length == 0) start = i;
        length = i + 1 - start;
      } else if (length != 0) {
        sliced = false;
      }
      ++depth;
    } else if (c == ')') {
      --depth;
      if (depth < 0) {
        sliced = false;
      } else if (depth != 0 || keepBrackets) {
        if (length == 0) start = i;
        length = i + 1 - start;
      }
      if (sliced && depth == 0 && length != 0) {
        list.push_back(Trim(value.substr(start, length)));
        length = 0;
      }
    } else {
      if (length == 0) start = i;
      length = i + 1 - start;
    }
  }
  // ... or at the end, when a comma (or nothing) came before it; text after
  // a bracketed member is left to the count check.
  if (sliced && depth == 0 && length != 0 && list.size() == commas &&
      IsEmptyText(value.substr(start, length)))
    list.push_back(Trim(value.substr(start, length)));
  if (!sliced) {
    list.clear();
    depth = 0;
    commas = 0;
    String member;
    std::vector<String> members;
    for (char c : value) {
      if (member.empty() && c == ',') {
        ++commas;
        continue;
      }
      if (member.empty() && c == ' ') continue;
      if (c == ',' && depth == 0 && IsEmptyText(member)) {
        members.emplace_back(Trim(member));
        member.clear();
        ++commas;
        continue;
      }
      if (c == '(') {
        if (depth > 0 || keepBrackets) member += c;
        ++depth;
      } else if (c == ')') {
        --depth;
        if (depth != 0 || keepBrackets) member += c;
        if (depth == 0 && !member.empty()) {
          members.emplace_back(Trim(member));
          member.clear();
        }
      } else {
        member += c;
      }
    }
    if (depth == 0 && members.size() == commas && IsEmptyText(member)) members.emplace_back(Trim(member));
    storage = std::move(members);
    for (const String& m : storage) list.emplace_back(m);
  }
  if (list.size() != commas + 1) ZelgeoError(sInvalidCountOfCommas);
}

void TZelgeoBaseCollection::SplitStringToSLGeom(std::string_view value, TStrings& list, bool keepBrackets) {
  std::vector<std::string_view> members;
  std::vector<String> storage;
  list.Clear();
  SplitMembers(value, members, storage, keepBrackets);
  for (auto m : members) list.Add(String(m));
}

void TZelgeoBaseCollection::CheckStringData(std::string_view value) {
  DepthGuard guard(value);
  std::vector<std::string_view> members;
  std::vector<String> storage;
  SplitMembers(Trim(value), members, storage, true);
  if (members.empty()) ZelgeoError(sInvalidValue, value);
  for (size_t i = 0; i < members.size(); ++i) InitData(members[i], static_cast<uint32_t>(i));
}

void geo::AppendBracketedData(TZelgeoBaseGeom* member, String& out) {
  if (member->GetIsEmpty()) {
    out += "EMPTY";
    return;
  }
  out += '(';
  member->AppendDataText(out);
  out += ')';
}

String TZelgeoBaseCollection::GetDataAsString(TZelgeoBaseGeom* member) {
  String out;
  AppendMemberText(member, out);
  return out;
}

void TZelgeoBaseCollection::AppendMemberText(TZelgeoBaseGeom* member, String& out) {
  member->AppendDataText(out);
}

void TZelgeoBaseCollection::AppendDataText(String& out) {
  if (FIsNull) return;
  const size_t n = FGeoms.size();
  for (size_t i = 0; i < n; ++i) {
    TZelgeoBaseGeom* m = FGeoms[i].Get();
    // A slot opened by SetCount and never filled has nothing to write.
    if (!m) ZelgeoError(sValueIsNull);
    // Members live apart on the heap: ask for the next ones early.
    if (i + 2 < n) __builtin_prefetch(FGeoms[i + 2].Get());
    if (i) out += ',';
    AppendMemberText(m, out);
  }
}

// ---- Hex ----------------------------------------------------------------------

String TZelgeoBaseCollection::GetBinaryCount() {
  String out;
  AppendHexWordLE(out, static_cast<uint32_t>(FGeoms.size()));
  return out;
}

void TZelgeoBaseCollection::AppendBinaryData(String& out) {
  for (auto& m : FGeoms) {
    if (!m) ZelgeoError(sValueIsNull);
    m->AppendBinary(out);
  }
}

int TZelgeoBaseCollection::CheckBinary(std::string_view value, bool checkEnd, bool) {
  DepthGuard guard(value);
  SetCount(0);
  return TZelgeoBaseGeom::CheckBinary(value, checkEnd, true);
}

void TZelgeoBaseCollection::CheckBinaryCount(std::string_view value) {
  TZelgeoBaseGeom::CheckBinaryCount(value);
  FBinaryCount = HexWordLE(value);
}

void TZelgeoBaseCollection::TakeBinaryCount(std::string_view data, size_t minChars) {
  // The count is not trusted for room: a count beyond what the text holds
  // fails when the first missing member is read.
  FGeoms.clear();
  FGeoms.reserve(std::min<size_t>(FBinaryCount, data.size() / minChars));
  // An object read from hex is empty when it holds no member.
  FIsEmpty = FBinaryCount == 0;
}

TZelgeoGeomRef TZelgeoBaseCollection::MakeBinaryMember(std::string_view, std::string_view data) {
  ZelgeoError(sInvalidValue, data.substr(0, 64));
}

int TZelgeoBaseCollection::ReadMemberRecords(std::string_view value, bool checkEnd) {
  TakeBinaryCount(value, 18);
  size_t p = 0;
  try {
    for (uint32_t i = 0; i < FBinaryCount; ++i) {
      std::string_view t = value.substr(p);
      TZelgeoGeomRef member = MakeBinaryMember(t, value);
      int rest = member->CheckBinary(t, false, false);
      p = value.size() - static_cast<size_t>(rest);
      // A member record of another dimension is refused, as in text: taking
      // the container's flag over its own would misread its ordinates.
      if (member->GetFlag() != FFlag) ZelgeoError(sInvalidValueType);
      member->SetIsNull(false);
      AddOwned(std::move(member));
    }
  } catch (...) {
    DropEmptySlots();
    throw;
  }
  size_t rest = value.size() - p;
  if (checkEnd && rest > 0) ZelgeoError(sInvalidLength, value);
  return static_cast<int>(rest);
}

void TZelgeoBaseCollection::SetAsBinary(std::string_view value) {
  CheckBinary(value, true, true);
  // A text of header and count alone is an EMPTY geometry, as it is when read
  // through SetAsString, not a null one.
  FIsNull = false;
}

void TZelgeoBaseCollection::Assign(TZelgeoBaseGeom* source) {
  auto* src = dynamic_cast<TZelgeoBaseCollection*>(source);
  if (!src) ZelgeoError(sInvalidValueType);
  TZelgeoBaseGeom::Assign(source);
  if (!FIsNull) {
    bool isNull = src->FIsNull, isEmpty = src->FIsEmpty;
    SetCount(0);
    FGeoms.reserve(src->FGeoms.size());
    for (auto& m : src->FGeoms) AddData(m.Get());
    FIsNull = isNull;
    FIsEmpty = isEmpty;
  }
}

// ---- Points -------------------------------------------------------------------

bool TZelgeoBaseCollection::IsPointsEquals(TZelgeoBasePoint* p1, TZelgeoBasePoint* p2) {
  if (!p1 || !p2) ZelgeoError(sIndexOutOfRange);
  if (p1->GetFlag() != p2->GetFlag() || p1->GetTypes() != p2->GetTypes() ||
      p1->GetSRID().GetAsCardinal() != p2->GetSRID().GetAsCardinal() || p1->GetIsNull() != p2->GetIsNull())
    return false;
  static const int counts[4] = {2, 3, 3, 4};
  int n = counts[p1->GetFlag() & 3];
  if (n > p1->OrdinateCount() || n > p2->OrdinateCount()) return false;
  for (int i = 0; i < n; ++i) {
    double a = p1->Ordinate(i).GetAsDouble(), b = p2->Ordinate(i).GetAsDouble();
    if (a < b || a > b) return false;
  }
  return true;
}

}  // namespace zel

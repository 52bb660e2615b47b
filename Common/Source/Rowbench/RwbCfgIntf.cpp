/*
 * Keeps the configuration in memory as a preference list and, for each personality, lists of
 * bindings, and moves it to and from one XML file. RwbCfgIntfInitialize builds the global service,
 * whose constructor finds or creates the file and loads it; RwbCfgIntfFinalize saves what changed
 * and releases the service. Loading has two steps: Parse builds a separate state and may throw,
 * then Commit moves that state in. Saving runs InternalSave of the preferences and the
 * personalities into one text, which then replaces the file. The FModified flags link the two:
 * edits set them, Commit and InternalSave clear them.
 */
#include "Rowbench/RwbCfgIntf.h"

#include <algorithm>

#include "Rowbench/RwbUtils.h"
#include "rtl/CodePages.h"
#include "rtl/Exceptions.h"
#include "rtl/StrUtils.h"
#include "windows/WinFiles.h"
#include "windows/WinRegistry.h"
#include "xml/XmlReader.h"

namespace zel {

extern const unsigned char RwbDefaultConfigData[];
extern const std::size_t RwbDefaultConfigDataSize;

// Passing the size makes the copy independent of a closing NUL, and a NUL inside the data would
// not cut it short.
RawByteString DefaultConfiguration() {
  return RawByteString(reinterpret_cast<const char*>(RwbDefaultConfigData), RwbDefaultConfigDataSize);
}

String RwbToUtf8(const WideString& text) {
  String out;
  if (!TryUtf16ToUtf8(text, out)) throw EXmlError("a text that is no well-formed UTF-16", 0, 0);
  return out;
}

// Ill-formed UTF-8 raises EXmlError here as well, so a bad name or value in the file stops a Parse
// before anything is committed.
WideString RwbFromUtf8(const String& text) {
  WideString out;
  if (!TryUtf8ToUtf16(text, out)) throw EXmlError("a text that is no well-formed UTF-8", 0, 0);
  return out;
}

namespace {

// Folds only ASCII A to Z, whatever the locale: 'D' (68) becomes 'd' (100), while a letter such as
// 'Ä' matches only itself.
char16_t LowW(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// Entries that Parse adds to the lists itself. WriteBindings leaves them out, and Add uses them as
// the mark before which real bindings go.
const WideString sNone = u"None";
const WideString sDetails = u"Details";
const WideString sDefaultClass = u"DefaultClass";

bool IsPseudo(const WideString& caption) { return SameTextW(caption, sNone) || SameTextW(caption, sDetails); }

}  // namespace

// Comparing the lengths first is enough because LowW maps one code unit to one code unit; it also
// keeps b[i] in range.
bool SameTextW(const WideString& a, const WideString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowW(a[i]) != LowW(b[i])) return false;
  return true;
}

// --- bindings ---

TIntf<IRwbBindableControlInfo> TBindableControlInfo::Create(const WideString& caption,
                                                            const WideString& className) {
  return TIntf<IRwbBindableControlInfo>::Share(new TBindableControlInfo(caption, className));
}

void TBindableControlInfo::Assign(IRwbBindableControlInfo* source) {
  FCaption = source->GetCaption();
  FClassName = source->GetClassName();
}

TIntf<IRwbBindableControlInfoList> TBindableControlInfoList::Create() {
  return TIntf<IRwbBindableControlInfoList>::Share(new TBindableControlInfoList);
}

TIntf<IRwbBindableControlInfo> TBindableControlInfoList::GetItem(int index) const {
  ZEL_ASSERT_MSG(index >= 0 && index < GetCount(), "TBindableControlInfoList.GetItem: index out of range");
  return FItems[size_t(index)];
}

// With no default set, the first entry becomes the default and is stored, so a mere query fixes
// the choice: later changes of order do not alter it. An empty list gives an empty pointer and
// stores nothing.
TIntf<IRwbBindableControlInfo> TBindableControlInfoList::GetDefaultItem() {
  if (!FDefaultItem && !FItems.empty()) FDefaultItem = FItems.front();
  return FDefaultItem;
}

// Makes the item the default and moves the entry of its class to the front: choosing C in A, B, C
// gives C, A, B. The match goes by class name, so the list's own object replaces the one passed
// in. None and Details become the default without being moved. A class the list lacks stays as a
// default outside the list, and an empty item clears the default.
void TBindableControlInfoList::SetDefaultItem(const TIntf<IRwbBindableControlInfo>& item) {
  FDefaultItem = item;
  if (!item) return;
  WideString name = item->GetClassName();
  if (SameTextW(name, sNone) || SameTextW(name, sDetails)) return;
  int i = IndexOf(name);
  if (i < 0) return;
  // Holds a reference across the erase, which drops the list's own.
  TIntf<IRwbBindableControlInfo> found = FItems[size_t(i)];
  FItems.erase(FItems.begin() + i);
  FItems.insert(FItems.begin(), found);
  FDefaultItem = found;
}

// Takes over the source's item objects, not copies of them, so a later SetCaption on an item shows
// in both lists.
void TBindableControlInfoList::Assign(IRwbBindableControlInfoList* source) {
  // Without this check, Clear would empty the source before it is read.
  if (source == this) return;
  Clear();
  for (int i = 0; i < source->GetCount(); ++i) Add(source->GetItem(i));
  // Set directly, since SetDefaultItem would also move the entry to the front.
  FDefaultItem = source->GetDefaultItem();
}

// Finds an entry by class name, not by object identity, and exactly by case; the overload for a
// class name ignores ASCII case. Both return the first match or -1.
int TBindableControlInfoList::IndexOf(IRwbBindableControlInfo* item) const {
  WideString name = item->GetClassName();
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->GetClassName() == name) return int(i);
  return -1;
}

int TBindableControlInfoList::IndexOf(const WideString& className) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameTextW(FItems[i]->GetClassName(), className)) return int(i);
  return -1;
}

// Inserts before Details, or before None when there is no Details, so real bindings stay ahead of
// these entries: adding C to A, B, Details, None returns 2 and gives A, B, C, Details, None.
// Duplicates are not checked.
int TBindableControlInfoList::Add(const TIntf<IRwbBindableControlInfo>& item) {
  ZEL_ASSERT(item);
  int at = IndexOf(sDetails);
  if (at < 0) at = IndexOf(sNone);
  if (at < 0) at = GetCount();
  FItems.insert(FItems.begin() + at, item);
  return at;
}

// Removes the first entry of that class only. When the default has this class it is dropped too,
// even if it stands outside the list, and the next GetDefaultItem picks the entry then at the
// front.
void TBindableControlInfoList::Delete(const WideString& className) {
  TIntf<IRwbBindableControlInfo> def = GetDefaultItem();
  if (def && SameTextW(def->GetClassName(), className)) FDefaultItem.Reset();
  int i = IndexOf(className);
  if (i < 0) return;
  if (FItems[size_t(i)] == FDefaultItem) FDefaultItem.Reset();
  FItems.erase(FItems.begin() + i);
}

void TBindableControlInfoList::Clear() {
  FItems.clear();
  FDefaultItem.Reset();
}

TIntf<IRwbBindableControlInfo> TBindableControlInfoList::ItemByClassName(const WideString& className) const {
  int i = IndexOf(className);
  return i < 0 ? TIntf<IRwbBindableControlInfo>() : FItems[size_t(i)];
}

// --- field groups ---

const std::vector<TFieldGroup>& FieldGroups() {
  static const std::vector<TFieldGroup> groups = [] {
    // The field types of the data library, by ordinal.
    static const char16_t* const fieldTypes[52] = {
        u"ftUnknown",      u"ftString",      u"ftSmallint", u"ftInteger",       u"ftWord",
        u"ftBoolean",      u"ftFloat",       u"ftCurrency", u"ftBCD",           u"ftDate",
        u"ftTime",         u"ftDateTime",    u"ftBytes",    u"ftVarBytes",      u"ftAutoInc",
        u"ftBlob",         u"ftMemo",        u"ftGraphic",  u"ftFmtMemo",       u"ftParadoxOle",
        u"ftDBaseOle",     u"ftTypedBinary", u"ftCursor",   u"ftFixedChar",     u"ftWideString",
        u"ftLargeint",     u"ftADT",         u"ftArray",    u"ftReference",     u"ftDataSet",
        u"ftOraBlob",      u"ftOraClob",     u"ftVariant",  u"ftInterface",     u"ftIDispatch",
        u"ftGuid",         u"ftTimeStamp",   u"ftFMTBcd",   u"ftFixedWideChar", u"ftWideMemo",
        u"ftOraTimeStamp", u"ftOraInterval", u"ftLongWord", u"ftShortint",      u"ftByte",
        u"ftExtended",     u"ftConnection",  u"ftParams",   u"ftStream",        u"ftTimeStampOffset",
        u"ftObject",       u"ftSingle"};
    std::vector<TFieldGroup> g;
    // The position in the table is the number of the type, so an entry added or moved here would
    // renumber all that follow.
    for (int i = 0; i < 52; ++i) g.push_back({fieldTypes[i], i});
    const TFieldGroup extra[8] = {{u"ftBFile", 100},       {u"ftIntervalYM", 103},   {u"ftIntervalDS", 104},
                                  {u"ftTimeStampTZ", 105}, {u"ftTimeStampLTZ", 106}, {u"ftNumber", 107},
                                  {u"ftXML", 108},         {u"ftMSXML", 50}};
    g.insert(g.end(), std::begin(extra), std::end(extra));
    // Must be stable: ftObject and ftMSXML both have number 50, and only their order of insertion
    // keeps ftObject first. The result runs from 108 down to 100, then from 51 down to 0.
    // Positions in this order are the group indexes that callers pass to TRwbPersonality.
    std::stable_sort(g.begin(), g.end(),
                     [](const TFieldGroup& a, const TFieldGroup& b) { return a.Number > b.Number; });
    return g;
  }();
  return groups;
}

// --- reading ---

namespace {

// One element's attributes into a list: "DefaultClass" names the default,
// every other attribute is a binding captioned by its name.
void ReadAttributes(TXmlTextReader& reader, IRwbBindableControlInfoList& list) {
  for (int i = 0; i < reader.AttributeCount(); ++i) {
    WideString name = RwbFromUtf8(reader.AttributeName(i));
    WideString value = RwbFromUtf8(reader.AttributeValue(i));
    // The caption is the class name without its first character, so "TEdit" gives "Edit"; the
    // empty case is kept apart because substr(1) would throw on it. SetDefaultItem searches the
    // bindings read so far, so the default moves to the front only if its binding came earlier.
    // WriteBindings therefore writes this attribute last.
    if (SameTextW(name, sDefaultClass))
      list.SetDefaultItem(TBindableControlInfo::Create(value.empty() ? value : value.substr(1), value));
    else
      list.Add(TBindableControlInfo::Create(name, value));
  }
}

// For error messages: an ill-formed name gives "?" rather than an EXmlError that would hide the
// error being reported.
String TryUtf8(const WideString& text) {
  String out;
  return TryUtf16ToUtf8(text, out) ? out : String("?");
}

bool SameTextU8(const String& a, const char* b) { return SameTextW(RwbFromUtf8(a), RwbFromUtf8(b)); }

}  // namespace

// Builds the state of this personality from the whole document without touching the object, so a
// throw leaves the current bindings in place. Groups the file does not mention keep an empty list.
TRwbPersonality::TState TRwbPersonality::Parse(const RawByteString& document) const {
  TState state;
  state.DataSet = TBindableControlInfoList::Create();
  state.Groups = FieldGroups();
  // One list per group, at the same index; the two vectors must stay in step.
  for (size_t i = 0; i < state.Groups.size(); ++i)
    state.GroupLists.push_back(TBindableControlInfoList::Create());
  const char* element = PersonalityName(FPersonality);
  TXmlTextReader reader(document);
  bool inSection = false;
  while (reader.Read()) {
    TXmlNodeType type = reader.NodeType();
    if (!inSection) {
      if (type == TXmlNodeType::Element && SameTextU8(reader.Name(), element)) {
        // An empty element has no end tag to stop at, so going on would take the sections of a
        // later personality for this one's.
        if (reader.IsEmptyElement()) break;
        inSection = true;
      }
      continue;
    }
    if (type == TXmlNodeType::EndElement && SameTextU8(reader.Name(), element)) break;
    if (type != TXmlNodeType::Element) continue;
    if (SameTextU8(reader.Name(), "DatasetSection")) {
      ReadAttributes(reader, *state.DataSet);
      // None is added first and Details then goes in before it: bindings A and B end up as A, B,
      // Details, None.
      state.DataSet->Add(TBindableControlInfo::Create(sNone, sNone));
      state.DataSet->Add(TBindableControlInfo::Create(sDetails, sDetails));
    } else if (SameTextU8(reader.Name(), "FieldSection") && !reader.IsEmptyElement()) {
      while (reader.Read()) {
        if (reader.NodeType() == TXmlNodeType::EndElement && SameTextU8(reader.Name(), "FieldSection")) break;
        if (reader.NodeType() != TXmlNodeType::Element) continue;
        WideString name = RwbFromUtf8(reader.Name());
        int index = -1;
        for (size_t i = 0; i < state.Groups.size(); ++i)
          if (SameTextW(state.Groups[i].Name, name)) {
            index = int(i);
            break;
          }
        // The bindings are not on the group element itself but on the CtrlClassNames child that
        // InternalSave writes inside it. This step is taken for an unknown group too, so that its
        // child is not mistaken for a group.
        if (!reader.Read()) break;
        if (index < 0) continue;
        ReadAttributes(reader, *state.GroupLists[size_t(index)]);
        // Field groups get None but no Details.
        state.GroupLists[size_t(index)]->Add(TBindableControlInfo::Create(sNone, sNone));
      }
    }
  }
  // Reading on to the end checks that the whole document is well-formed.
  while (reader.Read()) {
  }
  return state;
}

// Puts new list objects in place, so a list pointer fetched earlier still refers to the old list
// and no longer affects this personality. The flag is cleared because the state is taken to match
// the file; LoadDefault sets it again afterwards.
void TRwbPersonality::Commit(TState state) {
  FDataSetBindControlList = std::move(state.DataSet);
  FFieldGroupList = std::move(state.Groups);
  FFieldBindControlList = std::move(state.GroupLists);
  FModified = false;
}

// Makes an entry of each text that directly follows a start tag inside Preferences. An element
// without text gives none: <A/><B>x</B> yields only B = x. Here the section name must match by
// case.
TRwbPreferences::TEntries TRwbPreferences::Parse(const RawByteString& document) {
  TEntries entries;
  TXmlTextReader reader(document);
  bool inSection = false;
  String pending;
  bool havePending = false;
  while (reader.Read()) {
    TXmlNodeType type = reader.NodeType();
    if (!inSection) {
      if (type == TXmlNodeType::Element && reader.Name() == "Preferences") {
        if (reader.IsEmptyElement()) break;
        inSection = true;
      }
      continue;
    }
    if (type == TXmlNodeType::EndElement && reader.Name() == "Preferences") break;
    if (type == TXmlNodeType::Text && havePending) {
      WideString name = RwbFromUtf8(pending);
      // ScanAllForms always loads as False, whatever the file holds.
      WideString value =
          SameTextW(name, u"ScanAllForms") ? WideString(u"False") : RwbFromUtf8(reader.Value());
      entries.emplace_back(name, value);
    }
    // Any other node clears the pending name, so a text after an end tag is not taken for a value.
    havePending = type == TXmlNodeType::Element;
    if (havePending) pending = reader.Name();
  }
  while (reader.Read()) {
  }
  return entries;
}

// --- personality ---

TRwbPersonality::TRwbPersonality(TRwbConfigurationService* owner, TPersonality personality)
    : FConfigurationService(owner),
      FPersonality(personality),
      FDataSetBindControlList(TBindableControlInfoList::Create()) {}

const TIntf<IRwbBindableControlInfoList>& TRwbPersonality::GroupList(int index) const {
  ZEL_ASSERT_MSG(index >= 0 && index < FieldGroupCount(), "TRwbPersonality: field group index out of range");
  return FFieldBindControlList[size_t(index)];
}

int TRwbPersonality::GetDataSetCtrlCount() const { return FDataSetBindControlList->GetCount(); }

WideString TRwbPersonality::GetFieldGroup(int index) const {
  ZEL_ASSERT_MSG(index >= 0 && index < FieldGroupCount(), "TRwbPersonality: field group index out of range");
  return FFieldGroupList[size_t(index)].Name;
}

// Hands out the live list. Changes made on it directly do not set FModified; the editing methods
// of this class do.
TIntf<IRwbBindableControlInfoList> TRwbPersonality::GetFieldBindCtrlInfoList(int index) const {
  return GroupList(index);
}

// Marks the personality as modified even when no entry had that class.
void TRwbPersonality::DeleteDataSetInfo(const WideString& className) {
  FDataSetBindControlList->Delete(className);
  FModified = true;
}

void TRwbPersonality::DeleteFieldInfo(int groupIndex, const WideString& className) {
  GroupList(groupIndex)->Delete(className);
  FModified = true;
}

void TRwbPersonality::AddDataSetInfo(const WideString& caption, const WideString& className) {
  FDataSetBindControlList->Add(TBindableControlInfo::Create(caption, className));
  FModified = true;
}

void TRwbPersonality::AddFieldInfo(int groupIndex, const WideString& caption, const WideString& className) {
  GroupList(groupIndex)->Add(TBindableControlInfo::Create(caption, className));
  FModified = true;
}

void TRwbPersonality::SetDefaultDataSetInfo(const WideString& className) {
  // A class the list does not hold leaves the list as it is.
  TIntf<IRwbBindableControlInfo> item = FDataSetBindControlList->ItemByClassName(className);
  if (!item) return;
  FDataSetBindControlList->SetDefaultItem(item);
  FModified = true;
}

void TRwbPersonality::SetDefaultFieldInfo(int groupIndex, const WideString& className) {
  const TIntf<IRwbBindableControlInfoList>& list = GroupList(groupIndex);
  TIntf<IRwbBindableControlInfo> item = list->ItemByClassName(className);
  if (!item) return;
  list->SetDefaultItem(item);
  FModified = true;
}

// Reads the file anew for this personality alone; the service's Load covers the preferences and
// all personalities from one read.
void TRwbPersonality::Load() { Commit(Parse(FConfigurationService->ReadConfigFile())); }

void TRwbPersonality::LoadDefault() {
  Commit(Parse(DefaultConfiguration()));
  // After Commit, which clears the flag: the file does not hold these defaults yet, so they must
  // count as unsaved.
  FModified = true;
}

// Ignores ASCII case. An unknown name throws, so callers get no -1 to check for.
int TRwbPersonality::GetFieldGroupIndex(const WideString& name) const {
  for (size_t i = 0; i < FFieldGroupList.size(); ++i)
    if (SameTextW(FFieldGroupList[i].Name, name)) return int(i);
  throw EAssertionFailed("TRwbPersonality.GetFieldGroupIndex: Unknown field group: " + TryUtf8(name),
                         __FILE__, __LINE__);
}

namespace {

// The bindings of a list as attributes. A binding that cannot stand in the
// file (a caption that is no XML name, a text that is no UTF-16) is left
// out and logged, and so is a second binding of one caption, so that what
// is written always reads back.
void WriteBindings(TXmlTextWriter& writer, IRwbBindableControlInfoList& list, bool defaultOnlyWithItems) {
  std::vector<String> written;
  for (int i = 0; i < list.GetCount(); ++i) {
    TIntf<IRwbBindableControlInfo> item = list.GetItem(i);
    WideString caption = item->GetCaption();
    // Parse adds these entries again on each load; written out, they would come back twice.
    if (IsPseudo(caption)) continue;
    String name, value;
    const char16_t* why = nullptr;
    if (!TryUtf16ToUtf8(caption, name) || !TryUtf16ToUtf8(item->GetClassName(), value) ||
        SameText(name, "DefaultClass"))
      why = u"its caption is no XML name";
    // An element holds each attribute name once.
    else if (std::find(written.begin(), written.end(), name) != written.end())
      why = u"a binding of that caption is written already";
    if (!why) {
      try {
        // The writer checks name and value before it writes anything.
        writer.WriteAttributeString(name, value);
        written.push_back(name);
        continue;
      } catch (const EXmlError&) {
        why = u"its caption is no XML name";
      }
    }
    TRwbUtils::AddLogMessage(u"TRwbPersonality.InternalSave - binding '" + caption + u"' (" +
                             item->GetClassName() + u") skipped: " + why);
  }
  // A field group with no entries at all gets no DefaultClass, even if a default outside the list
  // is set. The data-set list passes false and has no such limit.
  if (defaultOnlyWithItems && list.GetCount() == 0) return;
  // Falls back to the first entry, so a list with entries gets a DefaultClass even when none was
  // chosen.
  TIntf<IRwbBindableControlInfo> def = list.GetDefaultItem();
  if (!def) return;
  String value;
  try {
    if (!TryUtf16ToUtf8(def->GetClassName(), value)) throw EXmlError("no UTF-16", 0, 0);
    writer.WriteAttributeString("DefaultClass", value);
  } catch (const EXmlError&) {
    TRwbUtils::AddLogMessage(u"TRwbPersonality.InternalSave - default class skipped: no text XML can hold");
  }
}

}  // namespace

// Writes all groups, also those without bindings, in the nesting Parse expects. The flag is
// cleared before the text reaches the disk, so the caller must restore it if writing fails, as the
// service's Save does.
void TRwbPersonality::InternalSave(TXmlTextWriter& writer) {
  writer.WriteStartElement(PersonalityName(FPersonality));
  writer.WriteStartElement("DatasetSection");
  WriteBindings(writer, *FDataSetBindControlList, false);
  writer.WriteEndElement();
  writer.WriteStartElement("FieldSection");
  for (size_t i = 0; i < FFieldGroupList.size(); ++i) {
    writer.WriteStartElement(RwbToUtf8(FFieldGroupList[i].Name));
    writer.WriteStartElement("CtrlClassNames");
    WriteBindings(writer, *FFieldBindControlList[i], true);
    writer.WriteEndElement();
    writer.WriteFullEndElement();
  }
  writer.WriteFullEndElement();
  writer.WriteFullEndElement();
  FModified = false;
}

// Empties both group vectors together to keep their indexes in step; the data-set bindings and
// FModified stay as they are.
void TRwbPersonality::Clear() {
  FFieldGroupList.clear();
  FFieldBindControlList.clear();
}

// --- preferences ---

WideString TRwbPreferences::GetValueByName(const WideString& name) const {
  for (const auto& e : FParamList)
    if (SameTextW(e.first, name)) return e.second;
  return WideString();
}

// An empty value removes the entry, so GetValueByName, which returns an empty string for an
// unknown name, gives the same answer for both. The flag is set even if nothing changed.
void TRwbPreferences::SetValueByName(const WideString& name, const WideString& value) {
  auto it = std::find_if(FParamList.begin(), FParamList.end(),
                         [&](const auto& e) { return SameTextW(e.first, name); });
  if (value.empty()) {
    if (it != FParamList.end()) FParamList.erase(it);
  } else if (it != FParamList.end()) {
    it->second = value;
  } else {
    FParamList.emplace_back(name, value);
  }
  FModified = true;
}

void TRwbPreferences::Commit(TEntries entries) {
  FParamList = std::move(entries);
  FModified = false;
}

void TRwbPreferences::Load() { Commit(Parse(FConfigurationService->ReadConfigFile())); }

void TRwbPreferences::LoadDefault() {
  Commit(Parse(DefaultConfiguration()));
  FModified = true;
}

void TRwbPreferences::InternalSave(TXmlTextWriter& writer) {
  writer.WriteStartElement("Preferences");
  for (const auto& e : FParamList) {
    String name, value;
    try {
      if (!TryUtf16ToUtf8(e.first, name) || !TryUtf16ToUtf8(e.second, value))
        throw EXmlError("no UTF-16", 0, 0);
      // The writer checks name and text before it writes anything.
      writer.WriteElementString(name, value);
    } catch (const EXmlError&) {
      TRwbUtils::AddLogMessage(u"TRwbPreferences.InternalSave - entry '" + e.first +
                               u"' skipped: no XML name");
    }
  }
  writer.WriteFullEndElement();
  FModified = false;
}

// --- service ---

TIntf<IRwbConfigurationService> RwbConfigurationService;

// Takes the folder from the registry, else that of the executable. A throw from the second attempt
// to write the default file, or from Load, leaves the constructor and is caught in
// RwbCfgIntfInitialize.
TRwbConfigurationService::TRwbConfigurationService() {
  TRegistry reg(HKEY_CURRENT_USER);
  if (reg.OpenKeyReadOnly(IDEInfos[IDEVer].RwbhubRegistryKey))
    FConfigFilePath = reg.ReadString("ConfigFilePath");
  reg.CloseKey();
  if (FConfigFilePath.empty()) FConfigFilePath = ExtractFilePath(GetApplicationExeName());
  // ConfigFile simply joins folder and name, so "C:\Tools" must become "C:\Tools\". An empty
  // folder stays empty and stands for the current one.
  if (!FConfigFilePath.empty()) FConfigFilePath = IncludeTrailingPathDelimiter(FConfigFilePath);
  if (!FileExists(ExpandFileName(ConfigFile()))) {
    RawByteString text = DefaultConfiguration() + "\r\n";
    try {
      WriteFileAtomic(ExpandFileName(ConfigFile()), text);
    } catch (const Exception&) {
      // Clearing the path makes ConfigFile name the current folder from here on, for the check
      // below and for later loads and saves.
      FConfigFilePath.clear();
      FFellBack = true;
      // A configuration already kept in the current folder is used, not
      // replaced.
      if (!FileExists(ExpandFileName(ConfigFile()))) WriteFileAtomic(ExpandFileName(ConfigFile()), text);
    }
  }
  FPreferences = TIntf<IRwbPreferences>::Share(new TRwbPreferences(this));
  FActivePersonality = prVCL;
  // Personality uses the enumeration value as the index into this list, so the order here must
  // follow the enumeration.
  for (TPersonality p : {prVCL, prCLR, prCLX})
    FPersonalityList.push_back(TIntf<IRwbPersonalityUISettings>::Share(new TRwbPersonality(this, p)));
  Load();
}

String TRwbConfigurationService::ConfigFile() const { return FConfigFilePath + ConfigFileName; }

RawByteString TRwbConfigurationService::ReadConfigFile() const {
  return ReadFileBytes(ExpandFileName(ConfigFile()));
}

TRwbPersonality& TRwbConfigurationService::PersonalityObject(int index) const {
  ZEL_ASSERT_MSG(index >= 0 && index < int(FPersonalityList.size()),
                 "TRwbConfigurationService: personality index out of range");
  // The cast holds because the constructor puts nothing but TRwbPersonality objects into the list.
  return static_cast<TRwbPersonality&>(*FPersonalityList[size_t(index)]);
}

TIntf<IRwbPersonalityUISettings> TRwbConfigurationService::Personality(TPersonality personality) const {
  // Called only for its range check.
  PersonalityObject(personality);
  return FPersonalityList[size_t(personality)];
}

TIntf<IRwbPersonalityUISettings> TRwbConfigurationService::GetCurrentPersonality() const {
  return Personality(FActivePersonality);
}

void TRwbConfigurationService::Load() {
  RawByteString document = ReadConfigFile();
  // The one document is parsed once for the preferences and once per personality, four times in
  // all, before the first Commit. A Parse that throws thus cannot leave new preferences beside old
  // bindings.
  TRwbPreferences::TEntries entries = TRwbPreferences::Parse(document);
  std::vector<TRwbPersonality::TState> states;
  for (size_t i = 0; i < FPersonalityList.size(); ++i)
    states.push_back(PersonalityObject(int(i)).Parse(document));
  static_cast<TRwbPreferences&>(*FPreferences).Commit(std::move(entries));
  for (size_t i = 0; i < FPersonalityList.size(); ++i) PersonalityObject(int(i)).Commit(std::move(states[i]));
}

// Resets the preferences and the active personality only; the other personalities keep their
// bindings. Both parts are parsed before either is committed, and both are then marked as unsaved.
void TRwbConfigurationService::LoadDefault() {
  TRwbPersonality& active = PersonalityObject(FActivePersonality);
  TRwbPersonality::TState state = active.Parse(DefaultConfiguration());
  TRwbPreferences::TEntries entries = TRwbPreferences::Parse(DefaultConfiguration());
  active.Commit(std::move(state));
  active.SetModified(true);
  auto& prefs = static_cast<TRwbPreferences&>(*FPreferences);
  prefs.Commit(std::move(entries));
  prefs.SetModified(true);
}

void TRwbConfigurationService::Save() {
  auto& prefs = static_cast<TRwbPreferences&>(*FPreferences);
  // The flags are noted first because each InternalSave below clears its own, long before the file
  // is written.
  bool prefsModified = prefs.Modified();
  std::vector<bool> modified;
  for (size_t i = 0; i < FPersonalityList.size(); ++i)
    modified.push_back(PersonalityObject(int(i)).Modified());
  try {
    TXmlTextWriter writer;
    writer.WriteStartElement("Rowbench");
    prefs.InternalSave(writer);
    writer.WriteStartElement("CustomizeSection");
    for (size_t i = 0; i < FPersonalityList.size(); ++i) PersonalityObject(int(i)).InternalSave(writer);
    writer.WriteFullEndElement();
    writer.WriteFullEndElement();
    // Runs only once the whole text is built, so an error while building it does not touch the
    // file.
    WriteFileAtomic(ExpandFileName(ConfigFile()), writer.Text());
  } catch (...) {
    // Nothing was saved: the flags say so again.
    prefs.SetModified(prefsModified);
    for (size_t i = 0; i < FPersonalityList.size(); ++i) PersonalityObject(int(i)).SetModified(modified[i]);
    throw;
  }
}

// Counts the preferences and the active personality only, though Save writes all personalities.
bool TRwbConfigurationService::Modified() const {
  return FPreferences->Modified() || PersonalityObject(FActivePersonality).Modified();
}

void RwbCfgIntfInitialize() {
  // Releases an earlier service before the new one is built, so the global is also empty if the
  // constructor throws.
  RwbConfigurationService.Reset();
  try {
    auto* service = new TRwbConfigurationService;
    RwbConfigurationService = TIntf<IRwbConfigurationService>::Share(service);
    if (service->FellBackToCurrentDir())
      TRwbUtils::AddLogMessage(
          u"TRwbConfigurationService - the configuration folder is not writable, using " +
          RwbFromUtf8(ExpandFileName(service->ConfigFile())));
  } catch (...) {
    // Needed for a failure after the global was set, such as one while logging the fallback.
    RwbConfigurationService.Reset();
  }
}

// A failed save is swallowed so that shutdown goes on; the unsaved changes are then lost with the
// service, which is released in either case.
void RwbCfgIntfFinalize() {
  try {
    if (RwbConfigurationService && RwbConfigurationService->Modified()) RwbConfigurationService->Save();
  } catch (...) {
  }
  RwbConfigurationService.Reset();
}

}  // namespace zel

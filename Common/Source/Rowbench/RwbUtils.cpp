/*
 * Supplies the helpers that the tool window shares: text conversion, a debug log, help lookup,
 * icon building, package block parsing, and access to connections, designers, tree nodes and
 * menus. Most are static and keep no state between calls. The exceptions are the replaceable help
 * opener and log clock, held in function-local statics and read at the moment of use. Several
 * helpers answer unsuitable input with null, an empty string or a default; GetPackageInfo throws
 * instead, and AssignConnections raises an assertion. Text is UTF-8 in String and UTF-16 in
 * WideString, with Utf8 and Wide converting between them.
 */
#include "Rowbench/RwbUtils.h"

#include <cstdio>

#include "Rowbench/RwbCfgIntf.h"
#include "Rowbench/RwbConst.h"
#include "components/KdAccess.h"
#include "components/KdScript.h"
#include "data/DB.h"
#include "rtl/CodePages.h"
#include "rtl/Format.h"
#include "rtl/StrUtils.h"
#include "windows/WinFiles.h"
#include "windows/WinRegistry.h"

namespace zel {

// The pasting joins adjacent string literals, so tail must be a literal itself, not a variable.
#define RWB_KEY(tail) "Software\\Velquor\\Rowbench\\" tail
// Rows are picked by position, as in IDEInfos[IDEVer], so inserting or reordering one shifts the
// meaning of every index after it.
const TIDEInfo IDEInfos[IDEVerCount] = {
    {"Lazarus", 1, 0, "10", "", ""},
    {"C++Builder 5", 5, 0, "50", "Software\\Borland\\C++Builder\\5.0", RWB_KEY("C++Builder\\5.0")},
    {"C++Builder 6", 6, 0, "60", "Software\\Borland\\C++Builder\\6.0", RWB_KEY("C++Builder\\6.0")},
    {"Delphi 5", 5, 0, "50", "Software\\Borland\\Delphi\\5.0", RWB_KEY("Delphi\\5.0")},
    {"Delphi 6", 6, 0, "60", "Software\\Borland\\Delphi\\6.0", RWB_KEY("Delphi\\6.0")},
    {"Delphi 7", 7, 0, "70", "Software\\Borland\\Delphi\\7.0", RWB_KEY("Delphi\\7.0")},
    {"Delphi 2005", 9, 3, "90", "Software\\Borland\\BDS\\3.0", RWB_KEY("BDS\\3.0")},
    {"Delphi 2006", 10, 4, "100", "Software\\Borland\\BDS\\4.0", RWB_KEY("BDS\\4.0")},
    {"RAD Studio 2007", 11, 5, "105", "Software\\Borland\\BDS\\5.0", RWB_KEY("BDS\\5.0")},
    {"RAD Studio 2009", 12, 6, "120", "Software\\CodeGear\\BDS\\6.0", RWB_KEY("BDS\\6.0")},
    {"RAD Studio 2010", 14, 7, "140", "Software\\CodeGear\\BDS\\7.0", RWB_KEY("BDS\\7.0")},
    {"RAD Studio XE", 15, 8, "150", "Software\\Embarcadero\\BDS\\8.0", RWB_KEY("BDS\\8.0")},
    {"RAD Studio XE2", 16, 9, "160", "Software\\Embarcadero\\BDS\\9.0", RWB_KEY("BDS\\9.0")},
    {"RAD Studio XE3", 17, 10, "170", "Software\\Embarcadero\\BDS\\10.0", RWB_KEY("BDS\\10.0")},
    {"RAD Studio XE4", 18, 11, "180", "Software\\Embarcadero\\BDS\\11.0", RWB_KEY("BDS\\11.0")},
    {"RAD Studio XE5", 19, 12, "190", "Software\\Embarcadero\\BDS\\12.0", RWB_KEY("BDS\\12.0")},
    {"RAD Studio XE6", 20, 14, "200", "Software\\Embarcadero\\BDS\\14.0", RWB_KEY("BDS\\14.0")},
    {"RAD Studio XE7", 21, 15, "210", "Software\\Embarcadero\\BDS\\15.0", RWB_KEY("BDS\\15.0")},
    {"RAD Studio XE8", 22, 16, "220", "Software\\Embarcadero\\BDS\\16.0", RWB_KEY("BDS\\16.0")},
    {"RAD Studio 10", 23, 17, "230", "Software\\Embarcadero\\BDS\\17.0", RWB_KEY("BDS\\17.0")},
    {"RAD Studio 10.1", 24, 18, "240", "Software\\Embarcadero\\BDS\\18.0", RWB_KEY("BDS\\18.0")},
    {"RAD Studio 10.2", 25, 19, "250", "Software\\Embarcadero\\BDS\\19.0", RWB_KEY("BDS\\19.0")},
    {"RAD Studio 10.3", 26, 20, "260", "Software\\Embarcadero\\BDS\\20.0", RWB_KEY("BDS\\20.0")},
    {"RAD Studio 10.4", 27, 21, "270", "Software\\Embarcadero\\BDS\\21.0", RWB_KEY("BDS\\21.0")},
    {"RAD Studio 11", 28, 22, "280", "Software\\Embarcadero\\BDS\\22.0", RWB_KEY("BDS\\22.0")},
    {"RAD Studio 12", 29, 23, "290", "Software\\Embarcadero\\BDS\\23.0", RWB_KEY("BDS\\23.0")},
};
#undef RWB_KEY

namespace {

// A static inside a function is built on first use, so a setter also works while other globals are
// still being initialised.
THelpOpener& HelpOpener() {
  static THelpOpener opener;
  return opener;
}

TLogClock& LogClock() {
  static TLogClock clock;
  return clock;
}

String Utf8(const WideString& text) {
  String out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate followed by a low one becomes one character: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. The extra step skips the second half, which would otherwise
    // count as unpaired.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // An unpaired surrogate has no valid UTF-8 form and becomes the replacement character.
      c = 0xFFFD;
    }
    AppendUtf8(c, out);
  }
  return out;
}

}  // namespace

// Setting an empty opener turns ShowHelp's final call off; an empty log clock brings back the
// system time.
void SetHelpOpener(THelpOpener opener) { HelpOpener() = std::move(opener); }
void SetLogClock(TLogClock clock) { LogClock() = std::move(clock); }

WideString TRwbUtils::Wide(std::string_view text) {
  WideString out;
  size_t i = 0;
  while (i < text.size()) {
    char32_t c;
    // A byte that does not decode yields one replacement character and is stepped over, so the
    // loop goes on with the next byte.
    if (!NextUtf8Char(text, i, c)) {
      c = 0xFFFD;
      ++i;
    }
    // Characters above the 16-bit range need a surrogate pair: for 0x1F600 the remainder is
    // 0xF600, which splits into D83D and DE00.
    if (c >= 0x10000) {
      out += char16_t(0xD800 + ((c - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

void TRwbUtils::AddLogMessage(const WideString& message) noexcept {
  // The method is noexcept, so an exception leaving it would end the program. A failed log write
  // is dropped instead.
  try {
    if (!RwbConfigurationService) return;
    TIntf<IRwbPreferences> prefs = RwbConfigurationService->GetPreferences();
    if (!prefs) return;
    // Nothing is written unless the preference reads True, in any case. Without a debug path the
    // log goes beside the executable.
    if (!SameTextW(prefs->GetValueByName(u"DebugMode"), u"True")) return;
    WideString debugPath = prefs->GetValueByName(u"DebugPath");
    String folder = debugPath.empty() ? ExtractFilePath(GetApplicationExeName()) : Utf8(debugPath);
    String fileName = IncludeTrailingPathDelimiter(folder) + LoadResString(sErrorEventFileName);
    uint16_t year, month, day, hour, minute, second, msec;
    DecodeDateTime(LogClock() ? LogClock()() : Now(), year, month, day, hour, minute, second, msec);
    // Six values of up to five digits and seven separators come to 37 characters at most, which
    // fits the buffer with its terminator.
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02u.%02u.%04u %02u:%02u:%02u -", unsigned(day), unsigned(month),
                  unsigned(year), unsigned(hour), unsigned(minute), unsigned(second));
    WideString line = Wide(stamp) + u"\t\t" + message + u"\r\n";
    RawByteString bytes;
    bytes.reserve(line.size() * 2);
    // Each unit is written low byte first, so the file holds UTF-16LE: the letter A becomes 41 00.
    // No byte order mark is added.
    for (char16_t c : line) {
      bytes += char(c & 0xFF);
      bytes += char(c >> 8);
    }
    AppendFileBytes(ExpandFileName(fileName), bytes);
  } catch (...) {
  }
}

// The test works by exclusion: a live component attribute passes unless it descends from one of
// the two named classes. ButtonMoveTo depends on this, since it asks for fields and field
// definitions too.
bool TRwbUtils::IsDataSetDescendant(IInterface* attr) {
  auto* a = dynamic_cast<IRwbCustomComponentAttr*>(attr);
  if (a == nullptr || a->IsDeleted()) return false;
  return !a->IntfInheritsFrom(u"TCustomKdSQL") && !a->IntfInheritsFrom(u"TKdScript");
}

bool TRwbUtils::IsProject(const WideString& fileName) {
  size_t dot = fileName.find_last_of(u'.');
  size_t sep = fileName.find_last_of(u"\\/:");
  if (dot == WideString::npos || (sep != WideString::npos && sep > dot)) return false;
  WideString ext = fileName.substr(dot);
  for (const char16_t* e : {u".dpr", u".bdsproj", u".dproj", u".dpk"})
    if (SameTextW(ext, e)) return true;
  return false;
}

int32_t TRwbUtils::StrToInt(const WideString& text, int32_t defaultValue) {
  // The class library's integer syntax: blanks around, a sign, decimal
  // digits or "$"/"0x" and hexadecimal digits, within 32 bits.
  size_t i = 0, n = text.size();
  while (i < n && text[i] == u' ') ++i;
  while (n > i && text[n - 1] == u' ') --n;
  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int base = 10;
  if (i < n && text[i] == u'$') {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // A sign or a hexadecimal prefix without digits ends here and gives the default.
  if (i >= n) return defaultValue;
  int64_t value = 0;
  for (; i < n; ++i) {
    char16_t c = text[i];
    int d;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    else
      return defaultValue;
    value = value * base + d;
    // Checking after every digit keeps value small enough that the next multiplication cannot
    // overflow 64 bits. The decimal limit is one above INT32_MAX so that -2147483648 can be read;
    // without the minus sign that number is refused at the end.
    if (value > (base == 16 ? int64_t(0xFFFFFFFF) : int64_t(2147483648))) return defaultValue;
  }
  // Hexadecimal input covers all 32 bits and wraps into the sign: $FFFFFFFF gives -1, and
  // -$FFFFFFFF gives 1. Negating as unsigned avoids signed overflow for $80000000.
  if (base == 16) {
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(value));
    return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v;
  }
  if (negative) return static_cast<int32_t>(-value);
  return value > INT32_MAX ? defaultValue : static_cast<int32_t>(value);
}

// The argument is not used; the topic page is fixed. The first product wins whose registry value
// for the current IDE names a folder that really holds its help file, so a stale registry entry is
// passed over.
void TRwbUtils::ShowHelp(int) {
  String valueName = "InstallDirD" + std::to_string(IDEInfos[IDEVer].Version);
  String product;
  for (const char* candidate : Products) {
    TRegistry reg(HKEY_CURRENT_USER);
    bool found = false;
    try {
      if (reg.OpenKeyReadOnly(String("Software\\Velquor\\") + candidate) && reg.ValueExists(valueName)) {
        String folder = IncludeTrailingPathDelimiter(reg.ReadString(valueName));
        found = FileExists(ExpandFileName(folder + "Doc\\" + candidate + ".hxs"));
      }
    } catch (const Exception&) {
      found = false;
    }
    reg.CloseKey();
    if (found) {
      product = candidate;
      break;
    }
  }
  WideString helpNamespace = u"ms-help://Velquor." + Wide(product);
  WideString topic = u"ms-help://Velquor." + Wide(product) + u"/" + Wide(product) + u"/Work_Rowbench.htm";
  if (HelpOpener()) HelpOpener()(helpNamespace, topic);
}

std::unique_ptr<TIcon> TRwbUtils::BitmapToIcon(const TBitmap& bitmap) {
  const int w = GetSystemMetrics(SM_CXICON);
  const int h = GetSystemMetrics(SM_CYICON);
  // Scaling to the system's icon size comes first, so that the mask and the image are built from
  // the same pixels.
  TBitmap image(w, h);
  image.Canvas().StretchDraw(Rect(0, 0, w, h), bitmap);
  image.SetTransparentColor(bitmap.TransparentColor());
  const TColor key = image.TransparentColor() & 0xFFFFFF;
  // The copy must be taken before the key colour is blackened, because the mask is later derived
  // from the key pixels that remain in it.
  TBitmap mask(image);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (image.GetPixelColor(x, y) == key) image.SetPixelColor(x, y, clBlack);
  // The monochrome transparency mask: white where the mask copy shows the
  // transparent colour.
  TBitmap mono(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) mono.SetPixelColor(x, y, mask.GetPixelColor(x, y) == key ? clWhite : clBlack);
  mono.SetMonochrome(true);
  auto icon = std::make_unique<TIcon>();
  icon->SetBitmaps(mono, image);
  return icon;
}

void TRwbUtils::LoadMenuBitmap(TBitmap& bitmap) {
  bitmap.SetSize(16, 16);
  const TColor key = RGB(255, 0, 255);
  // The picture is drawn in code: a panel over x 2 to 13 and y 3 to 12, with blue columns at 5, 9
  // and 13, blue rows at 3, 6, 9 and 12, and white between. The magenta surround is the
  // transparent colour.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      bitmap.SetPixelColor(
          x, y,
          (x >= 2 && x < 14 && y >= 3 && y < 13) ? ((x % 4 == 1 || y % 3 == 0) ? clBlue : clWhite) : key);
  bitmap.SetTransparentColor(key);
}

void TRwbUtils::SetIcon(TIcon& icon) {
  TBitmap bitmap(16, 16);
  LoadMenuBitmap(bitmap);
  // The converted icon lives only until the end of this method; the caller's object receives its
  // content through Assign.
  std::unique_ptr<TIcon> made = BitmapToIcon(bitmap);
  icon.Assign(*made);
}

// Reads a block made of a 32-bit flags word, a 32-bit count, and then for each package one hash
// byte and a zero-terminated name. A missing or truncated block raises EPackageError.
void TRwbUtils::GetPackageInfo(const RawByteString* packageInfo, const String& moduleFileName, void* param,
                               uint32_t& flags, const TPackageInfoProc& infoProc) {
  String shortName = ExtractFileName(moduleFileName);
  auto fail = [&]() { throw EPackageError("Can't load package information for " + shortName); };
  if (!packageInfo) fail();
  const RawByteString& block = *packageInfo;
  auto word = [&](size_t at) {
    // The size test must come first: with fewer than four bytes, the unsigned subtraction would
    // wrap to a huge number and let the read through.
    if (block.size() < 8 || at > block.size() - 4) fail();
    uint32_t v = 0;
    // Bytes are taken from the highest down, so the word is read as little-endian on any host: 01
    // 02 00 00 gives 0x201.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(block[at + size_t(i)]);
    return v;
  };
  uint32_t readFlags = word(0);
  uint32_t count = word(4);
  size_t pos = 8;
  std::vector<String> names;
  // An overstated count cannot run past the block, because each entry consumes at least two bytes
  // and the end of the data raises the error.
  for (uint32_t i = 0; i < count; ++i) {
    if (pos >= block.size()) fail();
    ++pos;  // hash code
    size_t end = block.find('\0', pos);
    if (end == String::npos) fail();
    names.push_back(block.substr(pos, end - pos));
    pos = end + 1;
  }
  // Results are handed out only after the whole block has been parsed, so a damaged one leaves the
  // caller's flags unchanged and triggers no callback.
  flags = readFlags;
  for (const String& name : names)
    if (infoProc) infoProc(name, ntRequiresPackage, 0, param);
}

String TRwbUtils::GetOwnerName(const TComponent* component) {
  return component != nullptr && component->Owner() != nullptr ? component->Owner()->Name : String();
}

// A null component or one of another class fails all three casts and gives null.
TCustomKdConnection* TRwbUtils::ExtractConnection(TComponent* component) {
  TCustomKdConnection* result = nullptr;
  if (auto* ds = dynamic_cast<TCustomKdDataSet*>(component)) result = ds->Connection();
  if (auto* sql = dynamic_cast<TCustomKdSQL*>(component)) result = sql->Connection();
  if (auto* script = dynamic_cast<TKdScript*>(component)) result = script->GetConnection();
  return result;
}

String TRwbUtils::ExtractConnectionName(TComponent* component) {
  TCustomKdConnection* c = ExtractConnection(component);
  return c != nullptr ? c->Name : String();
}

// Unlike ExtractConnection, which answers null, this reports an unsupported or null component as
// an assertion failure that names it.
void TRwbUtils::AssignConnections(TComponent* component, TCustomKdConnection* connection) {
  if (auto* ds = dynamic_cast<TCustomKdDataSet*>(component))
    ds->SetConnection(connection);
  else if (auto* sql = dynamic_cast<TCustomKdSQL*>(component))
    sql->SetConnection(connection);
  else if (auto* script = dynamic_cast<TKdScript*>(component))
    script->SetConnection(connection);
  else
    AssertionFailed(Format("Component %s is not descendant TCustomKdDataSet or TCustomKdSQL or TKdScript",
                           {component != nullptr ? component->Name : String()})
                        .c_str(),
                    "RwbUtils", __LINE__);
}

namespace {

// The designer whose root holds the component (the component's top owner).
ide::TDesigner* FindRootDesigner(TComponent* component) {
  if (component == nullptr) return nullptr;
  TComponent* root = component;
  while (root->Owner() != nullptr) root = root->Owner();
  ide::TModuleServices& modules = ide::TIDEServices::Instance().ModuleServices;
  // The root is compared by address, so a component whose top owner is not open in a form editor
  // has no designer. The result belongs to the editor.
  for (int i = 0; i < modules.ModuleCount(); ++i)
    if (ide::TFormEditor* editor = modules.Modules(i)->FormEditor())
      if (editor->GetRoot() == root) return &editor->Designer();
  return nullptr;
}

// The component state flags that can be saved and put back.
void PutState(TComponent& c, uint32_t state) {
  // Only these five flags are written; the component's other state bits stay as they are.
  c.SetLoading(state & csLoading);
  c.SetDesigning(state & csDesigning);
  c.SetReading(state & csReading);
  c.SetAncestor(state & csAncestor);
  c.SetInline(state & csInline);
}

}  // namespace

String TRwbUtils::ExtractUnitName(TComponent* component) {
  ide::TDesigner* designer = FindRootDesigner(component);
  if (designer == nullptr) return String();
  String implementation, header, form;
  designer->ModuleFileNames(implementation, header, form);
  return implementation;
}

void TRwbUtils::SelectComponent(ide::IDesigner* designer, TPersistent* object, bool add) {
  if (designer == nullptr) return;
  auto* component = dynamic_cast<TComponent*>(object);
  // An object that is not a component goes through a selection list. With add set, the list starts
  // from the present selection, which SetSelections would otherwise replace.
  if (component == nullptr) {
    try {
      TDesignerSelections list;
      if (add) designer->GetSelections(list);
      list.Add(object);
      designer->SetSelections(list);
    } catch (...) {
    }
    return;
  }
  const uint32_t saved = component->ComponentState();
  // An inherited field is shown to the designer with csDesigning as the only one of the five flags
  // set, and gets its saved state back afterwards.
  const bool replaced = dynamic_cast<TField*>(component) != nullptr && (saved & csAncestor) != 0;
  if (replaced) PutState(*component, csDesigning);
  // Swallowing the exception also guarantees that the line restoring the state is reached.
  try {
    designer->SelectWithoutOwner(component, add);
  } catch (...) {
  }
  if (replaced) PutState(*component, saved);
}

String TRwbUtils::GetPropNameByClassType(const TPersistent& instance, const String& className) {
  const TPublishedInfo* info = instance.PublishedInfo();
  if (info == nullptr) return String();
  std::vector<const TPropInfo*> props;
  for (const TPropInfo* p : info->AllProps())
    if (p->Kind == pkClass) props.push_back(p);
  // Sorting by name fixes which property wins when several fit: of Connection and DataSet,
  // Connection is returned. A property whose class is not found by FindPublishedClass is passed
  // over.
  std::stable_sort(props.begin(), props.end(),
                   [](const TPropInfo* a, const TPropInfo* b) { return CompareText(a->Name, b->Name) < 0; });
  for (const TPropInfo* p : props) {
    const TPublishedInfo* type = FindPublishedClass(p->TypeName);
    if (type != nullptr && type->InheritsFrom(className)) return p->Name;
  }
  return String();
}

namespace {
std::shared_ptr<ide::IOTABasePaletteItem> FindPaletteItem(const ide::IOTAPaletteGroup& group,
                                                          const String& className) {
  for (int i = 0; i < group.GetCount(); ++i) {
    std::shared_ptr<ide::IOTABasePaletteItem> item = group.GetItem(i);
    // Groups are searched depth first, so a match inside a subgroup comes before later items of
    // the outer group. The shared pointer keeps the found item alive for the caller.
    if (auto* sub = dynamic_cast<ide::IOTAPaletteGroup*>(item.get())) {
      if (auto found = FindPaletteItem(*sub, className)) return found;
    } else if (auto* c = dynamic_cast<ide::IOTAComponentPaletteItem*>(item.get())) {
      if (SameText(c->GetComponentClass(), className)) return item;
    }
  }
  return nullptr;
}
}  // namespace

// Without palette services, or when the class is on no palette page, nothing is loaded and nothing
// is reported.
void TRwbUtils::EnsurePackageLoaded(const String& componentClassName) {
  ide::TPaletteServices* palette = ide::TIDEServices::Instance().PaletteServices();
  if (palette == nullptr) return;
  if (auto item = FindPaletteItem(*palette->BaseGroup, componentClassName))
    palette->EnsurePackageLoaded(*item);
}

void TRwbUtils::FreeNodeData(TTreeNode* node) {
  if (node == nullptr) return;
  delete static_cast<TNodeData*>(node->Data);
  // The node itself lives on, so its pointer must not keep the freed address.
  node->Data = nullptr;
}

// Descendants go first, from the last child up, so that each one's payload is freed through this
// method before its parent disappears.
void TRwbUtils::DeleteNode(TTreeNode* node) {
  if (node == nullptr) return;
  while (node->HasChildren()) DeleteNode(node->GetLastChild());
  // The payload is detached before the node is collapsed and deleted and is freed last, so code
  // that runs during those steps finds a null pointer, not a freed one.
  auto* payload = static_cast<TNodeData*>(node->Data);
  node->Data = nullptr;
  TTreeNode* parent = node->Parent();
  // When the only child goes, an expanded parent is collapsed first, while it still has that
  // child; otherwise it would stay marked as expanded with nothing below it.
  if (parent != nullptr && parent->Expanded && parent->Count() == 1) parent->Collapse();
  node->Delete();
  delete payload;
}

// With both items given, copies are appended below targetItem and the menus' own items are not
// touched. Otherwise both menus are required, and the target is emptied before the copy.
void TRwbUtils::AssignMenuItems(TMenu* sourceMenu, TMenu* targetMenu, TMenuItem* sourceItem,
                                TMenuItem* targetItem) {
  TMenuItem* from;
  TMenuItem* to;
  if (sourceItem != nullptr && targetItem != nullptr) {
    from = sourceItem;
    to = targetItem;
  } else {
    if (sourceMenu == nullptr || targetMenu == nullptr) return;
    targetMenu->Items()->Clear();
    from = sourceMenu->Items();
    to = targetMenu->Items();
  }
  for (int i = 0; i < from->Count(); ++i) {
    TMenuItem* child = from->Items(i);
    auto* copy = new TMenuItem(targetMenu);
    copy->Action = child->Action;
    copy->ShortCut = child->ShortCut;
    copy->Caption = child->Caption;
    copy->Name = child->Name;
    to->Add(copy);
    // Submenus use the item form of the call, with null menus, so the recursion does not clear
    // what has been copied already.
    if (child->Count() > 0) AssignMenuItems(nullptr, nullptr, child, copy);
  }
}

}  // namespace zel

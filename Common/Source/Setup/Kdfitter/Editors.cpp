// The editors of the IDE's own files. Each reads the whole file, edits it as
// text and writes it back only when it changed; a second run with the same
// arguments changes nothing, and the remove form takes out what the add form
// put in.
#include <algorithm>

#include "AsciiCase.h"
#include "Kdfitter/VqSetupUtils.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "windows/WinFiles.h"
#include "windows/WinMessages.h"
#include "windows/WinNls.h"

namespace zel {

namespace {

// A text file as lines, keeping its line break (CRLF or LF) and whether its
// last line had one.
struct TLines {
  std::vector<String> Items;
  String Break = "\r\n";
  bool FinalBreak = true;

  // An empty text gives no lines and leaves FinalBreak true. Text after the last "\n" becomes a
  // line of its own and turns FinalBreak off, so "a\nb" loads as two lines and Save gives back the
  // same bytes.
  static TLines Load(const RawByteString& text) {
    TLines l;
    // One CRLF anywhere decides for CRLF, so a file with mixed breaks comes back from Save with
    // CRLF throughout. LF is kept where no CRLF occurs at all.
    if (text.find("\r\n") == String::npos && text.find('\n') != String::npos) l.Break = "\n";
    size_t i = 0;
    while (i < text.size()) {
      size_t j = text.find('\n', i);
      if (j == String::npos) {
        l.Items.push_back(text.substr(i));
        l.FinalBreak = false;
        break;
      }
      String line = text.substr(i, j - i);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      l.Items.push_back(std::move(line));
      i = j + 1;
    }
    return l;
  }

  // FinalBreak belongs to whatever line is last now, not to the line that was last on loading:
  // lines appended to "a\nb" are separated by breaks, and the new last line ends without one.
  RawByteString Save() const {
    RawByteString out;
    for (size_t i = 0; i < Items.size(); ++i) {
      out += Items[i];
      if (i + 1 < Items.size() || FinalBreak) out += Break;
    }
    return out;
  }
};

bool IsBlank(const String& line) { return line.find_first_not_of(" \t") == String::npos; }

// Leading blanks stay, so an indented line does not compare equal to one that starts in the first
// column.
String TrimRight(const String& s) {
  size_t e = s.find_last_not_of(" \t");
  return e == String::npos ? String() : s.substr(0, e + 1);
}

void SaveIfChanged(const String& file, const RawByteString& before, const RawByteString& after) {
  if (before != after) WriteFileBytes(file, after);
}

}  // namespace

// WinHelp contents.

bool EditHelpContents(RawByteString& text, const String& title, bool indexLine, bool includeLine,
                      bool remove) {
  const String t = AnsiUpperCase(title);
  // Recognises the three lines that the add form writes below, whatever their case. The two places
  // must agree: a line written in a form not matched here would be added again on every run.
  auto ours = [&](const String& line) {
    String u = AnsiUpperCase(TrimRight(line));
    return u == ";" + t + " HELP SUPPORT" || u == ":INDEX " + t + "=" + t + ".HLP" ||
           u == ":INCLUDE " + t + ".CNT";
  };
  TLines lines = TLines::Load(text);
  std::vector<String>& items = lines.Items;
  for (size_t i = 0; i < items.size();) {
    if (!ours(items[i])) {
      ++i;
      continue;
    }
    // A block takes the blank lines after it along, as well as further lines of ours. The add form
    // can therefore drop an old block from the middle of the file and write a new one at the end.
    size_t end = i + 1;
    while (end < items.size() && (ours(items[end]) || IsBlank(items[end]))) ++end;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(i),
                items.begin() + static_cast<std::ptrdiff_t>(end));
    // The blank line an install puts before a block at the end goes with it.
    if (i == items.size() && i >= 2 && IsBlank(items[i - 1]) && !IsBlank(items[i - 2])) {
      // Just a single blank line after a non-blank one is taken; two or more blank lines at the
      // end were there before and stay. The pop also moves the end of the list, so i steps back to
      // remain equal to the size and the loop ends.
      items.pop_back();
      --i;
    }
  }
  // The old block is already gone here, so adding is a fresh append, and changed indexLine or
  // includeLine settings replace the former lines. With unchanged settings and the block at the
  // end, the result equals the input and the comparison below reports no change.
  if (!remove) {
    if (!items.empty() && !IsBlank(items.back())) items.push_back("");
    items.push_back(";" + t + " help support");
    if (indexLine) items.push_back(":Index " + t + "=" + title + ".hlp");
    if (includeLine) items.push_back(":Include " + title + ".cnt");
    if (text.empty()) lines.FinalBreak = true;
  }
  RawByteString out = lines.Save();
  if (out == text) return false;
  text = std::move(out);
  return true;
}

// Handles the two contents files independently: an empty name is skipped, and a missing file gives
// a warning when adding but passes silently when removing. ideDir must end with a backslash, since
// "Help\" is joined straight to it.
void RegisterHelpContents(const String& ideDir, const String& family, int version, bool indexLine,
                          bool includeLine, const String& helpFile, const String& vclHelpFile,
                          const String& title, bool remove) {
  for (const String& name : {helpFile, vclHelpFile}) {
    if (name.empty()) continue;
    String file = ideDir + "Help\\" + name;
    if (!FileExists(file)) {
      if (!remove)
        MessageBox(Format("Cannot find %s help files.", {family + " " + Format("%d", {version})}), "Warning",
                   MB_OK);
      continue;
    }
    RawByteString text = ReadFileBytes(file);
    if (EditHelpContents(text, title, indexLine, includeLine, remove)) {
      // The read-only attribute is cleared just for a file about to be written; an unchanged file
      // keeps its attributes.
      ClearFileReadOnly(file);
      WriteFileBytes(file, text);
    }
  }
}

// The C++Builder project template.

namespace {

[[noreturn]] void BprAssertion(const String& what) { AssertionFailed(what.c_str(), "VqSetupUtils", 833); }

// The tag is passed up to and including the opening quote of its value, and the value runs to the
// next closing quote with "/>". Adding puts the item at the end unless the value already contains
// it; removing takes it from the end of the value and nowhere else. A missing tag fails the
// assertion in both directions.
void AppendToTagValue(RawByteString& s, const String& tag, const String& item, bool remove) {
  size_t p = s.find(tag);
  if (p == String::npos) BprAssertion("default.bpr has no " + tag + " element");
  size_t q = s.find("\"/>", p + tag.size());
  if (q == String::npos) BprAssertion("default.bpr ends inside its " + tag + " element");
  if (!remove) {
    if (s.substr(p, q - p).find(item) == String::npos) s.insert(q, item);
  } else if (q - p >= tag.size() + item.size() && s.compare(q - item.size(), item.size(), item) == 0) {
    s.erase(q - item.size(), item.size());
  }
}

// Edits one make variable of the template: the include item goes into each -I switch, the library
// item into each -L and -U switch, directly after the letter. With root C:\P\, " -Iinclude"
// becomes " -IC:\P\Include;include". A variable that is not found is left alone, unlike a missing
// tag in AppendToTagValue.
void UpdateMakeFlag(RawByteString& s, const String& name, const String& includeItem, const String& libItem,
                    bool remove) {
  // The leading line break ties the name to the start of a line, so a longer name that merely ends
  // in this one does not match.
  const String key = "\n" + name + " = ";
  size_t p = s.find(key);
  if (p == String::npos) return;
  size_t valueStart = p + key.size();
  // Including this blank lets the first switch be found by the same blank-and-dash test as the
  // later ones.
  size_t regionStart = valueStart - 1;  // the blank before the value
  size_t end = s.size();
  for (size_t q = valueStart;;) {
    size_t nl = s.find('\n', q);
    if (nl == String::npos) break;
    // A line that begins with a blank or tab continues the value, so the search goes on to the
    // next break. The end found stops short of a "\r", which keeps the line break out of the
    // replaced region.
    if (nl + 1 < s.size() && (s[nl + 1] == ' ' || s[nl + 1] == '\t')) {
      q = nl + 1;
      continue;
    }
    end = nl > regionStart && s[nl - 1] == '\r' ? nl - 1 : nl;
    break;
  }
  String region = s.substr(regionStart, end - regionStart);
  std::vector<size_t> starts;
  // Blanks inside quotes do not start a switch, so a quoted folder such as "C:\My -P\Lib" stays in
  // one piece.
  bool quoted = false;
  for (size_t i = 0; i < region.size(); ++i) {
    if (region[i] == '"')
      quoted = !quoted;
    else if (!quoted && region[i] == ' ' && i + 1 < region.size() && region[i + 1] == '-')
      starts.push_back(i);
  }
  bool changed = false;
  // Back to front, because an insertion or erasure moves everything behind it: the starts still to
  // be visited, and starts[k + 1] as the end of the current switch, keep their values.
  for (size_t k = starts.size(); k-- > 0;) {
    size_t st = starts[k];
    size_t en = k + 1 < starts.size() ? starts[k + 1] : region.size();
    // A switch needs its blank, dash and letter, three characters, before the letter may be read
    // and the item placed after it.
    if (st + 3 > en) continue;
    char letter = region[st + 2];
    const String* item = nullptr;
    if (letter == 'I' || letter == 'i')
      item = &includeItem;
    else if (letter == 'L' || letter == 'U' || letter == 'l' || letter == 'u')
      item = &libItem;
    if (!item) continue;
    if (!remove) {
      if (region.substr(st, en - st).find(*item) == String::npos) {
        region.insert(st + 3, *item);
        changed = true;
      }
    } else if (st + 3 + item->size() <= en && region.compare(st + 3, item->size(), *item) == 0) {
      region.erase(st + 3, item->size());
      changed = true;
    }
  }
  if (changed) s.replace(regionStart, end - regionStart, region);
}

}  // namespace

// Versions 5 and 6 keep the paths in tag values, other versions in the switches of make variables.
// productRoot must end with a backslash, as "Include" and "Lib" are joined straight to it.
bool EditDefaultBpr(RawByteString& text, const String& productRoot, int ideVersion, bool remove) {
  // Editing a copy leaves the caller's text untouched when a missing tag raises halfway through.
  RawByteString s = text;
  if (ideVersion == 5 || ideVersion == 6) {
    AppendToTagValue(s, "<INCLUDEPATH value=\"", ";" + productRoot + "Include", remove);
    AppendToTagValue(s, "<LIBPATH value=\"", ";" + productRoot + "Lib;", remove);
  } else {
    String includeItem, libItem;
    if (productRoot.find(' ') != String::npos) {
      includeItem = "\"" + productRoot + "Include\";";
      libItem = "\"" + productRoot + "Lib\";";
    } else {
      includeItem = productRoot + "Include;";
      libItem = productRoot + "Lib;";
    }
    for (const char* flag : {"CFLAG1", "IDLFLAGS", "PFLAGS", "RFLAGS", "AFLAGS", "LFLAGS"})
      UpdateMakeFlag(s, flag, includeItem, libItem, remove);
  }
  // Comparing sizes is enough: one call either just inserts or just erases, so edits cannot cancel
  // each other out.
  if (s.size() == text.size()) return false;
  text = std::move(s);
  return true;
}

void UpdateDefaultBpr(const String& ideDir, const String& productRoot, int ideVersion, bool remove) {
  String file = ideDir + "Bin\\default.bpr";
  if (!FileExists(file)) return;
  RawByteString text = ReadFileBytes(file);
  if (EditDefaultBpr(text, productRoot, ideVersion, remove)) WriteFileBytes(file, text);
}

// Desktop layouts.

namespace {

// The whole line must be the header, in any case; blanks around it prevent a match. Returns -1
// when there is none.
std::ptrdiff_t FindHeader(const std::vector<String>& lines, const String& section) {
  const String header = "[" + section + "]";
  for (size_t i = 0; i < lines.size(); ++i)
    if (AnsiSameText(lines[i], header)) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

// The first line after a section's header that starts another section (holds
// a "["), or the end.
size_t SectionEnd(const std::vector<String>& lines, size_t header) {
  size_t end = header + 1;
  while (end < lines.size() && lines[end].find('[') == String::npos) ++end;
  return end;
}

}  // namespace

// Clones the source section under the new name, directly before the source, and enters the new
// name in a dock list. Returns false with the text unchanged when the new section exists, which
// makes a second run harmless, or when there is no source to copy.
bool EditDesktopAdd(RawByteString& text, const String& sourceSection, const String& newSection) {
  TLines lines = TLines::Load(text);
  std::vector<String>& items = lines.Items;
  if (FindHeader(items, newSection) >= 0) return false;
  std::ptrdiff_t src = FindHeader(items, sourceSection);
  if (src < 0) return false;
  auto s = static_cast<size_t>(src);
  std::vector<String> copy{"[" + newSection + "]"};
  copy.insert(copy.end(), items.begin() + src + 1,
              items.begin() + static_cast<std::ptrdiff_t>(SectionEnd(items, s)));
  items.insert(items.begin() + src, copy.begin(), copy.end());
  // The source header has moved down by the size of the copy: at 10 with a copy of 4 lines, it is
  // now at 14. Starting there skips the clone, so its own lines stay as copied. The first fitting
  // line turns "Src" into "New,Src".
  for (size_t i = s + copy.size(); i < items.size(); ++i) {
    size_t at = items[i].find(sourceSection);
    if (at != String::npos && items[i].find("TabDockClients") != String::npos) {
      items[i].insert(at, newSection + ",");
      break;
    }
  }
  text = lines.Save();
  return true;
}

bool EditDesktopRemove(RawByteString& text, const String& section) {
  TLines lines = TLines::Load(text);
  std::vector<String>& items = lines.Items;
  std::ptrdiff_t h = FindHeader(items, section);
  if (h < 0) return false;
  auto start = static_cast<size_t>(h);
  items.erase(items.begin() + h, items.begin() + static_cast<std::ptrdiff_t>(SectionEnd(items, start)));
  // After the erasure, start is the line that followed the section, where EditDesktopAdd had the
  // source section. The name is taken out together with its comma, the form in which it was
  // inserted, and the search ends at the first dock list naming the section.
  for (size_t i = start; i < items.size(); ++i) {
    if (items[i].find(section) != String::npos && items[i].find("TabDockClients") != String::npos) {
      size_t at = items[i].find(section + ",");
      if (at != String::npos) items[i].erase(at, section.size() + 1);
      break;
    }
  }
  text = lines.Save();
  return true;
}

// Returns 1 when the file was written, and 0 when it is missing or EditDesktopAdd found nothing to
// do.
int AddToolWindowToDesktop(const String& desktopFile, const String& sourceSection, const String& newSection) {
  if (!FileExists(desktopFile)) return 0;
  RawByteString text = ReadFileBytes(desktopFile);
  if (!EditDesktopAdd(text, sourceSection, newSection)) return 0;
  WriteFileBytes(desktopFile, text);
  return 1;
}

void RemoveToolWindowFromDesktop(const String& desktopFile, const String& section) {
  if (!FileExists(desktopFile)) return;
  RawByteString text = ReadFileBytes(desktopFile);
  RawByteString before = text;
  if (EditDesktopRemove(text, section)) SaveIfChanged(desktopFile, before, text);
}

// EnvOptions.proj.

bool EditEnvOptions(RawByteString& text, const String& groupOpenTag, const String& groupCloseTag, bool remove,
                    const String& folder, const String& elementCloseTag, const String& elementOpenTag) {
  // The folder is stored and compared without its trailing delimiter, so "C:\P\Lib" and
  // "C:\P\Lib\" count as the same entry.
  const String f = ExcludeTrailingPathDelimiter(folder);
  if (f.empty()) return false;
  // All tags must be passed in upper case, since they are searched for in this upper-case copy;
  // the edits go into text, which keeps its own case.
  const String u = UpperAscii(text);  // ASCII only: offsets into u are offsets into text
  size_t areaStart = 0, areaEnd = u.size();
  // With a group, the element must lie wholly within the first group that has this opening tag;
  // without one, the first such element of the whole file is used. A missing group or element
  // means no change, as none is created.
  if (!groupOpenTag.empty()) {
    areaStart = u.find(groupOpenTag);
    if (areaStart == String::npos) return false;
    areaEnd = u.find(groupCloseTag, areaStart + groupOpenTag.size());
    if (areaEnd == String::npos) return false;
  }
  size_t open = u.find(elementOpenTag, areaStart);
  if (open == String::npos || open + elementOpenTag.size() > areaEnd) return false;
  size_t start = open + elementOpenTag.size();
  size_t close = u.find(elementCloseTag, start);
  if (close == String::npos || close + elementCloseTag.size() > areaEnd) return false;

  const String fu = UpperAscii(f);
  size_t hit = String::npos;
  for (size_t pos = u.find(fu, start); pos != String::npos && pos + fu.size() <= close;
       pos = u.find(fu, pos + 1)) {
    if (pos != start && u[pos - 1] != ';') continue;  // a hit must start an entry
    size_t after = pos + fu.size();
    if (after < close && u[after] == '\\') ++after;
    // The folder must be a complete entry, not the start of a longer path: for C:\P\Lib in
    // "C:\P\Lib\Win32;C:\P\Lib\" the first hit is followed by "W" after the backslash and is
    // passed over, the second ends at the closing tag and counts.
    if (after == close || u[after] == ';') {
      hit = pos;
      break;
    }
  }
  if (remove) {
    if (hit == String::npos) return false;
    size_t len = f.size();
    if (hit + len < close && text[hit + len] == '\\') ++len;  // the "\" goes with the folder
    // The separator before the entry goes too: removing B from "A;B;C" erases ";B" and leaves
    // "A;C".
    if (hit > start && text[hit - 1] == ';')
      text.erase(hit - 1, len + 1);
    else
      text.erase(hit, len);
    return true;
  }
  if (hit != String::npos) return false;
  // A value that already ends in ";" gets no second one: both "A" and "A;" become "A;B".
  text.insert(close, (close > 0 && text[close - 1] == ';' ? String() : String(";")) + f);
  return true;
}

// The folder number is not the version number, and the offset changes at 20: 19 gives 12.0, while
// 20 gives 14.0. A version outside the table, such as 13, or an unknown application data folder
// gives an empty name, on which UpdateEnvOptionsPath does nothing.
String EnvOptionsFile(int ideVersion) {
  String folder;
  if (ideVersion == 11)
    folder = "\\Borland\\BDS\\5.0\\";
  else if (ideVersion == 12)
    folder = "\\CodeGear\\BDS\\6.0\\";
  else if (ideVersion == 14)
    folder = "\\CodeGear\\BDS\\7.0\\";
  else if (ideVersion >= 15 && ideVersion <= 19)
    folder = Format("\\Embarcadero\\BDS\\%d.0\\", {ideVersion - 7});
  else if (ideVersion >= 20 && ideVersion <= 29)
    folder = Format("\\Embarcadero\\BDS\\%d.0\\", {ideVersion - 6});
  if (folder.empty()) return "";
  String appData = GetSpecialFolder(CSIDL_APPDATA);
  if (appData.empty()) return "";
  return ExcludeTrailingPathDelimiter(appData) + folder + "EnvOptions.proj";
}

void UpdateEnvOptionsPath(int ideVersion, const String& groupOpenTag, const String& groupCloseTag,
                          bool remove, const String& folder, const String& elementCloseTag,
                          const String& elementOpenTag) {
  if (ExcludeTrailingPathDelimiter(folder).empty()) return;
  String file = EnvOptionsFile(ideVersion);
  if (file.empty() || !FileExists(file)) return;
  RawByteString text = ReadFileBytes(file);
  if (EditEnvOptions(text, groupOpenTag, groupCloseTag, remove, folder, elementCloseTag, elementOpenTag))
    WriteFileBytes(file, text);
}

namespace {

// Spelled in upper case because EditEnvOptions searches an upper-case copy; an empty condition
// gives an empty tag, which makes it search the whole file.
String Group(const String& condition) {
  return condition.empty() ? String() : "<PROPERTYGROUP CONDITION=\"" + condition + "\">";
}

String CloseTag(const String& openTag) { return "</" + openTag.substr(1); }

// Each folder is a separate read, edit and write of the file, so new entries end up in the order
// of the list.
void EnvElement(int ideVersion, const String& condition, const String& element,
                std::initializer_list<String> folders, bool remove) {
  String group = Group(condition);
  String groupClose = group.empty() ? String() : "</PROPERTYGROUP>";
  for (const String& folder : folders)
    UpdateEnvOptionsPath(ideVersion, group, groupClose, remove, folder, CloseTag(element), element);
}

// The platform's own library path and the C++Builder one receive the same folders, bin before lib
// when withBin is set; include goes to the include path alone.
void EnvPlatform(int ideVersion, const String& condition, const String& firstElement, const String& bin,
                 const String& lib, const String& include, bool withBin, bool remove) {
  if (withBin) {
    EnvElement(ideVersion, condition, firstElement, {bin, lib}, remove);
    EnvElement(ideVersion, condition, "<CBUILDERLIBRARYPATH>", {bin, lib}, remove);
  } else {
    EnvElement(ideVersion, condition, firstElement, {lib}, remove);
    EnvElement(ideVersion, condition, "<CBUILDERLIBRARYPATH>", {lib}, remove);
  }
  EnvElement(ideVersion, condition, "<CBUILDERINCLUDEPATH>", {include}, remove);
}

}  // namespace

void UpdateEnvOptionsWin32(int ideVersion, const String& bin, const String& lib, const String& include,
                           bool remove) {
  // The platform condition applies from version 16 and the newer element name from 15, so version
  // 15 uses the newer name without a group.
  EnvPlatform(ideVersion, ideVersion >= 16 ? "'$(PLATFORM)'=='WIN32'" : "",
              ideVersion >= 15 ? "<DELPHILIBRARYPATH>" : "<WIN32LIBRARYPATH>", bin, lib, include, true,
              remove);
}

void UpdateEnvOptionsWin64(int ideVersion, const String& bin, const String& lib, const String& include,
                           bool remove) {
  EnvPlatform(ideVersion, "'$(PLATFORM)'=='WIN64'", "<DELPHILIBRARYPATH>", bin, lib, include, true, remove);
}

void UpdateEnvOptionsOSX32(int ideVersion, const String& bin, const String& lib, const String& include,
                           bool remove) {
  EnvPlatform(ideVersion, "'$(PLATFORM)'=='OSX32'", "<DELPHILIBRARYPATH>", bin, lib, include, true, remove);
}

void UpdateEnvOptionsIOSDevice32(int ideVersion, const String& lib, const String& include, bool remove) {
  // The 32-bit device platform is called IOSDEVICE below version 22 and IOSDEVICE32 from there on;
  // the condition has to match the file's text exactly apart from case.
  EnvPlatform(ideVersion, ideVersion < 22 ? "'$(PLATFORM)'=='IOSDEVICE'" : "'$(PLATFORM)'=='IOSDEVICE32'",
              "<DELPHILIBRARYPATH>", "", lib, include, false, remove);
}

void UpdateEnvOptionsIOSDevice64(int ideVersion, const String& lib, const String& include, bool remove) {
  EnvPlatform(ideVersion, "'$(PLATFORM)'=='IOSDEVICE64'", "<DELPHILIBRARYPATH>", "", lib, include, false,
              remove);
}

void UpdateEnvOptionsAndroid(int ideVersion, const String& lib, const String& include, bool remove) {
  EnvPlatform(ideVersion, "'$(PLATFORM)'=='ANDROID'", "<DELPHILIBRARYPATH>", "", lib, include, false, remove);
}

void UpdateEnvOptionsNetLibrary(int ideVersion, const String& bin, const String& lib, bool remove) {
  EnvElement(ideVersion, "", "<DOTNETLIBRARYPATH>", {bin, lib}, remove);
}

// The namespace is handled like a folder: one entry between semicolons, compared without regard to
// ASCII case.
void UpdateEnvOptionsNetNamespace(int ideVersion, const String& nameSpace, bool remove) {
  EnvElement(ideVersion, "", "<DOTNETNAMESPACESEARCHPATH>", {nameSpace}, remove);
}

}  // namespace zel

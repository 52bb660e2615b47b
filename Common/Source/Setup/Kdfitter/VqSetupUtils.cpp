/*
 * Edits registry values and path lists for the setup run and drives the .NET assembly cache tools.
 * Most editors open a key, compare names ignoring case and either drop or rewrite what matches; a
 * key that cannot be opened usually ends the call quietly. Path lists go through split, edit and
 * join, with an emptied entry standing for a deleted one. GacRegisterAssembly is the part that
 * raises errors of its own, and it shares a process-wide cache of SDK folders that lasts until
 * ClearNetSdkRoots is called.
 */
#include "Kdfitter/VqSetupUtils.h"

#include <map>
#include <utility>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/NumberText.h"
#include "windows/WinFiles.h"
#include "windows/WinNls.h"
#include "windows/WinProcess.h"
#include "windows/WinVersion.h"

namespace zel {

const char* const kPublicKeyToken = "5c3a1b9d7e2f4a60";

namespace {

// SDK folders found so far, per (major, minimum minor) version.
std::map<std::pair<int, int>, String>& NetSdkRoots() {
  static std::map<std::pair<int, int>, String> roots;
  return roots;
}

}  // namespace

// Keeps empty entries between separators but not one after the last: "a;;b;" gives "a", "" and
// "b".
std::vector<String> SplitPathList(const String& text) {
  std::vector<String> list;
  String item;
  for (char c : text) {
    if (c == ';') {
      list.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) list.push_back(item);
  return list;
}

// Drops empty entries, which is how UpdatePathListValue deletes: removing "c:\a" from "C:\A;C:\B"
// blanks the first entry, and the join yields "C:\B".
String JoinPathList(const std::vector<String>& list) {
  String out;
  for (const String& item : list) {
    if (item.empty()) continue;
    if (!out.empty()) out += ';';
    out += item;
  }
  return out;
}

void UpdatePathListValue(const String& key, const String& valueName, const String& item, bool remove) {
  TRegistry reg(HKEY_CURRENT_USER);
  if (!reg.OpenKey(key, false)) return;
  // Nothing to take out of a list that is not there; writing it would add it.
  if (remove && !reg.ValueExists(valueName)) return;
  std::vector<String> list = SplitPathList(reg.ReadString(valueName));
  bool present = false;
  for (String& entry : list) {
    if (AnsiSameText(entry, item)) {
      if (remove)
        entry.clear();
      else
        present = true;
    }
  }
  // Returns before writing, so an item already listed keeps its position and spelling.
  if (!remove && present) return;
  if (!remove) list.push_back(item);
  reg.WriteString(valueName, JoinPathList(list));
}

void UpdateRegValue(const String& key, const String& name, const String& data, HKEY rootKey, bool createKey,
                    bool remove) {
  TRegistry reg(rootKey);
  if (!reg.OpenKey(key, createKey && !remove)) return;
  // A value spelt exactly so is rewritten in its place (so that a second run
  // changes nothing); other spellings go.
  const bool write = !remove && !(name.empty() && data.empty());
  // Only the first exact match is spared from deletion; the write at the end then replaces its
  // data.
  bool keep = false;
  for (const String& existing : reg.GetValueNames()) {
    if (write && existing == name && !keep)
      keep = true;
    else if (AnsiSameText(existing, name))
      reg.DeleteValue(existing);
  }
  if (write) reg.WriteString(name, data);
}

void DeleteValuesContaining(const String& key, const String& fileName) {
  TRegistry reg(HKEY_CURRENT_USER);
  if (!reg.OpenKey(key, false)) return;
  // Callers pass names with or without a leading backslash. Value names are reduced to their last
  // path part, so "\kdx.bpl" matches "C:\Any\KDX.bpl" but not "C:\Any\dclkdx.bpl".
  String wanted = !fileName.empty() && fileName[0] == '\\' ? fileName.substr(1) : fileName;
  for (const String& name : reg.GetValueNames())
    if (AnsiSameText(ExtractFileName(name), wanted)) reg.DeleteValue(name);
}

namespace {

// Expects the key to be open already. The stored type is checked first so that the matching read
// call is used.
Variant ReadOpenValue(TRegistry& reg, const String& name) {
  switch (reg.GetDataType(name)) {
    case REG_SZ:
    case REG_EXPAND_SZ: return Variant(reg.ReadString(name));
    case REG_DWORD: return Variant(reg.ReadInteger(name));
    default: return Variant(String());
  }
}

}  // namespace

Variant ReadRegValue(const String& key, const String& valueName, HKEY rootKey) {
  TRegistry reg(rootKey);
  if (!reg.OpenKeyReadOnly(key)) return Variant(String());
  return ReadOpenValue(reg, valueName);
}

bool FindValueContaining(const String& key, const String& fragment, HKEY rootKey, String& name,
                         Variant& data) {
  // Both results are reset first, so they are defined even when the key is missing.
  name.clear();
  data = Variant(String());
  TRegistry reg(rootKey);
  if (!reg.OpenKeyReadOnly(key)) return false;
  for (const String& n : reg.GetValueNames()) {
    if (n.find(fragment) != String::npos) {
      name = n;
      data = ReadOpenValue(reg, n);
      return true;
    }
  }
  return false;
}

// Either of two places may identify the edition: the ProductVersion value under Maintenance or the
// default value of Personalities. The type is checked before each read, so a value that is not a
// plain string counts as no match.
bool IsAppmethodIDE(const String& ideKey) {
  bool result = false;
  TRegistry reg(HKEY_CURRENT_USER);
  if (reg.OpenKeyReadOnly(ideKey + "\\Maintenance") && reg.GetDataType("ProductVersion") == REG_SZ &&
      AnsiUpperCase(reg.ReadString("ProductVersion")) == "APPMETHOD")
    result = true;
  if (reg.OpenKeyReadOnly(ideKey + "\\Personalities") && reg.GetDataType("") == REG_SZ &&
      AnsiUpperCase(reg.ReadString("")) == "APPMETHOD")
    result = true;
  return result;
}

void UpdateAssemblyFolder(const String& ideKey, const String& folder, const String& assemblyName,
                          bool remove) {
  TRegistry reg(HKEY_CURRENT_USER);
  String key = ideKey + "\\AssemblyFolders\\" + assemblyName;
  // The old key goes in both directions, so an install starts from an empty key holding just the
  // folder as its default value.
  if (reg.KeyExists(key)) reg.DeleteKey(key);
  if (remove) return;
  if (reg.OpenKey(key, true)) reg.WriteString("", folder);
}

String FindNetSdkRoot(int majorVersion, int minimumMinorVersion) {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  if (!reg.OpenKeyReadOnly("SOFTWARE\\Microsoft\\.NETFramework")) return "";
  String result;
  const String marker = "sdkInstallRootv";
  for (const String& name : reg.GetValueNames()) {
    size_t at = name.find(marker);
    if (at == String::npos || name.size() < 16) continue;
    // The marker is 15 characters long, so "sdkInstallRootv2.0" leaves "2.0", giving major 2 and
    // minor 0. A name with a third part such as "2.0.1" is skipped, because "0.1" is not an
    // integer.
    String version = name.substr(15);
    size_t dot = version.find('.');
    if (dot == String::npos) continue;
    int major = 0, minor = 0;
    if (!TryStrToInt(version.substr(0, dot), major) || !TryStrToInt(version.substr(dot + 1), minor)) continue;
    // The loop does not stop at a match, so the last suitable value in stored order wins.
    if (major == majorVersion && minor >= minimumMinorVersion && reg.GetDataType(name) == REG_SZ)
      result = reg.ReadString(name);
  }
  return result;
}

String GetFileVersionText(const String& path) {
  TVSFixedFileInfo info;
  if (!GetFileFixedInfo(path, info)) return "";
  // Each double word packs two 16-bit numbers, high half first: 0x000D0002 reads as 13.2. These
  // are the product version fields, not the file version ones.
  return Format(
      "%d.%d.%d.%d",
      {static_cast<int>(info.dwProductVersionMS >> 16), static_cast<int>(info.dwProductVersionMS & 0xFFFF),
       static_cast<int>(info.dwProductVersionLS >> 16), static_cast<int>(info.dwProductVersionLS & 0xFFFF)});
}

void ClearNetSdkRoots() { NetSdkRoots().clear(); }

// An explicit root wins. Otherwise versions 8 to 11 map to a minimum SDK, and any other version
// goes to VqGacUtil.exe.
void GacRegisterAssembly(const String& sdkRoot, const String& path, int ideVersion, bool remove) {
  String root = sdkRoot;
  if (root.empty()) {
    std::pair<int, int> wanted{0, 0};
    if (ideVersion == 8)
      wanted = {1, 0};
    else if (ideVersion == 9 || ideVersion == 10)
      wanted = {1, 1};
    else if (ideVersion == 11)
      wanted = {2, 0};
    if (wanted.first != 0) {
      auto it = NetSdkRoots().find(wanted);
      if (it != NetSdkRoots().end()) {
        root = it->second;
      } else {
        root = FindNetSdkRoot(wanted.first, wanted.second);
        // Only a found folder is remembered, so a failed search is repeated on the next call.
        if (!root.empty()) NetSdkRoots()[wanted] = root;
      }
    }
  }
  if (!FileExists(path)) return;

  String tool;
  std::vector<String> args;
  if (!root.empty()) {
    tool = IncludeTrailingPathDelimiter(root) + "Bin\\GacUtil.exe";
    if (remove) {
      // GacUtil removes by assembly name, not by path: "Velquor.Kdx.dll" loses its 4-character
      // extension and gains version, culture and token. The version is read from the file, which
      // must therefore still exist at uninstall.
      String name = ExtractFileName(path);
      name = name.size() >= 4 ? name.substr(0, name.size() - 4) : String();
      args = {"/u", name + ", Version=" + GetFileVersionText(path) +
                        ", Culture=neutral, PublicKeyToken=" + kPublicKeyToken};
    } else {
      args = {"/i", path};
    }
  } else {
    String folder = ExtractFilePath(GetModuleFileName());
    if (folder.empty() || !FileExists(folder + "VqGacUtil.exe"))
      throw Exception("Can not find .Net Framework SDK");
    tool = folder + "VqGacUtil.exe";
    args = {remove ? "/uv" : "/i", "/path", path};
  }
  int code = RunProcessAndWait(tool, args, SW_HIDE);
  if (code != 0)
    throw Exception(Format("%s failed with exit code %d for %s", {ExtractFileName(tool), code, path}));
}

bool IsWinHelpIDE(const String& family, int version) {
  return (family == "Delphi" && version < 8) || (family == "CBuilder" && version >= 4 && version <= 6);
}

int GetSharedDllCount(const String& path) {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  if (!reg.OpenKeyReadOnly("Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs")) return 0;
  // The value is named by the path exactly as given.
  switch (reg.GetDataType(path)) {
    case REG_SZ:
    case REG_EXPAND_SZ: return StrToInt(reg.ReadString(path));
    case REG_DWORD: return reg.ReadInteger(path);
    case REG_BINARY: {
      RawByteString data = reg.ReadBinaryData(path);
      if (data.empty() || data.size() > 4) return 0;
      uint32_t v = 0;
      // Reads the bytes as little-endian, starting from the last: 02 01 gives 1, then 1 * 256 + 2
      // = 258.
      for (size_t i = data.size(); i-- > 0;) v = v * 256 + static_cast<uint8_t>(data[i]);
      return static_cast<int>(v);
    }
    default: return 0;
  }
}

// Shortens the caller's string: "13.2.1" returns "13" and leaves "2.1". Passing through an integer
// drops leading zeros, so "05" becomes "5".
String GetVersionPart(String& version) {
  size_t dot = version.find('.');
  String part = version.substr(0, dot);
  version = dot == String::npos ? String() : version.substr(dot + 1);
  return Format("%d", {StrToInt(part)});
}

// The last part encodes the IDE version: 11 gives 11 - 6 = 5, hence "13.2.1.5000". The three calls
// must stay in order, as each one consumes the front of base.
String GetInteropAssemblyVersion(int ideVersion) {
  String base = "13.2.1";
  String a = GetVersionPart(base);
  String b = GetVersionPart(base);
  String c = GetVersionPart(base);
  return a + "." + b + "." + c + "." + Format("%d", {ideVersion - 6}) + "000";
}

String GetSpecialFolder(int folderNumber) {
  String folder = GetSpecialFolderPath(folderNumber);
  if (folder.size() > static_cast<size_t>(MAX_PATH)) folder.resize(MAX_PATH);
  return folder;
}

}  // namespace zel

/*
 * Keeps each registry root as a text file in the .reg format and answers key and value calls from
 * a parsed tree in memory. A TRegistry call takes the cache lock, LoadHive parses the file again
 * if it has changed on disk, and the call then walks the tree from its root. A change edits the
 * tree, and SaveHive writes the whole hive back. TParser turns text into a tree and SerializeKey
 * turns it back. The trees are shared by all TRegistry objects, so nodes may be used only while
 * the lock is held.
 */
#include "windows/WinRegistry.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "rtl/CodePages.h"
#include "rtl/Format.h"
#include "windows/WinFiles.h"
#include "windows/WinNls.h"

namespace zel {

namespace {

constexpr const char* kHeader = "Windows Registry Editor Version 5.00";

// Names are kept in the system code page; the files hold UTF-8.
String FileToName(std::string_view utf8) { return Utf8ToCodePage(GetACP(), utf8); }
String NameToFile(std::string_view name) { return CodePageToUtf8(GetACP(), name); }

// Writes the low byte of each code unit first and adds a two-byte terminator: "A" becomes 41 00 00
// 00 and an empty text becomes 00 00. PlainString looks for that terminator.
RawByteString Utf16Bytes(const WideString& text) {
  RawByteString out;
  out.reserve(text.size() * 2 + 2);
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  out.append(2, '\0');
  return out;
}

// The text of a string value's data: up to its first zero code unit.
WideString Utf16Text(const RawByteString& data) {
  WideString out;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    auto c = static_cast<char16_t>(static_cast<uint8_t>(data[i]) | (static_cast<uint8_t>(data[i + 1]) << 8));
    if (c == 0) break;
    out += c;
  }
  return out;
}

// Empty parts are dropped, so "\Software\\Demo\" gives Software and Demo, while "" and "\" give an
// empty path, which stands for the root key.
std::vector<String> SplitKeyPath(const String& path) {
  std::vector<String> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('\\', i);
    if (j == String::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// Builds a key tree from .reg text. The constructor decodes the text and splits it into lines; Run
// then goes through them once, with FLine as the shared position that ParseHexBytes also moves.
// FHiveName and FSource are references, so the parser must not outlive the strings passed in.
class TParser {
public:
  TParser(const RawByteString& text, const String& hiveName, const String& source)
      : FHiveName(hiveName), FSource(source) {
    // FF FE marks UTF-16LE and EF BB BF marks UTF-8. Without a mark the bytes are taken as UTF-8
    // and checked later, when a name or a string value is decoded.
    String utf8;
    if (text.size() >= 2 && static_cast<uint8_t>(text[0]) == 0xFF && static_cast<uint8_t>(text[1]) == 0xFE) {
      WideString wide;
      if (!TryCodePageToUnicode(CP_UTF16LE, std::string_view(text).substr(2), wide))
        throw ERegistryException(Format("%s: not valid UTF-16LE text", {source}));
      utf8 = CodePageToUtf8(CP_UTF16LE, std::string_view(text).substr(2));
    } else if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      utf8 = text.substr(3);
    } else {
      utf8 = text;
    }
    size_t i = 0;
    while (i < utf8.size()) {
      size_t j = utf8.find('\n', i);
      if (j == String::npos) j = utf8.size();
      String line = utf8.substr(i, j - i);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      FLines.push_back(std::move(line));
      i = j + 1;
    }
  }

  void Run(TRegKeyNode& root) {
    bool headerSeen = false;
    // This pointer survives the adding of other keys, because SubKeys holds owning pointers and
    // the nodes themselves do not move.
    TRegKeyNode* key = nullptr;
    for (FLine = 0; FLine < FLines.size(); ++FLine) {
      String line = Trim(FLines[FLine]);
      if (line.empty() || line[0] == ';') continue;
      if (!headerSeen) {
        if (line != kHeader) Fail("the file does not begin with \"" + String(kHeader) + "\"");
        headerSeen = true;
        continue;
      }
      if (line[0] == '[') {
        key = OpenKeyHeader(root, line);
      } else if (line[0] == '"' || line[0] == '@') {
        if (!key) Fail("a value before the first key");
        ParseValue(*key, line);
      } else {
        Fail("cannot read this line");
      }
    }
    // A blank file is accepted as an empty hive, but one with comments and no header is refused.
    if (!headerSeen && !FLines.empty() &&
        std::any_of(FLines.begin(), FLines.end(), [](const String& l) { return !Trim(l).empty(); }))
      Fail("the file does not begin with \"" + String(kHeader) + "\"");
  }

private:
  const String& FHiveName;
  const String& FSource;
  std::vector<String> FLines;
  size_t FLine = 0;

  [[noreturn]] void Fail(const String& what) const {
    throw ERegistryException(Format("%s, line %d: %s", {FSource, static_cast<int>(FLine + 1), what}));
  }

  String Name(std::string_view utf8) const {
    try {
      return FileToName(utf8);
    } catch (const EEncodingError&) {
      Fail("a name that is not valid UTF-8 (or not in the system code page)");
    }
  }

  static String Trim(const String& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == String::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
  }

  // Finds or creates each key on the path, so a repeated header, even in other case, adds to the
  // existing node. In "[HKEY_CURRENT_USER\Software\Demo]" the first part is checked against the
  // hive name and the other two are walked from the root.
  TRegKeyNode* OpenKeyHeader(TRegKeyNode& root, const String& line) {
    if (line.back() != ']' || line.size() < 3) Fail("a key header without its \"]\"");
    String path = line.substr(1, line.size() - 2);
    if (!path.empty() && path[0] == '-') Fail("key deletions are not supported");
    std::vector<String> parts;
    size_t i = 0;
    for (;;) {
      size_t j = path.find('\\', i);
      String part = path.substr(i, j == String::npos ? String::npos : j - i);
      // One trailing backslash is accepted: "A\" leaves an empty last part and ends here. An empty
      // part at the start or in the middle is an error.
      if (part.empty()) {
        if (j == String::npos && !parts.empty()) break;  // a trailing "\"
        Fail("an empty key name");
      }
      parts.push_back(part);
      if (j == String::npos) break;
      i = j + 1;
    }
    if (!AnsiSameText(parts[0], FHiveName)) Fail("a key outside " + FHiveName);
    TRegKeyNode* node = &root;
    for (size_t k = 1; k < parts.size(); ++k) {
      String name = Name(parts[k]);
      TRegKeyNode* sub = node->FindSubKey(name);
      if (!sub) {
        node->SubKeys.push_back(std::make_unique<TRegKeyNode>());
        sub = node->SubKeys.back().get();
        sub->Name = name;
      }
      node = sub;
    }
    return node;
  }

  // A quoted text at line[pos] ('"' there); pos ends after the closing quote.
  String ParseQuoted(const String& line, size_t& pos) {
    String out;
    ++pos;
    while (pos < line.size()) {
      char c = line[pos++];
      if (c == '"') return out;
      // A backslash may stand only before another backslash or a quote, the two characters that
      // QuoteName and PlainString escape. A single one, as in "C:\Temp", is an error.
      if (c == '\\') {
        if (pos >= line.size()) break;
        char e = line[pos++];
        if (e == '\\' || e == '"')
          out += e;
        else
          Fail("an unknown escape \"\\" + String(1, e) + "\"");
      } else {
        out += c;
      }
    }
    Fail("a text without its closing quote");
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // A backslash at the end of a line pulls in the next one and moves FLine, so that Run does not
  // read that line again. "01,ff,\" followed by "  0a" gives the bytes 01 ff 0a; empty text gives
  // no bytes.
  RawByteString ParseHexBytes(String rest) {
    RawByteString out;
    for (;;) {
      String t = Trim(rest);
      bool more = !t.empty() && t.back() == '\\';
      if (more) t.pop_back();
      size_t i = 0;
      while (i < t.size()) {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
        if (i >= t.size()) break;
        int hi = HexDigit(t[i]);
        int lo = i + 1 < t.size() ? HexDigit(t[i + 1]) : -1;
        if (hi < 0 || lo < 0) Fail("a byte that is not two hexadecimal digits");
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
        if (i < t.size()) {
          if (t[i] != ',') Fail("bytes not separated by \",\"");
          ++i;
          if (Trim(t.substr(i)).empty() && !more) Fail("a \",\" after the last byte");
        }
      }
      if (!more) break;
      if (FLine + 1 >= FLines.size()) Fail("a continued line at the end of the file");
      rest = FLines[++FLine];
    }
    return out;
  }

  // Reads one name=data line into the key. The default value, written @, is kept under an empty
  // name. The prefix of the data selects the type, and the hex forms may run over several lines.
  void ParseValue(TRegKeyNode& key, const String& line) {
    size_t pos = 0;
    String name;
    if (line[0] == '@') {
      pos = 1;
    } else {
      name = Name(ParseQuoted(line, pos));
    }
    if (pos >= line.size() || line[pos] != '=') Fail("a value name without \"=\"");
    ++pos;
    String data = line.substr(pos);
    TRegValueData value;
    value.Name = name;
    if (!data.empty() && data[0] == '"') {
      size_t p = 0;
      String text = ParseQuoted(data, p);
      if (!Trim(data.substr(p)).empty()) Fail("text after a string value");
      WideString wide;
      if (!TryCodePageToUnicode(CP_UTF8, text, wide)) Fail("a string that is not valid UTF-8");
      value.Type = REG_SZ;
      value.Data = Utf16Bytes(wide);
    } else if (data.compare(0, 6, "dword:") == 0) {
      String digits = Trim(data.substr(6));
      if (digits.empty() || digits.size() > 8) Fail("a dword that is not 1 to 8 hexadecimal digits");
      // Eight digits at most keep v within 32 bits. "1a" gives 26, stored low byte first as 1a 00
      // 00 00.
      uint32_t v = 0;
      for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0) Fail("a dword that is not 1 to 8 hexadecimal digits");
        v = v * 16 + static_cast<uint32_t>(d);
      }
      value.Type = REG_DWORD;
      for (int i = 0; i < 4; ++i) value.Data += static_cast<char>((v >> (8 * i)) & 0xFF);
    } else if (data.compare(0, 4, "hex:") == 0) {
      value.Type = REG_BINARY;
      value.Data = ParseHexBytes(data.substr(4));
    } else if (data.compare(0, 4, "hex(") == 0) {
      size_t close = data.find("):", 4);
      // In "hex(2):" close is 5. A close of 4 means no type at all, and one above 12 means more
      // than eight digits, which would not fit in 32 bits.
      if (close == String::npos || close == 4 || close > 12) Fail("a hex(type) value without its type");
      uint32_t type = 0;
      for (size_t i = 4; i < close; ++i) {
        int d = HexDigit(data[i]);
        if (d < 0) Fail("a hex(type) value whose type is not hexadecimal");
        type = type * 16 + static_cast<uint32_t>(d);
      }
      value.Type = type;
      value.Data = ParseHexBytes(data.substr(close + 2));
    } else if (Trim(data) == "-") {
      Fail("value deletions are not supported");
    } else {
      Fail("a value of unknown form");
    }
    // A value given twice, even with its name in other case, keeps its first place and spelling
    // but takes the later type and data.
    if (TRegValueData* existing = key.FindValue(name)) {
      existing->Type = value.Type;
      existing->Data = std::move(value.Data);
    } else
      key.Values.push_back(std::move(value));
  }
};

String QuoteName(const String& name) {
  String out = "\"";
  // The name is escaped after its conversion to UTF-8, not before: in some double-byte code pages
  // the second byte of a character can equal a backslash, which cannot happen in UTF-8.
  for (char c : NameToFile(name)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Plain-text form of a string value, or false when only hex(1) keeps it.
bool PlainString(const TRegValueData& v, String& out) {
  // Quotes are used only when reading them back through ParseValue gives the same bytes; data that
  // fails one of these tests is written as hex.
  if (v.Type != REG_SZ || v.Data.size() < 2 || v.Data.size() % 2 != 0) return false;
  if (v.Data[v.Data.size() - 1] != 0 || v.Data[v.Data.size() - 2] != 0) return false;
  WideString text = Utf16Text(v.Data);
  // Utf16Text stops at the first zero, so the sizes agree only if that zero is the terminator. 41
  // 00 00 00 gives (1 + 1) * 2 = 4 and passes; 41 00 00 00 42 00 00 00 has 8 bytes and fails.
  if ((text.size() + 1) * 2 != v.Data.size()) return false;
  // A line break inside quotes would split the value over two lines of the file, which the parser
  // cannot join.
  for (char16_t c : text)
    if (c < 0x20 || c == 0x7F) return false;
  RawByteString bytes;
  if (!TryUnicodeToCodePage(CP_UTF8, text, bytes)) return false;
  out = "\"";
  for (char c : bytes) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += "\"";
  return true;
}

// lineStart is where the current line begins in out, so the name and the "hex:" before the data
// count toward its width. Once a comma brings the column to 76 or more, the line ends in a
// backslash and the next begins at column 2, after its two spaces.
void AppendHex(String& out, size_t lineStart, const RawByteString& data) {
  static const char* kDigits = "0123456789abcdef";
  size_t col = out.size() - lineStart;
  for (size_t i = 0; i < data.size(); ++i) {
    auto b = static_cast<uint8_t>(data[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
    col += 2;
    if (i + 1 < data.size()) {
      out += ',';
      ++col;
      if (col >= 76) {
        out += "\\\r\n  ";
        col = 2;
      }
    }
  }
}

// Writes a key with its values, then its subkeys. The root gets a header only if it has values;
// any other key gets one even when empty, since it would otherwise be lost on the next load.
void SerializeKey(const TRegKeyNode& node, const String& path, bool isRoot, String& out) {
  if (!isRoot || !node.Values.empty()) {
    out += "[" + path + "]\r\n";
    for (const TRegValueData& v : node.Values) {
      size_t lineStart = out.size();
      out += v.Name.empty() ? String("@") : QuoteName(v.Name);
      out += "=";
      String plain;
      if (PlainString(v, plain)) {
        out += plain;
      } else if (v.Type == REG_DWORD && v.Data.size() == 4) {
        // Joins the bytes from the last down to the first: 1a 00 00 00 gives 26, written as
        // dword:0000001a. A REG_DWORD of another length goes to the hex form, which keeps its
        // bytes.
        uint32_t d = 0;
        for (int i = 3; i >= 0; --i) d = d * 256 + static_cast<uint8_t>(v.Data[static_cast<size_t>(i)]);
        char buf[16];
        snprintf(buf, sizeof buf, "dword:%08x", d);
        out += buf;
      } else {
        if (v.Type == REG_BINARY) {
          out += "hex:";
        } else {
          char buf[24];
          snprintf(buf, sizeof buf, "hex(%x):", v.Type);
          out += buf;
        }
        AppendHex(out, lineStart, v.Data);
      }
      out += "\r\n";
    }
    out += "\r\n";
  }
  for (const auto& sub : node.SubKeys) SerializeKey(*sub, path + "\\" + NameToFile(sub->Name), false, out);
}

// A hive as last read or written, with the identity, size and time of its file. Present false with
// Size -1 records that the file was found missing; a new entry has Size 0.
struct THiveCache {
  TRegHive Hive;
  bool Present = false;
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = 0;
  struct timespec MTime {};
};

// Guards the cache and the nodes reached through it. The mutex is not recursive: LoadHive,
// SaveHive, CurrentNode and CurrentValue expect the caller to hold it, and a method holding it
// must not call one that locks.
std::mutex& CacheLock() {
  static std::mutex m;
  return m;
}

std::map<String, THiveCache>& Cache() {
  static std::map<String, THiveCache> c;
  return c;
}

bool SameStamp(const THiveCache& c, const struct stat& st) {
  return c.Present && c.Dev == st.st_dev && c.Ino == st.st_ino && c.Size == st.st_size &&
         c.MTime.tv_sec == st.st_mtim.tv_sec && c.MTime.tv_nsec == st.st_mtim.tv_nsec;
}

void Stamp(THiveCache& c, const struct stat& st) {
  c.Present = true;
  c.Dev = st.st_dev;
  c.Ino = st.st_ino;
  c.Size = st.st_size;
  c.MTime = st.st_mtim;
}

// The hive as it is on disk now; the lock must be held.
TRegHive& LoadHive(HKEY hive) {
  String file = HiveFileName(hive);
  THiveCache& c = Cache()[file];
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    // A missing file stands for an empty hive. The tree is cleared once, and the -1 then lets
    // later calls return it as it is.
    if (c.Present || c.Size != -1) {
      c = THiveCache{};
      c.Size = -1;
    }
    return c.Hive;
  }
  // A reload frees the old nodes, so pointers from before this call must not be kept. The stamp
  // comes from the stat made before the read, so a file changed meanwhile should differ from it
  // next time. If Parse throws, the old tree and stamp stay and the next call tries again.
  if (!SameStamp(c, st)) {
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) throw ERegistryException(Format("Cannot read the registry file %s", {file}));
    RawByteString text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    c.Hive = TRegHive::Parse(text, HiveName(hive), file);
    Stamp(c, st);
  }
  return c.Hive;
}

// Writes the cached tree, which the caller must have loaded and changed under the same hold of the
// lock; otherwise an older tree could replace newer text. The text goes to a temporary file in the
// same folder and is renamed over the old one, so a reader finds either version whole.
void SaveHive(HKEY hive) {
  String file = HiveFileName(hive);
  THiveCache& c = Cache()[file];
  String folder = file.substr(0, file.rfind('/'));
  // The results are not checked: the folders usually exist already, and one that could not be made
  // shows up as a failure of mkstemp.
  mkdir(WinRoot().c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  RawByteString text = c.Hive.Serialize(HiveName(hive));
  String temp = file + ".tmpXXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0)
    throw ERegistryException(Format("Cannot write the registry file %s: %s", {file, SysErrorMessage(errno)}));
  size_t done = 0;
  bool ok = true;
  // write may take only part of the text, so each round continues from done; a call interrupted by
  // a signal is repeated.
  while (done < text.size()) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(w);
  }
  int err = errno;
  if (close(fd) != 0) ok = false;
  chmod(temp.c_str(), 0644);
  if (!ok || rename(temp.c_str(), file.c_str()) != 0) {
    err = errno;
    unlink(temp.c_str());
    throw ERegistryException(Format("Cannot write the registry file %s: %s", {file, SysErrorMessage(err)}));
  }
  // The rename gave the file a new identity. Taking its stamp now spares the next LoadHive from
  // parsing what was just written.
  struct stat st {};
  if (stat(file.c_str(), &st) == 0) Stamp(c, st);
}

// An empty path gives the root itself, and the first part not found gives null; nothing is
// created.
TRegKeyNode* Walk(TRegKeyNode& root, const std::vector<String>& path) {
  TRegKeyNode* node = &root;
  for (const String& part : path) {
    node = node->FindSubKey(part);
    if (!node) return nullptr;
  }
  return node;
}

}  // namespace

TRegKeyNode* TRegKeyNode::FindSubKey(const String& name) const {
  for (const auto& k : SubKeys)
    if (AnsiSameText(k->Name, name)) return k.get();
  return nullptr;
}

// The pointer leads into Values itself, so it must not be used after a value is added or removed.
TRegValueData* TRegKeyNode::FindValue(const String& name) {
  for (auto& v : Values)
    if (AnsiSameText(v.Name, name)) return &v;
  return nullptr;
}

const TRegValueData* TRegKeyNode::FindValue(const String& name) const {
  for (const auto& v : Values)
    if (AnsiSameText(v.Name, name)) return &v;
  return nullptr;
}

const char* HiveName(HKEY hive) {
  switch (hive) {
    case HKEY::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case HKEY::CurrentUser: return "HKEY_CURRENT_USER";
    case HKEY::LocalMachine: return "HKEY_LOCAL_MACHINE";
  }
  return "HKEY_LOCAL_MACHINE";
}

// The result is also the cache key, so a changed WinRoot() leads to separate cache entries.
String HiveFileName(HKEY hive) {
  const char* file = hive == HKEY::ClassesRoot   ? "HKCR.reg"
                     : hive == HKEY::CurrentUser ? "HKCU.reg"
                                                 : "HKLM.reg";
  return WinRoot() + "/registry/" + file;
}

TRegHive::TRegHive() : FRoot(std::make_unique<TRegKeyNode>()) {}

TRegHive TRegHive::Parse(const RawByteString& text, const String& hiveName, const String& source) {
  TRegHive hive;
  TParser(text, hiveName, source).Run(*hive.FRoot);
  return hive;
}

RawByteString TRegHive::Serialize(const String& hiveName) const {
  String out = String(kHeader) + "\r\n\r\n";
  SerializeKey(*FRoot, hiveName, true, out);
  return out;
}

TRegistry::TRegistry(HKEY rootKey) : FRootKey(rootKey) {}

void TRegistry::SetRootKey(HKEY rootKey) {
  CloseKey();
  FRootKey = rootKey;
}

// The current key is closed first, so a failed call leaves none open, and the new path counts from
// the root. The object remembers the path and not the node, because a reload of the hive frees the
// nodes.
bool TRegistry::OpenKey(const String& key, bool canCreate) {
  CloseKey();
  std::lock_guard<std::mutex> lock(CacheLock());
  std::vector<String> path = SplitKeyPath(key);
  TRegKeyNode* node = &LoadHive(FRootKey).Root();
  bool created = false;
  for (const String& part : path) {
    TRegKeyNode* sub = node->FindSubKey(part);
    if (!sub) {
      if (!canCreate) return false;
      node->SubKeys.push_back(std::make_unique<TRegKeyNode>());
      sub = node->SubKeys.back().get();
      sub->Name = part;
      created = true;
    }
    node = sub;
  }
  // One save covers the whole path: opening "A\B\C" when only A exists adds two keys and writes
  // the file once. The key counts as open only after the save has succeeded.
  if (created) SaveHive(FRootKey);
  FPath = std::move(path);
  FOpen = true;
  FWritable = true;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const String& key) {
  if (!OpenKey(key, false)) return false;
  FWritable = false;
  return true;
}

void TRegistry::CloseKey() {
  FOpen = false;
  FWritable = false;
  FPath.clear();
}

bool TRegistry::KeyExists(const String& key) {
  std::lock_guard<std::mutex> lock(CacheLock());
  return Walk(LoadHive(FRootKey).Root(), SplitKeyPath(key)) != nullptr;
}

// The path counts from the root and needs no open key. An empty path is refused, so the root
// itself stays. Erasing the node frees its whole subtree, and objects that had a key there open
// get null from CurrentNode.
bool TRegistry::DeleteKey(const String& key) {
  std::lock_guard<std::mutex> lock(CacheLock());
  std::vector<String> path = SplitKeyPath(key);
  if (path.empty()) return false;
  String last = path.back();
  path.pop_back();
  TRegKeyNode* parent = Walk(LoadHive(FRootKey).Root(), path);
  if (!parent) return false;
  auto it = std::find_if(parent->SubKeys.begin(), parent->SubKeys.end(),
                         [&](const auto& k) { return AnsiSameText(k->Name, last); });
  if (it == parent->SubKeys.end()) return false;
  parent->SubKeys.erase(it);
  SaveHive(FRootKey);
  return true;
}

// Walks the path again on each call, so the node belongs to the tree as it is now. Null means that
// the open key no longer exists, which callers must handle.
TRegKeyNode* TRegistry::CurrentNode() {
  if (!FOpen) throw ERegistryException("No registry key is open");
  return Walk(LoadHive(FRootKey).Root(), FPath);
}

const TRegValueData* TRegistry::CurrentValue(const String& name) {
  TRegKeyNode* node = CurrentNode();
  return node ? node->FindValue(name) : nullptr;
}

void TRegistry::RequireWritable() {
  if (!FOpen) throw ERegistryException("No registry key is open");
  if (!FWritable) throw ERegistryException("The registry key is open for reading only");
}

bool TRegistry::ValueExists(const String& name) {
  std::lock_guard<std::mutex> lock(CacheLock());
  return CurrentValue(name) != nullptr;
}

uint32_t TRegistry::GetDataType(const String& name) {
  std::lock_guard<std::mutex> lock(CacheLock());
  const TRegValueData* v = CurrentValue(name);
  return v ? v->Type : REG_NONE;
}

std::vector<String> TRegistry::GetValueNames() {
  std::lock_guard<std::mutex> lock(CacheLock());
  std::vector<String> names;
  if (TRegKeyNode* node = CurrentNode())
    for (const auto& v : node->Values) names.push_back(v.Name);
  return names;
}

std::vector<String> TRegistry::GetKeyNames() {
  std::lock_guard<std::mutex> lock(CacheLock());
  std::vector<String> names;
  if (TRegKeyNode* node = CurrentNode())
    for (const auto& k : node->SubKeys) names.push_back(k->Name);
  return names;
}

// A missing value gives an empty text, while one of another type raises. REG_EXPAND_SZ text is
// returned with its variables unexpanded.
String TRegistry::ReadString(const String& name) {
  std::lock_guard<std::mutex> lock(CacheLock());
  const TRegValueData* v = CurrentValue(name);
  if (!v) return "";
  if (v->Type != REG_SZ && v->Type != REG_EXPAND_SZ)
    throw ERegistryException(Format("Invalid data type for '%s'", {name}));
  return WideToAnsi(Utf16Text(v->Data));
}

// Here a missing value raises too, as does a REG_DWORD whose data is not four bytes long.
int32_t TRegistry::ReadInteger(const String& name) {
  std::lock_guard<std::mutex> lock(CacheLock());
  const TRegValueData* v = CurrentValue(name);
  if (!v || v->Type != REG_DWORD || v->Data.size() != 4)
    throw ERegistryException(Format("Invalid data type for '%s'", {name}));
  uint32_t d = 0;
  // The 32 bits are then taken as signed, so ff ff ff ff gives 4294967295 and returns -1.
  for (int i = 3; i >= 0; --i) d = d * 256 + static_cast<uint8_t>(v->Data[static_cast<size_t>(i)]);
  return static_cast<int32_t>(d);
}

RawByteString TRegistry::ReadBinaryData(const String& name) {
  std::lock_guard<std::mutex> lock(CacheLock());
  const TRegValueData* v = CurrentValue(name);
  return v ? v->Data : RawByteString();
}

// "Hi" is stored as 48 00 69 00 00 00, with the terminator as part of the data.
void TRegistry::WriteString(const String& name, const String& value) {
  WriteValue(name, REG_SZ, Utf16Bytes(AnsiToWide(value)));
}

void TRegistry::WriteInteger(const String& name, int32_t value) {
  RawByteString data;
  auto u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) data += static_cast<char>((u >> (8 * i)) & 0xFF);
  WriteValue(name, REG_DWORD, data);
}

void TRegistry::WriteBinaryData(const String& name, const RawByteString& data) {
  WriteValue(name, REG_BINARY, data);
}

// The three write methods end here, and each call rewrites the hive file. An existing value keeps
// its place and the spelling of its name. A key deleted since it was opened is not made again.
void TRegistry::WriteValue(const String& name, uint32_t type, const RawByteString& data) {
  std::lock_guard<std::mutex> lock(CacheLock());
  RequireWritable();
  TRegKeyNode* node = CurrentNode();
  if (!node) throw ERegistryException("The open registry key was deleted");
  if (TRegValueData* v = node->FindValue(name)) {
    v->Type = type;
    v->Data = data;
  } else {
    node->Values.push_back(TRegValueData{name, type, data});
  }
  SaveHive(FRootKey);
}

// A closed or read-only key raises; a missing key or value gives false and leaves the file
// unwritten.
bool TRegistry::DeleteValue(const String& name) {
  std::lock_guard<std::mutex> lock(CacheLock());
  RequireWritable();
  TRegKeyNode* node = CurrentNode();
  if (!node) return false;
  auto it = std::find_if(node->Values.begin(), node->Values.end(),
                         [&](const TRegValueData& v) { return AnsiSameText(v.Name, name); });
  if (it == node->Values.end()) return false;
  node->Values.erase(it);
  SaveHive(FRootKey);
  return true;
}

}  // namespace zel

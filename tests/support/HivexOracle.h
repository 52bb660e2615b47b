// hivex as an oracle for hive text files: a text merged into an empty binary
// hive with hivexregedit and exported again, and a hive flattened so that two
// readers' results compare whatever order each keeps.
#pragma once

#include <filesystem>
#include <map>

#include "support/WinRoot.h"
#include "windows/WinNls.h"
#include "windows/WinRegistry.h"

namespace zel::test {

// A hive as nested maps, keyed by upper-cased names: what two readers must
// agree on whatever order they keep.
struct TFlat {
  std::map<String, std::pair<uint32_t, RawByteString>> Values;
  std::map<String, TFlat> Keys;
  bool operator==(const TFlat&) const = default;
};

inline TFlat Flatten(const TRegKeyNode& node) {
  TFlat f;
  for (const auto& v : node.Values) f.Values[AnsiUpperCase(v.Name) + "|" + v.Name] = {v.Type, v.Data};
  for (const auto& k : node.SubKeys) f.Keys[k->Name] = Flatten(*k);
  return f;
}

// Merges a hive text into an empty binary hive with hivexregedit and exports
// it again: the text as a second, independent reader and writer sees it.
inline RawByteString ThroughHivex(const TWinRoot& root, const RawByteString& text, const char* hiveName) {
  String in = root.Put("oracle/in.reg", text);
  String hive = root.Dir() + "/oracle/h.hive";
  String out = root.Dir() + "/oracle/out.reg";
  // hivexregedit reads its input byte by byte as Latin-1.
  String cmd = "/usr/bin/python3 " +
               ShellQuote((std::filesystem::path(__FILE__).parent_path() / "blank_hive.py").string()) + " " +
               ShellQuote(hive) + " && iconv -f UTF-8 -t LATIN1 " + ShellQuote(in) + " > " +
               ShellQuote(in + ".l1") + " && hivexregedit --merge --prefix " + hiveName + " " +
               ShellQuote(hive) + " " + ShellQuote(in + ".l1") + " && hivexregedit --export --prefix " +
               hiveName + " " + ShellQuote(hive) + " '\\' | iconv -f LATIN1 -t UTF-8 > " + ShellQuote(out);
  EXPECT_EQ(RunShell(cmd), 0) << cmd;
  return TWinRoot::ReadFile(out);
}

}  // namespace zel::test

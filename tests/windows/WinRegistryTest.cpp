/*
 * Tests a registry kept as .reg text, one file for each hive. TRegistry writes keys and values to
 * the hive file, and TRegHive::Parse turns such text into a tree of keys. The first two tests send
 * text through hivex as an independent reader and compare flattened trees, so differences in
 * layout do not count. The others pin down details on fixed text, the wording of errors, and how
 * two registry objects see each other's changes through the shared file.
 */
#include "windows/WinRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/HivexOracle.h"
#include "support/WinRoot.h"
#include "windows/WinNls.h"

namespace zel {
namespace {

using test::Flatten;
using test::ThroughHivex;
using test::TWinRoot;

// Gives the bytes of a UTF-16 string with the low byte first, as registry strings are stored. No
// terminator is added, so callers append two zero bytes where the data needs one.
RawByteString Utf16(std::u16string_view s) {
  RawByteString out;
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

TEST(WinRegistry, WrittenHivesReadBackEqualThroughHivex) {
  TWinRoot root;
  {
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey("Software\\Velquor\\Mixed Case", true));
    // The empty name is the key's default value. The text has both characters that need escaping
    // and ends in a backslash, which must not swallow the closing quote.
    reg.WriteString("", "default \"quoted\" C:\\dir\\");
    reg.WriteString("Path\\With\"Quote", "a;b;;c");
    reg.WriteString("empty", "");
    reg.WriteString("Latin", "na\xC3\xAFve caf\xC3\xA9");  // hivex takes ASCII names only
    // A negative number has to survive as its 32-bit pattern, FFFFFFFE.
    reg.WriteInteger("Count", -2);
    // The length is given because a plain literal would stop at the zero byte.
    reg.WriteBinaryData("Blob", RawByteString(100, '\x5A') + RawByteString("\x00\xFF", 2));
    // In a multi-string each entry ends with a two-byte zero and the list with one more, hence
    // four zero bytes after the last entry.
    reg.WriteValue("Multi", REG_MULTI_SZ,
                   Utf16(u"one") + RawByteString(2, '\0') + Utf16(u"two") + RawByteString(4, '\0'));
    reg.WriteValue("Expand", REG_EXPAND_SZ, Utf16(u"%SystemRoot%\\x") + RawByteString(2, '\0'));
    reg.WriteValue("Big", REG_QWORD, RawByteString("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    reg.WriteValue("Odd", REG_SZ, RawByteString("\x41\x00\x0A\x00\x00\x00", 6));  // a line break inside
    // Neither Empty nor Leaf holds a value, so this checks that bare keys are not lost.
    ASSERT_TRUE(reg.OpenKey("Software\\Empty\\Leaf", true));
  }
  {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Microsoft\\.NETFramework", true));
    reg.WriteString("sdkInstallRootv2.0", "C:\\SDK\\v2.0\\");
  }
  for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    SCOPED_TRACE(HiveName(hive));
    RawByteString ours = TWinRoot::ReadFile(HiveFileName(hive));
    RawByteString theirs = ThroughHivex(root, ours, HiveName(hive));
    // Both texts go through our parser, ours directly and theirs after hivex has read and written
    // it. What is compared is the content, not the formatting.
    EXPECT_EQ(Flatten(TRegHive::Parse(theirs, HiveName(hive)).Root()),
              Flatten(TRegHive::Parse(ours, HiveName(hive)).Root()));
  }
}

TEST(WinRegistry, HandWrittenFixtureReadsAlikeInBothReaders) {
  TWinRoot root;
  // Packs in what a hand-edited file may hold: bare line feeds, mixed case, escaped quotes and
  // backslashes in names and data, hex bytes continued on a second line, an empty value and a type
  // given by number.
  const RawByteString fixture =
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software]\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\MiXeD]\n"
      "@=\"top\"\n"
      "\"back\\\\slash\"=\"C:\\\\Program Files\\\\\"\n"
      "\"say \\\"hi\\\"\"=\"\\\"\"\n"
      "\"Num\"=dword:0000ABcd\n"
      "\"bin\"=hex:de,ad,\\\n"
      "  be,ef\n"
      "\"exp\"=hex(2):25,00,41,00,25,00,00,00\n"
      "\"none\"=hex(0):\n"
      "\"typed\"=hex(a0):01\n";
  TRegHive ours = TRegHive::Parse(fixture, "HKEY_CURRENT_USER");
  RawByteString theirs = ThroughHivex(root, fixture, "HKEY_CURRENT_USER");
  EXPECT_EQ(Flatten(TRegHive::Parse(theirs, "HKEY_CURRENT_USER").Root()), Flatten(ours.Root()));

  const TRegKeyNode* key = ours.Root().FindSubKey("SOFTWARE")->FindSubKey("mixed");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->Name, "MiXeD");
  // The doubled backslashes of the file are single in memory, in names as in data, and string data
  // is held as UTF-16 with its terminator.
  EXPECT_EQ(key->FindValue("BACK\\SLASH")->Data, Utf16(u"C:\\Program Files\\") + RawByteString(2, '\0'));
  EXPECT_EQ(key->FindValue("say \"hi\"")->Data, Utf16(u"\"") + RawByteString(2, '\0'));
  // The dword 0000ABcd is stored low byte first, as CD AB 00 00.
  EXPECT_EQ(key->FindValue("num")->Data, RawByteString("\xCD\xAB\x00\x00", 4));
  EXPECT_EQ(key->FindValue("bin")->Data, "\xDE\xAD\xBE\xEF");
  // The number in hex(a0) is itself hexadecimal, and a type without a name of its own is kept as
  // it is.
  EXPECT_EQ(key->FindValue("typed")->Type, 0xA0u);

  // The same text as regedit saves it (UTF-16LE with its mark, CRLF) reads alike.
  String crlf;
  for (char c : fixture) crlf += c == '\n' ? String("\r\n") : String(1, c);
  RawByteString utf16 = "\xFF\xFE" + Utf16(AnsiToWide(crlf));
  EXPECT_EQ(Flatten(TRegHive::Parse(utf16, "HKEY_CURRENT_USER").Root()), Flatten(ours.Root()));
}

TEST(WinRegistry, ImpliedParentsAndStoredOrder) {
  // Only the deepest key is written out, so the parser has to create A and B on the way. The
  // values are given out of alphabetical order to show that they are not sorted.
  TRegHive hive = TRegHive::Parse(
      "Windows Registry Editor Version "
      "5.00\r\n\r\n[HKEY_CURRENT_USER\\A\\B\\C]\r\n\"z\"=\"1\"\r\n\"a\"=\"2\"\r\n"
      "\"Z\"=\"3\"\r\n",
      "HKEY_CURRENT_USER");
  const TRegKeyNode* c = hive.Root().FindSubKey("a")->FindSubKey("b")->FindSubKey("c");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->Values.size(), 2u);  // "Z" rewrote "z" in its place
  // The later "Z" replaced the data, but the first spelling and the first position stay.
  EXPECT_EQ(c->Values[0].Name, "z");
  EXPECT_EQ(c->Values[0].Data, Utf16(u"3") + RawByteString(2, '\0'));
  EXPECT_EQ(c->Values[1].Name, "a");
}

TEST(WinRegistry, GarbageRaisesAClearError) {
  struct Case {
    const char* Text;
    const char* Fragment;
  };
  // Each text breaks one rule, and the fragment is the part of the message that must name it. For
  // example, 123456789 has nine digits where a dword has room for eight, and hex:1,2 gives one
  // digit for each byte instead of two.
  const Case cases[] = {
      {"REGEDIT4\r\n", "line 1: the file does not begin"},
      {"Windows Registry Editor Version 5.00\r\n\"v\"=\"x\"\r\n", "line 2: a value before the first key"},
      {"Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\X]\r\n",
       "a key outside HKEY_CURRENT_USER"},
      {"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\X\r\n", "without its \"]\""},
      {"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\\\X]\r\n", "an empty key name"},
      {"Windows Registry Editor Version 5.00\r\n[-HKEY_CURRENT_USER\\X]\r\n", "deletions are not supported"},
      {"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\X]\r\n\"v\"=\"open\r\n", "closing quote"},
      {"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\X]\r\n\"v\"=\"a\\n\"\r\n",
       "unknown escape"},
      {"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\X]\r\n\"v\"=dword:123456789\r\n",
       "dword"},
      {"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\X]\r\n\"v\"=hex:1,2\r\n",
       "two hexadecimal"},
      {"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\X]\r\n\"v\"=hex:01,\\\r\n",
       "continued line"},
      {"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\X]\r\n\"v\"=hex(zz):01\r\n",
       "not hexadecimal"},
      {"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\X]\r\n\"v\"=-\r\n", "value deletions"},
      {"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\X]\r\nv=1\r\n", "line 3: cannot read"},
      {"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\X]\r\n\"v\"\r\n", "without \"=\""},
      {"\xFF\xFEW\x00\x00\xD8", "not valid UTF-16LE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      TRegHive::Parse(c.Text, "HKEY_CURRENT_USER", "HKCU.reg");
      // Reached only if the parser accepts the text, which must count as a failure too.
      ADD_FAILURE() << "no error";
    } catch (const ERegistryException& e) {
      EXPECT_NE(String(e.what()).find(c.Fragment), String::npos) << e.what();
      // Searching backwards from position 0 can match only at the start, so this checks that the
      // message begins with the file name passed to Parse.
      EXPECT_EQ(String(e.what()).rfind("HKCU.reg", 0), 0u) << e.what();
    }
  }
}

TEST(WinRegistry, KeysAndValuesMatchIgnoringCaseAndKeepSpelling) {
  TWinRoot root;
  TRegistry reg(HKEY_CURRENT_USER);
  EXPECT_FALSE(reg.OpenKey("Software\\Kd", false));
  // ReadFile gives empty text for a file that does not exist, so a size of zero covers both no
  // file and an empty one.
  EXPECT_FALSE(TWinRoot::ReadFile(HiveFileName(HKEY_CURRENT_USER)).size());  // nothing created
  ASSERT_TRUE(reg.OpenKey("Software\\Kd", true));
  reg.WriteString("First", "1");
  reg.WriteString("Second", "2");
  reg.WriteString("FIRST", "one");  // keeps its place and its first spelling
  EXPECT_EQ(reg.GetValueNames(), (std::vector<String>{"First", "Second"}));
  EXPECT_EQ(reg.ReadString("first"), "one");
  // Reading a value as the wrong type raises an error in both directions, whereas a missing string
  // value reads as empty text.
  EXPECT_THROW(reg.ReadInteger("first"), ERegistryException);
  reg.WriteInteger("n", 42);
  EXPECT_EQ(reg.GetDataType("N"), REG_DWORD);
  EXPECT_THROW(reg.ReadString("n"), ERegistryException);
  EXPECT_EQ(reg.ReadString("absent"), "");

  // Another registry object (standing for another process) sees each save.
  TRegistry other(HKEY_CURRENT_USER);
  ASSERT_TRUE(other.OpenKeyReadOnly("SOFTWARE\\KD"));
  EXPECT_EQ(other.ReadString("Second"), "2");
  // A key opened read-only can be read, but it refuses writes.
  EXPECT_THROW(other.WriteString("x", "y"), ERegistryException);
  EXPECT_TRUE(reg.DeleteValue("SECOND"));
  // The deletion shows at once, without the key being opened again.
  EXPECT_FALSE(other.ValueExists("second"));

  // A change made on disk by someone else is read again.
  root.Put("registry/HKCU.reg",
           "Windows Registry Editor Version "
           "5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Kd]\r\n\"Edited\"=\"yes\"\r\n");
  // The key stays open although its file was replaced underneath, and the next read finds the new
  // content.
  EXPECT_EQ(other.ReadString("edited"), "yes");
  // Names beyond ASCII keep their spelling and match ignoring case.
  ASSERT_TRUE(reg.OpenKey("Software\\Kd\\\xC3\xA9t\xC3\xA9", true));
  reg.WriteString("Caf\xC3\xA9", "\xE2\x82\xAC");
  // The key was created with small accented letters (C3 A9) and is opened with capital ones (C3
  // 89), so folding only ASCII letters would not find it.
  ASSERT_TRUE(other.OpenKeyReadOnly("software\\kd\\\xC3\x89T\xC3\x89"));
  EXPECT_EQ(other.ReadString("CAF\xC3\x89"), "\xE2\x82\xAC");
  EXPECT_EQ(other.GetValueNames(), std::vector<String>{"Caf\xC3\xA9"});
  // Deleting a key removes everything below it.
  EXPECT_TRUE(reg.DeleteKey("software"));
  EXPECT_FALSE(reg.KeyExists("Software\\Kd"));
}

}  // namespace
}  // namespace zel

/*
 * Checks the editors that add a product to IDE text files and take it out again: help contents,
 * default.bpr, desktop layouts and EnvOptions.proj. The Edit functions change a string in place
 * and return whether it changed, while the others work on files below a TWinRoot. The usual round
 * is to add, add again without effect, then remove and compare with the original text byte for
 * byte. Several fixtures run with both CRLF and LF, since an edit must keep the line breaks it
 * finds.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Kdfitter/VqSetupUtils.h"
#include "rtl/Exceptions.h"
#include "support/WinRoot.h"
#include "windows/WinMessages.h"

namespace zel {
namespace {

using test::RunShell;
using test::ShellQuote;
using test::TWinRoot;

String Lf(const String& crlf) {
  String out;
  for (char c : crlf)
    if (c != '\r') out += c;
  return out;
}

// xmllint's answer to an XPath expression on a file.
String XPath(const String& file, const String& expr) {
  String out;
  // The redirection puts xmllint's error text into the output, so a failure shows the reason.
  // EXPECT is used because ASSERT cannot leave a function that returns a value.
  EXPECT_EQ(RunShell("xmllint --xpath " + ShellQuote(expr) + " " + ShellQuote(file) + " 2>&1", &out), 0)
      << out;
  // Takes off the one line break that ends the printed answer. A break before it would belong to
  // the value.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(HelpContents, OneBlockPerTitleAndUninstallGivesTheFileBack) {
  // The text ends without a line break, and it holds names close to Gossamer that neither adding
  // nor removing may touch.
  const String original =
      ":Base delphi7.hlp\r\n"
      "1 Delphi Help\r\n"
      ":Index GOSSAMERPLUS=GossamerPlus.hlp\r\n"  // another product whose title starts alike
      ";GOSSAMERPLUS help support\r\n"
      ":Include gossamer_old_notes.cnt";
  // Covers both kinds of line break, each with and without one at the end of the file.
  for (const String& fixture : {original, Lf(original), original + "\r\n", Lf(original) + "\n"}) {
    SCOPED_TRACE(fixture);
    const String brk = fixture.find('\r') == String::npos ? "\n" : "\r\n";
    String text = fixture;
    ASSERT_TRUE(EditHelpContents(text, "Gossamer", true, true, false));
    // The block starts with a blank line and ends with a line break exactly when the fixture did.
    // A fixture that ends in a break therefore grows by the block without gaining a second break.
    String block = brk + ";GOSSAMER help support" + brk + ":Index GOSSAMER=Gossamer.hlp" + brk +
                   ":Include Gossamer.cnt" + (fixture.back() == '\n' ? brk : String());
    String expected = fixture;
    if (expected.back() == '\n') expected.resize(expected.size() - brk.size());
    EXPECT_EQ(text, expected + brk + block);
    // The title is there already, so the second call reports no change. Works on a copy, because
    // text is still needed for the removal.
    String again = text;
    EXPECT_FALSE(EditHelpContents(again, "Gossamer", true, true, false));
    // The index-only title next to it, then both taken out again.
    ASSERT_TRUE(EditHelpContents(text, "VqControls", true, false, false));
    EXPECT_NE(text.find(";VQCONTROLS help support" + brk + ":Index VQCONTROLS=VqControls.hlp"), String::npos);
    ASSERT_TRUE(EditHelpContents(text, "VqControls", true, false, true));
    // Gossamer was added first and now goes last. Each removal must find its own block by title
    // and take the blank line with it, or the text would not equal the fixture again.
    ASSERT_TRUE(EditHelpContents(text, "Gossamer", true, true, true));
    EXPECT_EQ(text, fixture);
  }
  // With no line break to copy, CRLF is used. There is no blank line ahead of the block, and the
  // index line is missing because its flag is false.
  String empty;
  ASSERT_TRUE(EditHelpContents(empty, "Gossamer", false, true, false));
  EXPECT_EQ(empty, ";GOSSAMER help support\r\n:Include Gossamer.cnt\r\n");
}

TEST(HelpContents, FilesOfAnIde) {
  TWinRoot root;
  std::vector<String> boxes;
  TMessageBoxSink old =
      SetMessageBoxSink([&](const String& t, const String& c, uint32_t) { boxes.push_back(c + ": " + t); });
  String cnt = root.Put("C/D7/Help/d7.cnt", ":Base d7.hlp\r\n");
  // The contents file is made read-only, and the update is still expected to change it.
  chmod(cnt.c_str(), 0444);
  RegisterHelpContents("C:\\D7\\", "Delphi", 7, true, true, "d7.cnt", "d7vcl.cnt", "Gossamer", false);
  EXPECT_EQ(root.Get("C/D7/Help/d7.cnt"),
            ":Base d7.hlp\r\n\r\n;GOSSAMER help support\r\n:Index GOSSAMER=Gossamer.hlp\r\n:Include "
            "Gossamer.cnt\r\n");
  EXPECT_EQ(boxes, std::vector<String>{"Warning: Cannot find Delphi 7 help files."});  // d7vcl.cnt
  // The last argument now asks for removal. The same missing d7vcl.cnt that caused a warning while
  // adding must stay silent here.
  RegisterHelpContents("C:\\D7\\", "Delphi", 7, true, true, "d7.cnt", "d7vcl.cnt", "Gossamer", true);
  EXPECT_EQ(root.Get("C/D7/Help/d7.cnt"), ":Base d7.hlp\r\n");
  EXPECT_EQ(boxes.size(), 1u);  // nothing to take out of a missing file
  // The sink refers to the local list of boxes, so it has to be replaced before the test returns.
  SetMessageBoxSink(old);
}

// Here the new folders go to the end of the existing values. Reading them back through xmllint
// also shows that the edited file is still well-formed XML.
TEST(DefaultBpr, XmlForm) {
  TWinRoot root;
  const String original =
      "<?xml version='1.0' encoding='utf-8' ?>\r\n"
      "<PROJECT>\r\n"
      "  <MACROS>\r\n"
      "    <INCLUDEPATH value=\"$(BCB)\\include;$(BCB)\\include\\vcl\"/>\r\n"
      "    <LIBPATH value=\"$(BCB)\\lib/obj;$(BCB)\\lib\"/>\r\n"
      "  </MACROS>\r\n"
      "</PROJECT>\r\n";
  String file = root.Put("C/BCB6/Bin/default.bpr", original);
  UpdateDefaultBpr("C:\\BCB6\\", "C:\\Gossamer\\", 6, false);
  EXPECT_EQ(XPath(file, "string(//INCLUDEPATH/@value)"),
            "$(BCB)\\include;$(BCB)\\include\\vcl;C:\\Gossamer\\Include");
  EXPECT_EQ(XPath(file, "string(//LIBPATH/@value)"), "$(BCB)\\lib/obj;$(BCB)\\lib;C:\\Gossamer\\Lib;");
  // Kept to show that a second update leaves the file exactly as the first one wrote it, with no
  // folder listed twice.
  String once = root.Get("C/BCB6/Bin/default.bpr");
  UpdateDefaultBpr("C:\\BCB6\\", "C:\\Gossamer\\", 6, false);
  EXPECT_EQ(root.Get("C/BCB6/Bin/default.bpr"), once);
  UpdateDefaultBpr("C:\\BCB6\\", "C:\\Gossamer\\", 6, true);
  EXPECT_EQ(root.Get("C/BCB6/Bin/default.bpr"), original);

  // Covers a missing element and a value whose quote is never closed. Both must raise the same
  // assertion rather than yield a half-edited text.
  for (const char* bad : {"<PROJECT><LIBPATH value=\"x\"/></PROJECT>",  // no INCLUDEPATH
                          "<PROJECT><INCLUDEPATH value=\"x\"/><LIBPATH value=\"never closed"}) {
    String text = bad;
    try {
      EditDefaultBpr(text, "C:\\G\\", 5, false);
      ADD_FAILURE() << bad;
    } catch (const EAssertionFailed& e) {
      // The place named in the message is part of what is checked, so it has to stay the same for
      // both failures.
      EXPECT_NE(String(e.what()).find("(VqSetupUtils, line 833)"), String::npos) << e.what();
    }
  }
}

// In this form the folder goes ahead of the existing value: "-I$(BCB)\include" becomes
// "-IC:\Gossamer\Include;$(BCB)\include". Include folders go to -I and -i, library folders to -U
// and -L.
TEST(DefaultBpr, MakeFileForm) {
  const String original =
      "# ---------------------------------------------------------------------------\r\n"
      "PROJECT = Project1.exe\r\n"
      "CFLAG1 = -Od -H=$(BCB)\\lib\\vcl.csm -Hc -I$(BCB)\\include -w -Ve -r- -a8 -k -y -v -vi- -c -b- "
      "-w-par\r\n"
      "    -D\"a -I b\" -tW -tWM\r\n"
      "PFLAGS = -$YD -$W -$O- -v -JPHNE -M -U$(BCB)\\lib;$(RELEASELIBPATH) -I$(BCB)\\include\r\n"
      "RFLAGS = -i$(BCB)\\include;$(BCB)\\include\\vcl\r\n"
      "AFLAGS = /mx /w2 /zd\r\n"
      "LFLAGS = -L$(BCB)\\lib\\obj;$(BCB)\\lib -aa -Tpe -x -Gn -v";
  struct Case {
    const char* Root;
    // The exact text to be inserted, with its semicolon. A folder with a blank in it is quoted,
    // and the semicolon stays outside the quotes.
    const char* Inc;
    const char* Lib;
  };
  const Case cases[] = {
      {"C:\\Gossamer\\", "C:\\Gossamer\\Include;", "C:\\Gossamer\\Lib;"},
      {"C:\\Program Files\\Gossamer\\", "\"C:\\Program Files\\Gossamer\\Include\";",
       "\"C:\\Program Files\\Gossamer\\Lib\";"},
  };
  for (const Case& c : cases) {
    for (const String& fixture : {original, Lf(original)}) {
      SCOPED_TRACE(String(c.Root) + (fixture == original ? " CRLF" : " LF"));
      const String inc = c.Inc, lib = c.Lib;
      String text = fixture;
      ASSERT_TRUE(EditDefaultBpr(text, c.Root, 7, false));
      EXPECT_NE(text.find("-Hc -I" + inc + "$(BCB)\\include -w"), String::npos);
      EXPECT_NE(text.find("-D\"a -I b\" -tW"), String::npos);  // inside quotes: no option
      // Two options on one line are both edited, so the search must go on after its first hit.
      EXPECT_NE(text.find("-U" + lib + "$(BCB)\\lib;$(RELEASELIBPATH) -I" + inc + "$(BCB)\\include"),
                String::npos);
      EXPECT_NE(text.find("RFLAGS = -i" + inc + "$(BCB)"), String::npos);
      EXPECT_NE(text.find("LFLAGS = -L" + lib + "$(BCB)\\lib\\obj"), String::npos);  // the last line too
      EXPECT_NE(text.find("AFLAGS = /mx /w2 /zd"), String::npos);
      String again = text;
      EXPECT_FALSE(EditDefaultBpr(again, c.Root, 7, false));
      // Must recognise the quoted form as well, since the same removal runs for the folder with a
      // blank in its name.
      ASSERT_TRUE(EditDefaultBpr(text, c.Root, 7, true));
      EXPECT_EQ(text, fixture);
    }
  }
}

// StructureView is a client of both dock sites, and the text ends right after its name, with no
// line break.
const String kDesktop =
    "[Main Window]\r\n"
    "Create=1\r\n"
    "\r\n"
    "[StructureView]\r\n"
    "Create=1\r\n"
    "Visible=1\r\n"
    "\r\n"
    "[DockSite0]\r\n"
    "HostDockSite=DockRightPanel\r\n"
    "TabDockClients=StructureView,ToolForm\r\n"
    "\r\n"
    "[DockSite1]\r\n"
    "TabDockClients=StructureView";

// The new window gets a copy of the StructureView section, placed just ahead of it, and is named
// before StructureView in a docking line.
TEST(Desktop, ToolWindowSectionAndDocking) {
  TWinRoot root;
  for (const String& fixture : {kDesktop, Lf(kDesktop)}) {
    const String brk = fixture.find('\r') == String::npos ? "\n" : "\r\n";
    root.Put("C/L/Default Layout.dst", fixture);
    const String file = "C:\\L\\Default Layout.dst";
    // The result is 1 although both a section and a docking entry were added. Only the first
    // docking line changes; DockSite1 keeps its single client.
    EXPECT_EQ(AddToolWindowToDesktop(file, "StructureView", "RwbToolWindow"), 1);
    const String expected =
        "[Main Window]\r\nCreate=1\r\n\r\n[RwbToolWindow]\r\nCreate=1\r\nVisible=1\r\n\r\n"
        "[StructureView]\r\nCreate=1\r\nVisible=1\r\n\r\n[DockSite0]\r\nHostDockSite=DockRightPanel\r\n"
        "TabDockClients=RwbToolWindow,StructureView,ToolForm\r\n\r\n[DockSite1]\r\n"
        "TabDockClients=StructureView";
    EXPECT_EQ(root.Get("C/L/Default Layout.dst"), brk == "\n" ? Lf(expected) : expected);
    EXPECT_EQ(AddToolWindowToDesktop(file, "StructureView", "rwbtoolwindow"), 0);  // there already
    // Removes the copied section and the docking entry, after which the file must equal the
    // fixture again.
    RemoveToolWindowFromDesktop(file, "RwbToolWindow");
    EXPECT_EQ(root.Get("C/L/Default Layout.dst"), fixture);
  }
  // A missing file is no error: the call returns 0.
  EXPECT_EQ(AddToolWindowToDesktop("C:\\L\\missing.dst", "StructureView", "RwbToolWindow"), 0);
  String text = "[A]\r\nx=1\r\n";
  EXPECT_FALSE(EditDesktopAdd(text, "StructureView", "RwbToolWindow"));  // no source section

  // A source section that ends the file is copied whole, its last line too,
  // and a docking line that ends the file is found.
  text = "[DockSite1]\r\nTabDockClients=ToolForm,StructureView\r\n[StructureView]\r\nVisible=1";
  // The docking line stands ahead of the source section here and stays as it was. In the next text
  // it follows the section and receives the new client. The copy also gets a line break that the
  // last source line lacks.
  ASSERT_TRUE(EditDesktopAdd(text, "StructureView", "RwbToolWindow"));
  EXPECT_EQ(text,
            "[DockSite1]\r\nTabDockClients=ToolForm,StructureView\r\n[RwbToolWindow]\r\nVisible=1\r\n"
            "[StructureView]\r\nVisible=1");
  text = "[StructureView]\r\nVisible=1\r\n[DockSite1]\r\nTabDockClients=ToolForm,StructureView";
  ASSERT_TRUE(EditDesktopAdd(text, "StructureView", "RwbToolWindow"));
  EXPECT_TRUE(text.ends_with("TabDockClients=ToolForm,RwbToolWindow,StructureView")) << text;

  // The docking line is the file's last line; a last client keeps its name.
  text = "[RwbToolWindow]\r\nCreate=1\r\n[DockSite1]\r\nTabDockClients=ToolForm,RwbToolWindow";
  ASSERT_TRUE(EditDesktopRemove(text, "RwbToolWindow"));
  EXPECT_EQ(text, "[DockSite1]\r\nTabDockClients=ToolForm,RwbToolWindow");
  text = "[RwbToolWindow]\r\nCreate=1\r\n[DockSite1]\r\nTabDockClients=RwbToolWindow,ToolForm";
  // A client with others after it is removed together with its comma, which leaves
  // "TabDockClients=ToolForm".
  ASSERT_TRUE(EditDesktopRemove(text, "RwbToolWindow"));
  EXPECT_EQ(text, "[DockSite1]\r\nTabDockClients=ToolForm");
}

// Adds one folder to, or removes it from, a semicolon list inside one element of one property
// group.
TEST(EnvOptions, OneFolderInOneElement) {
  // The tags to look for are in upper case while the document has mixed case, so they must be
  // found whatever their case.
  const String g = "<PROPERTYGROUP CONDITION=\"'$(PLATFORM)'=='WIN32'\">";
  const String gc = "</PROPERTYGROUP>";
  const String e = "<DELPHILIBRARYPATH>", ec = "</DELPHILIBRARYPATH>";
  // The Win64 group comes first and has the same element, so an editor that looked for the element
  // alone would change the wrong list.
  auto doc = [](const String& value) {
    return "<Project>\r\n  <PropertyGroup Condition=\"'$(Platform)'=='Win64'\">\r\n"
           "    <DelphiLibraryPath>w64</DelphiLibraryPath>\r\n  </PropertyGroup>\r\n"
           "  <PropertyGroup Condition=\"'$(Platform)'=='Win32'\">\r\n    <DelphiLibraryPath>" +
           value + "</DelphiLibraryPath>\r\n  </PropertyGroup>\r\n</Project>\r\n";
  };
  struct Case {
    const char* Before;
    const char* Folder;
    bool Remove;
    const char* After;  // nullptr: unchanged
  };
  // A semicolon is added unless the value ends with one, even to an empty value, and the folder
  // loses its closing backslash. Removal takes the semicolon ahead of the entry, so
  // "a;c:\g\lib\;b" becomes "a;b", while a first entry leaves its following one: ";b". An entry
  // must match as a whole, which keeps "C:\G\Libs" apart from "C:\G\Lib".
  const Case cases[] = {
      {"$(BDS)\\lib", "C:\\G\\Lib\\", false, "$(BDS)\\lib;C:\\G\\Lib"},
      {"", "C:\\G\\Lib", false, ";C:\\G\\Lib"},
      {"a;", "C:\\G\\Lib", false, "a;C:\\G\\Lib"},
      {"a;c:\\g\\lib\\;b", "C:\\G\\Lib", false, nullptr},  // there with its "\", any case
      {"a;c:\\g\\lib\\;b", "C:\\G\\Lib", true, "a;b"},     // and removed with it
      {"C:\\G\\Lib\\;b", "C:\\G\\Lib", true, ";b"},
      {"a;C:\\G\\Lib", "C:\\G\\Lib", true, "a"},
      {"a;X:C:\\G\\Lib", "C:\\G\\Lib", false, "a;X:C:\\G\\Lib;C:\\G\\Lib"},  // a hit must start an entry
      {"C:\\G\\Libs;b", "C:\\G\\Lib", false, "C:\\G\\Libs;b;C:\\G\\Lib"},
      {"C:\\G\\Libs;b", "C:\\G\\Lib", true, nullptr},
      {"a", "", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(String(c.Before) + (c.Remove ? " -" : " +") + c.Folder);
    String text = doc(c.Before);
    // The return value and the text are checked separately, so a row with nullptr must both report
    // no change and leave the document as it was.
    bool changed = EditEnvOptions(text, g, gc, c.Remove, c.Folder, ec, e);
    EXPECT_EQ(changed, c.After != nullptr);
    EXPECT_EQ(text, doc(c.After ? c.After : c.Before));
  }
  // Nothing outside its group, nor without it.
  String text = doc("a");
  EXPECT_FALSE(EditEnvOptions(text, "<PROPERTYGROUP CONDITION=\"'$(PLATFORM)'=='OSX32'\">", gc, false,
                              "C:\\G", ec, e));
  // The group exists this time but lacks the element. Nothing is created for it.
  EXPECT_FALSE(
      EditEnvOptions(text, g, gc, false, "C:\\G", "</CBUILDERLIBRARYPATH>", "<CBUILDERLIBRARYPATH>"));
  EXPECT_EQ(text, doc("a"));
}

// The Win32 group has a filled library path, an empty one and an include path, so one call covers
// the three lists it edits.
TEST(EnvOptions, PlatformSetsOnTheUsersFile) {
  TWinRoot root;
  const String original =
      "<Project xmlns=\"http://schemas.microsoft.com/developer/msbuild/2003\">\r\n"
      "  <PropertyGroup Condition=\"'$(Platform)'=='Win32'\">\r\n"
      "    <DelphiLibraryPath>$(BDSLIB)\\$(Platform)\\release</DelphiLibraryPath>\r\n"
      "    <CBuilderLibraryPath></CBuilderLibraryPath>\r\n"
      "    <CBuilderIncludePath>$(BDSINCLUDE)</CBuilderIncludePath>\r\n"
      "  </PropertyGroup>\r\n"
      "  <PropertyGroup Condition=\"'$(Platform)'=='Win64'\">\r\n"
      "    <DelphiLibraryPath>x</DelphiLibraryPath>\r\n"
      "  </PropertyGroup>\r\n"
      "</Project>\r\n";
  // Version 24 maps to folder 18.0, the version less 6.
  const String rel = "C/Users/kd/AppData/Roaming/Embarcadero/BDS/18.0/EnvOptions.proj";
  String file = root.Put(rel, original);
  UpdateEnvOptionsWin32(24, "C:\\G\\Bin\\Win32", "C:\\G\\Lib\\Win32", "C:\\G\\Include\\Win32", false);
  // The project file has a default namespace, which a plain element name in XPath would not match,
  // hence local-name().
  auto value = [&](const char* element) {
    return XPath(
        file,
        String("string(//*[local-name()='PropertyGroup'][contains(@Condition,'Win32')]/*[local-name()='") +
            element + "'])");
  };
  // Both library paths receive the Bin folder and then the Lib folder. The Include folder goes to
  // the include path alone.
  EXPECT_EQ(value("DelphiLibraryPath"),
            "$(BDSLIB)\\$(Platform)\\release;C:\\G\\Bin\\Win32;C:\\G\\Lib\\Win32");
  EXPECT_EQ(value("CBuilderLibraryPath"), ";C:\\G\\Bin\\Win32;C:\\G\\Lib\\Win32");
  EXPECT_EQ(value("CBuilderIncludePath"), "$(BDSINCLUDE);C:\\G\\Include\\Win32");
  EXPECT_EQ(XPath(file, "string(//*[contains(@Condition,'Win64')]/*)"), "x");
  String once = root.Get(rel);
  UpdateEnvOptionsWin32(24, "C:\\G\\Bin\\Win32", "C:\\G\\Lib\\Win32", "C:\\G\\Include\\Win32", false);
  EXPECT_EQ(root.Get(rel), once);
  UpdateEnvOptionsWin32(24, "C:\\G\\Bin\\Win32", "C:\\G\\Lib\\Win32", "C:\\G\\Include\\Win32", true);
  // Also restores the empty element: its leading semicolon goes with the folders, and nothing is
  // left between the tags.
  EXPECT_EQ(root.Get(rel), original);
  // Version 10 has no such file and gives an empty name. For the others the folder number follows
  // the registry keys: 11 gives 5.0, 19 gives 12.0 and 29 gives 23.0.
  EXPECT_EQ(EnvOptionsFile(10), "");
  EXPECT_EQ(EnvOptionsFile(11), "C:\\Users\\kd\\AppData\\Roaming\\Borland\\BDS\\5.0\\EnvOptions.proj");
  EXPECT_EQ(EnvOptionsFile(19), "C:\\Users\\kd\\AppData\\Roaming\\Embarcadero\\BDS\\12.0\\EnvOptions.proj");
  EXPECT_EQ(EnvOptionsFile(29), "C:\\Users\\kd\\AppData\\Roaming\\Embarcadero\\BDS\\23.0\\EnvOptions.proj");
}

}  // namespace
}  // namespace zel

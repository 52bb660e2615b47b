// The plug-in's helpers: the IDE table, project names, integers, help, the
// attribute list, node payloads, package information and the message table.
#include "Rowbench/RwbUtils.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "Rowbench/RwbConst.h"
#include "RwbFixture.h"
#include "windows/WinRegistry.h"

namespace {

using namespace zel;
using zeltest::TRwbRoot;
using zeltest::U8;

TEST(RwbUtils, IdeTable) {
  // IDEVer selects the one row the plug-in runs under, so these checks pin values that other code
  // builds on: BdsVersion 18 matches the "18.0" that ends the registry key, and Version 24 matches
  // the "InstallDirD24" value that the help test below relies on.
  const TIDEInfo& served = IDEInfos[IDEVer];
  EXPECT_STREQ(served.Name, "RAD Studio 10.1");
  EXPECT_EQ(served.Version, 24);
  EXPECT_EQ(served.BdsVersion, 18);
  EXPECT_STREQ(served.PackageSuffix, "240");
  EXPECT_STREQ(served.RwbhubRegistryKey, "Software\\Velquor\\Rowbench\\BDS\\18.0");
  EXPECT_STREQ(IDEInfos[ivLazarus].RwbhubRegistryKey, "");
  EXPECT_STREQ(IDEInfos[ivD2007].PackageSuffix, "105");
  EXPECT_STREQ(IDEInfos[ivCB5].RwbhubRegistryKey, "Software\\Velquor\\Rowbench\\C++Builder\\5.0");
  // Versions rise with the enumeration but for the two families' restart,
  // with no version 8 or 13 and no BDS version 13.
  for (int i = 0; i < IDEVerCount; ++i) {
    EXPECT_NE(IDEInfos[i].Version, 8);
    EXPECT_NE(IDEInfos[i].Version, 13);
    EXPECT_NE(IDEInfos[i].BdsVersion, 13);
    // Each row is compared with the one before it, so rows up to and including ivD5 are left out
    // of the order check; the three checks above still cover them.
    if (i > ivD5) {
      EXPECT_GT(IDEInfos[i].Version, IDEInfos[i - 1].Version) << i;
    }
  }
  EXPECT_STREQ(IDEInfos[ivDXE12].RegistryKey, "Software\\Embarcadero\\BDS\\23.0");
}

TEST(RwbUtils, IsProjectAndStrToInt) {
  const struct {
    const char16_t* Name;
    bool Project;
  } names[] = {{u"Main.DPROJ", true},  {u"pkg.dpk", true},          {u"App.dpr", true},
               {u"Old.BdsProj", true}, {u"Group.groupproj", false}, {u"Unit1.pas", false},
               {u"dproj", false},      {u"C:\\a.dpr\\b", false},    {u"", false}};
  // Only the extension at the very end counts, in any letter case. A bare "dproj" has no dot, and
  // in "C:\a.dpr\b" the matching part belongs to a folder, so both are refused.
  for (const auto& c : names) EXPECT_EQ(TRwbUtils::IsProject(c.Name), c.Project) << U8(c.Name);
  const struct {
    const char16_t* Text;
    int32_t Value;
  } ints[] = {{u"42", 42},
              {u"-17", -17},
              {u" 7 ", 7},
              {u"$FF", 255},
              {u"0x10", 16},
              {u"2147483647", 2147483647},
              {u"-2147483648", INT32_MIN},
              {u"2147483648", -1},
              {u"", -1},
              {u"12a", -1},
              {u"-", -1},
              {u"$", -1},
              {u"$FFFFFFFF", -1 /* the 32-bit pattern */},
              {u"99999999999", -1}};
  // The second argument is what comes back when the text is no 32-bit integer. "2147483647" still
  // fits, while "2147483648" is one too many and gives the fallback. Hex digits may fill all 32
  // bits, so they can turn out negative.
  for (const auto& c : ints) EXPECT_EQ(TRwbUtils::StrToInt(c.Text, -1), c.Value) << U8(c.Text);
  // A fallback other than -1 shows that the caller's value is returned, not a fixed one.
  EXPECT_EQ(TRwbUtils::StrToInt(u"x", 5), 5);
  // With -1 as the fallback, "$FFFFFFFF" reads the same whether it was parsed or refused. Here the
  // two differ: a refusal would give 0, the parsed bit pattern gives INT32_MIN.
  EXPECT_EQ(TRwbUtils::StrToInt(u"$80000000", 0), INT32_MIN);
  EXPECT_TRUE(TRwbUtils::ClassIsPresent(u"TNoSuchControl"));
}

TEST_F(TRwbRoot, ShowHelpFindsTheInstalledProduct) {
  std::vector<std::pair<std::string, std::string>> calls;
  // The opener takes the place of the real help viewer, so each call is recorded as a namespace
  // and topic pair.
  SetHelpOpener(
      [&](const WideString& ns, const WideString& topic) { calls.emplace_back(U8(ns), U8(topic)); });
  // No product is registered yet, so the product name is empty wherever it would appear, which
  // leaves "Velquor." with nothing after it and two slashes in a row.
  TRwbUtils::ShowHelp(0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "ms-help://Velquor.");
  EXPECT_EQ(calls[0].second, "ms-help://Velquor.//Work_Rowbench.htm");
  // The first product with the value names a folder without its help file;
  // the third has both (its value without a trailing separator).
  TRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey(String("Software\\Velquor\\") + Products[0], true));
  reg.WriteString("InstallDirD24", "C:\\P0\\");
  ASSERT_TRUE(reg.OpenKey(String("Software\\Velquor\\") + Products[1], true));
  // This product does have its help file on disk, but its folder is stored under D23. The served
  // version is 24, so it must be passed over.
  reg.WriteString("InstallDirD23", "C:\\P1\\");
  Root.Put(std::string("C/P1/Doc/") + Products[1] + ".hxs", "");
  ASSERT_TRUE(reg.OpenKey(String("Software\\Velquor\\") + Products[2], true));
  reg.WriteString("InstallDirD24", "C:\\P2");
  Root.Put(std::string("C/P2/Doc/") + Products[2] + ".hxs", "");
  reg.CloseKey();
  TRwbUtils::ShowHelp(0);
  ASSERT_EQ(calls.size(), 2u);
  std::string p = Products[2];
  EXPECT_EQ(calls[1].first, "ms-help://Velquor." + p);
  EXPECT_EQ(calls[1].second, "ms-help://Velquor." + p + "/" + p + "/Work_Rowbench.htm");
}

// An attribute as the list sees it.
struct TFakeAttr {
  // Starts at 0, not 1, so the count is exactly the number of references the list holds.
  int Refs = 0;
  int FIndex = -1;
  const void* Identity;
  bool FailRelease = false;
  explicit TFakeAttr(uintptr_t id) : Identity(reinterpret_cast<const void*>(id)) {}
  void AddRef() { ++Refs; }
  // The count drops before the throw, so a failing release still counts as done.
  void Release() {
    --Refs;
    if (FailRelease) throw std::runtime_error("release broke");
  }
  const void* ComponentIdentity() const { return Identity; }
};

TEST_F(TRwbRoot, ObjectList) {
  // Identities that differ above bit 31: a signed 32-bit difference of
  // these would order them wrongly.
  TFakeAttr a(0x0000000180000000u), b(0x0000000100000010u), c(0x0000000200000000u), d(0x00007fff00000001u);
  {
    TRwbObjectList<TFakeAttr> list;
    for (TFakeAttr* x : {&d, &a, &c, &b}) list.Add(x);
    EXPECT_EQ(a.Refs, 1);
    EXPECT_EQ(c.FIndex, 2);
    // Sorting is by ascending identity and renumbers FIndex. Between a and c the difference is
    // 0x80000000, which is negative as a signed 32-bit number and would put c before a.
    list.Sort();
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Get(0), &b);
    EXPECT_EQ(list.Get(1), &a);
    EXPECT_EQ(list.Get(2), &c);
    EXPECT_EQ(list.Get(3), &d);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list.Get(i)->FIndex, i);
    list.Delete(1);
    EXPECT_EQ(a.Refs, 0);
    EXPECT_EQ(c.FIndex, 2) << "Delete does not renumber";
    // Renumbers from the given position to the end. The list is now b, c, d: d at position 2 gets
    // 2, while c at position 1 keeps its stale 2, so both show the same index until the call from
    // 0.
    list.ResyncIndex(2);
    EXPECT_EQ(c.FIndex, 2);
    EXPECT_EQ(d.FIndex, 2);
    list.ResyncIndex(0);
    EXPECT_EQ(c.FIndex, 1);
    // Put only swaps the pointer: it takes no reference and leaves FIndex alone, so a still shows
    // the 1 it got from the sort.
    list.Put(0, &a);
    EXPECT_EQ(a.Refs, 0);
    EXPECT_EQ(a.FIndex, 1);
    // b goes back because its reference from Add is still outstanding. Clear releases whatever is
    // in the list, so with a left in place b would stay at 1.
    list.Put(0, &b);
    EXPECT_THROW(list.Get(3), EAssertionFailed);
    EXPECT_THROW(list.Delete(-1), EAssertionFailed);
    // A release that fails is logged; the others still go.
    Start();
    RwbConfigurationService->GetPreferences()->SetValueByName(u"DebugMode", u"True");
    // c sits between b and d, so whichever end Clear starts from, one of them has to be released
    // after the failure.
    c.FailRelease = true;
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(b.Refs, 0);
    EXPECT_EQ(d.Refs, 0);
    std::string log;
    // The log is UTF-16LE, so it is converted before the narrow strings are searched for.
    zel::test::RunShell("iconv -f UTF-16LE -t UTF-8 " +
                            zel::test::ShellQuote(Root.Dir() + "/C/IDE/bin/Rowbench_ErrorEvents.log"),
                        &log);
    EXPECT_NE(log.find("\t\tTRwbObjectList.Clear - failed!\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\t\tException.Message is 'release broke'\r\n"), std::string::npos) << log;
  }
}

struct TCounted : TInterfacedObject<IInterface> {
  static int Alive;
  TCounted() { ++Alive; }
  ~TCounted() override { --Alive; }
};
int TCounted::Alive = 0;

TEST(RwbUtils, NodeDataHoldsAReference) {
  TIntf<IInterface> ref = TIntf<IInterface>::Share(new TCounted);
  TNodeData* data = TRwbUtils::CreateNodeData(zel::TNodeDataType(3), ref);
  // From here the payload holds the only reference, so the object must survive this line and go
  // with the delete below.
  ref.Reset();
  EXPECT_EQ(TCounted::Alive, 1);
  EXPECT_EQ(int(data->GetNodeType()), 3);
  EXPECT_TRUE(data->GetDataRef());
  delete data;
  EXPECT_EQ(TCounted::Alive, 0);
}

TEST(RwbUtils, BitmapToIcon) {
  // A 16 x 16 picture: magenta (its transparent colour, bottom left) with a
  // red square and a blue line.
  TBitmap source(16, 16);
  // The blue line is on row 12, so the bottom left pixel on row 15 stays magenta and still names
  // the transparent colour.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      source.SetPixelColor(x, y,
                           x >= 4 && x < 8 && y >= 4 && y < 8 ? clRed
                           : y == 12                          ? clBlue
                                                              : RGB(255, 0, 255));
  std::unique_ptr<TIcon> icon = TRwbUtils::BitmapToIcon(source);
  const int w = GetSystemMetrics(SM_CXICON), h = GetSystemMetrics(SM_CYICON);
  ASSERT_EQ(icon->Width(), w);
  ASSERT_EQ(icon->Height(), h);
  ASSERT_TRUE(icon->Mask().Monochrome());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The icon has the system's size, so each pixel is traced back to the source by integer
      // scaling. At 32 x 32, x = 9 gives 9 * 16 / 32 = 4, the first red column.
      TColor src = source.GetPixelColor(x * 16 / w, y * 16 / h);
      bool clear = src == RGB(255, 0, 255);
      // White in the mask keeps what is behind the icon and black lets the image through. The
      // image must be black where the mask is white, or its colour would be mixed into the
      // background.
      EXPECT_EQ(icon->Mask().GetPixelColor(x, y), clear ? clWhite : clBlack) << x << "," << y;
      EXPECT_EQ(icon->Image().GetPixelColor(x, y), clear ? clBlack : src) << x << "," << y;
    }
  // Drawn, the icon leaves its transparent pixels alone.
  TBitmap target(w, h);
  target.Canvas().Brush().Color = clGreen;
  target.Canvas().FillRect(Rect(0, 0, w, h));
  icon->Draw(target.Canvas(), Rect(0, 0, w, h));
  EXPECT_EQ(target.GetPixelColor(0, 0), clGreen);
  EXPECT_EQ(target.GetPixelColor(5 * w / 16, 5 * h / 16), clRed);
}

TEST(RwbUtils, PackageInformation) {
  // Builds a block by hand: flags and count as little-endian 32-bit numbers, then the entries,
  // each a hash byte, the name and a closing zero.
  auto block = [](uint32_t flags, uint32_t count, std::string rest) {
    std::string b;
    for (uint32_t v : {flags, count})
      for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 0xFF);
    return b + rest;
  };
  std::vector<std::string> names;
  auto report = [&](const String& name, int kind, int, void* param) {
    EXPECT_EQ(kind, ntRequiresPackage);
    EXPECT_EQ(param, &names);
    names.push_back(name);
  };
  uint32_t flags = 0;
  // The length is given because the text contains zeros, at which a plain literal would stop. Two
  // entries of 1 + 3 + 1 bytes make 10.
  RawByteString ok = block(0x80000011u, 2, std::string("\x07rtl\0\x09vcl\0", 10));
  TRwbUtils::GetPackageInfo(&ok, "C:\\Bin\\Rowbench240.bpl", &names, flags, report);
  EXPECT_EQ(flags, 0x80000011u);
  EXPECT_EQ(names, (std::vector<std::string>{"rtl", "vcl"}));
  const struct {
    const char* What;
    std::string Block;
  } broken[] = {{"short header", std::string("\1\0\0", 3)},
                {"count beyond the block", block(0, 3, std::string("\x07rtl\0", 5))},
                {"name without its zero", block(0, 1, "\x07rtl")},
                {"hash byte alone", block(0, 1, "\x07")},
                {"huge count", block(0, 0xFFFFFFFFu, "")}};
  // A broken block must be refused as a whole. "count beyond the block" starts with a sound "rtl"
  // entry, yet no name may be reported, so all entries have to be checked before the first report.
  for (const auto& c : broken) {
    names.clear();
    // A marker value: if it is still 7 afterwards, the failed call did not write the flags.
    flags = 7;
    try {
      TRwbUtils::GetPackageInfo(&c.Block, "C:\\Bin\\Rowbench240.bpl", &names, flags, report);
      ADD_FAILURE() << c.What;
    } catch (const EPackageError& e) {
      // The message names the package file but not the folder it lies in.
      EXPECT_NE(std::string(e.what()).find("Rowbench240.bpl"), std::string::npos) << c.What;
      EXPECT_EQ(std::string(e.what()).find("C:\\Bin"), std::string::npos) << c.What;
    }
    EXPECT_TRUE(names.empty()) << c.What;
    EXPECT_EQ(flags, 7u) << c.What;
  }
  EXPECT_THROW(TRwbUtils::GetPackageInfo(nullptr, "x.bpl", nullptr, flags, report), EPackageError);
}

TEST(RwbConst, Texts) {
  const std::pair<ResString, const char*> texts[] = {
      {sNoActiveProject, "<No active projects>"},
      {sDefaultNode, "Others"},
      {sFields, "Fields"},
      {sFieldDefs, "FieldDefs"},
      {sMasterDataSet, "Master DataSet"},
      {sUnavaiable, "<Unavailable>"},
      {sProject, ".bdsproj"},
      {sDFM, ".dfm"},
      {sXFM, ".xfm"},
      {sNFM, ".nfm"},
      {sPAS, ".pas"},
      {sCPP, ".CPP"},
      {CLX_Lib, "visualclx70.bpl"},
      {sUnknownSearchMode, "Unknown search mode"},
      {sErrorOpenRegistryKey, "Rowbench: Unable to open registry key HKCU\\Software\\Velquor\\Rowbench%s"},
      {sCompanyName, "Velquor"},
      {sProductTitle, "Velquor Rowbench"},
      {sCfgWasModified, "Configuration has been changed. Save changes?"},
      {sAddAllConfirmation, "Add all items from the list?"},
      {sDeleteAllConfirmation, "Delete all items from the list?"},
      {sDefaultItem, "<Default>"},
      {sConnectionUnassigned, "{Unassigned}"},
      {sAssignedVisualControl, "Drag'n'Drop control: %s"},
      {sUnableSetDefaultItem, "Control %s is not installed in IDE and can not be assigned as default item"},
      {sRecordCount, "Record count: %d"},
      {sRecordNo, "RecordNo: %d"},
      {sControlNotInstalled, "Visual control %s is not installed in IDE"},
      {sErrorEventFileName, "Rowbench_ErrorEvents.log"},
  };
  for (const auto& [res, text] : texts) EXPECT_EQ(LoadResString(res), text) << res.Name;
  EXPECT_EQ(LoadResString(sProductDesc).rfind(LoadResString(sCopyright), 0), 0u);
  EXPECT_EQ(std::count(std::begin(Products), std::end(Products), nullptr), 0);
  // The class names are filled in by this call and emptied again by RwbConstFinalize, so they can
  // be read only between the two.
  RwbConstInitialize();
  EXPECT_EQ(TDataSetClassName, "TDataSet");
  EXPECT_EQ(TCustomKdDataSetClassName, "TCustomKdDataSet");
  EXPECT_EQ(TCustomKdSQLClassName, "TCustomKdSQL");
  EXPECT_EQ(TKdSctiptClassName, "TKdScript");
  RwbConstFinalize();
  EXPECT_EQ(TKdSctiptClassName, "");
  EXPECT_STREQ(PersonalityName(prCLX), "prCLX");
}

}  // namespace

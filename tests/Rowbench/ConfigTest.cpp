// The configuration service and its file: the default configuration, the
// reading rules, the service's operations, saving and reloading, the file's
// location, and saves and loads that fail.
#include "Rowbench/RwbCfgIntf.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <map>
#include <random>
#include <regex>

#include "RwbFixture.h"
#include "support/Python.h"
#include "support/Seed.h"
#include "windows/WinRegistry.h"
#include "xml/XmlCases.h"
#include "xml/XmlReader.h"

namespace {

using namespace zel;
using zel::test::RunShell;
using zel::test::ShellQuote;
using zeltest::TRwbRoot;
using zeltest::U8;

// Both sides of the location tests use this key under HKEY_CURRENT_USER: the tests write
// ConfigFilePath below it, and the setup utility's registration is read back from it.
const char* const kRwbKey = "Software\\Velquor\\Rowbench\\BDS\\18.0";

// The default configuration's field groups, row by row: groups, bindings,
// default (empty: none).
struct TRow {
  const char* Groups;
  const char* Bindings;
  const char* Default;
};
// The rows together name 50 different groups, in no particular order; kGroupOrder has the order of
// the file. The order of the bindings within a row does count, because the tests compare it with
// the order of the attributes and of the loaded list.
const TRow kDefaultRows[] = {
    {"ftXML ftBFile ftMSXML", "TDBMemo TDBRichEdit", "TDBMemo"},
    {"ftNumber ftTimeStampLTZ ftTimeStampTZ ftIntervalDS ftIntervalYM ftOraInterval ftOraTimeStamp "
     "ftTimeStamp "
     "ftVariant ftLargeint ftVarBytes ftBytes ftDateTime ftTime ftDate ftBCD ftCurrency ftFloat ftWord "
     "ftUnknown",
     "TDBEdit TDBText", "TDBEdit"},
    {"ftWideMemo ftFmtMemo ftMemo", "TDBMemo TDBEdit TDBRichEdit", "TDBMemo"},
    {"ftFixedWideChar ftWideString ftFixedChar", "TDBEdit TDBText TDBMemo TDBRichEdit", "TDBEdit"},
    {"ftString", "TDBEdit TDBText TDBMemo TDBRichEdit TDBComboBox", "TDBEdit"},
    {"ftInteger ftSmallint", "TDBEdit TDBText TDBComboBox TDBCheckBox TDBRadioGroup", "TDBEdit"},
    {"ftBoolean", "TDBCheckBox TDBRadioGroup", "TDBCheckBox"},
    {"ftFMTBcd ftInterface ftArray ftTypedBinary ftDBaseOle ftParadoxOle ftAutoInc", "TDBText", "TDBText"},
    {"ftBlob", "TDBMemo TDBEdit TDBImage TDBRichEdit", "TDBMemo"},
    {"ftOraClob", "TDBMemo TDBImage TDBRichEdit", "TDBMemo"},
    {"ftOraBlob", "TDBMemo TDBRichEdit TDBImage", "TDBMemo"},
    {"ftCursor", "TDBMemo", "TDBMemo"},
    {"ftGraphic", "TDBImage", "TDBImage"},
    {"ftGuid ftIDispatch ftDataSet ftReference ftADT", "", ""},
};
// This is the order of the elements in the file. The loaded service has its own order of 60
// groups, in which ten more names are mixed in, so an index into this list is no group index.
const char* const kGroupOrder =
    "ftXML ftNumber ftTimeStampLTZ ftTimeStampTZ ftIntervalDS ftIntervalYM ftBFile ftMSXML ftOraInterval "
    "ftOraTimeStamp ftWideMemo ftFixedWideChar ftFMTBcd ftTimeStamp ftGuid ftIDispatch ftInterface ftVariant "
    "ftOraClob ftOraBlob ftDataSet ftReference ftArray ftADT ftLargeint ftWideString ftFixedChar ftCursor "
    "ftTypedBinary ftDBaseOle ftParadoxOle ftFmtMemo ftGraphic ftMemo ftBlob ftAutoInc ftVarBytes ftBytes "
    "ftDateTime ftTime ftDate ftBCD ftCurrency ftFloat ftBoolean ftWord ftInteger ftSmallint ftString "
    "ftUnknown";

// Splits at any white space, and an empty string gives no words. The last row of kDefaultRows
// relies on that: its groups exist but get no bindings.
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// The error output is merged into the result, so a failing expression shows xmllint's own message.
// The check is an EXPECT because an ASSERT cannot be used in a function that returns a value;
// after a failure the caller gets the message text as the result.
std::string XPath(const std::string& file, const std::string& expr) {
  std::string out;
  EXPECT_EQ(RunShell("xmllint --xpath " + ShellQuote(expr) + " " + ShellQuote(file) + " 2>&1", &out), 0)
      << expr << ": " << out;
  // xmllint ends its output with a line feed, which would spoil the comparison with plain strings.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// "Caption=Class ..." of a list's bindings, with "*" before the default.
std::string Describe(IRwbBindableControlInfoList& list) {
  std::string out;
  TIntf<IRwbBindableControlInfo> def = list.GetDefaultItem();
  for (int i = 0; i < list.GetCount(); ++i) {
    TIntf<IRwbBindableControlInfo> b = list.GetItem(i);
    if (!out.empty()) out += " ";
    if (b == def) out += "*";
    out += U8(b->GetCaption());
    // The class is printed only where it is not "T" plus the caption. DBGrid with TDBGrid gives
    // "DBGrid", while Details with the class Details gives "Details=Details", since "etails"
    // differs. The start 0 for an empty class name keeps substr inside the string.
    if (b->GetCaption() != b->GetClassName().substr(b->GetClassName().empty() ? 0 : 1))
      out += "=" + U8(b->GetClassName());
  }
  return out;
}

// A name that is no field group ends in EAssertionFailed from GetFieldGroupIndex, so a misspelt
// group cannot pass as an empty list.
TIntf<IRwbBindableControlInfoList> Group(IRwbPersonalityUISettings& p, const char* name) {
  return p.GetFieldBindCtrlInfoList(p.GetFieldGroupIndex(RwbFromUtf8(name)));
}

TEST(DefaultConfiguration, ShapeAndContentByXPath) {
  RawByteString text = DefaultConfiguration();
  // The text built into the program must equal the file byte for byte. Only then do the XPath
  // checks below, which read the file, also hold for what the service writes and loads.
  EXPECT_EQ(text, zel::test::TWinRoot::ReadFile(ZEL_DEFAULT_CFG));
  // The count starts at 1 because the last line has no line end: 487 line feeds make 488 lines.
  // The position is moved past each line feed found, or the search would find the same one again.
  size_t lines = 1, pos = 0;
  while ((pos = text.find('\n', pos)) != String::npos) {
    EXPECT_EQ(text[pos - 1], '\r') << "a line end without CR at " << pos;
    ++lines, ++pos;
  }
  EXPECT_EQ(lines, 488u);
  // The service adds the last line end itself when it writes the file, so the tests on a written
  // file expect this text plus "\r\n".
  EXPECT_NE(text.back(), '\n');

  const std::string file = ZEL_DEFAULT_CFG;
  EXPECT_EQ(XPath(file, "string(/Rowbench/Preferences/GroupMode)"), "0");
  EXPECT_EQ(XPath(file, "string(/Rowbench/Preferences/ScanAllForms)"), "False");
  EXPECT_EQ(XPath(file, "count(/Rowbench/Preferences/*)"), "2");
  EXPECT_EQ(XPath(file, "count(/Rowbench/CustomizeSection/*)"), "3");
  std::map<std::string, std::pair<std::string, std::string>> expected;
  for (const TRow& r : kDefaultRows)
    for (const std::string& g : Words(r.Groups)) expected[g] = {r.Bindings, r.Default};
  // Fifty entries from fifty words also prove that no group stands in two rows, where the later
  // row would silently replace the earlier one.
  ASSERT_EQ(expected.size(), 50u);
  // Matches name="value" pairs, so the element's own name, which has no equals sign, is passed
  // over.
  const std::regex attr("([A-Za-z]+)=\"([^\"]*)\"");
  for (const char* p : {"prVCL", "prCLR", "prCLX"}) {
    const std::string base = std::string("/Rowbench/CustomizeSection/") + p;
    EXPECT_EQ(XPath(file, base + "/DatasetSection"),
              "<DatasetSection DBGrid=\"TDBGrid\" VqDBGrid=\"TVqDBGrid\" DBCtrlGrid=\"TDBCtrlGrid\" "
              "DefaultClass=\"TDBGrid\"/>")
        << p;
    // The groups in order, each with its one CtrlClassNames.
    std::string names;
    std::vector<std::string> order = Words(kGroupOrder);
    for (size_t i = 0; i < order.size(); ++i) {
      // XPath counts positions from 1, the vector from 0.
      std::string nth = base + "/FieldSection/*[" + std::to_string(i + 1) + "]";
      EXPECT_EQ(XPath(file, "name(" + nth + ")"), order[i]) << p << " " << i;
    }
    EXPECT_EQ(XPath(file, "count(" + base + "/FieldSection/*)"), "50");
    EXPECT_EQ(XPath(file, "count(" + base + "/FieldSection/*/CtrlClassNames)"), "50");
    for (const auto& [group, row] : expected) {
      // The attributes are folded into one string, bindings first and the default after a bar. For
      // ftBoolean that is "TDBCheckBox TDBRadioGroup|TDBCheckBox", and for ftGuid it is empty.
      std::string node = XPath(file, base + "/FieldSection/" + group + "/CtrlClassNames");
      std::string got;
      for (std::sregex_iterator it(node.begin(), node.end(), attr), end; it != end; ++it) {
        std::string name = (*it)[1], value = (*it)[2];
        if (name == "DefaultClass") {
          // As the bar is added where the attribute is met, a DefaultClass that is not last makes
          // the comparison fail. The place matters for loading: a DefaultClass that comes before
          // its binding does not mark that binding as the default.
          got += "|" + value;
        } else {
          EXPECT_EQ("T" + name, value) << p << " " << group;
          got += (got.empty() ? "" : " ") + value;
        }
      }
      std::string want = row.first + (row.second.empty() ? "" : "|" + row.second);
      EXPECT_EQ(got, want) << p << " " << group;
    }
  }
}

// No configuration exists at this point, so the start has to create the file and then load it. The
// lists checked here have therefore passed through the writer's and the reader's code.
TEST_F(TRwbRoot, FirstStartWritesTheDefaultAndLoadsIt) {
  TRwbConfigurationService& s = Start();
  EXPECT_EQ(s.ConfigFile(), "C:\\IDE\\bin\\Rowbench.cfg");
  EXPECT_EQ(Root.Get("C/IDE/bin/Rowbench.cfg"), DefaultConfiguration() + "\r\n");
  EXPECT_FALSE(s.Modified());
  // The file spells the name GroupMode; the lookup ignores case.
  EXPECT_EQ(U8(s.GetPreferences()->GetValueByName(u"groupmode")), "0");
  for (TPersonality p : {prVCL, prCLR, prCLX}) {
    TIntf<IRwbPersonalityUISettings> ps = s.Personality(p);
    EXPECT_EQ(Describe(*ps->GetDataSetBindCtrlInfoList()),
              "*DBGrid VqDBGrid DBCtrlGrid Details=Details None=None");
    // Fifty groups come from the file, and the other ten are there without any element for them.
    EXPECT_EQ(ps->FieldGroupCount(), 60);
    for (const TRow& r : kDefaultRows)
      for (const std::string& g : Words(r.Groups)) {
        std::string want;
        // Builds the expected order: the default moves to the front, the others keep the row's
        // order, and None closes the list. ftWideMemo gives "*DBMemo DBEdit DBRichEdit None=None".
        for (const std::string& b : Words(r.Bindings))
          if (b != r.Default) want += " " + b.substr(1);
        want = (r.Default[0] ? "*" + std::string(r.Default + 1) : std::string()) + want;
        // Asked for its default, a list of "None" alone makes it the default.
        want += want.empty() ? "*None=None" : " None=None";
        EXPECT_EQ(Describe(*Group(*ps, g.c_str())), want) << g;
      }
    // The ten groups of the enumeration's ordinals 42 to 51 stay empty.
    int empty = 0;
    // Empty means without even None. ftGuid and the other groups of the last row are not counted
    // here, because their CtrlClassNames element, though without attributes, gave them a None.
    for (int i = 0; i < ps->FieldGroupCount(); ++i) empty += ps->GetFieldBindCtrlInfoList(i)->GetCount() == 0;
    EXPECT_EQ(empty, 10);
  }
  // The group order: highest number first, the enumeration's 50 before ftMSXML.
  TIntf<IRwbPersonalityUISettings> vcl = s.Personality(prVCL);
  std::vector<std::string> names;
  for (int i = 0; i < vcl->FieldGroupCount(); ++i) names.push_back(U8(vcl->GetFieldGroup(i)));
  std::vector<std::string> want = {"ftXML",        "ftNumber",     "ftTimeStampLTZ", "ftTimeStampTZ",
                                   "ftIntervalDS", "ftIntervalYM", "ftBFile",        "ftSingle",
                                   "ftObject",     "ftMSXML"};
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 10), want);
  EXPECT_EQ(names[17], "ftLongWord");
  EXPECT_EQ(names[18], "ftOraInterval");
  EXPECT_EQ(names.back(), "ftUnknown");
}

TEST_F(TRwbRoot, BindingListOperations) {
  TRwbConfigurationService& s = Start();
  TIntf<IRwbPersonalityUISettings> p = s.GetCurrentPersonality();
  // Group names are found whatever their case. The index is used for all the calls below, and none
  // of them changes the groups.
  int b = p->GetFieldGroupIndex(u"FTBOOLEAN");
  TIntf<IRwbBindableControlInfoList> list = p->GetFieldBindCtrlInfoList(b);
  // A new binding goes behind the real ones but in front of None, which stays last.
  p->AddFieldInfo(b, u"DBEdit", u"TDBEdit");
  EXPECT_TRUE(p->Modified());
  EXPECT_EQ(Describe(*list), "*DBCheckBox DBRadioGroup DBEdit None=None");
  // Making a binding the default also moves it to the front; the rest keep their order.
  p->SetDefaultFieldInfo(b, u"TDBRadioGroup");
  EXPECT_EQ(Describe(*list), "*DBRadioGroup DBCheckBox DBEdit None=None");
  // A class the list does not hold changes nothing.
  p->SetDefaultFieldInfo(b, u"TNoSuchControl");
  EXPECT_EQ(Describe(*list), "*DBRadioGroup DBCheckBox DBEdit None=None");
  // Deleting the default leaves the list without one, and the first remaining binding is then
  // given as the default.
  p->DeleteFieldInfo(b, u"TDBRadioGroup");
  EXPECT_EQ(Describe(*list), "*DBCheckBox DBEdit None=None");
  // The class name is matched without regard to case.
  p->DeleteFieldInfo(b, u"tdbcheckbox");
  EXPECT_EQ(Describe(*list), "*DBEdit None=None");
  // An empty list without default gives none.
  TIntf<IRwbBindableControlInfoList> empty = TBindableControlInfoList::Create();
  EXPECT_FALSE(empty->GetDefaultItem());
  // Assign shares the binding objects.
  empty->Assign(list.Get());
  EXPECT_EQ(empty->GetItem(0), list->GetItem(0));
  EXPECT_EQ(Describe(*empty), "*DBEdit None=None");
  // Unknown groups and indexes out of range are assertion failures.
  try {
    // A try block is used in place of EXPECT_THROW because the message is checked too. ADD_FAILURE
    // is reached only if nothing was thrown.
    p->GetFieldGroupIndex(u"ftNoSuchType");
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(
        std::string(e.what()).find("TRwbPersonality.GetFieldGroupIndex: Unknown field group: ftNoSuchType"),
        std::string::npos);
  }
  EXPECT_THROW(p->GetFieldBindCtrlInfoList(60), EAssertionFailed);
  EXPECT_THROW(p->GetFieldGroup(-1), EAssertionFailed);
  EXPECT_THROW(list->GetItem(list->GetCount()), EAssertionFailed);
  // Setting a value past prCLX is accepted; the failure comes with the next use. Modified fails as
  // well, since it has to look at the active personality. This stands last because the service is
  // of no use with such a value.
  s.SetAcitvePersonality(TPersonality(3));
  EXPECT_THROW(s.GetCurrentPersonality(), EAssertionFailed);
  EXPECT_THROW(s.Modified(), EAssertionFailed);
}

TEST_F(TRwbRoot, PersonalityClearAndLoadDefault) {
  TRwbConfigurationService& s = Start();
  TIntf<IRwbPersonalityUISettings> p = s.Personality(prCLX);
  // Makes six entries: three grids from the file, this one, Details and None.
  p->AddDataSetInfo(u"Grid", u"TGrid");
  // Clear drops the field groups themselves and not only their bindings, so after it no group
  // index is valid until a load has built the groups again.
  p->Clear();
  EXPECT_EQ(p->FieldGroupCount(), 0);
  EXPECT_EQ(p->GetDataSetCtrlCount(), 6) << "the data-set list stays";
  // Both lists are rebuilt from the default: the 60 groups return and the added grid is gone. The
  // result counts as a change, since it has not been saved.
  p->LoadDefault();
  EXPECT_TRUE(p->Modified());
  EXPECT_EQ(p->FieldGroupCount(), 60);
  EXPECT_EQ(p->GetDataSetCtrlCount(), 5);
  // Reads this personality from the file again and so clears its flag, which LoadDefault had left
  // set.
  p->Load();
  EXPECT_FALSE(p->Modified());
  EXPECT_FALSE(s.Modified());
}

TEST_F(TRwbRoot, PreferenceStore) {
  TRwbConfigurationService& s = Start();
  TIntf<IRwbPreferences> prefs = s.GetPreferences();
  EXPECT_EQ(prefs, s.GetPreferences());
  prefs->SetValueByName(u"DebugMode", u"True");
  EXPECT_TRUE(prefs->Modified());
  // The name matches the entry GroupMode in spite of its case. The value is replaced, while the
  // entry keeps its place and its first spelling, as the last check shows.
  prefs->SetValueByName(u"groupmode", u"2");
  EXPECT_EQ(U8(prefs->GetValueByName(u"GroupMode")), "2");
  // An empty value removes the entry. Asking for it then gives an empty text, the same as for a
  // name that was never set, and only GroupMode and ScanAllForms remain.
  prefs->SetValueByName(u"DebugMode", u"");
  EXPECT_EQ(U8(prefs->GetValueByName(u"DebugMode")), "");
  // The interface has no way to list the entries, so the test goes to the implementing class.
  auto& store = static_cast<TRwbPreferences&>(*prefs);
  ASSERT_EQ(store.Entries().size(), 2u);
  EXPECT_EQ(U8(store.Entries()[0].first), "GroupMode");
}

// An empty DataSet or Boolean stands for a list with nothing in it, not even Details or None.
// Those two appear only where the file had a section for the list that was read.
struct TReadCase {
  const char* What;
  std::string File;
  const char* Prefs;    // "name=value;..."
  const char* DataSet;  // Describe of prVCL's data-set list
  const char* Boolean;  // Describe of prVCL's ftBoolean list
};

TEST_F(TRwbRoot, ReadingRules) {
  // The root is called R, and the personality sits directly below it or inside another element, so
  // the names above a personality do not matter. Loading also keeps two preferences that differ
  // only in case, whereas SetValueByName would treat them as one, and it makes no entry for an
  // empty element.
  const TReadCase cases[] = {
      {"ScanAllForms loads as False",
       "<R><Preferences><ScanAllForms>True</ScanAllForms><scanallforms>1</scanallforms>"
       "<X>y</X><Empty/></Preferences></R>",
       "ScanAllForms=False;scanallforms=False;X=y;", "", ""},
      {"Preferences in another case is not read", "<R><preferences><X>y</X></preferences></R>", "", "", ""},
      {"names of personality and sections ignore case",
       "<R><C><PRVCL><datasetsection A=\"TA\" DefaultClass=\"TA\"/><fieldsection><FTBOOLEAN>"
       "<CtrlClassNames B=\"TB\"/></FTBOOLEAN></fieldsection></PRVCL></C></R>",
       "", "*A Details=Details None=None", "*B None=None"},
      {"DefaultClass before its binding stays outside the list",
       "<R><prVCL><DatasetSection DefaultClass=\"TA\" A=\"TA\"/></prVCL></R>", "",
       "A Details=Details None=None", ""},
      {"unknown group skipped with the node after it",
       "<R><prVCL><FieldSection><ftNope/><x/><ftBoolean><CtrlClassNames "
       "B=\"TB\"/></ftBoolean></FieldSection></prVCL></R>",
       "", "", "*B None=None"},
      {"another personality's section is not read", "<R><prCLR><DatasetSection A=\"TA\"/></prCLR></R>", "",
       "", ""},
      {"an empty personality element ends its section", "<R><prVCL/><DatasetSection A=\"TA\"/><prCLR/></R>",
       "", "", ""},
  };
  for (const TReadCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The file has to be in place before Start, which would otherwise write the default and load
    // that.
    Root.Put("C/IDE/bin/Rowbench.cfg", c.File);
    TRwbConfigurationService& s = Start();
    std::string prefs;
    for (const auto& [n, v] : static_cast<TRwbPreferences&>(*s.GetPreferences()).Entries())
      prefs += U8(n) + "=" + U8(v) + ";";
    EXPECT_EQ(prefs, c.Prefs);
    TIntf<IRwbPersonalityUISettings> vcl = s.Personality(prVCL);
    EXPECT_EQ(Describe(*vcl->GetDataSetBindCtrlInfoList()), c.DataSet);
    // The groups do not depend on the file: all 60 exist even where it names none of them.
    EXPECT_EQ(vcl->FieldGroupCount(), 60);
    EXPECT_EQ(Describe(*Group(*vcl, "ftBoolean")), c.Boolean);
    // Each case needs a service of its own. The reference s must not be used after this.
    RwbConfigurationService.Reset();
  }
}

TEST_F(TRwbRoot, LoadDefaultAndModified) {
  TRwbConfigurationService& s = Start();
  s.Personality(prCLR)->AddDataSetInfo(u"X", u"TX");
  s.Personality(prVCL)->AddDataSetInfo(u"Y", u"TY");
  s.GetPreferences()->SetValueByName(u"K", u"v");
  // The active personality decides what LoadDefault resets and what Modified looks at, so it is
  // set before both.
  s.SetAcitvePersonality(prCLR);
  // Resets the preferences and the active personality only. The X added to prCLR goes, the Y added
  // to prVCL stays, and K is gone from the preferences.
  s.LoadDefault();
  EXPECT_TRUE(s.Modified());
  EXPECT_EQ(Describe(*s.Personality(prCLR)->GetDataSetBindCtrlInfoList()),
            "*DBGrid VqDBGrid DBCtrlGrid Details=Details None=None");
  EXPECT_EQ(Describe(*s.Personality(prVCL)->GetDataSetBindCtrlInfoList()),
            "*DBGrid VqDBGrid DBCtrlGrid Y Details=Details None=None");
  EXPECT_EQ(U8(s.GetPreferences()->GetValueByName(u"K")), "");
  s.Save();
  EXPECT_FALSE(s.Modified());
  // This change is made to a personality that is not active. Modified does not report it until
  // prVCL is made active below.
  s.Personality(prVCL)->DeleteDataSetInfo(u"TY");
  EXPECT_FALSE(s.Modified());
  s.SetAcitvePersonality(prVCL);
  EXPECT_TRUE(s.Modified());
}

TEST_F(TRwbRoot, SaveOfEmptyListsAndOfCaptionsThatAreNoNames) {
  TRwbConfigurationService& s = Start();
  for (TPersonality p : {prVCL, prCLR, prCLX}) {
    TIntf<IRwbPersonalityUISettings> ps = s.Personality(p);
    // Clear also takes Details and None out, so the lists are really empty when the save meets
    // them.
    ps->GetDataSetBindCtrlInfoList()->Clear();
    for (int i = 0; i < ps->FieldGroupCount(); ++i) ps->GetFieldBindCtrlInfoList(i)->Clear();
  }
  // Captions become attribute names, and three of these four cannot all be written: 3DGrid starts
  // with a digit, the second Grid would repeat an attribute, and DefaultClass is the name that
  // holds the default. What remains is one Grid and one DefaultClass. T3DGrid, first in the list,
  // is still the default and is saved as such, because a class name is a value and may hold any
  // text.
  s.Personality(prVCL)->AddDataSetInfo(u"3DGrid", u"T3DGrid");
  s.Personality(prVCL)->AddDataSetInfo(u"Grid", u"TGrid");
  s.Personality(prVCL)->AddDataSetInfo(u"Grid", u"TOtherGrid");
  s.Personality(prVCL)->AddDataSetInfo(u"DefaultClass", u"TDefaultClass");
  s.Save();
  const std::string file = Root.Dir() + "/C/IDE/bin/Rowbench.cfg";
  std::string out;
  EXPECT_EQ(RunShell("xmllint --noout " + ShellQuote(file) + " 2>&1", &out), 0) << out;
  // The file must be readable by the service too, and not only well formed.
  s.Load();
  EXPECT_EQ(XPath(file, "count(//DatasetSection/@*)"), "2");
  EXPECT_EQ(XPath(file, "string(//prVCL/DatasetSection/@DefaultClass)"), "T3DGrid");
  EXPECT_EQ(XPath(file, "name(//prVCL/DatasetSection/@*[1])"), "Grid");
  // Three personalities with 60 groups each give 180: a group is written even if it has no
  // bindings.
  EXPECT_EQ(XPath(file, "count(/Rowbench/CustomizeSection/*/FieldSection/*/CtrlClassNames)"), "180");
  EXPECT_EQ(XPath(file, "count(//CtrlClassNames/@*)"), "0");
}

// The configuration as a text: per personality its lists without the
// pseudo bindings and with the default's class name; the preferences but
// ScanAllForms.
std::string Snapshot(TRwbConfigurationService& s) {
  std::string out;
  auto list = [&](IRwbBindableControlInfoList& l) {
    for (int i = 0; i < l.GetCount(); ++i) {
      TIntf<IRwbBindableControlInfo> b = l.GetItem(i);
      if (b->GetCaption() == u"None" || b->GetCaption() == u"Details") continue;
      out += " " + U8(b->GetCaption()) + "=" + U8(b->GetClassName());
    }
    // The default is printed only if the list has a real binding. A list of None alone can name
    // None as its default once it has been asked, which would make two equal configurations look
    // different.
    bool real = false;
    for (int i = 0; i < l.GetCount(); ++i)
      real |= l.GetItem(i)->GetCaption() != u"None" && l.GetItem(i)->GetCaption() != u"Details";
    TIntf<IRwbBindableControlInfo> d = l.GetDefaultItem();
    if (real && d) out += " *" + U8(d->GetClassName());
    out += "\n";
  };
  for (TPersonality p : {prVCL, prCLR, prCLX}) {
    TIntf<IRwbPersonalityUISettings> ps = s.Personality(p);
    out += PersonalityName(p);
    list(*ps->GetDataSetBindCtrlInfoList());
    for (int i = 0; i < ps->FieldGroupCount(); ++i) {
      out += U8(ps->GetFieldGroup(i));
      list(*ps->GetFieldBindCtrlInfoList(i));
    }
  }
  // ScanAllForms is left out because a load makes it False whatever was saved, so it could not
  // survive a round trip.
  for (const auto& [n, v] : static_cast<TRwbPreferences&>(*s.GetPreferences()).Entries())
    if (!SameTextW(n, u"ScanAllForms")) out += U8(n) + "=" + U8(v) + "\n";
  return out;
}

TEST_F(TRwbRoot, SaveXmllintLoadIsAnIdentityOverRandomEdits) {
  TRwbConfigurationService& s = Start();
  // The edits depend on the seed alone, and the round number is printed on a failure.
  std::mt19937 rng(zeltest::TestSeed(1510));
  // Gives 0 to n - 1. The cast keeps the remainder unsigned, and n must not be 0.
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  // These names need care in the file: a letter outside ASCII, the five characters that XML
  // escapes, and a character that takes two UTF-16 units.
  const char16_t* const classes[] = {u"TDBEdit",  u"TDBMemo",  u"TGrid\u00e9",
                                     u"TX&<>\"'", u"TDBImage", u"T\U0001F600"};
  const char16_t* const names[] = {u"GroupMode", u"DebugPath", u"ShowFieldType", u"K\u00f1", u"ScanAllForms"};
  const char16_t* const values[] = {u"1",   u"C:\\Logs\\", u"a & <b>", u"  two  spaces ", u"\u65e5\u672c",
                                    u"x\ty"};
  const std::string file = Root.Dir() + "/C/IDE/bin/Rowbench.cfg";
  for (int round = 0; round < 30; ++round) {
    for (int e = 0; e < 20; ++e) {
      TIntf<IRwbPersonalityUISettings> p = s.Personality(TPersonality(pick(3)));
      int g = pick(p->FieldGroupCount());
      WideString cls = classes[pick(6)];
      WideString caption = cls.substr(1);
      // A caption with markup characters cannot be an attribute name. The replacement lets the
      // binding be saved, so that its class name, which still has those characters, is tested as a
      // value.
      if (caption.find_first_of(u"&<>\"'") != WideString::npos) caption = u"Quoted";
      switch (pick(7)) {
        case 0: p->AddDataSetInfo(caption, cls); break;
        case 1: p->AddFieldInfo(g, caption, cls); break;
        case 2: p->DeleteDataSetInfo(cls); break;
        case 3: p->DeleteFieldInfo(g, cls); break;
        case 4: p->SetDefaultFieldInfo(g, cls); break;
        case 5: p->SetDefaultDataSetInfo(cls); break;
        // One time in five the value is empty, which removes the entry instead of setting it.
        default: s.GetPreferences()->SetValueByName(names[pick(5)], pick(5) ? values[pick(6)] : u""); break;
      }
    }
    // Reload what the file holds, so that memory is what a load gives.
    s.Save();
    s.Load();
    std::string before = Snapshot(s);
    s.Save();
    std::string out;
    // xmllint writes the file anew in its own layout, over the service's text. The load that
    // follows must give the same configuration, so it may not depend on the indentation or line
    // ends of the service's writer.
    ASSERT_EQ(
        RunShell("xmllint --format --output " + ShellQuote(file) + " " + ShellQuote(file) + " 2>&1", &out), 0)
        << out;
    s.Load();
    ASSERT_EQ(Snapshot(s), before) << "round " << round;
    // ElementTree reads the file.
    zeltest::RunPython("import sys, xml.etree.ElementTree as ET\nET.parse(sys.argv[1])\n",
                       Root.Get("C/IDE/bin/Rowbench.cfg"));
    // Our reader sees what libxml2 sees in the file.
    s.Save();
    zeltest::TNodeList expected;
    // The save just before has replaced xmllint's text, so both readers are compared on what the
    // service itself writes.
    const std::string doc = Root.Get("C/IDE/bin/Rowbench.cfg");
    ASSERT_TRUE(zeltest::LibXmlNodes(doc, expected));
    ASSERT_EQ(zeltest::OurNodes(doc), expected);
  }
}

// Value counts only if Key is set. A key with an empty value and no key at all are separate cases
// that must lead to the same folder.
struct TPathCase {
  const char* What;
  bool Key;
  const char* Value;
  const char* File;  // the file the service uses
};

TEST_F(TRwbRoot, WhereTheFileIs) {
  const TPathCase cases[] = {
      {"value with separator", true, "C:\\Cfg\\", "C:\\Cfg\\Rowbench.cfg"},
      {"value without separator", true, "C:\\Cfg", "C:\\Cfg\\Rowbench.cfg"},
      {"empty value", true, "", "C:\\IDE\\bin\\Rowbench.cfg"},
      {"no key", false, "", "C:\\IDE\\bin\\Rowbench.cfg"},
  };
  for (const TPathCase& c : cases) {
    SCOPED_TRACE(c.What);
    TRegistry reg(HKEY_CURRENT_USER);
    // Removes what the case before has written, without which the case with no key would still
    // find a value.
    reg.DeleteKey(kRwbKey);
    if (c.Key) {
      ASSERT_TRUE(reg.OpenKey(kRwbKey, true));
      reg.WriteString("ConfigFilePath", c.Value);
    }
    // The folder exists before the start, since no case here is meant to fall back.
    std::filesystem::create_directories(Root.Dir() + "/C/Cfg");
    TRwbConfigurationService& s = Start();
    EXPECT_EQ(s.ConfigFile(), c.File);
    EXPECT_TRUE(FileExists(s.ConfigFile()));
    EXPECT_FALSE(s.FellBackToCurrentDir());
    RwbConfigurationService.Reset();
    // The first two cases use the same file. If it stayed, the check that the file exists would
    // pass in the second case without the service having written anything.
    std::filesystem::remove(WinPathToHost(c.File));
  }
}

TEST_F(TRwbRoot, AnUnwritableFolderFallsBackToTheCurrentFolder) {
  TRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey(kRwbKey, true));
  reg.WriteString("ConfigFilePath", "C:\\Blocked\\");
  // A plain file stands where the folder should be, so nothing can be created below it, whatever
  // rights the user running the test has.
  Root.Put("C/Blocked", "a file where the folder should be");
  Root.Put("C/Work/keep", "");
  SetCurrentDir("C:\\Work");
  TRwbConfigurationService& s = Start();
  EXPECT_TRUE(s.FellBackToCurrentDir());
  // An empty path stands for the current folder.
  EXPECT_EQ(s.ConfigFilePath(), "");
  EXPECT_EQ(Root.Get("C/Work/Rowbench.cfg"), DefaultConfiguration() + "\r\n");
  s.GetPreferences()->SetValueByName(u"GroupMode", u"1");
  // The fallback holds for later saves too, not just for the first write.
  s.Save();
  EXPECT_NE(Root.Get("C/Work/Rowbench.cfg").find("<GroupMode>1</GroupMode>"), std::string::npos);
  RwbConfigurationService.Reset();
  // A configuration already in the current folder is kept and used; the
  // fallback is logged.
  Root.Put("C/Work/Rowbench.cfg",
           "<Rowbench><Preferences><DebugMode>True</DebugMode></Preferences></Rowbench>");
  TRwbConfigurationService& again = Start();
  EXPECT_TRUE(again.FellBackToCurrentDir());
  EXPECT_EQ(U8(again.GetPreferences()->GetValueByName(u"DebugMode")), "True");
  // The file still begins with the text put there, so the start did not write the default over it.
  EXPECT_EQ(Root.Get("C/Work/Rowbench.cfg").substr(0, 10), "<Rowbench>");
  std::string log;
  // The log is UTF-16, so it is converted before a plain text can be searched for in it.
  RunShell("iconv -f UTF-16LE -t UTF-8 " + ShellQuote(Root.Dir() + "/C/IDE/bin/Rowbench_ErrorEvents.log"),
           &log);
  EXPECT_NE(log.find("the configuration folder is not writable, using C:\\Work\\Rowbench.cfg"),
            std::string::npos)
      << log;
  RwbConfigurationService.Reset();
  // With the current folder unwritable too, the service is not created.
  SetCurrentDir("C:\\Blocked");
  std::filesystem::remove(Root.Dir() + "/C/Work/Rowbench.cfg");
  // The initialisation is called directly, because Start returns a reference to the service and
  // here there is none.
  RwbCfgIntfInitialize();
  EXPECT_FALSE(RwbConfigurationService);
}

TEST_F(TRwbRoot, TheFolderThatTheSetupUtilityRegistered) {
  // The setup utility's registration of the plug-in for the IDE of this
  // build, on a root that has the IDE and the plug-in's package.
  const std::string ide = "C/Program Files (x86)/Embarcadero/Studio/18.0/";
  Root.Put(ide + "Bin/Rowbench240.bpl", "");
  Root.Put("C/Setup/kdfitter", zel::test::TWinRoot::ReadFile(ZEL_KDFITTER_EXE));
  // The copy was written as plain data and needs the right to be executed.
  std::filesystem::permissions(Root.Dir() + "/C/Setup/kdfitter", std::filesystem::perms::owner_all);
  {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("Software\\Embarcadero\\BDS\\18.0", true));
    reg.WriteString("RootDir", "C:\\Program Files (x86)\\Embarcadero\\Studio\\18.0");
    ASSERT_TRUE(reg.OpenKey("Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", true));
    reg.WriteInteger("C:\\Program Files (x86)\\Embarcadero\\Studio\\18.0\\Bin\\Rowbench240.bpl", 1);
  }
  std::string out;
  // The utility runs as a process of its own, so the value read below has passed through the
  // stored registry and not just through this program's memory.
  ASSERT_EQ(RunShell(ShellQuote(Root.Dir() + "/C/Setup/kdfitter") +
                         " -CN=Delphi -CV=24 -N=Gossamer '-FN=Gossamer Components' '-PATH=C:\\Program "
                         "Files\\G' -DM 2>&1",
                     &out),
            0)
      << out;
  String folder;
  {
    TRegistry reg(HKEY_CURRENT_USER);
    // Opened for reading, so the test does not create the key itself: if the utility has not
    // written it, the test stops here.
    ASSERT_TRUE(reg.OpenKeyReadOnly(kRwbKey));
    folder = reg.ReadString("ConfigFilePath");
  }
  ASSERT_FALSE(folder.empty());
  std::filesystem::create_directories(WinPathToHost(folder));
  TRwbConfigurationService& s = Start();
  // The delimiter is added only if it is missing, so the check holds for either form of the
  // registered folder.
  EXPECT_EQ(s.ConfigFile(), IncludeTrailingPathDelimiter(folder) + "Rowbench.cfg");
  EXPECT_EQ(ReadFileBytes(s.ConfigFile()), DefaultConfiguration() + "\r\n");
  EXPECT_EQ(Describe(*s.GetCurrentPersonality()->GetDataSetBindCtrlInfoList()),
            "*DBGrid VqDBGrid DBCtrlGrid Details=Details None=None");
}

TEST_F(TRwbRoot, AFailingSaveLeavesTheOldFile) {
  TRwbConfigurationService& s = Start();
  s.GetPreferences()->SetValueByName(u"GroupMode", u"2");
  s.Save();
  const std::string old = Root.Get("C/IDE/bin/Rowbench.cfg");
  // Unsaved changes to a list and to a preference make the new text differ from the old file, so a
  // partly written save would be noticed.
  s.GetCurrentPersonality()->AddDataSetInfo(u"Grid", u"TGrid");
  s.GetPreferences()->SetValueByName(u"GroupMode", u"1");
  // A write error: the file size limit is lower than the file.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process. When it is ignored, the write fails with an error
  // that the service can turn into an exception.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit low = saved;
  // Only the soft limit is lowered. The hard limit keeps its value, which allows the soft one to
  // be raised again below.
  low.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  EXPECT_THROW(s.Save(), EInOutError);
  // The limit applies to the whole process, so it is lifted before anything else is written.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(Root.Get("C/IDE/bin/Rowbench.cfg"), old);
  // After a failed save the changes still count as unsaved, so a later save or the unload can
  // write them.
  EXPECT_TRUE(s.Modified());
  // A read-only file.
  std::filesystem::permissions(Root.Dir() + "/C/IDE/bin/Rowbench.cfg", std::filesystem::perms::owner_read);
  EXPECT_THROW(s.Save(), EInOutError);
  EXPECT_EQ(Root.Get("C/IDE/bin/Rowbench.cfg"), old);
  EXPECT_TRUE(s.Modified());
  std::filesystem::permissions(Root.Dir() + "/C/IDE/bin/Rowbench.cfg", std::filesystem::perms::owner_all);
  // No temporary file stays behind.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(Root.Dir() + "/C/IDE/bin"))
    files += e.is_regular_file();
  EXPECT_EQ(files, 2);
  // With the cause removed, the same service saves normally: the failures have left nothing behind
  // that blocks it.
  s.Save();
  EXPECT_FALSE(s.Modified());
}

TEST_F(TRwbRoot, UnloadSavesAModifiedConfiguration) {
  Start().GetPreferences()->SetValueByName(u"GroupMode", u"2");
  // The unload writes the changes and then releases the service. References from Start are invalid
  // from here on.
  RwbCfgIntfFinalize();
  EXPECT_FALSE(RwbConfigurationService);
  EXPECT_NE(Root.Get("C/IDE/bin/Rowbench.cfg").find("<GroupMode>2</GroupMode>"), std::string::npos);
  // Unmodified, the file is not written; a failing save is swallowed.
  Start();
  // With the file removed, a write by the unload would show, because the file would be back.
  std::filesystem::remove(Root.Dir() + "/C/IDE/bin/Rowbench.cfg");
  RwbCfgIntfFinalize();
  EXPECT_FALSE(Root.Has("C/IDE/bin/Rowbench.cfg"));
  Start().GetPreferences()->SetValueByName(u"GroupMode", u"1");
  std::filesystem::remove(Root.Dir() + "/C/IDE/bin/Rowbench.cfg");
  // A folder with the file's name makes the save fail. The unload must still release the service
  // and let no exception out.
  std::filesystem::create_directory(Root.Dir() + "/C/IDE/bin/Rowbench.cfg");
  RwbCfgIntfFinalize();
  EXPECT_FALSE(RwbConfigurationService);
}

TEST_F(TRwbRoot, AFailingLoadKeepsMemoryAndFlags) {
  TRwbConfigurationService& s = Start();
  // These changes are in memory only. They make it differ from the default, so a load that
  // replaced even a part of it would show in the snapshot.
  s.GetCurrentPersonality()->AddDataSetInfo(u"Grid", u"TGrid");
  s.GetPreferences()->SetValueByName(u"GroupMode", u"1");
  const std::string before = Snapshot(s);
  const std::string full = DefaultConfiguration();
  // The file is cut to nothing, to 40 bytes, to half, and by its last three bytes. The last cut is
  // the hardest: the damage shows only after nearly everything has been read, so a load may not
  // touch the live lists before the whole text has proved good.
  for (size_t cut : {size_t(0), size_t(40), full.size() / 2, full.size() - 3}) {
    SCOPED_TRACE(cut);
    Root.Put("C/IDE/bin/Rowbench.cfg", full.substr(0, cut));
    EXPECT_THROW(s.Load(), Exception);
    EXPECT_EQ(Snapshot(s), before);
    EXPECT_TRUE(s.Modified());
    EXPECT_TRUE(s.GetCurrentPersonality()->Modified());
  }
  // The unload then saves the whole configuration, not a part of it.
  RwbCfgIntfFinalize();
  RwbCfgIntfInitialize();
  ASSERT_TRUE(RwbConfigurationService);
  // The reference s belongs to the service that the unload released, so the new one is reached
  // through the global variable.
  EXPECT_EQ(Snapshot(static_cast<TRwbConfigurationService&>(*RwbConfigurationService)), before);
}

}  // namespace

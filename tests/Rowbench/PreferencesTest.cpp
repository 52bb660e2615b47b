// The options dialog on the configuration service of the scripted project:
// the group of a field type, adding a binding twice, Ok without a change,
// Reset then Cancel, and the display options it writes.
#include <filesystem>

#include "ModelFixture.h"
#include "Rowbench/RwbPreferences.h"

namespace {

using namespace zel;
using namespace zeltest;
using Lines = std::vector<std::string>;

class Preferences : public TModelProject {
protected:
  void SetUp() override {
    TModelProject::SetUp();
    TUiDriver::Instance().Clear();
    AskedMessages().clear();
    RwbConfigurationService->Save();
  }
  void TearDown() override {
    TUiDriver::Instance().Clear();
    TModelProject::TearDown();
  }
  static Lines Rows(TListView* list) {
    Lines out;
    for (int i = 0; i < list->Count(); ++i)
      out.push_back(list->Items(i).Caption +
                    (list->Items(i).SubItems.empty() ? "" : " " + list->Items(i).SubItems[0]));
    return out;
  }
};

TEST_F(Preferences, AFieldTypeSelectsItsGroupAndBindingsAreNotDoubled) {
  TfmPreferences dlg(nullptr, int(ftString));
  ASSERT_NE(dlg.FComponentTypes->Selected(), nullptr);
  EXPECT_EQ(dlg.FComponentTypes->Selected()->Text, "String");
  const Lines rows = Rows(dlg.FCurrCtrlList);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), "TDBEdit <Default>");
  EXPECT_EQ(rows.back().rfind("None", 0), 0u);
  TListItem& row = dlg.FAviableCtrlList->Add();
  row.Caption = "TDBEdit";
  row.Selected = true;
  dlg.acAdd->Execute();
  EXPECT_EQ(Rows(dlg.FCurrCtrlList), rows);
  // A new one goes before the pseudo rows.
  TListItem& other = dlg.FAviableCtrlList->Add();
  other.Caption = "TMyEdit";
  other.Selected = true;
  dlg.acAdd->Execute();
  Lines now = Rows(dlg.FCurrCtrlList);
  EXPECT_EQ(now.size(), rows.size() + 1);
  EXPECT_NE(std::find(now.begin(), now.end(), "TMyEdit"), now.end());
  EXPECT_EQ(now.back().rfind("None", 0), 0u);
  // Data sets.
  TfmPreferences ds(nullptr, -1);
  EXPECT_EQ(ds.FComponentTypes->Selected()->Text, "DataSets");
  EXPECT_EQ(ds.FCntType, ctDataSet);
}

TEST_F(Preferences, OkUnchangedSavesNothingResetThenCancelAsks) {
  {
    TfmPreferences dlg(nullptr, -1);
    TUiDriver::Instance().Queue([&] { TUiDriver::Click(*dlg.bbOk); });
    EXPECT_EQ(dlg.Execute(), mrOk);
    EXPECT_FALSE(dlg.FIsModified);
    EXPECT_TRUE(AskedMessages().empty());
  }
  {
    TfmPreferences dlg(nullptr, -1);
    TUiDriver::Instance().Queue([&] { TUiDriver::Click(*dlg.bbReset); });
    TUiDriver::Instance().Queue([&] { TUiDriver::Click(*dlg.bbCancel); });
    TUiDriver::Instance().AnswerMessage(mrNo);
    // An unsaved change the No answer drops.
    Prefs()->SetValueByName(u"ShowObjectName", u"False");
    EXPECT_EQ(dlg.Execute(), mrCancel);
    ASSERT_EQ(AskedMessages().size(), 1u);
    EXPECT_EQ(AskedMessages()[0], "Configuration has been changed. Save changes?");
    EXPECT_FALSE(dlg.FIsModified);
    EXPECT_FALSE(RwbConfigurationService->Modified());
  }
}

TEST_F(Preferences, DisplayOptionsWriteAllThree) {
  TfmPreferences dlg(nullptr, -1);
  EXPECT_TRUE(dlg.cbFieldsObjectName->Checked);
  EXPECT_FALSE(dlg.cbFieldsType->Checked);
  dlg.cbFieldsObjectName->Click();
  EXPECT_EQ(N(Prefs()->GetValueByName(u"ShowObjectName")), "False");
  EXPECT_EQ(N(Prefs()->GetValueByName(u"ShowFieldType")), "False");
  EXPECT_EQ(N(Prefs()->GetValueByName(u"ShowDataFieldType")), "False");
  SetTextEngine(TTextEngine::FreeType);
  const auto dir =
      std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().parent_path() / "snapshots";
  std::filesystem::create_directories(dir);
  RenderFormToPng(dlg, (dir / "options.png").string());
}

}  // namespace

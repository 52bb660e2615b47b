// The options dialog on the configuration service of the scripted project:
// the group of a field type, adding a binding twice, Ok without a change,
// Reset then Cancel, and the display options it writes.
#include <filesystem>

#include "ModelFixture.h"
#include "Rowbench/RwbPreferences.h"
#include "ui/MenuHost.h"

namespace {

using namespace zel;
using namespace zeltest;
using Lines = std::vector<std::string>;

// Drives the options dialog without a user and checks its rows, selection, captions, samples and
// the values it stores. Each test builds a TfmPreferences, acts on its lists, actions and boxes
// directly or through TUiDriver, then compares what the dialog shows with what the preferences
// hold. Steps for a modal run are queued before Execute. The driver and the list of asked messages
// outlive a single test, so SetUp clears both once the project exists.
class Preferences : public TModelProject {
protected:
  void SetUp() override {
    TModelProject::SetUp();
    TUiDriver::Instance().Clear();
    AskedMessages().clear();
    // Starts from a saved configuration, because the tests of Ok and Cancel depend on whether a
    // change is pending.
    RwbConfigurationService->Save();
  }
  void TearDown() override {
    // Queued steps capture a test's local dialog by reference, so none may remain once that test
    // has ended.
    TUiDriver::Instance().Clear();
    TModelProject::TearDown();
  }
  static Lines Rows(TListView* list) {
    Lines out;
    // A row becomes its caption, a space and its first sub item. An empty sub item therefore
    // leaves a trailing space, as in "None ", while a row without sub items is the bare caption.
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
  // front() and back() below need at least one row.
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), "TDBEdit <Default>");
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(rows.back().rfind("None", 0), 0u);
  dlg.FAviableCtrlList->Add().Caption = "TDBEdit";
  // Add appends, so Count() - 1 is the row just made.
  dlg.FAviableCtrlList->Select(dlg.FAviableCtrlList->Count() - 1);
  dlg.acAdd->Execute();
  // Comparing all rows also proves that the order and the default mark stayed as they were.
  EXPECT_EQ(Rows(dlg.FCurrCtrlList), rows);
  // A new one goes before the pseudo rows.
  dlg.FAviableCtrlList->Add().Caption = "TMyEdit";
  dlg.FAviableCtrlList->Select(dlg.FAviableCtrlList->Count() - 1);
  dlg.acAdd->Execute();
  Lines now = Rows(dlg.FCurrCtrlList);
  EXPECT_EQ(now.size(), rows.size() + 1);
  EXPECT_NE(std::find(now.begin(), now.end(), "TMyEdit "), now.end());
  EXPECT_EQ(now.back().rfind("None", 0), 0u);
  // Data sets.
  TfmPreferences ds(nullptr, -1);
  EXPECT_EQ(ds.FComponentTypes->Selected()->Text, "DataSets");
  EXPECT_EQ(ds.FCntType, ctDataSet);
}

TEST_F(Preferences, OkUnchangedSavesNothingResetThenCancelAsks) {
  {
    TfmPreferences dlg(nullptr, -1);
    // Execute returns only when the dialog closes, so the click that closes it has to be queued
    // first.
    TUiDriver::Instance().Queue([&] { TUiDriver::Click(*dlg.bbOk); });
    EXPECT_EQ(dlg.Execute(), mrOk);
    EXPECT_FALSE(dlg.FIsModified);
    EXPECT_TRUE(AskedMessages().empty());
  }
  {
    TfmPreferences dlg(nullptr, -1);
    TUiDriver::Instance().Queue([&] { TUiDriver::Click(*dlg.bbReset); });
    TUiDriver::Instance().Queue([&] { TUiDriver::Click(*dlg.bbCancel); });
    // The answer is set up before Execute as well, since the question comes up while Execute is
    // still running.
    TUiDriver::Instance().AnswerMessage(mrNo);
    // An unsaved change the No answer drops.
    Prefs()->SetValueByName(u"ShowObjectName", u"False");
    EXPECT_EQ(dlg.Execute(), mrCancel);
    // Stops here if nothing was asked, because the next line reads element 0.
    ASSERT_EQ(AskedMessages().size(), 1u);
    EXPECT_EQ(AskedMessages()[0], "Configuration has been changed. Save changes?");
    EXPECT_FALSE(dlg.FIsModified);
    // The No answer has to clear the service's own flag too, not just the dialog's.
    EXPECT_FALSE(RwbConfigurationService->Modified());
  }
}

// One click stores the whole group: the two type options were never clicked, yet both read back as
// "False" afterwards.
TEST_F(Preferences, DisplayOptionsWriteAllThree) {
  TfmPreferences dlg(nullptr, -1);
  EXPECT_TRUE(dlg.cbFieldsObjectName->Checked);
  EXPECT_FALSE(dlg.cbFieldsType->Checked);
  dlg.cbFieldsObjectName->Click();
  EXPECT_EQ(N(Prefs()->GetValueByName(u"ShowObjectName")), "False");
  EXPECT_EQ(N(Prefs()->GetValueByName(u"ShowFieldType")), "False");
  EXPECT_EQ(N(Prefs()->GetValueByName(u"ShowDataFieldType")), "False");
  SetTextEngine(TTextEngine::FreeType);
  // Three parent_path calls drop the file name and two directories: /b/x/y/test gives /b, so the
  // picture goes to /b/snapshots. It is only written, not compared with anything.
  const auto dir =
      std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().parent_path() / "snapshots";
  std::filesystem::create_directories(dir);
  RenderFormToPng(dlg, (dir / "options.png").string());
}

TEST_F(Preferences, DataSetRowsSortDragAndPopups) {
  TfmPreferences dlg(nullptr, -1);
  const Lines initial = Rows(dlg.FCurrCtrlList);
  // The checks below look at the last three rows.
  ASSERT_GE(initial.size(), 3u);
  ASSERT_EQ(initial.back(), "None ");
  ASSERT_EQ(initial[initial.size() - 2], "Details ");
  // A new binding: its row stands before "None", the binding before
  // "Details"; a reload shows the binding order.
  dlg.FAviableCtrlList->Add().Caption = "TMyGrid";
  dlg.FAviableCtrlList->Add().Caption = "TOtherGrid";
  // Row 0 is "TMyGrid", as the available list starts empty here.
  dlg.FAviableCtrlList->Select(0);
  ASSERT_TRUE(dlg.FAviableCtrlList->DragTo(*dlg.FCurrCtrlList));
  Lines rows = Rows(dlg.FCurrCtrlList);
  EXPECT_EQ(Lines(rows.end() - 3, rows.end()), (Lines{"Details ", "TMyGrid ", "None "}));
  dlg.SelectGroup(dlg.FComponentTypes->Root(0)->Item(1));  // Field Types
  dlg.SelectGroup(dlg.FComponentTypes->Root(0)->Item(0));  // DataSets again
  rows = Rows(dlg.FCurrCtrlList);
  EXPECT_EQ(Lines(rows.end() - 3, rows.end()), (Lines{"TMyGrid ", "Details ", "None "}));
  // A list takes drops from the other list only.
  EXPECT_FALSE(dlg.FCurrCtrlList->DragTo(*dlg.FCurrCtrlList));
  // Finds the row by caption, since its position depends on the order of the bindings.
  for (int i = 0; i < dlg.FCurrCtrlList->Count(); ++i)
    if (dlg.FCurrCtrlList->Items(i).Caption == "TMyGrid") dlg.FCurrCtrlList->Select(i);
  ASSERT_TRUE(dlg.FCurrCtrlList->DragTo(*dlg.FAviableCtrlList));
  // Dragging a row back removes its binding, so the list equals the one at the start.
  EXPECT_EQ(Rows(dlg.FCurrCtrlList), initial);

  // Header clicks: the first sorts descending, the next ascending; by the
  // default mark for the second column.
  Lines captions;
  for (int i = 0; i < dlg.FCurrCtrlList->Count(); ++i)
    captions.push_back(dlg.FCurrCtrlList->Items(i).Caption);
  auto noCase = [](const std::string& a, const std::string& b) {
    // The casts matter because tolower is undefined for negative char values.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
  };
  Lines ascending = captions;
  std::stable_sort(ascending.begin(), ascending.end(), noCase);
  // Reversing the ascending order gives the exact expected list, as long as no two captions are
  // equal apart from case.
  Lines descending(ascending.rbegin(), ascending.rend());
  auto shown = [&] {
    Lines out;
    for (int i = 0; i < dlg.FCurrCtrlList->Count(); ++i) out.push_back(dlg.FCurrCtrlList->Items(i).Caption);
    return out;
  };
  dlg.FCurrCtrlList->ColumnClick(0);
  EXPECT_EQ(shown(), descending);
  dlg.FCurrCtrlList->ColumnClick(0);
  EXPECT_EQ(shown(), ascending);
  dlg.FCurrCtrlList->ColumnClick(1);  // descending by the mark: the default first
  EXPECT_EQ(Rows(dlg.FCurrCtrlList).front().find("<Default>") != std::string::npos, true);
  EXPECT_EQ(dlg.FAviableSortOrder, soAsc);  // each list keeps its own order

  // The popups run the actions.
  TMenuHost host;
  // The host is a local object, so it is taken out again right after the popup. Click = 0 makes it
  // choose the first item.
  SetMenuHost(&host);
  host.Click = 0;
  dlg.FAviableCtrlList->Add().Caption = "TOtherGrid";  // the reload emptied the list
  dlg.FAviableCtrlList->Select(0);
  dlg.FAviablePopupMenu->Popup(10, 10);
  SetMenuHost(nullptr);
  ASSERT_EQ(host.Items.size(), 1u);
  EXPECT_EQ(host.Items[0]->Caption, "Add Item");
  rows = Rows(dlg.FCurrCtrlList);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "TOtherGrid "), rows.end());
  // This menu is only inspected, not opened.
  ASSERT_EQ(dlg.FAssignedPopupMenu->Items()->Count(), 2);
  EXPECT_EQ(dlg.FAssignedPopupMenu->Items()->Items(0)->Caption, "Remove Item");
}

TEST_F(Preferences, ActionsFollowTheSelectionAndPagesTheirTree) {
  TfmPreferences dlg(nullptr, -1);
  EXPECT_FALSE(dlg.Icon.Image().Empty());
  // No installed controls here: nothing to add.
  EXPECT_EQ(dlg.FAviableCtrlList->Count(), 0);
  // With an empty list there is nothing to select, so the action is off and its button follows it.
  EXPECT_FALSE(dlg.acAdd->Enabled);
  EXPECT_FALSE(dlg.btAdd->Enabled);
  EXPECT_TRUE(dlg.acRemove->Enabled);
  dlg.SelectGroup(dlg.FComponentTypes->Root(0));  // the personality: no lists
  EXPECT_FALSE(dlg.acRemove->Enabled);
  EXPECT_FALSE(dlg.acSetDefault->Enabled);
  EXPECT_EQ(dlg.Caption, "Rowbench - Customize controls");
  dlg.pcOptions->SetActivePageIndex(1);
  EXPECT_EQ(dlg.Caption, "Rowbench - Options");
  EXPECT_EQ(dlg.ActivePage(), "DisplayOptionsGeneral");
  // Selecting the parent node keeps the page of its first child on show.
  dlg.tvOptions->Select(dlg.tvOptions->Root(0));
  EXPECT_EQ(dlg.tvOptions->Root(0)->Item(0)->ImageIndex, 0);
  EXPECT_EQ(dlg.ActivePage(), "DisplayOptionsGeneral");
}

TEST_F(Preferences, SamplesFollowTheDisplayOptions) {
  TfmPreferences dlg(nullptr, -1);
  struct Case {
    TCheckBox* box;
    std::string field, dataField;
  };
  EXPECT_EQ(dlg.FFieldSample->Text, "DEPTNO{Query1DEPTNO}");
  EXPECT_EQ(dlg.FDataFieldSample->Text, "DEPTNO");
  // The boxes toggle and keep their state from case to case, so the order matters. Object names
  // start on and types off; the clicks turn field types on, object names off, data field types on
  // and field types off again.
  const std::vector<Case> cases{{dlg.cbFieldsType, "DEPTNO[Integer]{Query1DEPTNO}", "DEPTNO"},
                                {dlg.cbFieldsObjectName, "DEPTNO[Integer]", "DEPTNO"},
                                {dlg.cbDataFieldsType, "DEPTNO[Integer]", "DEPTNO[Integer]"},
                                {dlg.cbFieldsType, "DEPTNO", "DEPTNO[Integer]"}};
  for (const Case& c : cases) {
    c.box->Click();
    EXPECT_EQ(dlg.FFieldSample->Text, c.field);
    EXPECT_EQ(dlg.FDataFieldSample->Text, c.dataField);
  }
  EXPECT_EQ(N(Prefs()->GetValueByName(u"ShowDataFieldType")), "True");
  // Reset reloads the options from the default configuration.
  dlg.bbReset->Click();
  // The sample was plain "DEPTNO" after the last case, so the braces can only come back through
  // the reset.
  EXPECT_EQ(dlg.FFieldSample->Text, "DEPTNO{Query1DEPTNO}");
}

}  // namespace

TEST_F(Preferences, AClickOnEmptySpaceLeavesTheFocusedRowSelected) {
  TfmPreferences dlg(nullptr, -1);
  TListView* cur = dlg.FCurrCtrlList;
  ASSERT_GE(cur->Count(), 3);
  // One pixel down, past the header and the rows above, then 4 pixels into the row itself.
  auto rowY = [&](int row) { return 1 + cur->HeaderHeight + row * cur->RowHeight + 4; };
  // Rows count from 0, so index Count() is the first place below the last row. The next two checks
  // make sure that it lies inside the control and hits no item.
  const int emptyY = rowY(cur->Count());
  ASSERT_LT(emptyY, cur->Height - 1);
  ASSERT_EQ(cur->ItemAt(5, emptyY), -1);
  auto selected = [](TListView* l) {
    std::vector<int> out;
    for (int i = 0; i < l->Count(); ++i)
      if (l->Items(i).Selected) out.push_back(i);
    return out;
  };
  // Nothing focused yet: empty space leaves nothing selected.
  TUiDriver::ClickAt(*cur, 5, emptyY);
  EXPECT_EQ(selected(cur), std::vector<int>{});
  EXPECT_FALSE(dlg.acRemove->Enabled);
  EXPECT_FALSE(dlg.acSetDefault->Enabled);
  // Two rows selected, the second focused; empty space keeps the focused one.
  TUiDriver::ClickAt(*cur, 5, rowY(0));
  // The last argument makes this click keep row 0 selected.
  TUiDriver::ClickAt(*cur, 5, rowY(1), true);
  EXPECT_EQ(selected(cur), (std::vector<int>{0, 1}));
  TUiDriver::ClickAt(*cur, 5, emptyY);
  EXPECT_EQ(selected(cur), std::vector<int>{1});
  EXPECT_TRUE(dlg.acRemove->Enabled);
  EXPECT_TRUE(dlg.acSetDefault->Enabled);
  // The keys move the focus.
  TUiDriver::Key(dlg, VK_DOWN);
  // Focus goes from row 1 to row 2, which is why at least three rows were required above.
  EXPECT_EQ(cur->ItemFocused(), 2);
  TUiDriver::ClickAt(*cur, 5, emptyY);
  EXPECT_EQ(selected(cur), std::vector<int>{2});
  TUiDriver::Key(dlg, VK_UP);
  EXPECT_EQ(selected(cur), std::vector<int>{1});

  // The available list: a double click on empty space adds the focused row
  // and leaves it selected.
  TListView* av = dlg.FAviableCtrlList;
  av->Add().Caption = "TMyGrid";
  av->Add().Caption = "TOtherGrid";
  TUiDriver::ClickAt(*av, 5, rowY(1));
  // Only rows 0 and 1 exist, so row 5 is empty space.
  TUiDriver::ClickAt(*av, 5, rowY(5));
  EXPECT_EQ(selected(av), std::vector<int>{1});
  EXPECT_TRUE(dlg.acAdd->Enabled);
  TUiDriver::DblClickAt(*av, 5, rowY(5));
  EXPECT_EQ(selected(av), std::vector<int>{1});
  EXPECT_TRUE(dlg.acAdd->Enabled);
  const Lines rows = Rows(cur);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "TOtherGrid "), rows.end());
  // Only the focused row is added; "TMyGrid" must not come along.
  EXPECT_EQ(std::find(rows.begin(), rows.end(), "TMyGrid "), rows.end());
}

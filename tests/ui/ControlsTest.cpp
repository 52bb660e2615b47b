// The widget layer: timers on the virtual clock, the modal loop and its
// driver, posted messages, keys and focus, masked edits, the tree view's
// fixed metrics.
#include <gtest/gtest.h>

#include "ui/Controls.h"

using namespace zel;

TEST(VirtualClock, TimersFireOnlyAsTheClockAdvances) {
  // The clock is static and shared between tests, so it goes back to zero before the timers are
  // made. The absolute times below count from there.
  TVirtualClock::Reset();
  TTimer fast(nullptr), slow(nullptr);
  std::vector<std::pair<char, int64_t>> fired;
  fast.SetInterval(50);
  slow.SetInterval(120);
  fast.OnTimer = [&](TTimer*) { fired.emplace_back('f', TVirtualClock::Now()); };
  slow.OnTimer = [&](TTimer* t) {
    fired.emplace_back('s', TVirtualClock::Now());
    t->SetEnabled(false);  // one shot
  };
  // One tick short of the shorter interval, so neither timer is due yet.
  TVirtualClock::Advance(49);
  EXPECT_TRUE(fired.empty());
  // One advance crosses several due times, from 49 to 249. The timers fire in time order and each
  // handler reads its own due time from Now, not 249. The slow timer turned itself off at 120, so
  // nothing comes from it at 240.
  TVirtualClock::Advance(200);
  EXPECT_EQ(fired, (std::vector<std::pair<char, int64_t>>{
                       {'f', 50}, {'f', 100}, {'s', 120}, {'f', 150}, {'f', 200}}));
  EXPECT_EQ(TVirtualClock::Now(), 249);
  // Enabling again starts a fresh interval from now.
  slow.SetEnabled(true);
  // With the fast timer off, only the slow one can fill the log. It was enabled at 249 and is due
  // at 369, so 119 ticks reach 368 and one more fires it.
  fast.SetEnabled(false);
  fired.clear();
  TVirtualClock::Advance(119);
  EXPECT_TRUE(fired.empty());
  TVirtualClock::Advance(1);
  EXPECT_EQ(fired.size(), 1u);
}

// A form with two editors and two buttons. Form is declared first because the controls take its
// address as their owner when they are constructed.
struct FormTest : ::testing::Test {
  TForm Form{nullptr};
  TEdit* A = new TEdit(&Form);
  TEdit* B = new TEdit(&Form);
  TButton* Ok = new TButton(&Form);
  TButton* Cancel = new TButton(&Form);
  void SetUp() override {
    // The driver is a single shared object, so steps left over from an earlier test would run in
    // this form's loop.
    TUiDriver::Instance().Clear();
    A->SetParent(&Form);
    B->SetParent(&Form);
    Ok->SetParent(&Form);
    Cancel->SetParent(&Form);
    // The editors' tab order runs against their creation order, so a focus order that merely
    // followed creation would be noticed.
    A->TabOrder = 1;
    B->TabOrder = 0;
    Ok->TabOrder = 2;
    Cancel->TabOrder = 3;
    Ok->Default = true;
    Ok->ModalResult = mrOk;
    Cancel->Cancel = true;
    Cancel->ModalResult = mrCancel;
  }
};

TEST_F(FormTest, TheModalLoopRunsMessagesAndStepsUntilAModalResult) {
  std::vector<String> log;
  Form.SetMessageHandler(2025, [&](TMessage& m) { log.push_back("msg " + std::to_string(m.WParam)); });
  auto& d = TUiDriver::Instance();
  // Posted before the loop starts, this message waits and is handled ahead of the first queued
  // step.
  Form.PostMessage(2025, 1);
  d.Queue([&] {
    log.push_back("step");
    Form.PostMessage(2025, 2);
  });
  d.Queue([&] { throw EUiError("handler failed"); });  // reported, the loop goes on
  // Return presses the default button, whose ModalResult ends the loop, so the step queued after
  // it does not run.
  d.Queue([&] { TUiDriver::Key(Form, VK_RETURN); });
  d.Queue([&] { log.push_back("never"); });
  Application().ExceptionLog.clear();
  EXPECT_EQ(Form.ShowModal(), mrOk);
  EXPECT_EQ(log, (std::vector<String>{"msg 1", "step", "msg 2"}));
  EXPECT_EQ(Application().ExceptionLog, (std::vector<String>{"handler failed"}));
  EXPECT_FALSE(Form.Visible);
  // Drops what the ended loop left in the queue, so that the next ShowModal really starts without
  // input.
  d.Clear();
  // A loop that runs out of input says so rather than hanging.
  EXPECT_THROW(Form.ShowModal(), EUiError);
  d.Queue([&] { TUiDriver::Key(Form, VK_ESCAPE); });
  EXPECT_EQ(Form.ShowModal(), mrCancel);
}

TEST_F(FormTest, TabOrderFocusAndExitHandlers) {
  std::vector<String> log;
  A->OnExit = [&](TControl*) { log.push_back("exit A"); };
  B->OnEnter = [&](TControl*) { log.push_back("enter B"); };
  Form.SetActiveControl(A);  // hidden: noted, no events
  EXPECT_TRUE(log.empty());
  Form.Show();
  EXPECT_EQ(Form.FocusOrder(), (std::vector<TControl*>{B, A, Ok, Cancel}));
  // Focus is on A although B comes first in the order, so Tab moves on to Ok. Only A's exit is
  // logged, since B is never entered.
  TUiDriver::Key(Form, VK_TAB);
  EXPECT_EQ(Form.ActiveControl(), Ok);
  EXPECT_EQ(log, (std::vector<String>{"exit A"}));
  // From Ok the first step reaches Cancel and the second wraps round past B to A.
  B->Visible = false;
  Form.SelectNext();
  Form.SelectNext();
  EXPECT_EQ(Form.ActiveControl(), A);  // the hidden editor is skipped
  TPanel label(nullptr);
  EXPECT_THROW(Form.SetActiveControl(&label), EUiError);
  delete A;  // a focused control that goes leaves no dangling focus
  EXPECT_EQ(Form.ActiveControl(), nullptr);
  A = nullptr;
}

TEST(Edits, MasksAndLengthLimitWhatIsTyped) {
  struct Case {
    const char* Mask;
    int MaxLength;
    const char* Typed;
    const char* Text;
  };
  // A MaxLength of 0 means no limit. With the mask "00-00" the dash appears without being typed:
  // "12345" gives "12-34" and the fifth digit finds no place. Characters that do not fit are
  // skipped, not fatal: under "LL0", "a1b2" loses its 1, because a letter is due there, and
  // becomes "ab2".
  const Case cases[] = {
      {"", 0, "any text", "any text"}, {"", 3, "abcdef", "abc"},  {"00-00", 0, "12345", "12-34"},
      {"00-00", 0, "1a2b3", "12-3"},   {"LL0", 0, "a1b2", "ab2"},
  };
  for (const Case& c : cases) {
    TEdit e(nullptr);
    e.EditMask = c.Mask;
    e.MaxLength = c.MaxLength;
    e.TypeText(c.Typed);
    EXPECT_EQ(e.Text, c.Text) << c.Mask << " " << c.Typed;
  }
}

TEST(TreeView, FixedMetricsGiveRectanglesAndHits) {
  TTreeView tree(nullptr);
  tree.SetBounds(0, 0, 200, 100);
  TTreeNode* a = tree.Add(nullptr, "alpha");
  TTreeNode* a1 = tree.Add(a, "one");
  TTreeNode* b = tree.Add(nullptr, "beta");
  EXPECT_EQ(tree.ShownRows(), (std::vector<TTreeNode*>{a, b}));
  // A child of a collapsed node has no row, so its rectangle is empty.
  EXPECT_TRUE(a1->DisplayRect(false).IsEmpty());
  a->Expand();
  // Rows are 18 high. Once expanded, alpha takes 0 to 18, one 18 to 36 and beta 36 to 54, so y =
  // 20 hits one and y = 60 hits nothing.
  EXPECT_EQ(b->DisplayRect(false), (TRect{0, 36, 200, 54}));
  EXPECT_EQ(tree.GetNodeAt(5, 20), a1);
  EXPECT_EQ(tree.GetNodeAt(5, 60), nullptr);
  EXPECT_EQ(tree.GetHitTestInfoAt(5, 2), uint32_t(htOnButton));
  EXPECT_EQ(tree.GetHitTestInfoAt(25, 2), uint32_t(htOnItem | htOnLabel));
  EXPECT_EQ(tree.GetHitTestInfoAt(5, 20), uint32_t(htOnIndent));
  // The absolute index counts nodes in tree order, children included: alpha 0, one 1, beta 2.
  EXPECT_EQ(tree.AbsoluteIndex(b), 2);
  tree.MultiSelect = true;
  tree.Select(a);
  // The second argument adds to the selection instead of replacing it.
  tree.Select(b, true);
  EXPECT_EQ(tree.SelectionCount(), 2);
  // Deleting alpha takes its child along and drops alpha from the selection, which leaves beta
  // alone in both lists.
  a->Delete();
  EXPECT_EQ(tree.SelectionCount(), 1);
  EXPECT_EQ(tree.AllNodes(), (std::vector<TTreeNode*>{b}));
}

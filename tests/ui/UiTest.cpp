/*
 * Exercises the parts a menu is built from, then a whole popup menu. The early tests cover
 * shortcut and caption text, removal notices between components, and image list change links that
 * end with their own lifetime. In the last one a menu host plays the user: tracking the menu sends
 * WM_COMMAND to a window, whose handler passes the command back to the menu, and that reaches the
 * item's OnClick. The host and the text engine are global settings, and the host must be unset
 * before it goes out of scope.
 */
#include <gtest/gtest.h>

#include "ui/MenuHost.h"

namespace zel {
namespace {

TEST(Shortcuts, TextsAndHotkeys) {
  // Modifiers are written in a fixed order, Shift, Ctrl, Alt, however they were combined. A key
  // without a name gives empty text even with a modifier, so 0x07 with Ctrl does not become
  // "Ctrl+".
  const std::pair<TShortCut, const char*> texts[] = {
      {ShortCut('O', scCtrl), "Ctrl+O"},
      {ShortCut(0x2E, 0), "Del"},
      {ShortCut(0x71, scShift), "Shift+F2"},
      {ShortCut('7', scAlt), "Alt+7"},
      {ShortCut('W', scCtrl | scShift), "Shift+Ctrl+W"},
      {ShortCut(0x0D, scCtrl | scAlt), "Ctrl+Alt+Enter"},
      {0, ""},
      {ShortCut(0x07, scCtrl), ""},
  };
  for (auto [shortCut, text] : texts) EXPECT_EQ(ShortCutToText(shortCut), text) << shortCut;
  // A single "&" is dropped, a doubled one stands for one literal "&", and one at the end marks
  // nothing and stays. In "&&&x" the first two give "&" and the third marks the x, hence "&x".
  const std::pair<const char*, const char*> captions[] = {{"&Open", "Open"}, {"Save &as", "Save as"},
                                                          {"A&&B", "A&B"},   {"end&", "end&"},
                                                          {"", ""},          {"&&&x", "&x"}};
  for (auto [caption, stripped] : captions) EXPECT_EQ(StripHotkey(caption), stripped) << caption;
}

// Records removals only. The pointers serve for comparing addresses and must not be followed,
// since the components they name are being destroyed.
class Watcher : public TComponent {
public:
  using TComponent::TComponent;
  std::vector<TComponent*> Removed;
  void Notification(TComponent* c, TOperation op) override {
    if (op == opRemove) Removed.push_back(c);
  }
};

TEST(Components, OwnersAndFreeNotification) {
  auto* owner = new Watcher(nullptr);
  auto* child = new TComponent(owner);
  auto* sibling = new Watcher(owner);
  Watcher outside(nullptr);
  // The outside watcher has no owner in common with the child, so it has to ask for the notice.
  // The owner and the sibling are told without asking.
  child->FreeNotification(&outside);
  EXPECT_EQ(owner->ComponentCount(), 2);
  delete child;
  EXPECT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->Removed, std::vector<TComponent*>{child});
  EXPECT_EQ(sibling->Removed, std::vector<TComponent*>{child});
  EXPECT_EQ(outside.Removed, std::vector<TComponent*>{child});
  // An owner takes its components with it; a watcher that went first is
  // no longer told.
  auto* watched = new TComponent(owner);
  auto* early = new Watcher(nullptr);
  watched->FreeNotification(early);
  delete early;
  delete owner;  // frees sibling and watched
  EXPECT_EQ(outside.Removed.size(), 1u);
}

TEST(Components, ChangeLinks) {
  TCustomImageList list(nullptr, 2, 2);
  int changes = 0;
  {
    TChangeLink link;
    link.OnChange = [&](TCustomImageList* sender) {
      EXPECT_EQ(sender, &list);
      ++changes;
    };
    list.RegisterChanges(&link);
    // A bitmap 4 wide fills two cells of width 2. AddMasked returns the index of the first one,
    // and the whole addition counts as one change.
    TBitmap b(4, 2);
    EXPECT_EQ(list.AddMasked(b, clWhite), 0);
    EXPECT_EQ(list.Count(), 2);  // cut into cells of the list's width
    EXPECT_EQ(changes, 1);
  }
  list.Clear();  // the link unregistered itself when it went
  EXPECT_EQ(changes, 1);
}

TEST(MenuHostPlain, SystemDrawnMenuAndCommands) {
  // Fixed text metrics make the layout predictable: "A" is 7 wide, with 18 on either side gives
  // 43. Its row is 19 high and the separator 9, so the picture is 28 high.
  SetTextEngine(TTextEngine::Fixed);
  TMenuHost host;
  SetMenuHost(&host);
  TPopupMenu menu(nullptr);
  auto* a = new TMenuItem(&menu);
  a->Caption = "A";
  auto* hidden = new TMenuItem(&menu);
  hidden->Visible = false;
  auto* sep = new TMenuItem(&menu);
  sep->Caption = "-";
  menu.Items()->Add(a);
  menu.Items()->Add(hidden);
  menu.Items()->Add(sep);
  int clicks = 0;
  a->OnClick = [&](TMenuItem*) { ++clicks; };
  HWND window = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == WM_COMMAND) menu.DispatchCommand(uint16_t(m.WParam));
  });
  // The host picks the first shown item, which is A.
  host.Click = 0;
  EXPECT_TRUE(TrackPopupMenu(menu.Handle(), 0, 5, 6, window));
  ASSERT_EQ(host.Items.size(), 2u);  // the hidden item is left out
  EXPECT_EQ(host.ItemRects[0], Rect(0, 0, 18 + 7 + 18, 19));
  EXPECT_EQ(host.ItemRects[1], Rect(0, 19, 43, 28));
  EXPECT_EQ(host.Raster.Height(), 28);
  EXPECT_EQ(clicks, 1);
  // A disabled item can still be picked and tracking still succeeds, but its OnClick is not
  // called.
  a->Enabled = false;
  EXPECT_TRUE(TrackPopupMenu(menu.Handle(), 0, 5, 6, window));
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(TrackPopupMenu(0, 0, 0, 0, window));
  DeallocateHWnd(window);
  SetMenuHost(nullptr);
}

}  // namespace
}  // namespace zel

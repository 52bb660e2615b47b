/*
 * Writes component trees as text and reads them back, then checks how owners and links behave on
 * destruction. TNode and TNodeOptions publish static tables of getters, setters and defaults, and
 * the streaming functions reach the objects through these. Reading fills a root that already
 * exists and creates nested objects by class name, so TNode has to be registered first. Components
 * with an owner are freed by it, which is why the tests create children with new and don't delete
 * them.
 */
#include "rtl/Classes.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zel;

namespace {

class TNodeOptions : public TPersistent {
public:
  String ClassName() const override { return "TNodeOptions"; }
  const TPublishedInfo* PublishedInfo() const override;
  bool Flag = false;
  // Must equal the default in the table below. If the two differed, an untouched object would no
  // longer be written as empty.
  int32_t Level = 3;
};

const TPublishedInfo* TNodeOptions::PublishedInfo() const {
  // A function-local static, so the returned pointer stays valid after the object that was asked
  // is gone. Each accessor casts its argument without a check and must be given a TNodeOptions.
  static const TPublishedInfo info{
      "TNodeOptions",
      nullptr,
      {
          {"Flag",
           [](const TPersistent& o) { return Variant(static_cast<const TNodeOptions&>(o).Flag); },
           [](TPersistent& o, const Variant& v) { static_cast<TNodeOptions&>(o).Flag = v.AsBoolean(); },
           Variant(false),
           {},
           {}},
          {"Level",
           [](const TPersistent& o) { return Variant(static_cast<const TNodeOptions&>(o).Level); },
           [](TPersistent& o, const Variant& v) { static_cast<TNodeOptions&>(o).Level = v.AsInteger(); },
           Variant(int32_t(3)),
           {},
           {}},
      },
      {}};
  return &info;
}

class TNode : public TComponent {
public:
  explicit TNode(TComponent* owner) : TComponent(owner) {}
  String ClassName() const override { return "TNode"; }
  const TPublishedInfo* PublishedInfo() const override;
  // Extra is streamed through a pair of callbacks instead of the property table.
  void DefineProperties(TFiler& filer) override {
    filer.DefineProperty(
        "Extra", [this](const Variant& v) { Extra = v.AsInteger(); },
        [this]() -> std::optional<Variant> {
          // An empty optional means that nothing is written, which gives Extra an implied default
          // of 0.
          if (Extra == 0) return std::nullopt;
          return Variant(Extra);
        });
  }
  // Counts the calls, then passes on to the base class so that its own handling still runs.
  void Loaded() override {
    LoadedCalls++;
    TComponent::Loaded();
  }
  void SetCaption(const String& v) {
    Caption = v;
    // Assigned on each call, so setting the caption after loading turns it back to false. It needs
    // both the loading and the reading state.
    CaptionSetWhileLoading = IsLoading() && (ComponentState() & csReading);
  }

  String Caption;
  int32_t Count = 0;
  bool Enabled = true;
  double Ratio = 0;
  String Password;
  int32_t Extra = 0;
  // Held by value, so the pointer handed out by the property table belongs to the node and must
  // not be deleted.
  TNodeOptions Options;
  bool CaptionSetWhileLoading = false;
  int LoadedCalls = 0;
};

// Unchecked downcasts for the table below; the object passed in has to be a TNode.
#define NODE(o) static_cast<const TNode&>(o)
#define MNODE(o) static_cast<TNode&>(o)
const TPublishedInfo* TNode::PublishedInfo() const {
  // Caption goes through SetCaption so that the setter can observe the loading state, while the
  // other values are stored directly. Password has a stored test that returns false, which keeps
  // it out of the text. Options has no getter or setter of its own: its fields are reached through
  // the nested object, under names such as Options.Level. The last entry creates a node for the
  // given owner.
  static const TPublishedInfo info{
      "TNode",
      nullptr,
      {
          {"Caption",
           [](const TPersistent& o) { return Variant(NODE(o).Caption); },
           [](TPersistent& o, const Variant& v) { MNODE(o).SetCaption(v.AsString()); },
           Variant(String()),
           {},
           {}},
          {"Count",
           [](const TPersistent& o) { return Variant(NODE(o).Count); },
           [](TPersistent& o, const Variant& v) { MNODE(o).Count = v.AsInteger(); },
           Variant(int32_t(0)),
           {},
           {}},
          {"Enabled",
           [](const TPersistent& o) { return Variant(NODE(o).Enabled); },
           [](TPersistent& o, const Variant& v) { MNODE(o).Enabled = v.AsBoolean(); },
           Variant(true),
           {},
           {}},
          {"Ratio",
           [](const TPersistent& o) { return Variant(NODE(o).Ratio); },
           [](TPersistent& o, const Variant& v) { MNODE(o).Ratio = v.AsDouble(); },
           Variant(0.0),
           {},
           {}},
          {"Password",
           [](const TPersistent& o) { return Variant(NODE(o).Password); },
           [](TPersistent& o, const Variant& v) { MNODE(o).Password = v.AsString(); },
           Variant(String()),
           [](const TPersistent&) { return false; },
           {}},
          {"Options",
           {},
           {},
           Variant(),
           {},
           [](TPersistent& o) -> TPersistent* { return &MNODE(o).Options; }},
      },
      [](TComponent* owner) -> TComponent* { return new TNode(owner); }};
  return &info;
}

// The global object registers TNode before main runs, ahead of the tests. The temporary node may
// go at once, since its table is static.
struct Registered {
  Registered() { RegisterPublishedClass(TNode(nullptr).PublishedInfo()); }
} registered;

}  // namespace

TEST(FormStream, DefaultsWriteNothing) {
  TNode n(nullptr);
  n.Name = "Root";
  // The name is part of the header line, so it appears even when no property differs from its
  // default.
  EXPECT_EQ(WriteComponentText(n), "object Root: TNode\nend\n");
}

TEST(FormStream, TreeRoundTripsAndPasswordIsNeverWritten) {
  TNode root(nullptr);
  root.Name = "Root";
  // Quotes, a tab and a line break have to be escaped to survive in a line-based text form.
  root.Caption = "it's \"x\"\ttab\r\nline";
  root.Count = -42;
  root.Enabled = false;
  root.Ratio = 0.1;
  root.Password = "s3cret";
  root.Extra = 7;
  root.Options.Flag = true;
  // Zero differs from the default of 3, so it must be written. Leaving out zeros would read back
  // as 3.
  root.Options.Level = 0;
  auto* child = new TNode(&root);
  child->Name = "Child";
  child->Count = 2147483647;
  (new TNode(child))->Caption = "grand-child";

  String text = WriteComponentText(root);
  EXPECT_EQ(text.find("s3cret"), String::npos) << text;
  // The property name must be absent as well, not just its value.
  EXPECT_EQ(text.find("Password"), String::npos) << text;

  TNode back(nullptr);
  ReadComponentText(back, text);
  EXPECT_EQ(back.Name, "Root");
  EXPECT_EQ(back.Caption, root.Caption);
  EXPECT_EQ(back.Count, -42);
  EXPECT_FALSE(back.Enabled);
  // Exact equality requires enough digits in the text to restore the same double.
  EXPECT_EQ(back.Ratio, 0.1);
  EXPECT_EQ(back.Password, "");
  EXPECT_EQ(back.Extra, 7);
  EXPECT_TRUE(back.Options.Flag);
  EXPECT_EQ(back.Options.Level, 0);
  ASSERT_EQ(back.ComponentCount(), 1);
  auto* backChild = static_cast<TNode*>(back.FindComponent("Child"));
  ASSERT_NE(backChild, nullptr);
  EXPECT_EQ(backChild->Count, 2147483647);
  ASSERT_EQ(backChild->ComponentCount(), 1);
  EXPECT_EQ(static_cast<TNode*>(backChild->Components(0))->Caption, "grand-child");
  // Writing the copy again must give identical text, which also covers details not compared one by
  // one above.
  EXPECT_EQ(WriteComponentText(back), text);
}

TEST(FormStream, SettersSeeTheLoadingStateAndLoadedRunsOnceEach) {
  TNode root(nullptr);
  root.Caption = "a";
  (new TNode(&root))->Caption = "b";
  String text = WriteComponentText(root);

  TNode back(nullptr);
  ReadComponentText(back, text);
  auto* child = static_cast<TNode*>(back.Components(0));
  EXPECT_TRUE(back.CaptionSetWhileLoading);
  EXPECT_TRUE(child->CaptionSetWhileLoading);
  EXPECT_EQ(back.LoadedCalls, 1);
  EXPECT_EQ(child->LoadedCalls, 1);
  EXPECT_FALSE(back.IsLoading());
  EXPECT_FALSE(child->IsLoading());
  back.SetCaption("c");
  EXPECT_FALSE(back.CaptionSetWhileLoading);
}

TEST(FormStream, BadTextRaisesAndLeavesNoLoadingState) {
  // The cases are empty text, a wrong root class, a missing end, an unknown property, an open
  // string, a malformed number, character code 300, an unregistered child class, an unknown nested
  // property and a property without a value.
  const char* cases[] = {
      "",
      "object R: TOther\nend\n",
      "object R: TNode\n  Count = 1\n",
      "object R: TNode\n  Nope = 1\nend\n",
      "object R: TNode\n  Caption = 'open\nend\n",
      "object R: TNode\n  Count = 12x\nend\n",
      "object R: TNode\n  Caption = #300\nend\n",
      "object R: TNode\n  object C: TUnknown\n  end\nend\n",
      "object R: TNode\n  Options.Nope = 1\nend\n",
      "object R: TNode\n  Count\nend\n",
  };
  for (const char* text : cases) {
    TNode back(nullptr);
    EXPECT_THROW(ReadComponentText(back, text), EStreamError) << text;
    // The error leaves the reader halfway through, and the loading state must be undone even then.
    EXPECT_FALSE(back.IsLoading()) << text;
  }
}

TEST(Components, OwnerFreesChildrenAndFreeNotificationClearsLinks) {
  // Holds a link that it doesn't own, so it has to be told when the target goes away.
  struct TLinker : TComponent {
    using TComponent::TComponent;
    TComponent* Link = nullptr;
    void SetLink(TComponent* c) {
      Link = c;
      // Asks the target to notify this component on its removal. Without it the link would dangle,
      // as the linker has no owner in common with the target.
      if (c) c->FreeNotification(this);
    }
    void Notification(TComponent* c, TOperation op) override {
      // Notices can concern other components, so the link is cleared just for its own target.
      if (op == opRemove && c == Link) Link = nullptr;
    }
  };
  // Declared outside the inner block so that it outlives the owner and can be checked afterwards.
  TLinker linker(nullptr);
  {
    TComponent owner(nullptr);
    auto* a = new TComponent(&owner);
    a->Name = "A";
    linker.SetLink(a);
    // The lookup ignores case: the component is named "A".
    EXPECT_EQ(owner.FindComponent("a"), a);
  }  // owner frees a; the linker hears of it
  EXPECT_EQ(linker.Link, nullptr);
}

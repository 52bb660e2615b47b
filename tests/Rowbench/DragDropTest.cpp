// Dropping data sets, fields and field definitions on the form designer:
// what is accepted, where the controls go, which names the attributes get,
// and the path of designers that take no native drops.
#include "FakeAttr.h"
#include "ModelFixture.h"
#include "Rowbench/RwbDragAndDropIntf.h"
#include "Rowbench/RwbServicesProxy.h"

namespace {

using namespace zel;
using namespace zeltest;

// Fixture for the drop tests. Query1 is described with three fields and Query2 is left bare, so
// the tests have one data set that can yield controls and one that cannot.
class DragDrop : public TModelProject {
protected:
  void SetUp() override {
    TModelProject::SetUp();
    // Describe only supplies the definitions when Update runs, and both come before the data set
    // list is built, so the attributes are made over a Query1 that already has ID, NAME and CITY.
    Query1->Describe = [](TFieldDefs& d) {
      d.Add("ID", ftInteger);
      d.Add("NAME", ftString, 20);
      d.Add("CITY", ftString, 20);
    };
    Query1->FieldDefs().Update();
    MakeList();
    List->BuildDataSetList(true);
    ide::RegisterDragTarget(TRwbDragDBControl::ClassName(),
                            [](ide::IDesigner* d) { return std::make_unique<TDBControlTarget>(d); });
  }
  // The target is registered under a class name rather than held by the fixture, so it is cleared
  // here, before the base class takes down the project its designers belong to.
  void TearDown() override {
    ide::RegisterDragTarget(TRwbDragDBControl::ClassName(), nullptr);
    TModelProject::TearDown();
  }
  static TInterfaceList ListOf(std::initializer_list<IRwbCustomComponentAttr*> items) {
    TInterfaceList out;
    for (auto* i : items) out.push_back(TIntf<IInterface>::Share(i));
    return out;
  }
  // Goes through the registered target, so acceptance and the drop itself are exercised together.
  // The result tells whether the drop was taken.
  bool Drop(TRwbDragDBControl& drag, TComponent* target, int x, int y) {
    return ide::SimulateDrop(Form1->Designer(), TRwbDragDBControl::ClassName(), &drag, target, x, y);
  }
};

TEST_F(DragDrop, AcceptanceOfOneDataSetByMode) {
  TDataSetAttr* q = Attr(Query1);
  TDataSetAttr* empty = Attr(Query2);  // no fields, no definitions
  TControl* form = static_cast<TControl*>(Form1->GetRoot());
  // A plain component that is not a control, for the case where the mouse is over something that
  // cannot parent a grid.
  struct TContainer : TComponent {
    using TComponent::TComponent;
    String ClassName() const override { return "TComponentContainer"; }
  } tray(nullptr);

  q->IntfSetCtrlIndex(CtrlIndexNone);
  TRwbDragDBControl none(nullptr, ListOf({q}));
  EXPECT_FALSE(Drop(none, form, 10, 10));
  // The control index decides the creation mode, so the same attribute is refused, taken as a grid
  // or taken as details just by changing it.
  q->IntfSetCtrlIndex(0);  // the grid
  ASSERT_EQ(q->IntfGetCtrlCreationMode(), ccmDataGridView);
  TRwbDragDBControl grid(nullptr, ListOf({q}));
  TDBControlTarget target(&Form1->Designer());
  EXPECT_TRUE(target.DragOver(form, &grid, 10, 10));
  EXPECT_FALSE(target.DragOver(&tray, &grid, 10, 10));
  q->IntfSetCtrlIndex(CtrlIndexDetails);
  EXPECT_TRUE(GetDragAndDropAccepted(ListOf({q})));
  // The details mode needs something to make controls from. Query1 passes with its three
  // definitions, while Query2 has none and is refused.
  empty->IntfSetCtrlIndex(CtrlIndexDetails);
  EXPECT_FALSE(GetDragAndDropAccepted(ListOf({empty})));
  EXPECT_FALSE(GetDragAndDropAccepted({}));
  // A field whose mode is "None" counts alone, not among several.
  auto* f = new TFakeAttr(90, u"F");
  // The lists below are temporaries. This reference keeps the fake alive after the first of them
  // is gone.
  TIntf<TFakeAttr> hold = TIntf<TFakeAttr>::Share(f);
  f->Mode = ccmNone;
  EXPECT_FALSE(GetDragAndDropAccepted(ListOf({f})));
  EXPECT_TRUE(GetDragAndDropAccepted(ListOf({f, f})));
}

TEST_F(DragDrop, FieldsStackDownFromTheDropPoint) {
  TDataSetAttr* q = Attr(Query1);
  TInterfaceList items;
  // These are field definitions, not field components; the drop has to work from them alone.
  for (const char16_t* n : {u"ID", u"NAME", u"CITY"})
    items.push_back(TIntf<IInterface>(q->IntfFieldDefsByName(n)));
  TRwbDragDBControl drag(nullptr, items);
  ASSERT_TRUE(Drop(drag, Form1->GetRoot(), 40, 100));
  std::vector<TControl*> labels, edits;
  // Components are walked in creation order, which is what lets labels[i] and edits[i] be compared
  // as a pair.
  for (int i = 0; i < Form1->GetRoot()->ComponentCount(); ++i) {
    auto* c = dynamic_cast<TControl*>(Form1->GetRoot()->Components(i));
    if (c != nullptr && c->ClassName() == "TLabel") labels.push_back(c);
    if (c != nullptr && c->ClassName() == "TDBEdit") edits.push_back(c);
  }
  ASSERT_EQ(labels.size(), 3u);
  ASSERT_EQ(edits.size(), 3u);
  EXPECT_EQ(labels[0]->Left, 40);
  // Each row starts 5 below the running position, so a drop at 100 puts the first label at 105.
  EXPECT_EQ(labels[0]->Top, 105);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(labels[size_t(i)]->Left, 40);
    // The next row is measured from the real bottom of the previous edit, so a change of the
    // edit's height does not break the test.
    EXPECT_EQ(labels[size_t(i)]->Top, edits[size_t(i - 1)]->Top + edits[size_t(i - 1)]->Height + 5);
  }
  EXPECT_EQ(static_cast<TTestEdit*>(edits[2])->DataField, "CITY");
}

TEST_F(DragDrop, TargetNamesOnAControlGridPanel) {
  std::vector<std::string> calls;
  auto* a = new TFakeAttr(1, u"A");
  auto* b = new TFakeAttr(2, u"B");
  TIntf<TFakeAttr> ha = TIntf<TFakeAttr>::Share(a), hb = TIntf<TFakeAttr>::Share(b);
  a->Calls = b->Calls = &calls;
  TForm form(nullptr);
  form.Name = "Form7";
  // Only the reported class name marks this control as the inner panel of a control grid.
  struct TCtrlPanel : TControl {
    using TControl::TControl;
    String ClassName() const override { return "TDBCtrlPanel"; }
  };
  TControl* ctrlGrid = new TControl(&form);
  ctrlGrid->Name = "DBCtrlGrid1";
  ctrlGrid->SetParent(&form);
  auto* panel = new TCtrlPanel(ctrlGrid);
  panel->Name = "Panel";
  panel->SetParent(ctrlGrid);
  TRwbDragDBControl drag(nullptr, ListOf({a, b}));
  // The designer is that of Form1 while the controls sit on Form7. The expected calls name Form7,
  // so the form name must come from the drop target.
  TDBControlTarget target(&Form1->Designer());
  // A drop on the panel is reported under the grid's name, not "Panel", with the point unchanged.
  // A goes to 100 + 5 = 105 and returns 126, so B goes to 131.
  target.DragDrop(panel, &drag, 40, 100);
  target.DragDrop(ctrlGrid, &drag, 7, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "create A DBCtrlGrid1 Form7 40 105 label", "create B DBCtrlGrid1 Form7 40 131 label",
                       "create A DBCtrlGrid1 Form7 7 5 label", "create B DBCtrlGrid1 Form7 7 31 label"}));
}

TEST_F(DragDrop, DesignersOfOtherPersonalities) {
  std::vector<std::string> calls;
  auto* a = new TFakeAttr(1, u"A");
  auto* b = new TFakeAttr(2, u"B");
  TIntf<TFakeAttr> ha = TIntf<TFakeAttr>::Share(a), hb = TIntf<TFakeAttr>::Share(b);
  a->Calls = b->Calls = &calls;
  // WindowFromPoint is a replaceable global. Keep to EXPECT checks until it is restored, because a
  // failed ASSERT would return early and leave the stub in place for later tests.
  auto saved = WindowFromPoint;
  WindowFromPoint = [](TPoint) { return TWindowAtPoint{77, TPoint{100, 200}}; };
  TRwbDragDBControl drag(nullptr, ListOf({a, b}));
  // The native personality: the designer's own drop, nothing here.
  Project->Personality = ("Delphi.Personality");
  EXPECT_EQ(drag.GetDragCursor(true, 150, 300), crDrag);
  EXPECT_FALSE(drag.Accepted());
  drag.Finished(nullptr, 0, 0, true);
  EXPECT_TRUE(calls.empty());
  // Another one: the window under the cursor decides, and the controls
  // go to its client coordinates.
  Project->Personality = ("DelphiDotNet.Personality");
  // One refusing attribute is enough to refuse the whole drag, even though A accepts.
  b->DotNetAccepts = false;
  EXPECT_EQ(drag.GetDragCursor(false, 150, 300), crNoDrop);
  EXPECT_FALSE(drag.Accepted());
  b->DotNetAccepts = true;
  EXPECT_EQ(drag.GetDragCursor(false, 150, 300), crDrag);
  // Finished is given 0, 0, so the place comes from the last GetDragCursor call: 150 - 100 = 50
  // across and 300 - 200 = 100 down, then 5 more for the first row.
  drag.Finished(nullptr, 0, 0, true);
  EXPECT_EQ(calls, (std::vector<std::string>{"dotnet A 77 50 105", "dotnet B 77 50 131"}));
  WindowFromPoint = saved;
}

}  // namespace

// The tool window's tree: searches, moves, sort order, the click, key and
// help rules, the item button's place, what a drag collects and the
// selection kept across a rebuild.
#include <gtest/gtest.h>

#include <algorithm>

#include "FakeAttr.h"
#include "Rowbench/RwbTreeView.h"
#include "Rowbench/RwbUtils.h"

namespace {

using namespace zel;
using namespace zeltest;

intptr_t At(int x, int y) { return intptr_t((uint32_t(uint16_t(y)) << 16) | uint16_t(x)); }

class TreeView : public ::testing::Test {
protected:
  TForm Form{nullptr};
  TRwbTreeView* Tree = nullptr;
  std::vector<TIntf<TFakeAttr>> Attrs;

  void SetUp() override {
    Form.SetBounds(0, 0, 300, 400);
    Tree = new TRwbTreeView(&Form, &Form);
    Tree->SetBounds(0, 0, 300, 400);
  }
  TFakeAttr* Fake(int guid, const char16_t* name, int index = 0) {
    Attrs.push_back(TIntf<TFakeAttr>::Share(new TFakeAttr(guid, name, index)));
    return Attrs.back().Get();
  }
  TTreeNode* Add(TTreeNode* parent, const String& caption, TNodeDataType kind, TFakeAttr* attr = nullptr) {
    TIntf<IInterface> ref = TIntf<IInterface>::Share(static_cast<IRwbCustomComponentAttr*>(attr));
    TTreeNode* n = Tree->Add(parent, caption, TRwbUtils::CreateNodeData(kind, ref));
    if (parent) parent->Expand();
    return n;
  }
  void Reset() {
    for (TTreeNode* n : Tree->AllNodes()) TRwbTreeView::FreeNodeData(n);
    Tree->Clear();
    Attrs.clear();
  }
  std::vector<String> Captions(TTreeNode* parent) {
    std::vector<String> out;
    for (int i = 0; i < parent->Count(); ++i) out.push_back(parent->Item(i)->Text);
    return out;
  }
  // Root > Form1 > Query1 > Fields > ID, NAME, CITY, ZIP; Form1 > FORM1.
  TTreeNode *RootNode{}, *FormNode{}, *DataSet{}, *Fields{};
  void Build() {
    RootNode = Add(nullptr, "Project1", ndtRoot);
    FormNode = Add(RootNode, "Form1", ndtForm);
    DataSet = Add(FormNode, "Query1", ndtDataSet, Fake(1, u"Query1"));
    Fields = Add(DataSet, "Fields", ndtBlank);
    const char16_t* names[] = {u"ID", u"NAME", u"CITY", u"ZIP"};
    for (int i = 0; i < 4; ++i) {
      String s(names[i], names[i] + std::char_traits<char16_t>::length(names[i]));
      Add(Fields, s, ndtField, Fake(10 + i, names[i], i));
    }
    Add(RootNode, "FORM1", ndtForm);
  }
  void Click(TTreeNode* n, uintptr_t keys = 0) {
    TRect r = n->DisplayRect(true);
    TMessage m{WM_LBUTTONDOWN, keys, At(r.Left + 2, r.Top + 2), 0};
    Tree->WndProc(m);
  }
};

TEST_F(TreeView, SearchesByCaptionKindAndIdentity) {
  Build();
  // Depth first, case-sensitive: the form node "Form1" only.
  EXPECT_EQ(Tree->FindNodeByName("FORM1", nullptr), RootNode->Item(1));
  EXPECT_EQ(Tree->FindNodeByName("form1", nullptr), nullptr);
  // Among siblings, ignoring case: the first of the two.
  EXPECT_EQ(Tree->FindChildNodeByName(RootNode, "FORM1"), FormNode);
  EXPECT_EQ(Tree->FindChildNodeByName(nullptr, "project1"), RootNode);
  // A start node of the kind is its own answer; by identity never.
  EXPECT_EQ(Tree->FindNodeByType(ndtForm, FormNode), FormNode);
  EXPECT_EQ(Tree->FindNodeByType(ndtForm, DataSet), RootNode->Item(1));
  TTreeNode* id = Fields->Item(0);
  IInterface* idRef = TRwbTreeView::NodeData(id)->GetDataRef().Get();
  EXPECT_EQ(Tree->FindNodeByDataRef(idRef, nullptr), id);
  EXPECT_EQ(Tree->FindNodeByDataRef(idRef, id), nullptr);
  // An attribute of the same identity is found by it.
  EXPECT_EQ(Tree->FindNodeByDataRef(static_cast<IRwbCustomComponentAttr*>(Fake(12, u"other")), nullptr),
            Fields->Item(2));
  EXPECT_EQ(Tree->FindNodeByDataRef(nullptr, nullptr), nullptr);
  // Blank and root nodes count as identity 0.
  EXPECT_EQ(Tree->FindChildNodeByDataRef(DataSet, nullptr), Fields);
  EXPECT_EQ(Tree->FindChildNodeByType(FormNode, ndtDataSet), DataSet);
}

TEST_F(TreeView, MoveItemAmongSiblings) {
  struct Case {
    int from, onto;
    std::vector<String> after;
  } cases[] = {
      {1, 3, {"ID", "CITY", "ZIP", "NAME"}}, {3, 1, {"ID", "ZIP", "NAME", "CITY"}},
      {0, 3, {"NAME", "CITY", "ZIP", "ID"}}, {1, 0, {"NAME", "ID", "CITY", "ZIP"}},
      {0, 1, {"NAME", "ID", "CITY", "ZIP"}},
  };
  for (const auto& c : cases) {
    Reset();
    Build();
    TTreeNode* moved = Fields->Item(c.from);
    Tree->MoveItem(moved, Fields->Item(c.onto));
    EXPECT_EQ(Captions(Fields), c.after) << c.from << " onto " << c.onto;
    EXPECT_EQ(moved->Parent(), Fields);
  }
  // Onto a node of another parent: after it, or last when it is last.
  Reset();
  Build();
  Tree->MoveItem(Fields->Item(0), DataSet);
  EXPECT_EQ(Captions(FormNode), (std::vector<String>{"Query1", "ID"}));
}

TEST_F(TreeView, SortFieldsByIndexOthersByCaption) {
  TTreeNode* root = Add(nullptr, "P", ndtRoot);
  TTreeNode* fields = Add(root, "Fields", ndtBlank);
  Add(fields, "ten", ndtField, Fake(1, u"ten", 10));
  Add(fields, "two", ndtField, Fake(2, u"two", 2));
  Add(fields, "one", ndtField, Fake(3, u"one", 1));
  TTreeNode* groups = Add(root, "Groups", ndtBlank);
  Add(groups, "b", ndtForm);
  Add(groups, "A", ndtForm);
  Add(groups, "C", ndtForm);
  Tree->Sort();
  EXPECT_EQ(Captions(fields), (std::vector<String>{"one", "two", "ten"}));
  EXPECT_EQ(Captions(groups), (std::vector<String>{"A", "b", "C"}));
  EXPECT_EQ(Captions(root), (std::vector<String>{"Fields", "Groups"}));
}

TEST_F(TreeView, FieldsAndDefinitionsUnderOneParentSortTheSameFromAnyStart) {
  // Captions against indexes would be a cycle here (zeta before alpha by
  // index, alpha before m and m before zeta by caption): fields come first
  // by index, then the other nodes by caption.
  const std::vector<String> expected{"zeta", "alpha", "m", "Q"};
  std::vector<int> order{0, 1, 2, 3};
  do {
    Reset();
    TTreeNode* fields = Add(nullptr, "Fields", ndtBlank);
    for (int k : order) {
      if (k == 0) Add(fields, "zeta", ndtField, Fake(1, u"zeta", 0));
      if (k == 1) Add(fields, "alpha", ndtField, Fake(2, u"alpha", 1));
      if (k == 2) Add(fields, "m", ndtFieldDef, Fake(3, u"m"));
      if (k == 3) Add(fields, "Q", ndtFieldDef, Fake(4, u"Q"));
    }
    Tree->Sort();
    EXPECT_EQ(Captions(fields), expected) << order[0] << order[1] << order[2] << order[3];
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(TreeView, ClicksKeysDoubleClickAndHelp) {
  Build();
  int selects = 0;
  Tree->FOnSelectComponent = [&](TRwbTreeView*) { ++selects; };
  // Ctrl-clicks build a multi-selection of fields and the data set.
  Click(Fields->Item(0));
  Click(Fields->Item(1), MK_CONTROL);
  Click(DataSet, MK_CONTROL);
  EXPECT_EQ(Tree->SelectionCount(), 3);
  EXPECT_FALSE(Tree->ItemButton()->Visible);
  // A plain click on a selected field keeps the selection (to drag it).
  Click(Fields->Item(1));
  EXPECT_EQ(Tree->SelectionCount(), 3);
  // A plain click on a data-set node clears it first.
  Click(DataSet);
  EXPECT_EQ(Tree->SelectionCount(), 1);
  EXPECT_TRUE(Tree->Selections(0) == DataSet || Tree->Selections(0) == Fields->Item(0));
  EXPECT_EQ(selects, 5);
  // Shift-click: the range of shown rows.
  Click(Fields->Item(0));
  Click(Fields->Item(2));
  EXPECT_EQ(Tree->SelectionCount(), 1);
  Click(Fields->Item(0), 0);
  Click(Fields->Item(3), MK_SHIFT);
  EXPECT_EQ(Tree->SelectionCount(), 4);

  // Keys: Down moves and, on key up, selects in the designer; F1 does not
  // move the current node and opens the help.
  Click(Fields->Item(0));
  Click(Fields->Item(0));
  Tree->ClearSelection();
  Tree->Select(Fields->Item(1));
  Click(Fields->Item(1));
  selects = 0;
  TMessage down{WM_KEYDOWN, VK_DOWN, 0, 0}, up{WM_KEYUP, VK_DOWN, 0, 0};
  Tree->WndProc(down);
  Tree->WndProc(up);
  EXPECT_EQ(Tree->GetSelectedNode(), Fields->Item(2));
  EXPECT_EQ(selects, 1);
  int helps = 0;
  SetHelpOpener([&](const WideString&, const WideString&) { ++helps; });
  TMessage f1{WM_KEYDOWN, VK_F1, 0, 0}, help{WM_HELP, 0, 0, 0};
  Tree->WndProc(f1);
  Tree->WndProc(help);
  SetHelpOpener(nullptr);
  EXPECT_EQ(Tree->GetSelectedNode(), Fields->Item(2));
  EXPECT_EQ(helps, 1);

  // A double click raises the owner's event and neither expands nor
  // collapses; without the event it toggles.
  int doubles = 0;
  Tree->FOnDblClickEvent = [&](TRwbTreeView*) { ++doubles; };
  TRect r = DataSet->DisplayRect(true);
  Tree->CursorPos = TPoint{r.Left + 2, r.Top + 2};
  TMessage dbl{WM_LBUTTONDBLCLK, 0, 0, 0};
  ASSERT_TRUE(DataSet->Expanded);
  Tree->WndProc(dbl);
  EXPECT_EQ(doubles, 1);
  EXPECT_TRUE(DataSet->Expanded);
  Tree->FOnDblClickEvent = nullptr;
  Tree->WndProc(dbl);
  EXPECT_FALSE(DataSet->Expanded);
}

TEST_F(TreeView, ItemButtonBesideTheLabelOrAtTheEdge) {
  Build();
  TButton* b = Tree->ItemButton();
  EXPECT_FALSE(b->Visible);
  Click(DataSet);
  TRect r = DataSet->DisplayRect(true);
  EXPECT_TRUE(b->Visible);
  EXPECT_EQ(b->Left, r.Right);
  EXPECT_EQ(b->Top, r.Top - 1);
  // The label ends 15 pixels from the edge: right-aligned at the edge.
  Tree->Width = r.Right + 15;
  Tree->Resize();
  EXPECT_TRUE(b->Visible);
  EXPECT_EQ(b->Left, Tree->Width - b->Width);
  // No room left of it (the label starts less than 20 pixels before): none.
  Tree->Width = r.Left + 20 + b->Width;
  Tree->Resize();
  EXPECT_FALSE(b->Visible);
  Tree->Width = 300;
  // Not for group nodes, a deleted attribute, or a definition that makes no control.
  Click(FormNode);
  EXPECT_FALSE(b->Visible);
  TTreeNode* def = Add(Fields, "DEF", ndtFieldDef, Fake(40, u"DEF"));
  Click(def);
  EXPECT_TRUE(b->Visible);
  static_cast<TFakeAttr*>(TRwbTreeView::NodeAttr(def))->CanCreate = false;
  Tree->ButtonMoveTo(nullptr);
  Tree->ButtonMoveTo(def);
  EXPECT_FALSE(b->Visible);
  Tree->FEnabledMoveButton = false;
  Click(DataSet);
  EXPECT_FALSE(b->Visible);
  Tree->FEnabledMoveButton = true;
  // The button opens the control menu of the selected node.
  TTreeNode* clicked = nullptr;
  Tree->FOnItemButtonClick = [&](TControl*, TTreeNode* n) { clicked = n; };
  Click(DataSet);
  b->Click();
  EXPECT_EQ(clicked, DataSet);
}

TEST_F(TreeView, WhatADragCollects) {
  Build();
  TTreeNode* def = Add(Fields, "DEF", ndtFieldDef, Fake(40, u"DEF"));
  TTreeNode* mute = Add(Fields, "MUTE", ndtFieldDef, Fake(41, u"MUTE"));
  static_cast<TFakeAttr*>(TRwbTreeView::NodeAttr(mute))->CanCreate = false;
  struct Case {
    std::vector<TTreeNode*> nodes;
    int items;  // -1: no drag
  } cases[] = {
      {{DataSet}, 1},
      {{Fields->Item(0)}, 1},
      {{def}, 1},
      {{mute}, -1},
      {{FormNode}, -1},
      {{Fields}, -1},
      {{RootNode}, -1},
      {{Fields->Item(2), Fields->Item(0), mute, def}, 3},
      {{Fields->Item(0), Fields->Item(1), DataSet}, -1},
      {{Fields->Item(0), RootNode}, 1},
  };
  for (const auto& c : cases) {
    Tree->ClearSelection();
    for (TTreeNode* n : c.nodes) Tree->Select(n, true);
    TRwbDragDBControl* drag = Tree->StartDrag();
    if (c.items < 0) {
      EXPECT_EQ(drag, nullptr) << c.nodes.front()->Text;
    } else {
      ASSERT_NE(drag, nullptr) << c.nodes.front()->Text;
      EXPECT_EQ(int(drag->SelList().size()), c.items) << c.nodes.front()->Text;
    }
  }
  // Several items go in index order.
  Tree->ClearSelection();
  Tree->Select(Fields->Item(2), true);
  Tree->Select(Fields->Item(0), true);
  TRwbDragDBControl* drag = Tree->StartDrag();
  ASSERT_NE(drag, nullptr);
  EXPECT_EQ(dynamic_cast<IRwbCustomComponentAttr*>(drag->SelList()[0].Get())->GetGuid(), 10);
}

TEST_F(TreeView, DropInsideTheTreeMovesFieldsNotDataSets) {
  Build();
  std::vector<std::string> moved;
  Tree->FOnAcceptDragging = [](TRwbTreeView*, TTreeNode* s, TTreeNode* t) {
    return s->Parent() == t->Parent();
  };
  Tree->FOnItemMoved = [&](TRwbTreeView*, TTreeNode* s, TTreeNode* t) {
    moved.push_back(s->Text + ">" + t->Text);
  };
  Tree->Select(Fields->Item(0));
  TRwbDragDBControl* drag = Tree->StartDrag();
  TRect r = Fields->Item(2)->DisplayRect(true);
  EXPECT_FALSE(Tree->DragOverTree(nullptr, r.Left + 2, r.Top + 2));
  EXPECT_FALSE(Tree->DragOverTree(drag, r.Right + 30, r.Top + 2));  // beside the label
  ASSERT_TRUE(Tree->DragOverTree(drag, r.Left + 2, r.Top + 2));
  Tree->DragDropTree(drag, r.Left + 2, r.Top + 2);
  EXPECT_EQ(Captions(Fields), (std::vector<String>{"NAME", "CITY", "ID", "ZIP"}));
  // A data set is reported but not moved.
  Tree->Select(DataSet);
  drag = Tree->StartDrag();
  r = Fields->DisplayRect(true);
  Tree->DragDropTree(drag, r.Left + 2, r.Top + 2);
  EXPECT_EQ(DataSet->Parent(), FormNode);
  EXPECT_EQ(moved, (std::vector<std::string>{"ID>CITY", "Query1>Fields"}));
}

TEST_F(TreeView, RenameRefreshAndSelectionsAcrossARebuild) {
  Build();
  Tree->RenameNodes("Form1", "Main");
  EXPECT_EQ(FormNode->Text, "Main");
  EXPECT_EQ(RootNode->Item(1)->Text, "FORM1");
  EXPECT_THROW(Tree->RenameNodes("Main", "MAIN"), Exception);
  EXPECT_EQ(FormNode->Text, "Main");

  auto* name = static_cast<TFakeAttr*>(TRwbTreeView::NodeAttr(Fields->Item(1)));
  name->Name = u"FULLNAME";
  static_cast<TFakeAttr*>(TRwbTreeView::NodeAttr(Fields->Item(2)))->Deleted = true;
  static_cast<TFakeAttr*>(TRwbTreeView::NodeAttr(Fields->Item(3)))->Deleted = true;
  Tree->RefreshChildNodes(Fields);
  EXPECT_EQ(Captions(Fields), (std::vector<String>{"ID", "FULLNAME"}));

  // Saved by identity, restored onto the nodes of a new tree.
  Tree->Select(Fields->Item(1));
  Tree->Select(DataSet, true);
  Tree->Select(FormNode, true);
  Tree->SaveSelections();
  Reset();
  Build();
  Tree->RestoreSelections();
  ASSERT_EQ(Tree->SelectionCount(), 2);
  EXPECT_EQ(Tree->Selections(0), Fields->Item(1));
  EXPECT_EQ(Tree->Selections(1), DataSet);
}

}  // namespace

// Controls of the headless user-interface layer: a control tree with
// bounds, visibility, tab order and focus; forms with modal results,
// the Escape and Enter keys, posted messages and a modal loop fed by a
// scripted driver; panels, labels, edits (masked), edits with a drop-down
// list, buttons, check boxes, page controls, list views, a tree-view base,
// status bars, tool bars, actions, timers on a virtual clock, and a
// renderer that paints a form into a bitmap (one pixel per unit).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "gfx/Graphics.h"
#include "rtl/Classes.h"
#include "rtl/Exceptions.h"
#include "rtl/StringList.h"
#include "ui/Ui.h"

namespace zel {

ZEL_DECLARE_EXCEPTION(EUiError, Exception);

// Modal results.
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

// Cursors besides those of Ui.h.
constexpr TCursor crIBeam = -4;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crSQLWait = -17;

// Virtual key codes the driver sends.
enum : uint16_t {
  VK_BACK = 8,
  VK_TAB = 9,
  VK_RETURN = 13,
  VK_ESCAPE = 27,
  VK_UP = 38,
  VK_DOWN = 40,
  VK_INSERT = 45,
  VK_DELETE = 46,
  VK_F4 = 115
};

class TForm;

// A control: a component with a parent, bounds relative to the parent's
// client area, visibility, an enabled flag and a place in the parent's
// tab order. Children are not owned by their parent (their owner frees
// them); a child or parent destroyed leaves the tree first.
class TControl : public TComponent {
public:
  explicit TControl(TComponent* owner);
  ~TControl() override;
  String ClassName() const override { return "TControl"; }

  TControl* Parent() const { return FParent; }
  void SetParent(TControl* parent);
  int ControlCount() const { return int(FControls.size()); }
  TControl* Controls(int i) const { return FControls.at(size_t(i)); }

  int Left = 0, Top = 0, Width = 0, Height = 0;
  void SetBounds(int left, int top, int width, int height);
  TRect BoundsRect() const { return TRect{Left, Top, Left + Width, Top + Height}; }
  // The top-left corner in the form's client coordinates.
  TPoint FormOrigin() const;

  bool Visible = true;
  bool Enabled = true;
  // Visible and enabled up to the form.
  bool IsShowing() const;
  bool IsEnabled() const;
  int TabOrder = 0;
  bool TabStop = true;
  String Hint;
  TCursor Cursor = crDefault;
  // Controls that take the keyboard (edits, buttons, ...).
  virtual bool CanFocus() const { return false; }
  TForm* GetParentForm() const;
  // Children that take part in tabbing, by tab order (ties in creation order).
  std::vector<TControl*> TabList() const;

  std::function<void(TControl*sender)> OnEnter, OnExit;
  std::function<void(TControl* sender, uint16_t& key)> OnKeyDown;

  // Paints the control at its place; origin is its top-left on the canvas.
  virtual void Paint(TCanvas& canvas, TPoint origin);
  // The key went to this control while it had the focus.
  virtual void KeyDown(uint16_t& key);

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TControl* FParent = nullptr;
  std::vector<TControl*> FControls;
};

class TPanel : public TControl {
public:
  using TControl::TControl;
  String ClassName() const override { return "TPanel"; }
  String Caption;
  bool ShowBorder = false;
  void Paint(TCanvas& canvas, TPoint origin) override;
};

class TLabel : public TControl {
public:
  using TControl::TControl;
  String ClassName() const override { return "TLabel"; }
  String Text;
  TControl* FocusControl = nullptr;
  void Paint(TCanvas& canvas, TPoint origin) override;
};

// A single-line edit; a password edit shows a bullet per character.
class TEdit : public TControl {
public:
  explicit TEdit(TComponent* owner);
  String ClassName() const override { return "TEdit"; }
  String Text;
  bool Password = false;
  bool ReadOnly = false;
  int MaxLength = 0;  // 0: no limit
  // An edit mask: each '0' takes a digit, each 'L' a letter, other
  // characters stand as they are; empty: any text.
  String EditMask;
  std::function<void(TEdit* sender)> OnChange;
  bool CanFocus() const override { return true; }
  // Types text at the end (what a user does after selecting the field):
  // refused characters of the mask or beyond MaxLength are dropped.
  void TypeText(const String& text);
  void SetText(const String& text);
  void Paint(TCanvas& canvas, TPoint origin) override;
  void KeyDown(uint16_t& key) override;

protected:
  void PaintText(TCanvas& canvas, const TRect& r);
};

// An edit with a drop-down list: the popup handler runs each time the
// list opens, before it is shown.
class TComboEdit : public TEdit {
public:
  explicit TComboEdit(TComponent* owner);
  String ClassName() const override { return "TComboEdit"; }
  TStringList Items;
  int ItemIndex = -1;
  int ItemHeight = 19;
  int DropDownCount = 8;
  String ListBoxStyle;
  std::function<void(TControl* sender)> OnPopup;
  bool DroppedDown() const { return FDroppedDown; }
  // Opens the list (runs OnPopup); a failing handler leaves it closed.
  void DropDown();
  void CloseUp();
  // Picks an item of the open list: its text becomes the edit's text.
  void PickItem(int index);
  void Paint(TCanvas& canvas, TPoint origin) override;
  void KeyDown(uint16_t& key) override;

private:
  bool FDroppedDown = false;
};

class TAction;

class TButton : public TControl {
public:
  explicit TButton(TComponent* owner);
  String ClassName() const override { return "TButton"; }
  String Text;
  TModalResult ModalResult = mrNone;
  bool Cancel = false;   // answers Escape
  bool Default = false;  // answers Enter
  int ImageIndex = -1;
  TAction* Action = nullptr;
  TPopupMenu* DropDownMenu = nullptr;
  std::function<void(TControl* sender)> OnClick;
  bool CanFocus() const override { return true; }
  // Runs the click (action, handler) and hands the modal result to the form.
  virtual void Click();
  void Paint(TCanvas& canvas, TPoint origin) override;
  void KeyDown(uint16_t& key) override;
};

class TCheckBox : public TControl {
public:
  explicit TCheckBox(TComponent* owner);
  String ClassName() const override { return "TCheckBox"; }
  String Text;
  bool Checked = false;
  std::function<void(TControl* sender)> OnClick;
  bool CanFocus() const override { return true; }
  void Click();
  void Paint(TCanvas& canvas, TPoint origin) override;
};

// An action: a caption and an execute handler shared by buttons and menu items.
class TAction : public TComponent {
public:
  using TComponent::TComponent;
  String ClassName() const override { return "TAction"; }
  String Caption, Hint;
  bool Enabled = true, Checked = false, Visible = true;
  int ImageIndex = -1;
  TShortCut ShortCut = 0;
  std::function<void(TAction*sender)> OnExecute, OnUpdate;
  // Runs OnExecute when enabled; true when it ran.
  bool Execute();
  void Update() {
    if (OnUpdate) OnUpdate(this);
  }
};

class TActionList : public TComponent {
public:
  using TComponent::TComponent;
  String ClassName() const override { return "TActionList"; }
  std::vector<TAction*> Actions;
  TAction* Add(const String& name);
  void UpdateAll() {
    for (TAction* a : Actions) a->Update();
  }
};

// A page control: one visible page at a time.
class TTabSheet : public TPanel {
public:
  using TPanel::TPanel;
  String ClassName() const override { return "TTabSheet"; }
};
class TPageControl : public TControl {
public:
  using TControl::TControl;
  String ClassName() const override { return "TPageControl"; }
  TTabSheet* AddPage(const String& caption);
  int PageCount() const { return int(FPages.size()); }
  TTabSheet* Pages(int i) const { return FPages.at(size_t(i)); }
  int ActivePageIndex() const { return FActive; }
  void SetActivePageIndex(int index);
  std::function<void(TControl* sender)> OnChange;
  void Paint(TCanvas& canvas, TPoint origin) override;

private:
  std::vector<TTabSheet*> FPages;
  int FActive = -1;
};

// A list view in report style: items with sub-items, selection, sort.
class TListItem {
public:
  String Caption;
  std::vector<String> SubItems;
  bool Selected = false;
  // The keyboard's row: at most one per list, kept by the list.
  bool Focused = false;
  void* Data = nullptr;
  int ImageIndex = -1;
};
class TListView : public TControl {
public:
  using TControl::TControl;
  String ClassName() const override { return "TListView"; }
  std::vector<String> Columns;
  bool MultiSelect = false;
  bool CanFocus() const override { return true; }
  TListItem& Add();
  void Clear() { FItems.clear(); }
  void Delete(int index);
  int Count() const { return int(FItems.size()); }
  TListItem& Items(int i) { return *FItems.at(size_t(i)); }
  // Selects one item; with extend (and MultiSelect) keeps the others.
  void Select(int index, bool extend = false);
  int SelCount() const;
  // The first selected item at or after from; -1 when none.
  int NextSelected(int from = 0) const;
  // Stable sort by a comparison of two items.
  void CustomSort(const std::function<int(const TListItem&, const TListItem&)>& compare);
  std::function<void(TControl* sender)> OnSelectItem;
  // The focused row (the last clicked or moved to with the keys); -1 when none.
  int ItemFocused() const;
  void SetItemFocused(int index);
  // The row under a point of the list's client area; -1 on empty space.
  int ItemAt(int x, int y) const;
  // A mouse click at a point: on a row it focuses the row and selects it
  // (with extend, and MultiSelect, besides the others); on empty space it
  // clears the selection and keeps the focus. Then OnClick, and for a
  // double click OnDblClick. HitIndex gives the row hit (-1: empty space).
  void MouseClick(int x, int y, bool extend = false, bool doubleClick = false);
  int HitIndex() const { return FHit; }
  std::function<void(TListView* sender)> OnClick;
  // Up and Down move the focus and the selection to the neighbouring row.
  void KeyDown(uint16_t& key) override;

  std::vector<int> ColumnWidths;            // one per column; 100 when missing
  TCustomImageList* SmallImages = nullptr;  // the row pictures (not owned)
  int RowHeight = 18, HeaderHeight = 20;
  // A click on a column's header, a double click, and drags between lists:
  // over (source list, accept) and drop (source list).
  std::function<void(TListView* sender, int column)> OnColumnClick;
  std::function<void(TListView* sender)> OnDblClick;
  std::function<void(TListView* sender, TListView* source, bool& accept)> OnDragOver;
  std::function<void(TListView* sender, TListView* source)> OnDragDrop;
  void ColumnClick(int column) {
    if (OnColumnClick) OnColumnClick(this, column);
  }
  // A double click on the selected row.
  void DblClick() {
    FHit = NextSelected(0);
    if (OnDblClick) OnDblClick(this);
  }
  // Plays a drag of the selected rows onto target; true when dropped.
  bool DragTo(TListView& target);
  void Paint(TCanvas& canvas, TPoint origin) override;

private:
  std::vector<std::unique_ptr<TListItem>> FItems;
  int FHit = -1;
};

// The tree-view base: nodes with text, images, data and children; a flat
// list of the shown rows at a fixed row height gives each node's
// rectangle and the hit test.
class TTreeView;
class TTreeNode {
public:
  TTreeNode(TTreeView* owner, TTreeNode* parent) : FOwner(owner), FParent(parent) {}
  String Text;
  void* Data = nullptr;
  int ImageIndex = -1, SelectedIndex = -1, StateIndex = -1;
  TTreeNode* Parent() const { return FParent; }
  TTreeView* TreeView() const { return FOwner; }
  int Count() const { return int(FChildren.size()); }
  bool HasChildren() const { return !FChildren.empty(); }
  TTreeNode* Item(int i) const { return FChildren.at(size_t(i)).get(); }
  TTreeNode* GetLastChild() const { return FChildren.empty() ? nullptr : FChildren.back().get(); }
  int Index() const;
  int Level() const;
  bool Expanded = false;
  void Expand(bool recursive = false);
  void Collapse(bool recursive = false);
  bool Selected() const;
  // Deletes the node with its subtree (payloads are the caller's).
  void Delete();
  // The node's row rectangle in the tree's client area (empty when hidden).
  TRect DisplayRect(bool textOnly) const;
  // Every node shown above this one is expanded.
  bool IsVisible() const;

private:
  friend class TTreeView;
  TTreeView* FOwner;
  TTreeNode* FParent;
  std::vector<std::unique_ptr<TTreeNode>> FChildren;
};

enum THitTest : uint32_t {
  htNowhere = 1,
  htOnItem = 2,
  htOnButton = 4,
  htOnIndent = 8,
  htOnIcon = 16,
  htOnLabel = 32
};

class TTreeView : public TControl {
public:
  explicit TTreeView(TComponent* owner);
  ~TTreeView() override;
  String ClassName() const override { return "TTreeView"; }
  // Fixed metrics: row height, indent per level, image width.
  int RowHeight = 18, Indent = 19, ImageWidth = 16;
  TCustomImageList* Images = nullptr;  // the node pictures (not owned)
  int TopItem = 0;                     // the first row shown
  bool MultiSelect = false;
  bool CanFocus() const override { return true; }

  TTreeNode* Add(TTreeNode* parent, const String& text, void* data = nullptr);
  TTreeNode* Insert(TTreeNode* parent, int index, const String& text, void* data = nullptr);
  void Clear();
  // Moves a node with its subtree to position index among the children of
  // parent (the top level when none); the node keeps its selection.
  void MoveNode(TTreeNode* node, TTreeNode* parent, int index);
  int RootCount() const { return int(FRoots.size()); }
  TTreeNode* Root(int i) const { return FRoots.at(size_t(i)).get(); }
  // Every node, depth first (the absolute index is the position here).
  std::vector<TTreeNode*> AllNodes() const;
  int AbsoluteIndex(const TTreeNode* node) const;
  // The rows shown, top to bottom.
  std::vector<TTreeNode*> ShownRows() const;
  TTreeNode* GetNodeAt(int x, int y) const;
  uint32_t GetHitTestInfoAt(int x, int y) const;
  int SelectionCount() const { return int(FSelection.size()); }
  TTreeNode* Selections(int i) const { return FSelection.at(size_t(i)); }
  TTreeNode* Selected() const { return FSelection.empty() ? nullptr : FSelection.front(); }
  void Select(TTreeNode* node, bool extend = false);
  void ClearSelection() { FSelection.clear(); }
  void CustomSort(TTreeNode* parent, const std::function<int(TTreeNode*, TTreeNode*)>& compare,
                  bool recursive = false);
  // Update brackets of the nodes: painting waits for the outermost end.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }
  int Repaints() const { return FRepaints; }  // outermost ends so far

  std::function<void(TTreeView*sender, TTreeNode*node)> OnChange, OnDeletion, OnExpanded, OnCollapsed;
  // Custom draw: the handler may paint the row and clear defaultDraw.
  std::function<void(TTreeView* sender, TTreeNode* node, TCanvas& canvas, const TRect& rect,
                     bool& defaultDraw)>
      OnCustomDrawItem;
  // Drag: start (node), over (source, x, y, accept), drop (source, x, y).
  std::function<void(TTreeView* sender, TTreeNode* node)> OnStartDrag;
  std::function<void(TTreeView* sender, void* source, int x, int y, bool& accept)> OnDragOver;
  std::function<void(TTreeView* sender, void* source, int x, int y)> OnDragDrop;
  // Plays a drag of node onto (x, y) of target; true when dropped.
  bool DragTo(TTreeNode* node, TTreeView& target, int x, int y);

  void Paint(TCanvas& canvas, TPoint origin) override;

private:
  friend class TTreeNode;
  void DeleteNode(TTreeNode* node);
  void Forget(TTreeNode* node);
  std::vector<std::unique_ptr<TTreeNode>> FRoots;
  std::vector<TTreeNode*> FSelection;
  bool FClearing = false;
  int FUpdateCount = 0;
  int FRepaints = 0;
};

class TStatusBar : public TControl {
public:
  using TControl::TControl;
  String ClassName() const override { return "TStatusBar"; }
  std::vector<String> Panels;
  String SimpleText;
  void Paint(TCanvas& canvas, TPoint origin) override;
};

class TToolBar : public TControl {
public:
  using TControl::TControl;
  String ClassName() const override { return "TToolBar"; }
  TCustomImageList* Images = nullptr;
  // A button placed after the last one.
  TButton* AddButton(const String& name, TAction* action = nullptr);
};

// Timers fire from the virtual clock only: Advance(ms) runs every timer
// that falls due, in time order, as often as it falls due.
class TTimer : public TComponent {
public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;
  String ClassName() const override { return "TTimer"; }
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t ms);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool on);
  std::function<void(TTimer* sender)> OnTimer;
  int64_t DueAt() const { return FDueAt; }

private:
  friend class TVirtualClock;
  void Restart();
  uint32_t FInterval = 1000;
  bool FEnabled = true;
  int64_t FDueAt = 0;
};

class TVirtualClock {
public:
  static int64_t Now();
  static void Advance(int64_t ms);
  static void Reset();  // for tests: time 0, no timers forgotten
};

// Forms: a caption, a client area, a focused control, a modal result and
// a queue of posted messages.
enum TBorderStyle { bsNoneBorder = 0, bsSingle = 1, bsSizeable = 2, bsDialog = 3, bsToolWindow = 4 };
enum TFormStyle { fsNormal = 0, fsStayOnTop = 1 };

class TForm : public TControl {
public:
  explicit TForm(TComponent* owner);
  ~TForm() override;
  String ClassName() const override { return "TForm"; }

  String Caption;
  String StyleLookup;
  TBorderStyle BorderStyle = bsSizeable;
  TFormStyle FormStyle = fsNormal;
  TIcon Icon;  // the window's icon
  int ClientWidth() const { return Width; }
  int ClientHeight() const { return Height; }
  void SetClientWidth(int w) { Width = w; }
  void SetClientHeight(int h) { Height = h; }

  TControl* ActiveControl() const { return FActive; }
  // Moves the focus: on a shown form the control left hears OnExit, the
  // new one OnEnter. None clears it; a control that cannot take the focus
  // raises EUiError.
  void SetActiveControl(TControl* control);
  // Tab and Shift+Tab order over every focusable showing control.
  std::vector<TControl*> FocusOrder() const;
  void SelectNext(bool forward = true);

  TModalResult ModalResult = mrNone;
  bool Modal() const { return FModal; }
  // Shows the form and runs its loop until ModalResult is set: each turn
  // runs posted messages, then the driver's next step. A step that fails
  // goes to Application().HandleException and the loop goes on. A loop
  // whose driver has nothing left raises EUiError.
  TModalResult ShowModal();
  void Show();
  void Hide();
  void Close();
  std::function<void(TForm*sender)> OnCreate, OnShow, OnHide, OnClose;
  std::function<void(TForm* sender, bool& canClose)> OnCloseQuery;

  // The key goes to the focused control, then the form answers Escape
  // (the Cancel button) and Enter (the Default button).
  void KeyDown(uint16_t& key) override;

  // Numbered messages: handlers by number, PostMessage queues them,
  // ProcessMessages runs the queue.
  void SetMessageHandler(uint32_t msg, std::function<void(TMessage&)> handler);
  intptr_t Perform(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
  void PostMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
  int ProcessMessages();
  size_t PendingMessages() const { return FPosted.size(); }

  void Paint(TCanvas& canvas, TPoint origin) override;

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TControl* FActive = nullptr;
  bool FModal = false;
  std::map<uint32_t, std::function<void(TMessage&)>> FHandlers;
  std::deque<TMessage> FPosted;
};

// A data module: a root that holds components that are not controls.
class TDataModule : public TComponent {
public:
  using TComponent::TComponent;
  String ClassName() const override { return "TDataModule"; }
};

// A frame: a control that is the root of its own designed components.
class TFrame : public TControl {
public:
  using TControl::TControl;
  String ClassName() const override { return "TFrame"; }
};

// The classes forms are made from by name (the framework's class registry).
using TFormFactory = std::function<TForm*(TComponent* owner)>;
void RegisterFormClass(const String& className, TFormFactory make);
bool FormClassRegistered(const String& className);
TForm* CreateFormByClassName(const String& className, TComponent* owner);

// The screen cursor (what the common layer's GetScreenCursor and
// SetScreenCursor give).
TCursor GetScreenCursor();
void SetScreenCursor(TCursor cursor);

// Message boxes: the question and buttons are kept; the answer comes from
// the driver's script (mrCancel when none is scripted).
TModalResult MessageDlg(const String& text, uint32_t buttons);
std::vector<String>& AskedMessages();

// The scripted driver: what a user does, either at once or queued as the
// steps of the next modal loop.
class TUiDriver {
public:
  static TUiDriver& Instance();
  // Immediate actions.
  static void Type(TEdit& edit, const String& text);  // focus, clear, type
  static void Click(TControl& control);               // focus, click
  // Focus, then a (double) click at a point of a list's client area.
  static void ClickAt(TListView& list, int x, int y, bool extend = false);
  static void DblClickAt(TListView& list, int x, int y);
  static void Key(TForm& form, uint16_t key);
  static void DropDown(TComboEdit& combo);  // focus, open the list
  // The choice of the popup menus shown next: the visible item at that
  // position is selected and clicked (none: the menu is dismissed).
  static void ChooseMenuItem(std::optional<int> position);

  // Queued steps for a modal loop, run in order.
  void Queue(std::function<void()> step) { FSteps.push_back(std::move(step)); }
  bool HasSteps() const { return !FSteps.empty(); }
  std::function<void()> NextStep();
  void Clear() {
    FSteps.clear();
    FAnswers.clear();
  }
  // Answers of coming message boxes, in order.
  void AnswerMessage(TModalResult answer) { FAnswers.push_back(answer); }
  std::optional<TModalResult> NextAnswer();

private:
  std::deque<std::function<void()>> FSteps;
  std::deque<TModalResult> FAnswers;
};

// Paints a form (its client area, one pixel per unit) into a bitmap and
// optionally writes it as PNG.
TBitmap RenderForm(TForm& form);
void RenderFormToPng(TForm& form, const String& path);

}  // namespace zel

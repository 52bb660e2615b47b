// The tool window's tree: nodes carry TNodeData; searches by caption, kind
// and attribute identity; an item button beside the selected node's label;
// selection by the IDE's click and key conventions; dragging inside the
// tree and onto the form designer; its own sort order.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Rowbench/RwbDragAndDropIntf.h"
#include "Rowbench/RwbUtils.h"
#include "ui/Controls.h"

namespace zel {

enum TNodeDataType : int {
  ndtDataSet = 0,
  ndtField = 1,
  ndtFieldDef = 2,
  ndtBlank = 3,
  ndtRoot = 4,
  ndtForm = 5,
  ndtConnection = 6,
};

// Modifier keys of a mouse or key message.
enum : uint16_t { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = uint16_t;

enum : uint32_t {
  WM_KEYDOWN = 256,
  WM_KEYUP = 257,
  WM_HSCROLL = 276,
  WM_VSCROLL = 277,
  WM_LBUTTONDOWN = 513,
  WM_LBUTTONDBLCLK = 515,
  WM_RBUTTONDOWN = 516,
  WM_MOUSEWHEEL = 522,
};
enum : uintptr_t { MK_SHIFT = 4, MK_CONTROL = 8 };
enum : uint16_t { VK_F1 = 112 };

class TRwbTreeView;
using TNotifyItemMoved = std::function<void(TRwbTreeView* sender, TTreeNode* source, TTreeNode* target)>;
using TNotifyAcceptDragging = std::function<bool(TRwbTreeView* sender, TTreeNode* source, TTreeNode* target)>;
using TNotifyItemButtonClick = std::function<void(TControl* sender, TTreeNode* node)>;
using TNotifyOnChanged = std::function<void(TRwbTreeView* sender, TTreeNode* oldNode, TTreeNode* newNode)>;
using TNotifyActions = std::function<void(TRwbTreeView* sender, uint16_t key, TShiftState shift)>;
using TNotifyEvent = std::function<void(TRwbTreeView* sender)>;

class TRwbTreeView : public TTreeView {
public:
  TRwbTreeView(TComponent* owner, TControl* parent);
  ~TRwbTreeView() override;
  String ClassName() const override { return "TRwbTreeView"; }

  static TNodeData* NodeData(const TTreeNode* node) {
    return node != nullptr ? static_cast<TNodeData*>(node->Data) : nullptr;
  }
  static IRwbCustomComponentAttr* NodeAttr(const TTreeNode* node);

  TTreeNode* FindChildNodeByName(TTreeNode* parent, const String& caption) const;
  TTreeNode* FindChildNodeByDataRef(TTreeNode* parent, IInterface* dataRef) const;
  TTreeNode* FindChildNodeByType(TTreeNode* parent, TNodeDataType kind) const;
  TTreeNode* FindNodeByDataRef(IInterface* dataRef, TTreeNode* start) const;
  TTreeNode* FindNodeByType(TNodeDataType kind, TTreeNode* start) const;
  TTreeNode* FindNodeByName(const String& caption, TTreeNode* start) const;
  void RefreshChildNodes(TTreeNode* node);
  void RenameNodes(const String& oldCaption, const String& newCaption);
  void MoveItem(TTreeNode* node, TTreeNode* target);
  void ButtonMoveTo(TTreeNode* node);
  TTreeNode* InternalGetNodeAt(int x, int y) const;
  TTreeNode* GetSelectedNode() const;
  int GetSelectionCount() const { return SelectionCount(); }
  void Sort();
  void SaveSelections();
  void RestoreSelections();
  // Frees the payload of a node (the owner's part of deleting one).
  static void FreeNodeData(TTreeNode* node);

  // Messages: x and y in the low and high word of LParam, MK_ flags in
  // WParam for the mouse, the virtual key in WParam for keys.
  void WndProc(TMessage& msg);
  // The shift state that key messages see (the keyboard's state).
  TShiftState KeyboardShift = 0;
  TPoint CursorPos{0, 0};  // the mouse in client coordinates

  void Change(TTreeNode* node);
  void DblClick();
  void Resize();
  void DoContextPopup(TPoint mousePos);

  // Drag: the start collects the dragged items (none: no drag); over and
  // drop inside this tree.
  TRwbDragDBControl* StartDrag();
  bool DragOverTree(TRwbDragDBControl* source, int x, int y);
  void DragDropTree(TRwbDragDBControl* source, int x, int y);
  TRwbDragDBControl* DragObject() const { return FDragObject.get(); }

  TButton* ItemButton() const { return FSpeedButton; }
  TTreeNode* FocusedNode() const { return FFocused; }
  bool FEnabledMoveButton = true;
  TNotifyItemMoved FOnItemMoved;
  TNotifyAcceptDragging FOnAcceptDragging;
  TNotifyItemButtonClick FOnItemButtonClick;
  TNotifyOnChanged FOnBeforeChange;
  TNotifyOnChanged FOnAfterChange;
  TNotifyEvent FOnDblClickEvent;
  TNotifyEvent FOnSelectComponent;
  TNotifyActions FOnActions;
  // The context request: the handler may set handled, else PopupMenu opens.
  std::function<void(TRwbTreeView* sender, TPoint mousePos, bool& handled)> OnContextPopup;
  TPopupMenu* PopupMenu = nullptr;

  void Paint(TCanvas& canvas, TPoint origin) override;

private:
  void SelectAndFocus(TTreeNode* node);
  void KeepPrimaryOnly();
  void TakeFocus();
  void ItemDrawn(TTreeNode* node);
  void DefaultKey(uint16_t key);

  TTreeNode* FDragedItem = nullptr;
  std::unique_ptr<TRwbDragDBControl> FDragObject;
  TButton* FSpeedButton = nullptr;
  TTreeNode* FFocused = nullptr;
  TInterfaceList FSelections;
};

}  // namespace zel

// Dragging attributes out of the tool window's tree: the drag object that
// carries them and the form designer's drop target that turns each of them
// into a bound control.
#pragma once

#include <vector>

#include "Rowbench/RwbInterfaces.h"
#include "ide/Ide.h"
#include "ui/Controls.h"

namespace zel {

using TInterfaceList = std::vector<TIntf<IInterface>>;

constexpr TCursor crDrag = -12;
constexpr TCursor crNoDrop = -13;

// Whether a list of dragged attributes may be dropped on a designer.
bool GetDragAndDropAccepted(const TInterfaceList& list);

class TRwbDragDBControl {
public:
  TRwbDragDBControl(TControl* control, TInterfaceList list);
  virtual ~TRwbDragDBControl() = default;
  TRwbDragDBControl(const TRwbDragDBControl&) = delete;
  TRwbDragDBControl& operator=(const TRwbDragDBControl&) = delete;

  TControl* Control() const { return FControl; }
  const TInterfaceList& SelList() const { return FSelList; }
  bool Accepted() const { return FAccepted; }
  TPoint CursorPoint() const { return FCursorPoint; }

  // X and Y are screen coordinates.
  TCursor GetDragCursor(bool accepted, int x, int y);
  void Finished(void* target, int x, int y, bool accepted);

  static String ClassName() { return "TRwbDragDBControl"; }

private:
  TControl* FControl;
  TPoint FCursorPoint{0, 0};
  bool FAccepted = false;
  TInterfaceList FSelList;
};

// The designer's drop target for TRwbDragDBControl sources. Target is the
// designed component under the mouse, source the drag object.
class TDBControlTarget : public ide::TDragTarget {
public:
  using ide::TDragTarget::TDragTarget;
  bool DragOver(void* target, void* source, int x, int y) override;
  void DragDrop(void* target, void* source, int x, int y) override;
};

// The window under a screen point and the conversion to its client
// coordinates, as the foreign-designer path uses them (replaceable).
struct TWindowAtPoint {
  intptr_t Window = 0;
  TPoint ClientOrigin{0, 0};
};
extern std::function<TWindowAtPoint(TPoint screen)> WindowFromPoint;

}  // namespace zel

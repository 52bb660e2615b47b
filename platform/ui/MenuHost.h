// The menu host plays a tracked popup menu without a screen: it measures
// the visible items through the owner window's messages, stacks them,
// paints each into one raster (owner-drawn menus through their own draw
// handling, others in a plain style of its own), and then plays a
// scripted choice: selecting an item sends the menu-select message,
// clicking it sends the command.
#pragma once

#include <optional>

#include "ui/Ui.h"

namespace zel {

class TMenuHost {
public:
  // The script: the visible item to select (highlight) and the one to click.
  std::optional<int> Select;
  std::optional<int> Click;

  // What the last popup showed.
  TBitmap Raster;
  std::vector<TMenuItem*> Items;
  std::vector<TRect> ItemRects;
  uint32_t LastFlags = 0;
  TPoint LastPoint;
  int Tracks = 0;

  void Track(intptr_t menu, uint32_t flags, int x, int y, HWND owner);
  // The state flags an item is drawn with.
  static uint32_t ItemState(const TMenuItem& item, bool selected);

private:
  void PaintPlain(TCanvas& canvas, TMenuItem& item, const TRect& r, bool selected);
};

}  // namespace zel

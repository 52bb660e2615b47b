/*
 * Paints a strip of record-navigation buttons and turns clicks on them into moves of the data set.
 * One enabled test decides both the glyph colour and whether a click moves, so the two agree.
 */
#include "ide/DBCtrls.h"

namespace zel {

namespace {
constexpr TColor kFace = RGB(240, 240, 240);
constexpr TColor kBorder = RGB(122, 122, 122);
constexpr TColor kGlyph = RGB(0, 0, 0);
constexpr TColor kDisabledGlyph = RGB(160, 160, 160);
}  // namespace

bool TDBNavigator::ButtonEnabled(TNavigateBtn button) const {
  TDataSet* ds = DataSource != nullptr ? DataSource->DataSet() : nullptr;
  if (ds == nullptr || !ds->Active()) return false;
  // The record number where the data set knows it (a move by number
  // leaves Bof and Eof unset).
  const int64_t no = ds->RecNo();
  switch (button) {
    case nbFirst:
    case nbPrior: return !ds->Bof() && no != 1;
    case nbNext:
    // With 10 records, record number 10 disables these buttons even while Eof is unset; a number
    // of 0 or less leaves the decision to Eof.
    case nbLast: return !ds->Eof() && !(no > 0 && no >= ds->RecordCount());
  }
  return false;
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
  if (ButtonEnabled(button)) {
    // DataSource needs no null check here, since ButtonEnabled returned true.
    TDataSet* ds = DataSource->DataSet();
    switch (button) {
      case nbFirst: ds->First(); break;
      case nbPrior: ds->Prior(); break;
      case nbNext: ds->Next(); break;
      case nbLast: ds->Last(); break;
    }
  }
  // Runs after the move, and for a disabled button too.
  if (OnClick) OnClick(this, button);
}

TRect TDBNavigator::ButtonRect(TNavigateBtn button) const {
  // Integer division can leave a few pixels at the right edge that belong to no button.
  const int w = Width / ButtonCount;
  return TRect{int(button) * w, 0, int(button) * w + w, Height};
}

void TDBNavigator::Paint(TCanvas& canvas, TPoint origin) {
  for (int b = 0; b < ButtonCount; ++b) {
    const auto button = TNavigateBtn(b);
    TRect r = ButtonRect(button);
    r = TRect{r.Left + origin.X, r.Top + origin.Y, r.Right + origin.X, r.Bottom + origin.Y};
    canvas.Brush().Style = bsSolid;
    canvas.Brush().Color = kFace;
    canvas.FillRect(r);
    if (!Flat) {
      // A clear brush keeps the outline from painting over the face just filled.
      canvas.Brush().Style = bsClear;
      canvas.Pen().Style = psSolid;
      canvas.Pen().Color = kBorder;
      canvas.Rectangle(r.Left, r.Top, r.Right, r.Bottom);
    }
    // A triangle pointing left (first, prior) or right (next, last), with a
    // bar before it for first and after it for last.
    canvas.Pen().Style = psSolid;
    canvas.Pen().Color = ButtonEnabled(button) ? kGlyph : kDisabledGlyph;
    const int cx = (r.Left + r.Right) / 2, cy = (r.Top + r.Bottom) / 2;
    const bool left = button == nbFirst || button == nbPrior;
    for (int k = 0; k < 5; ++k) {
      // Five vertical strokes, 1 to 9 pixels tall, grow away from the tip. LineTo leaves out its
      // end point, so the + 1 makes each stroke reach cy + k.
      const int x = left ? cx - 2 + k : cx + 2 - k;
      canvas.MoveTo(x, cy - k);
      canvas.LineTo(x, cy + k + 1);
    }
    if (button == nbFirst) {
      canvas.MoveTo(cx - 4, cy - 4);
      canvas.LineTo(cx - 4, cy + 5);
    } else if (button == nbLast) {
      canvas.MoveTo(cx + 4, cy - 4);
      canvas.LineTo(cx + 4, cy + 5);
    }
  }
  // The base class paints last, so whatever it draws lands on top of the buttons.
  TControl::Paint(canvas, origin);
}

}  // namespace zel

/*
 * Provides the drawing calls of a canvas on top of pixel writes, block transfers and the text
 * engine. Pen, brush, font, origin and clip live in one state record, so saving and restoring the
 * context copies them together. Callers give positions relative to the origin, while the clip is
 * held in device positions; the origin is added once on each path, either here or in StretchBlt.
 */
#include <algorithm>
#include <cstdlib>

#include "TextEngine.h"

namespace zel {

int TCanvas::SaveDC() {
  FSaved.push_back(FState);
  // The new depth, counted from 1, is the number RestoreDC expects.
  return int(FSaved.size());
}

// Goes back to the state saved under that number and drops it and all later ones: after two saves,
// RestoreDC(1) empties the stack. Numbers out of range change nothing.
void TCanvas::RestoreDC(int saved) {
  if (saved <= 0 || size_t(saved) > FSaved.size()) return;
  FState = FSaved[size_t(saved) - 1];
  FSaved.resize(size_t(saved) - 1);
}

// The clip can only get smaller here; RestoreDC brings back a wider one. As it is stored in device
// positions, a later change of the origin does not move it.
void TCanvas::IntersectClipRect(const TRect& r) {
  TRect device = r;
  OffsetRect(device, FState.Origin.X, FState.Origin.Y);
  FState.Clip = FState.Clipped ? IntersectRect(FState.Clip, device) : device;
  if (FState.Clip.IsEmpty()) FState.Clip = TRect{};
  // Set even for an empty clip, which then blocks drawing; without the flag ClipRect would return
  // the whole target.
  FState.Clipped = true;
}

TRect TCanvas::ClipRect() const {
  const TRect whole{0, 0, FTarget != nullptr ? FTarget->Width() : 0,
                    FTarget != nullptr ? FTarget->Height() : 0};
  return FState.Clipped ? IntersectRect(whole, FState.Clip) : whole;
}

// Reading ignores the clip; a place off the bitmap gives black.
TColor TCanvas::GetPixel(int x, int y) const {
  if (FTarget == nullptr) return clBlack;
  return FTarget->GetPixelColor(x + FState.Origin.X, y + FState.Origin.Y);
}

void TCanvas::SetPixel(int x, int y, TColor color) {
  if (FTarget == nullptr) return;
  x += FState.Origin.X;
  y += FState.Origin.Y;
  const TRect clip = ClipRect();
  if (x < clip.Left || y < clip.Top || x >= clip.Right || y >= clip.Bottom) return;
  FTarget->SetPixelColor(x, y, color);
}

void TCanvas::FillRect(const TRect& r) {
  if (FState.Brush.Style == bsClear || r.IsEmpty()) return;
  BitBlt(*this, r.Left, r.Top, r.Width(), r.Height(), nullptr, 0, 0, PATCOPY);
}

void TCanvas::Rectangle(int left, int top, int right, int bottom) {
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  if (FState.Pen.Style == psClear) {
    FillRect(Rect(left, top, right - 1, bottom - 1));
    return;
  }
  // Right and bottom are exclusive: (0, 0, 10, 10) gets its outline at 0 and 9 and its fill from 1
  // to 8. With a clear pen the fill above covers 0 to 8.
  FillRect(Rect(left + 1, top + 1, right - 1, bottom - 1));
  const TColor c = FState.Pen.Color;
  for (int x = left; x < right; ++x) {
    SetPixel(x, top, c);
    SetPixel(x, bottom - 1, c);
  }
  for (int y = top; y < bottom; ++y) {
    SetPixel(left, y, c);
    SetPixel(right - 1, y, c);
  }
}

void TCanvas::MoveTo(int x, int y) { FState.PenPos = TPoint{x, y}; }

void TCanvas::LineTo(int x, int y) {
  const TPoint from = FState.PenPos;
  // The position moves even when a clear pen draws nothing, so the next segment starts at the
  // right place.
  FState.PenPos = TPoint{x, y};
  if (FState.Pen.Style == psClear) return;
  const int width = std::max(1, FState.Pen.Width);
  const TColor c = FState.Pen.Color;
  int x0 = from.X;
  int y0 = from.Y;
  const int dx = std::abs(x - x0);
  const int dy = -std::abs(y - y0);
  const int stepX = x0 < x ? 1 : -1;
  const int stepY = y0 < y ? 1 : -1;
  int err = dx + dy;
  // Bresenham's line, which leaves out its end point so that joined segments do not draw it twice.
  // From (0, 0) to (4, 2), err starts at 2 and the pixels are (0, 0), (1, 1), (2, 1) and (3, 2).
  while (x0 != x || y0 != y) {
    for (int a = 0; a < width; ++a)
      for (int b = 0; b < width; ++b) SetPixel(x0 - width / 2 + a, y0 - width / 2 + b, c);
    // Taken once before err changes, because both tests must judge the same error; when both hold,
    // the step is diagonal.
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += stepX;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += stepY;
    }
  }
}

int TCanvas::TextWidth(const String& text) { return gfxtext::RunWidth(FState.Font, text); }

int TCanvas::TextHeight(const String& /*text*/) { return gfxtext::LineHeight(FState.Font); }

void TCanvas::TextOut(int x, int y, const String& text) {
  TRect r{x, y, x + TextWidth(text), y + TextHeight(text)};
  if (FState.Brush.Style != bsClear) FillRect(r);
  TRect device = ClipRect();
  // DrawRun takes device positions, so the origin is added here, whereas FillRect gets it added in
  // StretchBlt.
  gfxtext::DrawRun(*FTarget, device, x + FState.Origin.X, y + FState.Origin.Y, FState.Font, text, -1);
  FState.PenPos = TPoint{r.Right, y};
}

namespace {

// Text with its hot-key markers taken out, and the byte offset of the
// marked character (-1 when none).
std::pair<String, ptrdiff_t> StripPrefix(const String& text) {
  // "Save &As" gives "Save As" with offset 5, and "A && B" gives "A & B" with -1. Only the first
  // marker counts, and a single & at the very end stays as text.
  String out;
  ptrdiff_t marked = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != '&' && marked < 0) marked = ptrdiff_t(out.size());
    }
    out += text[i];
  }
  return {out, marked};
}

}  // namespace

int TCanvas::DrawText(const String& text, TRect& rect, uint32_t flags) {
  auto [shown, marked] = (flags & DT_NOPREFIX) ? std::pair<String, ptrdiff_t>{text, -1} : StripPrefix(text);
  const TFont& font = FState.Font;
  const int height = gfxtext::LineHeight(font);
  // Runs between tabs with their x offsets.
  struct Run {
    String Text;
    int X;
    ptrdiff_t Marked;
  };
  std::vector<Run> runs;
  const int tabStop = (flags & DT_EXPANDTABS) ? 8 * std::max(1, gfxtext::RunWidth(font, "x")) : 0;
  int pen = 0;
  size_t start = 0;
  // Goes one step past the end so that the last run is stored too.
  for (size_t i = 0; i <= shown.size(); ++i) {
    if (i < shown.size() && !(shown[i] == '\t' && tabStop > 0)) continue;
    // The marker's offset is made relative to the run that holds it; other runs get -1.
    Run run{shown.substr(start, i - start), pen,
            marked >= ptrdiff_t(start) && marked < ptrdiff_t(i) ? marked - ptrdiff_t(start) : -1};
    pen += gfxtext::RunWidth(font, run.Text);
    runs.push_back(std::move(run));
    // Moves to the next stop even from a stop: with tabStop 48, both 48 and 50 go to 96. With
    // tabStop 0 no tab splits the text, so the division is not reached.
    if (i < shown.size()) pen = (pen / tabStop + 1) * tabStop;
    start = i + 1;
  }
  const int width = pen;
  // Measuring only: the rectangle keeps its left top corner, takes the size of the text, and
  // nothing is drawn.
  if (flags & DT_CALCRECT) {
    rect.Right = rect.Left + width;
    rect.Bottom = rect.Top + height;
    return height;
  }
  int x = rect.Left;
  if (flags & DT_RIGHT)
    x = rect.Right - width;
  else if (flags & DT_CENTER)
    x = rect.Left + (rect.Width() - width) / 2;
  int y = rect.Top;
  // Vertical alignment needs DT_SINGLELINE; without it the text stays at the top.
  if ((flags & DT_SINGLELINE) && (flags & DT_BOTTOM))
    y = rect.Bottom - height;
  else if ((flags & DT_SINGLELINE) && (flags & DT_VCENTER))
    y = rect.Top + (rect.Height() - height) / 2;
  if (FState.Brush.Style != bsClear) FillRect(Rect(x, y, x + width, y + height));
  TRect device = ClipRect();
  // The canvas's own clip applies either way; DT_NOCLIP only lifts the limit to rect.
  if (!(flags & DT_NOCLIP)) {
    TRect r = rect;
    OffsetRect(r, FState.Origin.X, FState.Origin.Y);
    device = IntersectRect(device, r);
  }
  for (const Run& run : runs)
    gfxtext::DrawRun(*FTarget, device, x + run.X + FState.Origin.X, y + FState.Origin.Y, font, run.Text,
                     run.Marked);
  return height;
}

void TCanvas::Draw(int x, int y, const TGraphic& graphic) {
  graphic.Draw(*this, Rect(x, y, x + graphic.Width(), y + graphic.Height()));
}

void TCanvas::StretchDraw(const TRect& rect, const TGraphic& graphic) { graphic.Draw(*this, rect); }

// Each rectangle is relative to the origin of its own canvas; differing sizes stretch the picture.
void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect) {
  StretchBlt(*this, dest.Left, dest.Top, dest.Width(), dest.Height(), &source, sourceRect.Left,
             sourceRect.Top, sourceRect.Width(), sourceRect.Height(), uint32_t(CopyMode));
}

}  // namespace zel

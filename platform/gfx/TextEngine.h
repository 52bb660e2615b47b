// Glyph measuring and drawing behind the canvas's text operations.
#pragma once

#include "gfx/Graphics.h"

namespace zel::gfxtext {

// Advance width and line height of a run of text in a font.
int RunWidth(const TFont& font, const String& text);
int LineHeight(const TFont& font);
// Draws a run with its top-left at (x, y) in the font's colour, clipped to
// clip (device pixels); underline is the byte offset of the character to
// underline, or -1.
void DrawRun(TBitmap& target, const TRect& clip, int x, int y, const TFont& font, const String& text,
             ptrdiff_t underline);

}  // namespace zel::gfxtext

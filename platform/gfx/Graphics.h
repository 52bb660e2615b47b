// Raster graphics: colours, RGB32 and 1-bit bitmaps, a canvas with pens,
// brushes and fonts, blits with ternary raster codes, 3D frames, glyphs,
// system metrics, image lists and PNG output.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Types.h"

namespace zel {

ZEL_DECLARE_EXCEPTION(EGraphicError, Exception);

// "<what><width> x <height>", for messages about sizes.
String SizeText(const char* what, int64_t width, int64_t height);

// A colour: low three bytes red, green, blue; system colours carry 0xFF in
// the high byte and the system-colour index in the low byte.
using TColor = uint32_t;

constexpr TColor RGB(uint8_t r, uint8_t g, uint8_t b) { return r | (g << 8) | (uint32_t(b) << 16); }
constexpr uint8_t GetRValue(TColor c) { return uint8_t(c); }
constexpr uint8_t GetGValue(TColor c) { return uint8_t(c >> 8); }
constexpr uint8_t GetBValue(TColor c) { return uint8_t(c >> 16); }

enum : int {
  COLOR_MENU = 4,
  COLOR_WINDOW = 5,
  COLOR_WINDOWTEXT = 8,
  COLOR_MENUTEXT = 7,
  COLOR_HIGHLIGHT = 13,
  COLOR_HIGHLIGHTTEXT = 14,
  COLOR_BTNFACE = 15,
  COLOR_BTNSHADOW = 16,
  COLOR_GRAYTEXT = 17,
  COLOR_BTNTEXT = 18,
  COLOR_BTNHIGHLIGHT = 20,
};

constexpr TColor clMenu = 0xFF000004;
constexpr TColor clWindow = 0xFF000005;
constexpr TColor clMenuText = 0xFF000007;
constexpr TColor clWindowText = 0xFF000008;
constexpr TColor clHighlight = 0xFF00000D;
constexpr TColor clHighlightText = 0xFF00000E;
constexpr TColor clBtnFace = 0xFF00000F;
constexpr TColor clBtnShadow = 0xFF000010;
constexpr TColor clGrayText = 0xFF000011;
constexpr TColor clBtnHighlight = 0xFF000014;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clGray = 0x808080;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clGreen = 0x008000;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clTeal = 0x808000;

// The system colour of an index (the classic scheme).
TColor GetSysColor(int index);
// A system colour resolved to RGB; the palette-relative bit 0x02000000 and
// any other high byte are dropped.
TColor ColorToRGB(TColor color);

struct TPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TPoint&) const = default;
};

struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool operator==(const TRect&) const = default;
};

constexpr TRect Rect(int left, int top, int right, int bottom) { return TRect{left, top, right, bottom}; }
TRect IntersectRect(const TRect& a, const TRect& b);
void InflateRect(TRect& r, int dx, int dy);
void OffsetRect(TRect& r, int dx, int dy);

// Ternary raster codes: bits 16-23 are the truth table over pattern (bit
// weight 4), source (2) and destination (1).
enum : uint32_t {
  SRCCOPY = 0xCC0020,
  SRCPAINT = 0xEE0086,
  SRCAND = 0x8800C6,
  SRCINVERT = 0x660046,
  NOTSRCCOPY = 0x330008,
  MERGECOPY = 0xC000CA,
  PATCOPY = 0xF00021,
  PATINVERT = 0x5A0049,
  DSTINVERT = 0x550009,
  BLACKNESS = 0x000042,
  WHITENESS = 0xFF0062,
  ROP_PSDPXAX = 0xE20746,  // brush where the source is 1, destination where it is 0
};

enum : int { STRETCH_ANDSCANS = 1, STRETCH_ORSCANS = 2, STRETCH_DELETESCANS = 3, STRETCH_HALFTONE = 4 };

enum TBrushStyle { bsSolid, bsClear, bsPattern };
enum TPenStyle { psSolid, psClear };
enum TPixelFormat { pf1bit, pf32bit };
enum TTransparentMode { tmAuto, tmFixed };

enum : uint32_t { fsBold = 1, fsItalic = 2, fsUnderline = 4 };

// A font: size in points (at 96 dots per inch); Handle names a font made
// from outside (0 when none).
struct TFont {
  String Name = "DejaVu Sans";
  int Size = 8;
  TColor Color = clWindowText;
  uint32_t Style = 0;
  bool operator==(const TFont&) const = default;
};

class TBitmap;

struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
  std::shared_ptr<TBitmap> Pattern;  // bsPattern: tiled from the bitmap's origin
};

struct TPen {
  TColor Color = clBlack;
  TPenStyle Style = psSolid;
  int Width = 1;
};

// DrawText flags.
enum : uint32_t {
  DT_LEFT = 0,
  DT_CENTER = 1,
  DT_RIGHT = 2,
  DT_VCENTER = 4,
  DT_BOTTOM = 8,
  DT_SINGLELINE = 0x20,
  DT_EXPANDTABS = 0x40,
  DT_NOCLIP = 0x100,
  DT_CALCRECT = 0x400,
  DT_NOPREFIX = 0x800,
  DT_RTLREADING = 0x20000,
};

// How text is measured and drawn. Fixed: every character 7 by 13 pixels
// (a box is drawn for each); FreeType: DejaVu Sans, anti-aliased.
enum class TTextEngine { Fixed, FreeType };
void SetTextEngine(TTextEngine engine);
TTextEngine GetTextEngine();

class TGraphic {
public:
  virtual ~TGraphic() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual bool Empty() const { return Width() <= 0 || Height() <= 0; }
  virtual bool Transparent() const { return false; }
  // Draws the graphic stretched onto the rectangle of the canvas.
  virtual void Draw(class TCanvas& canvas, const TRect& rect) const = 0;
};

// Device-context state of a canvas.
struct TCanvasState {
  TPen Pen;
  TBrush Brush;
  TFont Font;
  TColor TextColor = clBlack;
  TColor BkColor = clWhite;
  TPoint PenPos;
  TRect Clip;  // in device pixels; empty Right/Bottom = the whole bitmap
  bool Clipped = false;
  TPoint Origin;  // logical (0, 0) lands on device Origin
  int StretchMode = STRETCH_ANDSCANS;
};

// A canvas draws on one bitmap. Coordinates are logical (shifted by the
// origin) and every write is clipped to the clip rectangle and the bitmap.
class TCanvas {
public:
  explicit TCanvas(TBitmap* target) : FTarget(target) {}

  TBitmap* Target() const { return FTarget; }
  TPen& Pen() { return FState.Pen; }
  TBrush& Brush() { return FState.Brush; }
  TFont& Font() { return FState.Font; }
  TCanvasState& State() { return FState; }
  const TCanvasState& State() const { return FState; }

  // Device-context text and background colours, used by blits between
  // monochrome and colour bitmaps.
  void SetTextColor(TColor c) { FState.TextColor = c; }
  void SetBkColor(TColor c) { FState.BkColor = c; }
  TColor GetTextColor() const { return FState.TextColor; }
  TColor GetBkColor() const { return FState.BkColor; }
  int CopyMode = int(SRCCOPY);
  void SetStretchBltMode(int mode) { FState.StretchMode = mode; }

  int SaveDC();
  void RestoreDC(int saved);
  void IntersectClipRect(const TRect& r);
  TRect ClipRect() const;
  void SetOrigin(TPoint origin) { FState.Origin = origin; }

  TColor GetPixel(int x, int y) const;
  void SetPixel(int x, int y, TColor color);

  void FillRect(const TRect& r);
  // The outline in the pen, the inside in the brush (right and bottom
  // edges excluded, as the raster rule has it).
  void Rectangle(int left, int top, int right, int bottom);
  void MoveTo(int x, int y);
  void LineTo(int x, int y);  // the end point is not painted

  // Text extents of the current font; "&" is not special here.
  int TextWidth(const String& text);
  int TextHeight(const String& text);
  void TextOut(int x, int y, const String& text);
  // Draws or (DT_CALCRECT) measures text; "&x" underlines x, "&&" is "&",
  // unless DT_NOPREFIX. Returns the text height.
  int DrawText(const String& text, TRect& rect, uint32_t flags);

  void Draw(int x, int y, const TGraphic& graphic);
  void StretchDraw(const TRect& rect, const TGraphic& graphic);
  // CopyRect: the source rectangle of another canvas stretched onto dest
  // with CopyMode.
  void CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect);

private:
  TBitmap* FTarget;
  TCanvasState FState;
  std::vector<TCanvasState> FSaved;
};

// A bitmap of 32-bit pixels (bytes blue, green, red, fourth) or of 1-bit
// pixels (held one per 32-bit word, black 0 or white 0xFFFFFF), top-down.
class TBitmap : public TGraphic {
public:
  TBitmap() : FCanvas(this) {}
  TBitmap(int width, int height, TPixelFormat format = pf32bit);
  TBitmap(const TBitmap& other);
  TBitmap& operator=(const TBitmap& other);

  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }
  void SetSize(int width, int height);
  void SetWidth(int width) { SetSize(width, FHeight); }
  void SetHeight(int height) { SetSize(FWidth, height); }
  void Draw(TCanvas& canvas, const TRect& rect) const override;

  TPixelFormat PixelFormat() const { return FFormat; }
  // Changing the format keeps the picture: to 1 bit, pixels equal to the
  // canvas's brush colour become white and all others black; back to
  // colour, black takes the canvas's font colour and white its brush colour.
  void SetPixelFormat(TPixelFormat format);
  bool Monochrome() const { return FFormat == pf1bit; }
  void SetMonochrome(bool mono) { SetPixelFormat(mono ? pf1bit : pf32bit); }
  void FreeImage() { SetSize(0, 0); }

  bool Transparent() const override { return FTransparent; }
  void SetTransparent(bool t) { FTransparent = t; }
  TTransparentMode TransparentMode() const { return FTransparentMode; }
  void SetTransparentMode(TTransparentMode m) { FTransparentMode = m; }
  // tmAuto: the pixel at (0, height - 1); tmFixed: the colour set.
  TColor TransparentColor() const;
  void SetTransparentColor(TColor c);

  // Scan line y (a range error outside 0..height-1) and the distance in
  // bytes from one line to the next.
  uint8_t* ScanLine(int y);
  const uint8_t* ScanLine(int y) const;
  ptrdiff_t LineStride() const { return ptrdiff_t(FWidth) * 4; }
  uint32_t* Bits() { return FPixels.data(); }
  const uint32_t* Bits() const { return FPixels.data(); }

  // Pixel as a colour (RGB); outside the bitmap reads black, writes nothing.
  TColor GetPixelColor(int x, int y) const;
  void SetPixelColor(int x, int y, TColor color);

  TCanvas& Canvas() { return FCanvas; }
  void Assign(const TGraphic* source);
  // Runs after the content changed from outside the canvas.
  void Modified() { ++FModifiedCount; }
  int ModifiedCount() const { return FModifiedCount; }

private:
  int FWidth = 0;
  int FHeight = 0;
  TPixelFormat FFormat = pf32bit;
  bool FTransparent = false;
  TTransparentMode FTransparentMode = tmAuto;
  TColor FTransparentColor = clDefault;
  int FModifiedCount = 0;
  std::vector<uint32_t> FPixels;  // 0x00RRGGBB words: bytes B, G, R, 0
  TCanvas FCanvas;
};

// An icon: a colour picture and its 1-bit mask of the same size, white
// where the icon is transparent (CreateIconIndirect's two bitmaps).
class TIcon : public TGraphic {
public:
  int Width() const override { return FImage.Width(); }
  int Height() const override { return FImage.Height(); }
  bool Transparent() const override { return true; }
  // Draws the pixels that the mask leaves black, stretched onto the rectangle.
  void Draw(TCanvas& canvas, const TRect& rect) const override;
  // The mask is taken as 1 bit; sizes that differ are a range error.
  void SetBitmaps(const TBitmap& mask, const TBitmap& image);
  const TBitmap& Mask() const { return FMask; }
  const TBitmap& Image() const { return FImage; }
  void Assign(const TIcon& source) { SetBitmaps(source.FMask, source.FImage); }

private:
  TBitmap FMask;
  TBitmap FImage;
};

// Native pixel word of a colour and back.
inline uint32_t ColorToPixel(TColor c) {
  c = ColorToRGB(c);
  return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}
inline TColor PixelToColor(uint32_t p) { return RGB(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)); }
// A pixel word as a monochrome device keeps it: white when bright, else black.
uint32_t MonoPixel(uint32_t p);

// Blits: the destination rectangle of the canvas gets rop(pattern = the
// canvas's brush, source, destination), bit by bit. A monochrome source on
// a colour destination turns 0 into the destination's text colour and 1
// into its background colour; a colour source on a monochrome destination
// gives 1 where it equals the source's background colour. Pixels outside
// either bitmap or the destination's clip are left alone.
void BitBlt(TCanvas& dest, int x, int y, int w, int h, TCanvas* source, int sx, int sy, uint32_t rop);
// Stretched (nearest source pixel per destination pixel); negative sizes
// are refused (nothing drawn).
void StretchBlt(TCanvas& dest, int x, int y, int w, int h, TCanvas* source, int sx, int sy, int sw, int sh,
                uint32_t rop);
// The raster code applied to one word each of pattern, source, destination.
uint32_t ApplyRop3(uint32_t rop, uint32_t p, uint32_t s, uint32_t d);

// A frame of the given width: top and left in topLeft, bottom and right in
// bottomRight; rect shrinks by the width.
void Frame3D(TCanvas& canvas, TRect& rect, TColor topLeft, TColor bottomRight, int width);

// System metrics.
enum : int {
  SM_CXSCREEN = 0,
  SM_CYSCREEN = 1,
  SM_CXICON = 11,
  SM_CYICON = 12,
  SM_CYMENU = 15,
  SM_CXMENUCHECK = 71,
  SM_CYMENUCHECK = 72,
};
int GetSystemMetrics(int index);

// Menu check mark and radio bullet (black on white), filling the bitmap.
enum : int { DFCS_MENUCHECK = 1, DFCS_MENUBULLET = 2 };
void DrawMenuGlyph(TBitmap& bitmap, int kind);

// A dither of two colours (alternate pixels), 8 by 8.
std::shared_ptr<TBitmap> AllocPatternBitmap(TColor back, TColor fore);

// PNG out of a bitmap (32-bit as RGB, 1-bit as grey); raises on failure.
void WritePng(const TBitmap& bitmap, const String& path);

// Image lists: images of one size, each with an optional mask (white =
// transparent).
enum : uint32_t { ILD_NORMAL = 0, ILD_TRANSPARENT = 1, ILD_MASK = 16 };

class TImageList {
public:
  TImageList(int width = 16, int height = 16) : FWidth(width), FHeight(height) {}
  virtual ~TImageList() = default;
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int Count() const { return int(FImages.size()); }
  bool HandleAllocated() const { return true; }
  // Adds a picture cut into cells of the list's size; returns the first index.
  int Add(const TBitmap& image, const TBitmap* mask);
  int AddMasked(const TBitmap& image, TColor maskColor);
  void Clear();
  // ILD_NORMAL and ILD_TRANSPARENT: the image over the canvas, masked
  // places left alone; ILD_MASK: black where opaque, white where
  // transparent. An index outside the list draws nothing.
  void Draw(TCanvas& canvas, int x, int y, int index, uint32_t style) const;

protected:
  virtual void Change() {}

private:
  struct Entry {
    TBitmap Image;
    TBitmap Mask;  // 1 bit: white transparent
  };
  int FWidth;
  int FHeight;
  std::vector<Entry> FImages;
};

}  // namespace zel

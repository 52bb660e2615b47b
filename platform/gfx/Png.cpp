/*
 * Encodes a bitmap as an 8-bit RGB PNG, row by row; 1-bit pixels take the same path and come out
 * with three equal channels. The outer function owns the file, the libpng structs and the row
 * buffer, and the inner one makes the writing calls that may jump out on failure.
 */
#include <png.h>

#include <cstdio>
#include <memory>

#include "gfx/Graphics.h"

namespace zel {

namespace {

// Writes the rows; libpng reports failure by a long jump back here.
bool WriteImage(png_structp png, png_infop info, FILE* file, const TBitmap& bitmap,
                std::vector<png_byte>& row) {
  // The row buffer belongs to the caller because a long jump would skip the destructor of a vector
  // created here.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(bitmap.Width()), png_uint_32(bitmap.Height()), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint32_t* line = bitmap.Bits() + ptrdiff_t(y) * bitmap.Width();
    for (int x = 0; x < bitmap.Width(); ++x) {
      // Words are 0x00RRGGBB, so 0x00102030 is stored as 0x10, 0x20, 0x30.
      row[size_t(x) * 3] = png_byte(line[x] >> 16);
      row[size_t(x) * 3 + 1] = png_byte(line[x] >> 8);
      row[size_t(x) * 3 + 2] = png_byte(line[x]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

void WritePng(const TBitmap& bitmap, const String& path) {
  if (bitmap.Empty()) throw EGraphicError("Cannot write an empty bitmap to " + path);
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) throw EGraphicError("Cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw EGraphicError("libpng failed to start");
  }
  std::vector<png_byte> row(size_t(bitmap.Width()) * 3);
  const bool written = WriteImage(png, info, file.get(), bitmap, row);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may fail to reach the disk only now, so the flush is checked before the deleter
  // closes the file.
  if (!written || std::fflush(file.get()) != 0) throw EGraphicError("Cannot write PNG " + path);
}

}  // namespace zel

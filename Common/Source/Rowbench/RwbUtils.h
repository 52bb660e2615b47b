// Plug-in utilities: the filtered bitmap resampler.
#pragma once

#include <cstdint>

#include "gfx/Graphics.h"

namespace zel {

enum TResamplingFilter { rfBox, rfTriangle, rfHermite, rfBell, rfSpline, rfLanczos3, rfMitchell };

// The reconstruction filter's value at distance x from the sample centre,
// and its default radius.
float ResamplingFilterValue(TResamplingFilter filter, float x);
float ResamplingFilterRadius(TResamplingFilter filter);

// Resizes the picture of source into target (32 bits per pixel, transparent
// in automatic mode) in two separable passes, rows first. A radius of 0 is
// the filter's default. An empty source changes nothing; a width or height
// of 0 leaves the target empty.
void Stretch(uint32_t newWidth, uint32_t newHeight, TResamplingFilter filter, float radius,
             const TGraphic* source, TBitmap* target);
// The same with the bitmap as source and target.
void Stretch(uint32_t newWidth, uint32_t newHeight, TResamplingFilter filter, float radius, TBitmap* bitmap);

}  // namespace zel

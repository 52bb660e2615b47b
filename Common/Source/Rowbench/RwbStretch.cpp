#include "RwbUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace zel {

namespace {

constexpr float kPi = 3.14159265358979323846f;

float Sinc(float t) {
  if (t == 0.0f) return 1.0f;
  t *= kPi;
  return std::sin(t) / t;
}

struct Contributor {
  int Pixel;
  int Weight;
};

using ContributorList = std::vector<Contributor>;

// Reflects a position outside 0..n-1 at the edges (-1 reads 1, n reads
// n - 1) and keeps what is still outside on the nearest edge pixel.
int Mirror(int j, int n) {
  if (j < 0) j = -j;
  if (j >= n) j = 2 * n - j - 1;
  return j < 0 ? 0 : (j >= n ? n - 1 : j);
}

int RoundWeight(double v) { return int(std::nearbyint(v)); }

// The contributor lists of one pass: dst target positions over n source
// positions.
std::vector<ContributorList> BuildContributors(int dst, int n, TResamplingFilter filter, float radius) {
  // A single target pixel takes the scale of the whole line and sits on its
  // middle; otherwise the first and last pixels of both lines meet.
  const bool single = dst == 1 && n > 1;
  const float scale = (n == 1 || single) ? float(dst) / float(n) : float(dst - 1) / float(n - 1);
  std::vector<ContributorList> lists(static_cast<size_t>(dst));
  for (int i = 0; i < dst; ++i) {
    const float centre = single ? float(n - 1) / 2.0f : float(i) / scale;
    const bool shrink = scale < 1.0f;
    const float width = shrink ? radius / scale : radius;
    const int left = int(std::floor(centre - width));
    const int right = int(std::ceil(centre + width));
    ContributorList& list = lists[size_t(i)];
    auto build = [&](bool scaled) {
      list.clear();
      for (int j = left; j <= right; ++j) {
        int weight;
        if (shrink) {
          const float value = ResamplingFilterValue(filter, (centre - float(j)) * scale);
          weight = RoundWeight(double(value) * (scaled ? double(scale) : 1.0) * 256.0);
        } else {
          weight = RoundWeight(double(ResamplingFilterValue(filter, centre - float(j))) * 256.0);
        }
        if (weight != 0) list.push_back(Contributor{Mirror(j, n), weight});
      }
    };
    build(true);
    // So strong a shrink that every scaled weight rounds to 0: the
    // unscaled values keep the proportions.
    if (list.empty() && shrink) build(false);
  }
  return lists;
}

// Sums of weight times channel value. The weights of a strong shrink that
// fall back to the unscaled filter values add up past 32 bits on long lines.
using Sum = int64_t;

// The channel value of a list: sum / total truncated toward zero (sum / 256
// when total is 0), clamped to 0..255. A positive total divides by its
// reciprocal with an exact correction, the division being the passes' cost.
class Divider {
public:
  explicit Divider(Sum total) : FTotal(total), FInverse(total > 0 ? 1.0 / double(total) : 0.0) {}
  uint8_t operator()(Sum sum) const {
    if (FTotal <= 0) return Clamp(FTotal != 0 ? sum / FTotal : sum / 256);
    if (sum <= 0) return 0;
    if (sum >= 256 * FTotal) return 255;
    Sum q = Sum(double(sum) * FInverse);
    if (q * FTotal > sum)
      --q;
    else if ((q + 1) * FTotal <= sum)
      ++q;
    return uint8_t(q);
  }

private:
  static uint8_t Clamp(Sum v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }
  Sum FTotal;
  double FInverse;
};

// Stores a result as bytes B, G, R (black for an empty list).
void Put(uint8_t* out, Sum r, Sum g, Sum b, const Divider& divide) {
  out[0] = divide(b);
  out[1] = divide(g);
  out[2] = divide(r);
}

// Whether every sum of a pass fits in 32 bits: the partial sums of a list
// stay within its weights' magnitudes times 255.
bool FitsInt(const std::vector<ContributorList>& lists) {
  for (const ContributorList& list : lists) {
    Sum magnitude = 0;
    for (const Contributor& c : list) magnitude += c.Weight < 0 ? -Sum(c.Weight) : Sum(c.Weight);
    if (magnitude * 255 > std::numeric_limits<int32_t>::max()) return false;
  }
  return true;
}

// Rows: every source row into the work image, dw wide. The contributors
// read the row's bytes (blue, green, red) in place.
template <typename Acc>
void RowPass(const TBitmap& src, TBitmap& work, const std::vector<ContributorList>& columns) {
  const int dw = work.Width();
  for (int y = 0; y < src.Height(); ++y) {
    const uint8_t* line = src.ScanLine(y);
    uint8_t* out = work.ScanLine(y);
    for (int i = 0; i < dw; ++i) {
      Acc r = 0, g = 0, b = 0, total = 0;
      for (const Contributor& c : columns[size_t(i)]) {
        const uint8_t* p = line + ptrdiff_t(c.Pixel) * 4;
        const Acc w = c.Weight;
        b += w * p[0];
        g += w * p[1];
        r += w * p[2];
        total += w;
      }
      Put(out + i * 4, r, g, b, Divider(total));
    }
  }
}

// Columns: each target row sums whole rows of the work image, which gives
// every column its own list in one sweep.
template <typename Acc>
void ColumnPass(const TBitmap& work, TBitmap& dst, const std::vector<ContributorList>& rows) {
  const int dw = dst.Width();
  const uint8_t* workBase = work.ScanLine(0);
  const ptrdiff_t workStride = work.LineStride();
  std::vector<Acc> red(static_cast<size_t>(dw)), green(red), blue(red);
  for (int i = 0; i < dst.Height(); ++i) {
    std::fill(red.begin(), red.end(), 0);
    std::fill(green.begin(), green.end(), 0);
    std::fill(blue.begin(), blue.end(), 0);
    Acc total = 0;
    for (const Contributor& c : rows[size_t(i)]) {
      const uint8_t* line = workBase + workStride * c.Pixel;
      const Acc w = c.Weight;
      for (int x = 0; x < dw; ++x) {
        blue[size_t(x)] += w * line[x * 4];
        green[size_t(x)] += w * line[x * 4 + 1];
        red[size_t(x)] += w * line[x * 4 + 2];
      }
      total += w;
    }
    uint8_t* out = dst.ScanLine(i);
    const Divider divide(total);
    for (int x = 0; x < dw; ++x) Put(out + x * 4, red[size_t(x)], green[size_t(x)], blue[size_t(x)], divide);
  }
}

void Resample(const TBitmap& src, TBitmap& dst, TResamplingFilter filter, float radius) {
  TBitmap work(dst.Width(), src.Height());
  {
    const auto columns = BuildContributors(dst.Width(), src.Width(), filter, radius);
    if (FitsInt(columns))
      RowPass<int32_t>(src, work, columns);
    else
      RowPass<Sum>(src, work, columns);
  }
  const auto rows = BuildContributors(dst.Height(), src.Height(), filter, radius);
  if (FitsInt(rows))
    ColumnPass<int32_t>(work, dst, rows);
  else
    ColumnPass<Sum>(work, dst, rows);
}

}  // namespace

float ResamplingFilterValue(TResamplingFilter filter, float x) {
  const float a = std::fabs(x);
  switch (filter) {
    case rfBox: return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f;
    case rfTriangle: return a < 1.0f ? 1.0f - a : 0.0f;
    case rfHermite: return a < 1.0f ? (2.0f * a - 3.0f) * x * x + 1.0f : 0.0f;
    case rfBell:
      if (a < 0.5f) return 0.75f - x * x;
      if (a < 1.5f) return 0.5f * (a - 1.5f) * (a - 1.5f);
      return 0.0f;
    case rfSpline:
      if (a < 1.0f) return 0.5f * a * a * a - x * x + 2.0f / 3.0f;
      if (a < 2.0f) return (2.0f - a) * (2.0f - a) * (2.0f - a) / 6.0f;
      return 0.0f;
    case rfLanczos3: return a < 3.0f ? Sinc(a) * Sinc(a / 3.0f) : 0.0f;
    case rfMitchell:
      if (a < 1.0f) return (7.0f * a * a * a - 12.0f * x * x + 16.0f / 3.0f) / 6.0f;
      if (a < 2.0f) return (-7.0f / 3.0f * a * a * a + 12.0f * x * x - 20.0f * a + 32.0f / 3.0f) / 6.0f;
      return 0.0f;
  }
  return 0.0f;
}

float ResamplingFilterRadius(TResamplingFilter filter) {
  static const float radii[] = {0.5f, 1.0f, 1.0f, 1.5f, 2.0f, 3.0f, 2.0f};
  const int i = int(filter);
  return i >= 0 && i < 7 ? radii[i] : 1.0f;
}

void Stretch(uint32_t newWidth, uint32_t newHeight, TResamplingFilter filter, float radius,
             const TGraphic* source, TBitmap* target) {
  if (source == nullptr || target == nullptr || source->Empty()) return;
  if (int(filter) < 0 || int(filter) > 6) throw EArgumentOutOfRangeException("Unknown resampling filter");
  if (radius == 0.0f) radius = ResamplingFilterRadius(filter);
  if (!(radius > 0.0f)) throw EArgumentOutOfRangeException("Invalid filter radius");
  // Each filter is 0 beyond its default radius: a wider window adds only
  // zero weights, so it is cut there.
  radius = std::min(radius, ResamplingFilterRadius(filter));
  if (newWidth > 0x7FFFFFFF || newHeight > 0x7FFFFFFF)
    throw EGraphicError(SizeText("Bitmap too large: ", newWidth, newHeight));
  auto copy = std::make_unique<TBitmap>();
  copy->Assign(source);
  copy->SetPixelFormat(pf32bit);
  copy->SetTransparent(true);
  copy->SetTransparentMode(tmAuto);
  target->FreeImage();
  target->SetPixelFormat(pf32bit);
  target->SetSize(int(newWidth), int(newHeight));
  target->SetTransparent(true);
  target->SetTransparentMode(tmAuto);
  if (target->Empty()) return;
  try {
    Resample(*copy, *target, filter, radius);
  } catch (...) {
    target->Modified();
    throw;
  }
  target->Modified();
}

void Stretch(uint32_t newWidth, uint32_t newHeight, TResamplingFilter filter, float radius, TBitmap* bitmap) {
  Stretch(newWidth, newHeight, filter, radius, bitmap, bitmap);
}

}  // namespace zel

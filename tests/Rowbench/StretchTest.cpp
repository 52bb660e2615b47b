#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "Rowbench/RwbUtils.h"
#include "support/Python.h"
#include "support/Seed.h"

namespace zel {
namespace {

std::string RunCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  std::string out;
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

// ImageMagick prints the filter it resizes with as a table of x and value.
TEST(StretchFilters, EqualImageMagicksTables) {
  const std::pair<TResamplingFilter, const char*> filters[] = {
      {rfBox, "Box"},       {rfTriangle, "Triangle"}, {rfHermite, "Hermite"},   {rfBell, "Quadratic"},
      {rfSpline, "Spline"}, {rfLanczos3, "Lanczos"},  {rfMitchell, "Mitchell"},
  };
  for (auto [filter, name] : filters) {
    SCOPED_TRACE(name);
    const std::string table = RunCommand(std::string("convert -size 1x1 xc: -filter ") + name +
                                         " -define filter:verbose=1 -resize 2x2 null: 2>&1");
    std::istringstream in(table);
    std::string line;
    std::vector<std::pair<double, double>> points;
    double support = -1;
    while (std::getline(in, line)) {
      if (line.rfind("# support = ", 0) == 0) support = std::stod(line.substr(12));
      if (line.empty() || line[0] == '#') continue;
      double x, v;
      if (std::sscanf(line.c_str(), "%lf %lf", &x, &v) == 2) points.emplace_back(x, v);
    }
    ASSERT_GT(points.size(), 40u) << table;
    EXPECT_FLOAT_EQ(support, ResamplingFilterRadius(filter));
    points.pop_back();  // the closing line at the support itself
    for (auto [x, v] : points) {
      EXPECT_NEAR(ResamplingFilterValue(filter, float(x)), v, 1e-5) << "x = " << x;
      if (filter != rfBox || x < 0.5) {
        EXPECT_NEAR(ResamplingFilterValue(filter, float(-x)), v, 1e-5) << "x = -" << x;
      }
    }
  }
  // Box is half open: 1 at +0.5, 0 at -0.5.
  EXPECT_EQ(ResamplingFilterValue(rfBox, 0.5f), 1.0f);
  EXPECT_EQ(ResamplingFilterValue(rfBox, -0.5f), 0.0f);
}

TBitmap RandomBitmap(int w, int h, std::mt19937& rng) {
  TBitmap b(w, h);
  for (int i = 0; i < w * h; ++i) b.Bits()[i] = rng() & 0xFFFFFF;
  return b;
}

std::string Bytes(const TBitmap& b) {
  std::string s;
  for (int y = 0; y < b.Height(); ++y)
    s.append(reinterpret_cast<const char*>(b.ScanLine(y)), size_t(b.Width()) * 4);
  return s;
}

// Pillow resizes with the same kernels when its box puts the corner pixel
// centres on each other (s = (sw - 1) / (dw - 1)); the source is padded by
// the mirror rule and the picture turned (Pillow's box filter breaks ties
// the other way).
const char* const kPillow = R"(
import sys
from PIL import Image
sw, sh, dw, dh, name = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
data = open(sys.argv[1], 'rb').read()
src = Image.frombytes('RGB', (sw, sh), data, 'raw', 'BGRX')
P = 16
def mirror(j, n):
    if j < 0: j = -j
    if j >= n: j = 2 * n - j - 1
    return min(max(j, 0), n - 1)
pad = Image.new('RGB', (sw + 2 * P, sh + 2 * P))
px, sp = pad.load(), src.load()
for y in range(sh + 2 * P):
    for x in range(sw + 2 * P):
        px[x, y] = sp[mirror(x - P, sw), mirror(y - P, sh)]
pad = pad.transpose(Image.ROTATE_180)
def box(s_n, d_n):
    s = (s_n - 1) / (d_n - 1) if d_n > 1 else s_n / d_n
    left = P + 0.5 - s / 2 if d_n > 1 else P
    # turned: the box is mirrored inside the padded line
    full = s_n + 2 * P
    return full - (left + s * d_n), s * d_n
bx, bw = box(sw, dw)
by, bh = box(sh, dh)
flt = {'box': Image.BOX, 'triangle': Image.BILINEAR, 'lanczos3': Image.LANCZOS}[name]
out = pad.resize((dw, dh), flt, box=(bx, by, bx + bw, by + bh)).transpose(Image.ROTATE_180)
sys.stdout.buffer.write(out.tobytes('raw', 'BGRX'))
)";

// The system's python3 carries Pillow (python3-pil); a python3 found
// earlier on the path without it gives way to the system's.
void PreferPythonWithPillow() {
  if (std::system("python3 -c 'import PIL' >/dev/null 2>&1") == 0) return;
  const char* path = std::getenv("PATH");
  setenv("PATH", (std::string("/usr/bin:") + (path != nullptr ? path : "")).c_str(), 1);
}

TEST(StretchImages, EqualPillowsResize) {
  PreferPythonWithPillow();
  std::mt19937 rng(zeltest::TestSeed(1971));
  struct Case {
    TResamplingFilter Filter;
    const char* Name;
    int Sw, Sh, Dw, Dh;
    int Tolerance;
  };
  // Tolerance per pass: our integer division truncates where Pillow
  // rounds, and our weights are steps of 1/256. A pass whose size does not
  // change is the identity for these kernels, so one-way cases test a pass
  // alone. Shrinking with the triangle spreads each weight's rounding over
  // some six weights of about 88, which reaches 2.
  const Case cases[] = {
      {rfBox, "box", 32, 32, 16, 32, 1},
      {rfBox, "box", 32, 32, 32, 16, 1},
      {rfBox, "box", 32, 32, 16, 16, 1},
      {rfBox, "box", 40, 30, 13, 9, 1},
      {rfBox, "box", 9, 7, 20, 15, 1},
      {rfTriangle, "triangle", 33, 17, 12, 17, 2},
      {rfTriangle, "triangle", 33, 17, 33, 40, 1},
      {rfTriangle, "triangle", 8, 8, 29, 29, 1},
      {rfLanczos3, "lanczos3", 24, 20, 50, 20, 2},
      {rfLanczos3, "lanczos3", 24, 20, 24, 9, 2},
      {rfLanczos3, "lanczos3", 24, 20, 50, 9, 2},
      {rfLanczos3, "lanczos3", 64, 48, 21, 17, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Name << " " << c.Sw << "x" << c.Sh << " -> " << c.Dw << "x" << c.Dh);
    const TBitmap src = RandomBitmap(c.Sw, c.Sh, rng);
    TBitmap dst;
    Stretch(uint32_t(c.Dw), uint32_t(c.Dh), c.Filter, 0, &src, &dst);
    ASSERT_EQ(dst.Width(), c.Dw);
    ASSERT_EQ(dst.Height(), c.Dh);
    const std::string expected = zeltest::RunPython(
        kPillow, Bytes(src),
        {std::to_string(c.Sw), std::to_string(c.Sh), std::to_string(c.Dw), std::to_string(c.Dh), c.Name});
    ASSERT_EQ(expected.size(), size_t(c.Dw * c.Dh * 4));
    const std::string got = Bytes(dst);
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      if (i % 4 == 3) continue;
      worst = std::max(worst, std::abs(int(uint8_t(got[i])) - int(uint8_t(expected[i]))));
    }
    const int passes = (c.Dw != c.Sw) + (c.Dh != c.Sh);
    EXPECT_LE(worst, c.Tolerance * passes);
  }
}

uint32_t Grey(int v) { return uint32_t(v) * 0x010101u; }
int GreyOf(const TBitmap& b, int x, int y) { return b.ScanLine(y)[x * 4]; }

TEST(StretchEdges, WorkedByHand) {
  // 32 -> 16 box: scale 15/31, weight round(256 * 15 / 31) = 124 for every
  // source pixel whose distance to the centre i * 31 / 15, times 15/31,
  // lies in (-0.5, 0.5].
  {
    TBitmap src(32, 1);
    for (int x = 0; x < 32; ++x) src.Bits()[x] = Grey(x * 8);
    TBitmap dst;
    Stretch(16, 1, rfBox, 0, &src, &dst);
    for (int i = 0; i < 16; ++i) {
      const double centre = i * 31.0 / 15.0;
      int sum = 0, total = 0;
      for (int j = -3; j < 35; ++j) {
        const double d = (centre - j) * 15.0 / 31.0;
        if (d > -0.5 && d <= 0.5) {
          const int m = j < 0 ? -j : (j >= 32 ? 63 - j : j);
          sum += 124 * m * 8;
          total += 124;
        }
      }
      EXPECT_EQ(GreyOf(dst, i, 0), sum / total) << "i = " << i;
    }
  }
  // Mirrored edges: spline on 0, 100, 200 to 5 columns; the window of the
  // first target reads source -1 as source 1 (43 * 100 * 2 / 257) and that
  // of the last reads source 3 as source 2.
  {
    TBitmap src(3, 1);
    src.Bits()[0] = Grey(0);
    src.Bits()[1] = Grey(100);
    src.Bits()[2] = Grey(200);
    TBitmap dst;
    Stretch(5, 1, rfSpline, 0, &src, &dst);
    EXPECT_EQ(GreyOf(dst, 0, 0), 8600 / 257);
    EXPECT_EQ(GreyOf(dst, 4, 0), (43 * 100 + 171 * 200 + 43 * 200) / 257);
  }
  // A source one pixel wide uses the scale dw: every column is the pixel.
  {
    TBitmap src(1, 2);
    src.Bits()[0] = Grey(77);
    src.Bits()[1] = Grey(77);
    TBitmap dst;
    Stretch(6, 2, rfTriangle, 0, &src, &dst);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(GreyOf(dst, x, 0), 77);
  }
  // Negative lobes: a hard edge overshoots and is clamped to 0 and 255.
  {
    TBitmap src(8, 1);
    for (int x = 0; x < 8; ++x) src.Bits()[x] = Grey(x < 4 ? 0 : 255);
    for (TResamplingFilter f : {rfLanczos3, rfMitchell}) {
      TBitmap dst;
      Stretch(29, 1, f, 0, &src, &dst);
      int lo = 255, hi = 0;
      for (int x = 0; x < 29; ++x) {
        lo = std::min(lo, GreyOf(dst, x, 0));
        hi = std::max(hi, GreyOf(dst, x, 0));
      }
      EXPECT_EQ(lo, 0);
      EXPECT_EQ(hi, 255);
    }
  }
  // A radius below the default narrows the window: Lanczos3 with radius 1
  // enlarging 4 -> 7 gives target 1 (centre 0.5) the sources -1 (read as
  // 1), 0, 1 and 2 with weights -35, 156, 156, -35.
  {
    TBitmap src(4, 1);
    for (int x = 0; x < 4; ++x) src.Bits()[x] = Grey(40 * (x + 1));
    TBitmap dst;
    Stretch(7, 1, rfLanczos3, 1.0f, &src, &dst);
    EXPECT_EQ(GreyOf(dst, 1, 0), (-35 * 80 + 156 * 40 + 156 * 80 - 35 * 120) / 242);
    Stretch(7, 1, rfLanczos3, 0, &src, &dst);
    EXPECT_NE(GreyOf(dst, 1, 0), (-35 * 80 + 156 * 40 + 156 * 80 - 35 * 120) / 242);
  }
}

TEST(StretchEdges, SizesAndEmptiness) {
  TBitmap src(4, 4);
  TBitmap dst(5, 5);
  Stretch(0, 3, rfBox, 0, &src, &dst);
  EXPECT_TRUE(dst.Empty());
  EXPECT_EQ(dst.Width(), 0);
  EXPECT_TRUE(dst.Transparent());
  // An empty source changes nothing.
  TBitmap kept(2, 2);
  const TBitmap empty;
  Stretch(8, 8, rfBox, 0, &empty, &kept);
  EXPECT_EQ(kept.Width(), 2);
  Stretch(8, 8, rfBox, 0, nullptr, &kept);
  EXPECT_EQ(kept.Width(), 2);
  // Huge sizes are refused before anything is written.
  EXPECT_THROW(Stretch(1u << 20, 1u << 20, rfBox, 0, &src, &dst), EGraphicError);
  EXPECT_THROW(Stretch(0xFFFFFFFFu, 2, rfBox, 0, &src, &dst), EGraphicError);
  EXPECT_THROW(Stretch(2, 2, rfBox, -1.0f, &src, &dst), EArgumentOutOfRangeException);
  // In place.
  TBitmap same(4, 4);
  for (int i = 0; i < 16; ++i) same.Bits()[i] = Grey(90);
  const int modified = same.ModifiedCount();
  Stretch(2, 3, rfMitchell, 0, &same);
  EXPECT_EQ(same.Width(), 2);
  EXPECT_EQ(same.Height(), 3);
  EXPECT_EQ(GreyOf(same, 1, 2), 90);
  EXPECT_GT(same.ModifiedCount(), modified);
}

// Lines one pixel long: height 1 works, a one-pixel target takes the line's
// mean, and tiny sources under wide windows stay inside the picture.
TEST(StretchEdges, OnePixelLinesAndTinySources) {
  {
    TBitmap src(4, 1);
    for (int x = 0; x < 4; ++x) src.Bits()[x] = Grey(x * 60);
    TBitmap dst;
    Stretch(7, 1, rfTriangle, 0, &src, &dst);
    EXPECT_EQ(GreyOf(dst, 0, 0), 0);
    EXPECT_EQ(GreyOf(dst, 1, 0), 30);
    EXPECT_EQ(GreyOf(dst, 6, 0), 180);
  }
  {
    TBitmap src(4, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) src.Bits()[y * 4 + x] = Grey(x * 10 + y * 40);
    TBitmap dst;
    Stretch(1, 1, rfBox, 0, &src, &dst);
    EXPECT_EQ(GreyOf(dst, 0, 0), 15 + 60);  // means 15 + 40 * 1.5 of rows and columns
    Stretch(1, 4, rfBox, 0, &src, &dst);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(GreyOf(dst, 0, y), 15 + 40 * y);
  }
  {
    // Shrinking beyond 512 times: every scaled weight rounds to 0, the
    // unscaled ones keep the mean.
    TBitmap src(1024, 1);
    for (int x = 0; x < 1024; ++x) src.Bits()[x] = Grey(x % 2 ? 200 : 100);
    TBitmap dst;
    Stretch(1, 1, rfBox, 0, &src, &dst);
    EXPECT_EQ(GreyOf(dst, 0, 0), 150);
  }
  {
    // The widest line shrunk to one pixel with Lanczos3: white wherever the
    // (mirrored) window weighs a pixel positively, black elsewhere. The sum
    // over the line then passes 32 bits, and the clamped value is white.
    const int n = 32768;
    std::vector<double> weight(n, 0.0);
    const double centre = (n - 1) / 2.0;
    for (int j = -3 * n - 1; j <= 4 * n + 1; ++j) {
      const double x = std::fabs((centre - j) / n);
      if (x >= 3.0) continue;
      const double v = x == 0 ? 1.0 : std::sin(M_PI * x) * std::sin(M_PI * x / 3) / (M_PI * M_PI * x * x / 3);
      int p = j < 0 ? -j : j;
      if (p >= n) p = 2 * n - p - 1;
      weight[size_t(std::clamp(p, 0, n - 1))] += v;
    }
    TBitmap line(n, 1);
    for (int x = 0; x < n; ++x) line.Bits()[x] = Grey(weight[size_t(x)] > 0 ? 255 : 0);
    TBitmap dst;
    Stretch(1, 1, rfLanczos3, 0, &line, &dst);
    EXPECT_EQ(GreyOf(dst, 0, 0), 255);
  }
  for (TResamplingFilter f : {rfBox, rfTriangle, rfHermite, rfBell, rfSpline, rfLanczos3, rfMitchell})
    for (int n : {1, 2, 3})
      for (int d : {1, 2, 7, 40}) {
        TBitmap src(n, n);
        for (int i = 0; i < n * n; ++i) src.Bits()[i] = Grey(128);
        TBitmap dst;
        Stretch(uint32_t(d), uint32_t(d), f, 0, &src, &dst);
        ASSERT_EQ(dst.Width(), d);
        // A flat picture stays flat (within a step of the integer weights).
        for (int y = 0; y < d; ++y)
          for (int x = 0; x < d; ++x) ASSERT_NEAR(GreyOf(dst, x, y), 128, 1) << f << " " << n << " -> " << d;
      }
}

}  // namespace
}  // namespace zel

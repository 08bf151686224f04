// The renderer's per-pixel pass on pictures made here: the banding that
// spreads the work over processors must not show, the streaming unsharp mask
// must agree with a whole-picture blur written the plain way, the preview
// reduction keeps flat areas flat, and the analysis drafts balance, clip and
// average in that order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "look.hpp"
#include "pixels.hpp"

namespace look = raw_helper::look;
using raw_helper::Decoded;
using raw_helper::Raster;
using raw_helper::Steps;

namespace {

// A camera picture of 16-bit values, four per pixel as LibRaw keeps them,
// read through an identity curve.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint16_t> values;  // 4 per pixel
  std::vector<uint16_t> curve = std::vector<uint16_t>(65536);

  Picture(int w, int h) : width(w), height(h), values(static_cast<size_t>(w) * h * 4) {
    for (size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<uint16_t>(i);
  }
  uint16_t* at(int x, int y) { return &values[(static_cast<size_t>(y) * width + x) * 4]; }
  Decoded decoded() const {
    Decoded d;
    d.width = width;
    d.height = height;
    d.image = reinterpret_cast<const uint16_t(*)[4]>(values.data());
    d.curve = curve.data();
    d.row_step = width;
    d.col_step = 1;
    return d;
  }
};

// Texture with hard edges and clipped patches, from a fixed seed.
Picture textured(int w, int h) {
  Picture p(w, h);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(0, 4000);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool patch = ((x / 9) + (y / 7)) % 5 == 0;
      for (int c = 0; c < 3; ++c) {
        const int base = patch ? 65535 : 6000 + 9000 * c + ((x * (c + 1) + y * 3) % 17) * 1500;
        p.at(x, y)[c] = static_cast<uint16_t>(std::min(65535, base + noise(random)));
      }
    }
  }
  return p;
}

uint8_t byte_of(double linear) {
  return static_cast<uint8_t>(std::lround(std::clamp(look::srgb_encode(linear), 0.0, 1.0) * 255));
}

}  // namespace

// Bands of one row, of a few rows, the usual height and the whole picture:
// each output value must come from the same operations in the same order,
// with every step of a look on (matrix, tone, grade cube, unsharp, grain).
TEST(RendererPixels, BandsDoNotShow) {
  const Picture p = textured(203, 301);
  const std::vector<float> table = look::tone_table(look::Tone{});
  const std::vector<float> cube = look::grade_cube(look::film_grade);
  Steps s;
  s.gain = 1.3f;
  s.to_srgb = raw_helper::Matrix{{{1.2f, -0.15f, -0.05f}, {-0.1f, 1.15f, -0.05f}, {0.0f, -0.2f, 1.2f}}};
  s.tone = &table;
  s.cube = &cube;
  s.sharpen = 0.4;
  s.grain = 0.035;
  const Raster whole = raw_helper::render_pixels(p.decoded(), s, 0, p.height);
  ASSERT_EQ(whole.rgb.size(), static_cast<size_t>(203 * 301 * 3));
  for (int band : {1, 3, 64, raw_helper::kBandRows}) {
    const Raster banded = raw_helper::render_pixels(p.decoded(), s, 0, band);
    EXPECT_TRUE(banded.rgb == whole.rgb) << "bands of " << band;
  }
  s.monochrome = std::array<double, 3>{0.34, 0.56, 0.10};
  s.cube = nullptr;
  const Raster mono = raw_helper::render_pixels(p.decoded(), s, 0, 5);
  EXPECT_TRUE(mono.rgb == raw_helper::render_pixels(p.decoded(), s, 0, p.height).rgb);
  for (size_t i = 0; i < mono.rgb.size(); i += 3) {
    ASSERT_EQ(mono.rgb[i], mono.rgb[i + 1]);
    ASSERT_EQ(mono.rgb[i + 1], mono.rgb[i + 2]);
  }
}

// The unsharp mask against a Gaussian of sigma 1.2 over the whole picture in
// double precision, edges clamped: within one code value everywhere,
// corners and band boundaries included.
TEST(RendererPixels, UnsharpMaskMatchesAWholePictureBlur) {
  const int w = 97, h = 261;
  const Picture p = textured(w, h);
  const double amount = 0.6;
  Steps s;
  s.sharpen = amount;
  const Raster got = raw_helper::render_pixels(p.decoded(), s, 0, 40);

  const double sigma = 1.2;
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> k;
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += k.emplace_back(std::exp(-0.5 * i * i / (sigma * sigma)));
  for (double& v : k) v /= sum;
  auto linear = [&](int x, int y, int c) {
    return p.values[(static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)) * 4 + c] / 65535.0;
  };
  int worst = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        double soft = 0;
        for (int j = -radius; j <= radius; ++j) {
          for (int i = -radius; i <= radius; ++i) soft += k[j + radius] * k[i + radius] * linear(x + i, y + j, c);
        }
        const double v = linear(x, y, c);
        const int want = byte_of(v + amount * (v - soft));
        worst = std::max(worst, std::abs(want - got.rgb[(static_cast<size_t>(y) * w + x) * 3 + c]));
      }
    }
  }
  EXPECT_LE(worst, 1);
}

// A preview of a flat picture is the same flat colour, at the bound and in
// proportion; a picture already within the bound keeps its size.
TEST(RendererPixels, PreviewReductionKeepsFlatAreasFlat) {
  Picture p(300, 200);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 300; ++x) {
      uint16_t* v = p.at(x, y);
      v[0] = 30000, v[1] = 12000, v[2] = 5000;
    }
  }
  const Raster full = raw_helper::render_pixels(p.decoded(), Steps{}, 0);
  const Raster small = raw_helper::render_pixels(p.decoded(), Steps{}, 100);
  ASSERT_EQ(small.width, 100);
  ASSERT_EQ(small.height, 67);
  for (size_t i = 0; i < small.rgb.size(); ++i) ASSERT_EQ(small.rgb[i], full.rgb[i % 3]) << i;
  const Raster bounded = raw_helper::render_pixels(p.decoded(), Steps{}, 400);
  EXPECT_EQ(bounded.width, 300);
  EXPECT_TRUE(bounded.rgb == full.rgb);
}

// Drafts: each value balanced and clipped at 1 before the matrix, boxes of
// a whole factor (the remainder dropped), negative results made 0.
TEST(RendererPixels, DraftsBalanceClipThenAverage) {
  Picture p(1300, 700);
  for (int y = 0; y < 700; ++y) {
    for (int x = 0; x < 1300; ++x) {
      uint16_t* v = p.at(x, y);
      v[0] = 39321, v[1] = 19661, v[2] = x % 2 ? 26214 : 0;  // about 0.6, 0.3, 0.4 or 0
    }
  }
  const raw_helper::Matrix identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  const look::Draft d = raw_helper::draft(p.decoded(), {2, 1, 1}, identity, 640);
  ASSERT_EQ(d.width, 433u);  // factor 3
  ASSERT_EQ(d.pixels(), 433u * 233u);
  // Red: 0.6 x 2 clipped to 1 before averaging; blue: two of three columns
  // alternate, so the boxes hold 0.4 twice or once.
  const double green = 19661 / 65535.0, blue = 26214 / 65535.0;
  EXPECT_FLOAT_EQ(d.rgb[0], 1.0f);
  EXPECT_NEAR(d.rgb[1], green, 1e-6);
  EXPECT_NEAR(d.rgb[2], blue / 3, 1e-6);
  EXPECT_NEAR(d.rgb[5], 2 * blue / 3, 1e-6);

  const raw_helper::Matrix negative{{{1, -2, 0}, {0, 1, 0}, {0, 0, 1}}};
  const look::Draft n = raw_helper::draft(p.decoded(), {1, 1, 1}, negative, 640);
  for (size_t i = 0; i < n.rgb.size(); i += 3) ASSERT_EQ(n.rgb[i], 0.0f);
}

// Writes a Bayer DNG of a grey scene lit by warm light that the camera
// recorded as daylight (as-shot neutral 1, 1, 1): a horizontal ramp of greys
// from deep shadow to near white, so a rendering with the camera's balance
// comes out orange and a measured balance brings the greys back.
//
//   norvale-test-make-scene-dng OUT.dng [WIDTH HEIGHT]   (default 480 x 320)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <tiffio.h>

#include "support/bayer_dng.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.dng\n", argv[0]);
    return 2;
  }
  const uint32_t width = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[2])) & ~1u : 480;
  const uint32_t height = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) & ~1u : 320;
  if (width < 2 || height < 2) return 2;
  TIFF* t = TIFFOpen(argv[1], "w");
  if (!t) return 1;
  test_support::bayer_dng_tags(t, width, height, 1, "Warm Scene", "Norvale Warm Scene");

  // Warm light: red 1.25, blue 0.75 of green.
  const double gain[3] = {1.25, 1.0, 0.75};
  std::vector<uint16_t> row(width);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const double grey = 0.01 * std::pow(60.0, static_cast<double>(x) / (width - 1));  // 0.01 .. 0.6
      const int colour = (y % 2) * 2 + (x % 2);
      const int channel = colour == 0 ? 0 : colour == 3 ? 2 : 1;
      row[x] = static_cast<uint16_t>(std::lround(std::min(grey * gain[channel], 1.0) * 65535));
    }
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) {
      TIFFClose(t);
      return 1;
    }
  }
  TIFFClose(t);
  return 0;
}

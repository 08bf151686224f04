// The per-pixel work of a rendering, done in one pass over LibRaw's output.
//
// A full-size rendering never holds the developed image as floats: the image
// is cut into bands of rows, and each processor takes the next band and
// walks it row by row: develop (gain, camera matrix, monochrome mix, tone
// curve and grade cube) -> unsharp mask (a Gaussian kept in a ring of
// blurred rows) -> grain -> 8-bit sRGB. A band also develops the few rows
// the blur needs above and below it, so every output value is computed by
// the same operations in the same order whatever the banding, and a request
// renders the same bytes on any machine and any number of processors.
//
// A preview (a longer side limit) keeps the finished floats and reduces them
// with a Lanczos-3 filter before the 8-bit conversion.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "look.hpp"

namespace raw_helper {

using Matrix = std::array<std::array<float, 3>, 3>;

// A std::allocator that leaves new elements uninitialised: the large
// buffers here are written in full by the parallel passes, and zeroing them
// first would cost a serial pass over hundreds of megabytes.
template <class T>
struct Uninitialised : std::allocator<T> {
  using std::allocator<T>::allocator;
  template <class U>
  struct rebind {
    using other = Uninitialised<U>;
  };
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

// LibRaw's processed image read where it lies: pixel (x, y) of the upright
// picture is image[first + y * row_step + x * col_step], each 16-bit value
// passed through LibRaw's output curve, as LibRaw's own export does.
struct Decoded {
  int width = 0;
  int height = 0;
  const uint16_t (*image)[4] = nullptr;
  const uint16_t* curve = nullptr;
  long first = 0;
  long row_step = 0;
  long col_step = 0;
  const uint16_t* pixel(int x, int y) const { return image[first + y * row_step + x * col_step]; }
};

// What a look does to every pixel, in this order.
struct Steps {
  float gain = 1;
  std::optional<Matrix> to_srgb;                    // camera RGB to linear sRGB
  std::optional<std::array<double, 3>> monochrome;  // channel weights
  const std::vector<float>* tone = nullptr;         // tone table on sRGB-encoded values
  const std::vector<float>* cube = nullptr;         // grade cube after the tone (needs tone)
  double sharpen = 0;                               // unsharp mask intensity, radius 1.2
  double grain = 0;
};

// 8-bit sRGB-encoded RGB, row by row.
struct Raster {
  int width = 0;
  int height = 0;
  std::vector<uint8_t, Uninitialised<uint8_t>> rgb;
};

// Rows a processor takes at a time. A band also develops the blur's radius
// of rows on either side, so a band much taller than that wastes little.
inline constexpr int kBandRows = 128;

// The picture through the steps; with max_edge > 0 reduced (never enlarged)
// so that its longer side is at most max_edge. The bytes do not depend on
// band_rows.
Raster render_pixels(const Decoded& decoded, const Steps& steps, int max_edge, int band_rows = kBandRows);

// An analysis bitmap: the camera-space decode with the multipliers applied
// as LibRaw applies them (each value scaled, clipped at 1), through the
// camera matrix, box-averaged by a whole factor so that the longer side is
// at most `edge`; values that are negative or not finite become 0.
look::Draft draft(const Decoded& camera, const std::array<float, 3>& mul, const Matrix& to_srgb, int edge);

}  // namespace raw_helper

// libvips and LibRaw pieces shared by the programs that turn pictures into
// JPEG renditions: the analysis sidecar and the image preview helper.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include <vips/vips.h>

#include "common/error.hpp"

namespace shared_helper::raster {

// An owned libvips image.
struct Img {
  VipsImage* p = nullptr;
  Img() = default;
  explicit Img(VipsImage* i) : p(i) {}
  Img(Img&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  Img& operator=(Img&& o) noexcept {
    if (this != &o) {
      if (p) g_object_unref(p);
      p = std::exchange(o.p, nullptr);
    }
    return *this;
  }
  Img(const Img&) = delete;
  Img& operator=(const Img&) = delete;
  ~Img() {
    if (p) g_object_unref(p);
  }
};

// libvips' error text, cleared for the next call.
std::string vips_problem();

// What transparent parts become in a JPEG.
enum class Background { White, Black };

// 8-bit sRGB (or grey) without alpha, which JPEG can hold.
[[nodiscard]] common::Result<Img> jpeg_ready(Img in, Background background);

// An image over a copy of interleaved 8-bit pixels.
[[nodiscard]] common::Result<Img> from_rgb(const uint8_t* data, int width, int height, int bands);

// Shrinks to fit `edge` (never enlarges); 0 keeps the size.
[[nodiscard]] common::Result<Img> fit(Img in, int edge);

// Turns by LibRaw's flip value: 3 = 180°, 5 = 90° counter-clockwise, 6 = 90° clockwise.
[[nodiscard]] common::Result<Img> rotate(Img in, int flip);

// A RAW file as an upright image fitting `edge` (0: full size): its own
// embedded preview when `prefer_embedded` and that preview is large enough,
// else the decoded sensor data.
[[nodiscard]] common::Result<Img> raw_image(const std::string& path, int edge, bool prefer_embedded);

// Whether LibRaw can open the file as a RAW image.
bool opens_as_raw(const std::string& path);

}  // namespace shared_helper::raster

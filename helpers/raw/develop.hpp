// Developing one RAW file into a look: LibRaw decodes, the look arithmetic
// decides, and the float filters here apply the decisions to the full image.
//
// Images are linear sRGB, R, G, B floats per pixel, row by row, values above
// 1 allowed until the final rasterisation. Every filter is deterministic (the
// grain comes from a fixed seed), so one request renders the same bytes twice.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace raw_helper {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<float> rgb;
};

// One opened and unpacked RAW file.
class RawSource {
 public:
  // "Unsupported or unreadable RAW" when LibRaw cannot open or unpack it.
  static std::expected<std::unique_ptr<RawSource>, std::string> open(const std::string& path);
  ~RawSource();
  RawSource(const RawSource&) = delete;
  RawSource& operator=(const RawSource&) = delete;

  struct Impl;

 private:
  explicit RawSource(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend std::expected<Image, std::string> recipe(RawSource& source, const std::string& look);
};

// The developed image of a look ("original" is LibRaw's own rendering with
// the camera's balance). Errors: "Unknown look", "RAW decode failed",
// "RAW analysis failed", "RAW analysis decode failed".
std::expected<Image, std::string> recipe(RawSource& source, const std::string& look);

// Lanczos-3 reduction so that the longer side is at most max_edge; an image
// already small enough is answered unchanged.
Image downscale(const Image& image, int max_edge);

// sRGB-encoded 8-bit RGB.
std::vector<uint8_t> rasterise(const Image& image);

}  // namespace raw_helper

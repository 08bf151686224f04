// Developing one RAW file into a look: LibRaw decodes, the look arithmetic
// decides, and the per-pixel pass of pixels.hpp applies the decisions to the
// full image.
//
// The look arithmetic works on small analysis bitmaps (drafts) cut from one
// half-size decode; then comes the one full-size decode. Every step is
// deterministic (the grain comes from a fixed seed), so one request renders
// the same bytes twice.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "pixels.hpp"

namespace raw_helper {

// One opened and unpacked RAW file.
class RawSource {
 public:
  // "Unsupported or unreadable RAW" when LibRaw cannot open or unpack it.
  [[nodiscard]] static common::Result<std::unique_ptr<RawSource>> open(const std::string& path);
  ~RawSource();
  RawSource(const RawSource&) = delete;
  RawSource& operator=(const RawSource&) = delete;

  struct Impl;

 private:
  explicit RawSource(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend common::Result<Raster> render(RawSource& source, const std::string& look, int max_edge);
};

// The rendering of a look ("original" is LibRaw's own rendering with the
// camera's balance) as 8-bit sRGB; with max_edge > 0 reduced so that its
// longer side is at most max_edge (never enlarged). Errors: "Unknown look",
// "RAW decode failed", "RAW analysis failed", "RAW analysis decode failed".
[[nodiscard]] common::Result<Raster> render(RawSource& source, const std::string& look, int max_edge);

}  // namespace raw_helper

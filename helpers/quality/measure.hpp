// Measurements of one decoded photo: the whole-image pixel metrics that the
// review reads for blank and blurry shots, the three colour descriptors that
// decide whether two photos are frames of the same moment, and the small
// JPEG thumbnail. Everything works on an upright 8-bit sRGB image held in
// memory (OpenCV, three channels in red, green, blue order).
//
// Pixel metrics, on a raster of at most 256 pixels on the longer side:
//   luma        0.299 R + 0.587 G + 0.114 B of the 8-bit channels, as a double
//   tiles       a 4 x 4 grid, row = min(3, floor(4y / h)), column likewise
//   sharpness   mean over the tiles of the population variance of the
//               4-neighbour Laplacian of the luma at interior pixels
//   clipping    fraction of pixels with luma < 6 (dark) and >= 250 (bright)
//   uniformity  standard deviation of the luma / 255
//   histogram   16 bins of floor(luma) / 16, as fractions of the pixels
//
// Descriptors, all from the same 256-pixel raster:
//   gray  luma of the raster shrunk to kGraySide x kGraySide (area average);
//         two photos are compared by 1 - Pearson correlation, so overall
//         exposure changes cancel out and the layout of light and dark counts
//   rgb   the three channels shrunk to kColourSide x kColourSide; compared by
//         root mean square difference / 255
//   hsv   a joint histogram of hue (kHueBins), saturation and value (kLevelBins
//         each) as fractions of the pixels; compared by half the L1 difference
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/json.hpp"

namespace quality_helper {

inline constexpr int kRasterEdge = 256;
inline constexpr int kGraySide = 16;
inline constexpr int kColourSide = 8;
inline constexpr int kHueBins = 8;
inline constexpr int kLevelBins = 3;

struct PixelMetrics {
  double sharpness = 0;
  double sharpness_tile_max = 0;
  std::array<double, 16> sharpness_tiles{};
  double dark_clip = 0;
  double bright_clip = 0;
  double uniformity = 0;
  std::array<double, 16> histogram{};

  // The keys "sharpness" ... "histogram" of the evidence, added to `out`.
  void write(json::Value& out) const;
};

struct Descriptor {
  std::vector<double> gray;
  std::vector<double> rgb;
  std::vector<double> hsv;

  json::Value to_json() const;  // {"gray", "rgb", "hsv"}
};

// The image scaled (never enlarged) so that its longer side is at most
// `edge`: floor of each side times the scale, each at least 1.
cv::Mat raster(const cv::Mat& rgb, int edge);

// Metrics of an already rastered image (any size).
PixelMetrics metrics_of_raster(const cv::Mat& raster_rgb);
// Metrics of a photo: rastered to 256 first.
PixelMetrics pixel_metrics(const cv::Mat& rgb);

Descriptor descriptor_of_raster(const cv::Mat& raster_rgb);

// The comparisons that the review applies to two descriptors; none (NaN) when
// the vectors differ in length. Kept here beside the descriptors they read so
// that calibration and tests use the very formulas of the review.
double gray_distance(const std::vector<double>& a, const std::vector<double>& b);
double colour_distance(const std::vector<double>& a, const std::vector<double>& b);
double hue_distance(const std::vector<double>& a, const std::vector<double>& b);

// JPEG (quality 80) of the 256-pixel raster; the failure texts are
// "Thumbnail rasterization failed", "JPEG encoder unavailable" and
// "JPEG encoding failed".
std::expected<std::string, std::string> thumbnail_jpeg(const cv::Mat& raster_rgb);

}  // namespace quality_helper

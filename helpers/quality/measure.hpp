// Measurements of one decoded photo: the whole-image pixel metrics that the
// review reads for blank and blurry shots, the three colour descriptors that
// decide whether two photos are frames of the same moment, and the small
// JPEG thumbnail. Everything works on an upright 8-bit sRGB image held in
// memory (OpenCV, three channels in red, green, blue order).
//
// Pixel metrics:
//   luma        0.299 R + 0.587 G + 0.114 B of the 8-bit channels, as a double
//   tiles       a 4 x 4 grid, row = min(3, floor(4y / h)), column likewise
//   sharpness   per tile, the population variance of the 4-neighbour
//               Laplacian at interior pixels of the detail raster: the luma
//               at most 1,024 pixels on the longer side, smoothed by a
//               Gaussian of 0.7 pixels; "sharpness" is the mean of the tiles
//   clipping    fraction of pixels with luma < 6 (dark) and >= 250 (bright)
//   uniformity  standard deviation of the luma / 255
//   histogram   16 bins of floor(luma) / 16, as fractions of the pixels
// Clipping, uniformity and the histogram are taken on a raster of at most
// 256 pixels on the longer side.
//
// Why sharpness has a raster of its own: the review calls a photo blurry
// below 3 and blank below 5, so the scale decides what counts as detail. On a
// 256-pixel raster a Gaussian blur of 0.4 % of the width (sigma 16 on a
// 4,000-pixel photo) spans one pixel and leaves much of the Laplacian
// standing, while sensor grain and JPEG noise at the raster's own pixel scale
// count as detail: a lens-cap frame of dark grain read like a soft photo. On
// a 1,024-pixel raster that blur spans four pixels, under which the
// Laplacian finds almost nothing, and the smoothing of 0.7 pixels takes out
// what varies from one pixel to the next (grain, JPEG and 8-bit steps) while
// the edges of a sharp photo stay. Measured on real phone and camera photos
// (scripts/fixtures/make-quality-set): sharp photos 46 or more, that blur 2.7
// at most, lens-cap grain 2.8 at most, near-black frames under 1. (On the
// 256-pixel raster: sharp photos 1,500 or more, the blur 93 to 473, grain 16.)
//
// Descriptors, from the 256-pixel raster:
//   gray  luma of the raster blurred by a Gaussian of 5 % of its longer side,
//         averaged on an 8 x 8 grid; two photos are compared by 1 - Pearson
//         correlation, so overall exposure changes cancel out and the layout
//         of light and dark counts
//   rgb   the three channels of the exposed raster (below), blurred alike,
//         on the same grid; compared by root mean square difference / 255
//   hsv   a joint histogram of hue (kHueBins), saturation and value (kLevelBins
//         each) of the exposed raster itself, as fractions of the pixels;
//         compared by half the L1 difference
// The exposed raster is the raster with its light scaled, in linear light,
// so that its mean luminance is kExposureReference, and encoded in sRGB
// again (as floats, past 255 where a highlight rises that far).
// Why the blur: a burst frame moved by 2 % of the width shifts a fine grid of
// a detailed photo far enough to lose much of the correlation (gray distances
// up to 0.081 on a 16 x 16 grid of the raster itself, twice the burst limit of
// 0.04), so bursts fell apart. Blurred by 5 % first, the grid follows the
// layout of the picture rather than its detail: frames of one burst (shifts
// up to 2.2 %, exposure within 3 %, re-encoding, a little shake) measured
// gray 0.015 at most, while the same place turned by 15 % or zoomed 1.25
// times measured 0.106 or more.
// The colour histogram stays on the sharp raster, where it tells a blurred
// copy from its sharp original under the strict same-picture limits.
// Why the exposure: a camera that changes exposure between the frames of a
// burst scales their light, and the colour descriptors read that as another
// picture. On the labelled set, frames one stop darker and half a stop
// brighter than their burst measured colour up to 0.206 (the burst limit is
// 0.08) and hue up to 0.459 (limit 0.25), so they were left out of their
// burst. Brought to one exposure they measure colour 0.023 and hue 0.067 at
// most, while other framings of the same place still measure gray 0.106 or
// more and other scenes colour 0.119 or more. (Gray compares by correlation,
// which exposure hardly moves: those frames measured 0.027 at most.) The same
// picture at another exposure is now the same picture to the strict limits
// too, unless its highlights clip.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/error.hpp"
#include "common/json.hpp"

namespace quality_helper {

inline constexpr int kRasterEdge = 256;
inline constexpr int kDetailEdge = 1024;
inline constexpr double kDetailSmoothing = 0.7;  // pixels of the detail raster
inline constexpr int kGridSide = 8;
inline constexpr double kLayoutBlur = 0.05;  // of the raster's longer side
inline constexpr int kHueBins = 8;
inline constexpr int kLevelBins = 3;
// The mean luminance, in linear light, that the colour descriptors bring
// every photo's exposure to: photographic middle grey.
inline constexpr double kExposureReference = 0.18;

struct PixelMetrics {
  double sharpness = 0;
  double sharpness_tile_max = 0;
  std::array<double, 16> sharpness_tiles{};
  double dark_clip = 0;
  double bright_clip = 0;
  double uniformity = 0;
  std::array<double, 16> histogram{};

  // The keys "sharpness" ... "histogram" of the evidence, added to `out`.
  void write(common::json::Value& out) const;
};

struct Descriptor {
  std::vector<double> gray;
  std::vector<double> rgb;
  std::vector<double> hsv;

  common::json::Value to_json() const;  // {"gray", "rgb", "hsv"}
};

// The image scaled (never enlarged) so that its longer side is at most
// `edge`: floor of each side times the scale, each at least 1.
cv::Mat raster(const cv::Mat& rgb, int edge);

// The luma of the image scaled as raster() scales it (area averages), as one
// channel of floats.
cv::Mat luma_raster(const cv::Mat& rgb, int edge);

// The detail raster's luma (one channel of floats): the image scaled down to
// at most kDetailEdge on the longer side, then smoothed.
cv::Mat detail_luma(const cv::Mat& rgb);

// The 16 tile values of the Laplacian of a luma raster (one channel of
// floats, any size); all 0 when it is 2 pixels wide or high or less.
std::array<double, 16> laplacian_tiles(const cv::Mat& luma);

// Metrics of a photo whose kRasterEdge raster the caller already has.
PixelMetrics pixel_metrics(const cv::Mat& rgb, const cv::Mat& raster_rgb);
// Metrics of a photo.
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
[[nodiscard]] common::Result<std::string> thumbnail_jpeg(const cv::Mat& raster_rgb);

}  // namespace quality_helper

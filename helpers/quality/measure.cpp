#include "measure.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>
#include <turbojpeg.h>

namespace quality_helper {

namespace {

// Luma of every pixel as doubles, row-major.
std::vector<double> luma_of(const cv::Mat& rgb) {
  std::vector<double> luma(static_cast<size_t>(rgb.rows) * rgb.cols);
  size_t i = 0;
  for (int y = 0; y < rgb.rows; ++y) {
    const uint8_t* row = rgb.ptr<uint8_t>(y);
    for (int x = 0; x < rgb.cols; ++x, ++i)
      luma[i] = 0.299 * row[3 * x] + 0.587 * row[3 * x + 1] + 0.114 * row[3 * x + 2];
  }
  return luma;
}

// Population variance from two passes over the values; the one-pass form
// loses every digit on a flat image of bright luma.
double variance(const std::vector<double>& values) {
  if (values.empty()) return 0;
  double mean = 0;
  for (double v : values) mean += v;
  mean /= static_cast<double>(values.size());
  double acc = 0;
  for (double v : values) acc += (v - mean) * (v - mean);
  return acc / static_cast<double>(values.size());
}

void put_array(common::json::Value& out, const char* key, const auto& values) {
  common::json::Value a = common::json::Value::array();
  for (double v : values) a.push_back(v);
  out[key] = std::move(a);
}

}  // namespace

cv::Size raster_size(cv::Size size, int edge) {
  const int longer = std::max(size.width, size.height);
  if (longer <= edge) return size;
  const double scale = static_cast<double>(edge) / longer;
  return {std::max(1, static_cast<int>(std::floor(size.width * scale))),
          std::max(1, static_cast<int>(std::floor(size.height * scale)))};
}

cv::Mat raster(const cv::Mat& rgb, int edge) {
  const cv::Size size = raster_size(rgb.size(), edge);
  if (size == rgb.size()) return rgb;
  cv::Mat out;
  cv::resize(rgb, out, size, 0, 0, cv::INTER_AREA);
  return out;
}

namespace {

// Area averaging along one axis: for each of `to` cells, the source cells
// [i * from / to, (i + 1) * from / to) it covers, with their covered share.
struct Cover {
  int first = 0;
  std::vector<double> weights;
};
std::vector<Cover> covers(int from, int to) {
  std::vector<Cover> out(to);
  const double step = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    const double begin = i * step, end = std::min<double>(from, (i + 1) * step);
    out[i].first = static_cast<int>(begin);
    for (int s = out[i].first; s < end; ++s)
      out[i].weights.push_back((std::min<double>(s + 1, end) - std::max<double>(s, begin)) / step);
  }
  return out;
}

}  // namespace

cv::Mat luma_raster(const cv::Mat& rgb, int edge) {
  // One source row at a time, so that no floating-point copy of a large
  // photo is ever made: a fresh buffer of that size cost more in page faults
  // than all the arithmetic.
  const cv::Size size = raster_size(rgb.size(), edge);
  const std::vector<Cover> columns = covers(rgb.cols, size.width), rows = covers(rgb.rows, size.height);
  cv::Mat out(size, CV_32F, cv::Scalar(0));
  std::vector<double> luma(rgb.cols), reduced(size.width);
  int first_row = 0;  // the first output row whose source rows are not all read
  for (int y = 0; y < rgb.rows; ++y) {
    const uint8_t* in = rgb.ptr<uint8_t>(y);
    for (int x = 0; x < rgb.cols; ++x) luma[x] = 0.299 * in[3 * x] + 0.587 * in[3 * x + 1] + 0.114 * in[3 * x + 2];
    for (int x = 0; x < size.width; ++x) {
      double v = 0;
      for (size_t k = 0; k < columns[x].weights.size(); ++k) v += columns[x].weights[k] * luma[columns[x].first + k];
      reduced[x] = v;
    }
    auto last_of = [&](int r) { return rows[r].first + static_cast<int>(rows[r].weights.size()) - 1; };
    while (first_row < size.height && last_of(first_row) < y) ++first_row;
    for (int r = first_row; r < size.height && rows[r].first <= y; ++r) {
      const double weight = rows[r].weights[y - rows[r].first];
      float* row = out.ptr<float>(r);
      for (int x = 0; x < size.width; ++x) row[x] = static_cast<float>(row[x] + weight * reduced[x]);
    }
  }
  return out;
}

cv::Mat detail_luma(const cv::Mat& rgb) {
  // In floating point from the start: scaled in 8 bits, the rounding would
  // add a faint grain of its own (measured: 0.05 on a blurred photo, whose
  // margin below the blurry limit is small enough to matter).
  cv::Mat smoothed;
  cv::GaussianBlur(luma_raster(rgb, kDetailEdge), smoothed, cv::Size(), kDetailSmoothing, kDetailSmoothing,
                   cv::BORDER_REPLICATE);
  return smoothed;
}

std::array<double, 16> laplacian_tiles(const cv::Mat& luma) {
  std::array<double, 16> out{};
  const int w = luma.cols, h = luma.rows;
  if (w <= 2 || h <= 2) return out;
  // Two passes, the tile means first: the one-pass form of the variance
  // loses its digits where the responses are large and nearly equal.
  auto each_response = [&](auto&& use) {
    for (int y = 1; y <= h - 2; ++y) {
      const int row = std::min(3, 4 * y / h);
      const float* above = luma.ptr<float>(y - 1);
      const float* here = luma.ptr<float>(y);
      const float* below = luma.ptr<float>(y + 1);
      for (int x = 1; x <= w - 2; ++x) {
        const double response = double(here[x - 1]) + here[x + 1] + above[x] + below[x] - 4.0 * here[x];
        use(row * 4 + std::min(3, 4 * x / w), response);
      }
    }
  };
  std::array<double, 16> sum{}, count{};
  each_response([&](int tile, double r) { sum[tile] += r, count[tile] += 1; });
  std::array<double, 16> mean{};
  for (size_t t = 0; t < 16; ++t) mean[t] = count[t] > 0 ? sum[t] / count[t] : 0;
  each_response([&](int tile, double r) { out[tile] += (r - mean[tile]) * (r - mean[tile]); });
  for (size_t t = 0; t < 16; ++t) out[t] = count[t] > 0 ? out[t] / count[t] : 0;
  return out;
}

PixelMetrics pixel_metrics(const cv::Mat& rgb, const cv::Mat& image) {
  PixelMetrics m;
  m.sharpness_tiles = laplacian_tiles(detail_luma(rgb));
  double sum = 0;
  for (double t : m.sharpness_tiles) {
    sum += t;
    if (t > m.sharpness_tile_max) m.sharpness_tile_max = t;
  }
  m.sharpness = sum * 0.0625;

  const std::vector<double> luma = luma_of(image);
  const double n = static_cast<double>(luma.size());
  if (n > 0) {
    size_t dark = 0, bright = 0;
    for (double v : luma) {
      dark += v < 6;
      bright += v >= 250;
      m.histogram[std::min<size_t>(15, static_cast<size_t>(v) / 16)] += 1 / n;
    }
    m.dark_clip = static_cast<double>(dark) / n;
    m.bright_clip = static_cast<double>(bright) / n;
    m.uniformity = std::sqrt(variance(luma)) / 255;
  }
  return m;
}

PixelMetrics pixel_metrics(const cv::Mat& rgb) { return pixel_metrics(rgb, raster(rgb, kRasterEdge)); }

void PixelMetrics::write(common::json::Value& out) const {
  out["sharpness"] = sharpness;
  out["sharpnessTileMax"] = sharpness_tile_max;
  put_array(out, "sharpnessTiles", sharpness_tiles);
  out["darkClip"] = dark_clip;
  out["brightClip"] = bright_clip;
  out["uniformity"] = uniformity;
  put_array(out, "histogram", histogram);
}

namespace {

// sRGB's transfer functions, 0 to 255 encoded against 0 to 1 linear. The
// encoding goes on past 1 along the same curve, so that an exposure raised
// to its reference keeps the highlights apart instead of clipping them.
double linear_of(double encoded) {
  const double v = encoded / 255;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
float encoded_of(double linear) {
  const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return static_cast<float>(255 * v);
}

// The raster as floats with its exposure brought to the reference: scaled
// in linear light so that its mean luminance is kExposureReference, then
// encoded again. A camera's exposure change scales the light, so frames of
// one moment shot at different exposures come out alike here.
cv::Mat exposure_normalised(const cv::Mat& image) {
  std::array<double, 256> linear{};
  for (int v = 0; v < 256; ++v) linear[v] = linear_of(v);
  double sum = 0;
  for (int y = 0; y < image.rows; ++y) {
    const uint8_t* row = image.ptr<uint8_t>(y);
    for (int x = 0; x < image.cols; ++x)
      sum += 0.2126 * linear[row[3 * x]] + 0.7152 * linear[row[3 * x + 1]] + 0.0722 * linear[row[3 * x + 2]];
  }
  const double mean = image.total() > 0 ? sum / static_cast<double>(image.total()) : 0;
  // A black frame has no exposure to bring anywhere: it stays black.
  const double gain = mean > 0 ? kExposureReference / mean : 1;
  std::array<float, 256> scaled{};
  for (int v = 0; v < 256; ++v) scaled[v] = encoded_of(gain * linear[v]);
  cv::Mat out(image.size(), CV_32FC3);
  for (int y = 0; y < image.rows; ++y) {
    const uint8_t* in = image.ptr<uint8_t>(y);
    float* row = out.ptr<float>(y);
    for (int x = 0; x < 3 * image.cols; ++x) row[x] = scaled[in[x]];
  }
  return out;
}

// An image of floats blurred by kLayoutBlur and averaged on the kGridSide
// grid.
cv::Mat layout_grid(const cv::Mat& image_f) {
  cv::Mat layout, grid;
  const double sigma = kLayoutBlur * std::max(image_f.cols, image_f.rows);
  cv::GaussianBlur(image_f, layout, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
  cv::resize(layout, grid, cv::Size(kGridSide, kGridSide), 0, 0, cv::INTER_AREA);
  return grid;
}

}  // namespace

Descriptor descriptor_of_raster(const cv::Mat& image) {
  Descriptor d;
  // The luma of averaged channels is the average of the luma, so the gray
  // grid blurs one channel of luma rather than three of colour (the blur is
  // most of the descriptor's time).
  std::vector<double> luma = luma_of(image);
  cv::Mat luma_f;
  cv::Mat(image.rows, image.cols, CV_64F, luma.data()).convertTo(luma_f, CV_32F);
  const cv::Mat gray = layout_grid(luma_f);
  for (int y = 0; y < gray.rows; ++y)
    for (int x = 0; x < gray.cols; ++x) d.gray.push_back(gray.at<float>(y, x));

  const cv::Mat normalised = exposure_normalised(image);
  const cv::Mat grid = layout_grid(normalised);
  for (int y = 0; y < grid.rows; ++y)
    for (int x = 0; x < grid.cols; ++x) {
      const cv::Vec3f p = grid.at<cv::Vec3f>(y, x);
      d.rgb.insert(d.rgb.end(), {p[0], p[1], p[2]});
    }

  // OpenCV's HSV of floats: hue 0 to 360 degrees, saturation 0 to 1, value
  // on the scale of the channels (here past 255 where the reference
  // brightened a highlight: those count in the top level).
  cv::Mat hsv;
  cv::cvtColor(normalised, hsv, cv::COLOR_RGB2HSV);
  d.hsv.assign(static_cast<size_t>(kHueBins) * kLevelBins * kLevelBins, 0.0);
  const double n = static_cast<double>(hsv.total());
  auto bin = [](double v, double full, int bins) {
    return std::clamp(static_cast<int>(std::floor(v * bins / full)), 0, bins - 1);
  };
  for (int y = 0; y < hsv.rows; ++y) {
    const float* row = hsv.ptr<float>(y);
    for (int x = 0; x < hsv.cols; ++x) {
      const int hue = bin(row[3 * x], 360, kHueBins);
      const int sat = bin(row[3 * x + 1], 1, kLevelBins);
      const int val = bin(row[3 * x + 2], 256, kLevelBins);
      d.hsv[(hue * kLevelBins + sat) * kLevelBins + val] += 1 / n;
    }
  }
  return d;
}

common::json::Value Descriptor::to_json() const {
  // Four decimals are far below any limit the review compares against and
  // keep the stored evidence small.
  auto rounded = [](const std::vector<double>& values) {
    common::json::Value a = common::json::Value::array();
    for (double v : values) a.push_back(std::round(v * 1e4) / 1e4);
    return a;
  };
  common::json::Value out = common::json::Value::object();
  out["gray"] = rounded(gray);
  out["rgb"] = rounded(rgb);
  out["hsv"] = rounded(hsv);
  return out;
}

double gray_distance(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return std::numeric_limits<double>::quiet_NaN();
  if (a.empty()) return 0;
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= static_cast<double>(a.size());
  mb /= static_cast<double>(b.size());
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  double r;
  if (saa * sbb > 0)
    r = sab / std::sqrt(saa * sbb);
  else
    r = a == b ? 1 : 0;
  return std::clamp(1 - r, 0.0, 2.0);
}

double colour_distance(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return std::numeric_limits<double>::quiet_NaN();
  double acc = 0;
  for (size_t i = 0; i < a.size(); ++i) acc += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(acc) / std::sqrt(static_cast<double>(a.size())) / 255;
}

double hue_distance(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return std::numeric_limits<double>::quiet_NaN();
  double acc = 0;
  for (size_t i = 0; i < a.size(); ++i) acc += std::fabs(a[i] - b[i]);
  return 0.5 * acc;
}

common::Result<std::string> thumbnail_jpeg(const cv::Mat& image) {
  if (image.empty() || image.type() != CV_8UC3) return std::unexpected("Thumbnail rasterization failed");
  cv::Mat packed = image.isContinuous() ? image : image.clone();
  tjhandle handle = tjInitCompress();
  if (!handle) return std::unexpected("JPEG encoder unavailable");
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(handle, packed.data, packed.cols, 0, packed.rows, TJPF_RGB, &jpeg, &size, TJSAMP_420, 80,
                             TJFLAG_ACCURATEDCT);
  common::Result<std::string> out = std::unexpected("JPEG encoding failed");
  if (rc == 0 && jpeg) out = std::string(reinterpret_cast<const char*>(jpeg), size);
  if (jpeg) tjFree(jpeg);
  tjDestroy(handle);
  return out;
}

}  // namespace quality_helper

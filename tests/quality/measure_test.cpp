// The analyser's pixel measurements and descriptors: on images built in
// memory where a value must be exact, and on fixture photos decoded by the
// analyser's own decoder where the review's limits must tell them apart.
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <opencv2/imgproc.hpp>

#include <set>

#include "analyze.hpp"
#include "fixtures.hpp"
#include "measure.hpp"
#include "quality/types.hpp"

namespace {

using quality_helper::Descriptor;
using quality_helper::PixelMetrics;

cv::Mat flat(int w, int h, uint8_t r, uint8_t g, uint8_t b) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(r, g, b)); }

quality_helper::Decoded decoded(const std::string& name) {
  quality_helper::init_decoder("test_quality");
  auto d = quality_helper::decode(quality_fixtures::at(name));
  if (!d) ADD_FAILURE() << name << ": " << d.error();
  return d ? *d : quality_helper::Decoded{};
}

PixelMetrics metrics(const std::string& name) { return quality_helper::pixel_metrics(decoded(name).rgb); }
Descriptor descriptor(const std::string& name) {
  return quality_helper::descriptor_of_raster(quality_helper::raster(decoded(name).rgb, quality_helper::kRasterEdge));
}

TEST(PixelMetrics, FlatImagesHaveNoDetailAndClipOnlyAtTheirEnds) {
  struct Case {
    uint8_t grey;
    double dark, bright;
  } cases[] = {{128, 0, 0}, {255, 0, 1}, {250, 0, 1}, {249, 0, 0}, {5, 1, 0}, {6, 0, 0}, {0, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.grey));
    const PixelMetrics m = quality_helper::pixel_metrics(flat(640, 480, c.grey, c.grey, c.grey));
    EXPECT_EQ(m.sharpness, 0);
    EXPECT_EQ(m.sharpness_tile_max, 0);
    for (double t : m.sharpness_tiles) EXPECT_EQ(t, 0);
    EXPECT_DOUBLE_EQ(m.dark_clip, c.dark);
    EXPECT_DOUBLE_EQ(m.bright_clip, c.bright);
    EXPECT_NEAR(m.uniformity, 0, 1e-12);
    int filled = 0;
    double total = 0;
    for (double bin : m.histogram) {
      filled += bin > 0;
      total += bin;
    }
    EXPECT_EQ(filled, 1);
    EXPECT_NEAR(total, 1, 1e-9);
  }
}

TEST(PixelMetrics, HalfBlackHalfWhiteHasHalfClippedEachWayAndFullSpread) {
  cv::Mat image = flat(200, 100, 0, 0, 0);
  image(cv::Rect(100, 0, 100, 100)).setTo(cv::Scalar(255, 255, 255));
  const PixelMetrics m = quality_helper::pixel_metrics(image);
  EXPECT_DOUBLE_EQ(m.dark_clip, 0.5);
  EXPECT_DOUBLE_EQ(m.bright_clip, 0.5);
  EXPECT_NEAR(m.uniformity, 0.5, 1e-9);  // standard deviation 127.5 of 255
  EXPECT_NEAR(m.histogram[0], 0.5, 1e-9);
  EXPECT_NEAR(m.histogram[15], 0.5, 1e-9);
  // Only the two columns at the edge respond, and only in the middle tiles.
  EXPECT_GT(m.sharpness_tile_max, 0);
  EXPECT_EQ(m.sharpness_tiles[0], 0);
  EXPECT_EQ(m.sharpness_tiles[3], 0);
}

TEST(PixelMetrics, ARasterTwoPixelsHighHasNoLaplacian) {
  cv::Mat image(2, 200, CV_8UC3);
  cv::randu(image, 0, 255);
  const PixelMetrics m = quality_helper::pixel_metrics(image);
  EXPECT_EQ(m.sharpness, 0);
  EXPECT_EQ(m.sharpness_tile_max, 0);
  EXPECT_GT(m.uniformity, 0);
}

// On a 256 x 171 raster the tile rows split at y = 43, 86 and 129 and the
// columns at x = 64, 128 and 192. A single bright pixel makes the Laplacian
// respond at itself and its four neighbours, so the tiles that respond show
// exactly where the splits are.
TEST(PixelMetrics, TilesSplitAtFloorOfFourYOverHeight) {
  struct Case {
    int x, y;
    std::set<int> tiles;
  } cases[] = {
      {64, 43, {1, 4, 5}},     // the corner pixel of tile 5: left and upper neighbours lie in 4 and 1
      {63, 42, {0, 1, 4}},     // the corner pixel of tile 0
      {100, 128, {9, 13}},     // y 128 is the last row of tile row 2; 129 starts row 3
      {100, 129, {9, 13}},     // its upper neighbour 128 is still row 2
      {191, 85, {6, 7, 10}},   // x 192 starts column 3, y 86 starts row 2
      {20, 20, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    cv::Mat luma(171, 256, CV_32F, cv::Scalar(100));
    luma.at<float>(c.y, c.x) = 200;
    const auto tiles = quality_helper::laplacian_tiles(luma);
    std::set<int> responding;
    for (int t = 0; t < 16; ++t)
      if (tiles[t] > 0) responding.insert(t);
    EXPECT_EQ(responding, c.tiles);
  }
}

// The luma raster is made a row at a time, but it is the area average that
// OpenCV makes of the whole luma: for a factor of 2, for an uneven factor and
// for none.
TEST(PixelMetrics, TheLumaRasterIsTheAreaAverageOfTheLuma) {
  cv::Mat image(300, 410, CV_8UC3);
  cv::randu(image, 0, 255);
  cv::Mat luma(image.size(), CV_32F);
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x) {
      const cv::Vec3b p = image.at<cv::Vec3b>(y, x);
      luma.at<float>(y, x) = static_cast<float>(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
    }
  for (int edge : {205, 256, 137, 410, 1024}) {
    SCOPED_TRACE(edge);
    const cv::Mat ours = quality_helper::luma_raster(image, edge);
    cv::Mat theirs;
    cv::resize(luma, theirs, ours.size(), 0, 0, cv::INTER_AREA);
    EXPECT_EQ(ours.size(), quality_helper::raster(image, edge).size());
    EXPECT_LT(cv::norm(ours, theirs, cv::NORM_INF), 1e-3);
  }
}

// The mean and the largest tile are those of the detail raster's tiles,
// whatever size the photo: a sharp step reads the same at 1,024 pixels from
// a photo of 2,048 or of 1,024.
TEST(PixelMetrics, SharpnessIsTakenOnTheDetailRaster) {
  cv::Mat small = flat(1024, 768, 40, 40, 40), large = flat(2048, 1536, 40, 40, 40);
  small(cv::Rect(0, 0, 300, 768)).setTo(cv::Scalar(220, 220, 220));
  large(cv::Rect(0, 0, 600, 1536)).setTo(cv::Scalar(220, 220, 220));
  const PixelMetrics a = quality_helper::pixel_metrics(small), b = quality_helper::pixel_metrics(large);
  const auto tiles = quality_helper::laplacian_tiles(quality_helper::detail_luma(small));
  double sum = 0;
  for (size_t t = 0; t < 16; ++t) {
    EXPECT_DOUBLE_EQ(a.sharpness_tiles[t], tiles[t]) << t;
    sum += tiles[t];
  }
  EXPECT_DOUBLE_EQ(a.sharpness, sum * 0.0625);
  EXPECT_DOUBLE_EQ(a.sharpness_tile_max, *std::max_element(tiles.begin(), tiles.end()));
  EXPECT_GT(a.sharpness_tile_max, 10);
  EXPECT_NEAR(b.sharpness_tile_max, a.sharpness_tile_max, a.sharpness_tile_max * 0.02);
  EXPECT_EQ(quality_helper::detail_luma(large).cols, 1024);
}

TEST(Raster, ShrinksToTheLongerEdgeAndNeverEnlarges) {
  struct Case {
    int w, h, rw, rh;
  } cases[] = {{4000, 3000, 256, 192}, {1000, 10, 256, 2}, {3000, 1, 256, 1}, {10, 5, 10, 5}, {171, 256, 171, 256},
               {2048, 1365, 256, 170}};
  for (const auto& c : cases) {
    const cv::Mat r = quality_helper::raster(flat(c.w, c.h, 1, 2, 3), 256);
    EXPECT_EQ(r.cols, c.rw) << c.w << "x" << c.h;
    EXPECT_EQ(r.rows, c.rh) << c.w << "x" << c.h;
  }
}

TEST(Decode, PhotosComeBackUprightInSrgbWithTheirSourceSize) {
  const auto portrait = decoded("portrait.jpg");  // stored 640 x 480 with orientation 6
  EXPECT_EQ(portrait.width, 480);
  EXPECT_EQ(portrait.height, 640);
  EXPECT_EQ(portrait.rgb.cols, 480);
  EXPECT_EQ(portrait.rgb.rows, 640);
  // The stored top (red) is on the right once the photo is turned upright.
  const cv::Vec3b right = portrait.rgb.at<cv::Vec3b>(320, 470), left = portrait.rgb.at<cv::Vec3b>(320, 10);
  EXPECT_GT(right[0], right[2]);
  EXPECT_GT(left[2], left[0]);

  const auto big = decoded("scene.jpg");
  EXPECT_EQ(big.width, 1200);
  EXPECT_EQ(big.rgb.cols, 1200);  // under 2,048: decoded at full size

  // Transparent pixels are drawn over black.
  const auto alpha = decoded("alpha.png");
  const cv::Vec3b p = alpha.rgb.at<cv::Vec3b>(10, 10);
  EXPECT_NEAR(p[0], 100, 2);
  EXPECT_NEAR(p[1], 20, 2);

  EXPECT_FALSE(quality_helper::decode(quality_fixtures::at("corrupt.jpg")));
  EXPECT_FALSE(quality_helper::decode(quality_fixtures::at("missing.jpg")));
}

// The blank and blurry limits of the review, checked against what this
// analyser measures: a flat frame and a lens-cap shot are blank (and have no
// detail at all), a Gaussian-blurred copy is blurry, the photo and its burst
// neighbours are neither.
TEST(Calibration, BlankAndBlurryLimitsSeparateTheFixtures) {
  const quality::types::QualityTuning tuning;
  auto blank = [&](const PixelMetrics& m) {
    return m.uniformity < tuning.blank_uniformity && m.sharpness_tile_max < tuning.blank_sharpness;
  };
  auto blurry = [&](const PixelMetrics& m) { return m.sharpness_tile_max < tuning.blurry_sharpness; };
  struct Case {
    const char* name;
    bool blank, blurry;
  } cases[] = {{"grey.jpg", true, true},    {"dark.jpg", true, true},          {"scene-blur.jpg", false, true},
               {"scene.jpg", false, false}, {"scene-shift.jpg", false, false}, {"scene-bright.jpg", false, false},
               {"other.jpg", false, false}};
  for (const auto& c : cases) {
    const PixelMetrics m = metrics(c.name);
    EXPECT_EQ(blank(m), c.blank) << c.name << " uniformity " << m.uniformity << " tile max " << m.sharpness_tile_max;
    EXPECT_EQ(blurry(m), c.blurry) << c.name << " tile max " << m.sharpness_tile_max;
  }
}

// The photo with its light scaled by `factor` as a camera's exposure does:
// in linear light, each 8-bit sRGB value decoded, scaled, encoded and rounded.
cv::Mat exposed(const cv::Mat& rgb, double factor) {
  cv::Mat table(1, 256, CV_8U);
  for (int v = 0; v < 256; ++v) {
    const double c = v / 255.0;
    const double linear = factor * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    const double e = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    table.at<uint8_t>(v) = cv::saturate_cast<uint8_t>(255 * e);
  }
  cv::Mat out;
  cv::LUT(rgb, table, out);
  return out;
}

// The burst limits link the next frame of a burst and an exposure change of
// the same scene, up to a stop darker and half a stop brighter, and keep an
// unrelated scene apart; the stricter same-shape limits take the very same
// picture, at its own exposure or a darker one. (A frame moved by 2 % lies
// at their edge: the same still scene framed again within 2 % is nearly the
// same picture, so neither answer is wrong there; so does the brighter
// exposure, whose highlights clip.)
TEST(Calibration, DescriptorLimitsLinkBurstFramesAndNotOtherScenes) {
  const quality::types::QualityTuning t;
  const Descriptor scene = descriptor("scene.jpg");
  auto burst = [&](const Descriptor& d) {
    return quality_helper::gray_distance(scene.gray, d.gray) <= t.gray_burst_limit &&
           quality_helper::colour_distance(scene.rgb, d.rgb) <= t.colour_burst_limit &&
           quality_helper::hue_distance(scene.hsv, d.hsv) <= t.hue_burst_limit;
  };
  auto shape = [&](const Descriptor& d) {
    return quality_helper::gray_distance(scene.gray, d.gray) <= t.gray_shape_limit &&
           quality_helper::colour_distance(scene.rgb, d.rgb) <= t.colour_shape_limit &&
           quality_helper::hue_distance(scene.hsv, d.hsv) <= t.hue_shape_limit;
  };
  auto exposed_scene = [](double factor) {
    return quality_helper::descriptor_of_raster(
        quality_helper::raster(exposed(decoded("scene.jpg").rgb, factor), quality_helper::kRasterEdge));
  };
  struct Case {
    const char* name;
    Descriptor d;
    bool burst;
    std::optional<bool> shape;
  } cases[] = {{"scene.jpg", scene, true, true},
               {"scene-shift.jpg", descriptor("scene-shift.jpg"), true, std::nullopt},
               {"scene-bright.jpg", descriptor("scene-bright.jpg"), true, true},
               {"scene one stop darker", exposed_scene(0.5), true, true},
               {"scene half a stop brighter", exposed_scene(1.414), true, std::nullopt},
               {"other.jpg", descriptor("other.jpg"), false, false},
               {"grey.jpg", descriptor("grey.jpg"), false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " gray " << quality_helper::gray_distance(scene.gray, c.d.gray)
                                      << " colour " << quality_helper::colour_distance(scene.rgb, c.d.rgb) << " hue "
                                      << quality_helper::hue_distance(scene.hsv, c.d.hsv));
    EXPECT_EQ(burst(c.d), c.burst);
    if (c.shape) {
      EXPECT_EQ(shape(c.d), *c.shape);
    }
  }
}

TEST(Descriptor, DistancesFollowTheReviewFormulas) {
  // Constant vectors: equal ones are identical, different ones uncorrelated.
  EXPECT_EQ(quality_helper::gray_distance({5, 5, 5}, {5, 5, 5}), 0);
  EXPECT_EQ(quality_helper::gray_distance({5, 5, 5}, {6, 6, 6}), 1);
  EXPECT_NEAR(quality_helper::gray_distance({1, 2, 3}, {3, 2, 1}), 2, 1e-12);
  EXPECT_NEAR(quality_helper::gray_distance({1, 2, 3}, {10, 20, 30}), 0, 1e-12);
  EXPECT_NEAR(quality_helper::colour_distance({0, 0}, {255, 255}), 1, 1e-12);
  EXPECT_NEAR(quality_helper::hue_distance({1, 0}, {0, 1}), 1, 1e-12);
  EXPECT_TRUE(std::isnan(quality_helper::gray_distance({1}, {1, 2})));

  const Descriptor d = descriptor("scene.jpg");
  EXPECT_EQ(d.gray.size(), size_t(quality_helper::kGridSide * quality_helper::kGridSide));
  EXPECT_EQ(d.rgb.size(), size_t(3 * quality_helper::kGridSide * quality_helper::kGridSide));
  double total = 0;
  for (double v : d.hsv) total += v;
  EXPECT_NEAR(total, 1, 1e-9);
}

TEST(Thumbnail, IsAJpegOfTheRaster) {
  const cv::Mat small = quality_helper::raster(decoded("scene.jpg").rgb, 256);
  auto jpeg = quality_helper::thumbnail_jpeg(small);
  ASSERT_TRUE(jpeg) << jpeg.error();
  tjhandle h = tjInitDecompress();
  int w = 0, ht = 0, sub = 0, cs = 0;
  ASSERT_EQ(tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(jpeg->data()), jpeg->size(), &w, &ht, &sub, &cs), 0);
  tjDestroy(h);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(ht, 170);
  EXPECT_EQ(quality_helper::thumbnail_jpeg(cv::Mat()).error(), "Thumbnail rasterization failed");
}

}  // namespace

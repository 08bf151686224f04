// The look pipeline's arithmetic: the diagnostics values, the statistics on
// edge-case frames, the balance solver's bounds and the grade cube.
#include <gtest/gtest.h>

#include <cmath>

#include "common/error.hpp"
#include "look.hpp"
#include "white_balance.hpp"

namespace look = raw_helper::look;
namespace wb = raw_helper::white_balance;

namespace {

// A draft of a square frame whose every pixel is the colour at s = (x+y)/(2(side-1)).
template <class F>
look::Draft frame(size_t side, F colour) {
  look::Draft d;
  d.width = side;
  for (size_t y = 0; y < side; ++y) {
    for (size_t x = 0; x < side; ++x) {
      const std::array<double, 3> c = colour(static_cast<double>(x + y) / static_cast<double>(2 * (side - 1)));
      for (double v : c) d.rgb.push_back(static_cast<float>(v));
    }
  }
  return d;
}

look::Draft flat(size_t side, double r, double g, double b) {
  return frame(side, [&](double) { return std::array<double, 3>{r, g, b}; });
}

}  // namespace

// The values the renderer's diagnostics mode reports, each derived from the
// stated rules rather than from the code: black and flat frames get no
// exposure, the dark ramp hits the +1.5 cap, the bright ramp the -0.5 cap,
// the blue cast is uniform so its warmth is (ln 0.8 - ln 1.25) / 2 = ln 0.8,
// middle grey lands on the base curve's value at stop 0 and every white point
// on the top of the curve.
TEST(LookSelfCheck, DiagnosticsValues) {
  const look::SelfCheck c = look::self_check();
  struct Row {
    const char* name;
    double value;
    double expected;
    double tolerance;
  };
  const Row rows[] = {
      {"blackEV", c.black_ev, 0, 0},
      {"uniformEV", c.uniform_ev, 0, 0},
      {"darkEV", c.dark_ev, 1.5, 1e-12},
      {"brightEV", c.bright_ev, -0.5, 1e-12},
      {"blueCastWarmth", c.blue_cast_warmth, std::log(0.8), 1e-6},
      {"toneGray[0.6]", c.tone_gray[0], 0.1698, 1e-9},
      {"toneGray[1.0]", c.tone_gray[1], 0.1698, 1e-9},
      {"toneGray[2.0]", c.tone_gray[2], 0.1698, 1e-9},
      {"toneWhite[0.6]", c.tone_white[0], 1.0, 1e-12},
      {"toneWhite[1.0]", c.tone_white[1], 1.0, 1e-12},
      {"toneWhite[2.0]", c.tone_white[2], 1.0, 1e-12},
  };
  for (const Row& r : rows) {
    EXPECT_TRUE(std::isfinite(r.value)) << r.name;
    EXPECT_NEAR(r.value, r.expected, r.tolerance) << r.name;
  }
  EXPECT_TRUE(c.tone_monotonic);
}

TEST(LookScene, KeyAndStatisticsOnEdgeFrames) {
  // Nothing below 0.97: no weighted key, the median luminance instead.
  const auto bright = look::analyse_scene(flat(16, 0.99, 0.98, 0.985));
  ASSERT_TRUE(bright);
  EXPECT_NEAR(bright->key, look::luminance(0.99, 0.98, 0.985), 1e-6);
  const auto black = look::analyse_scene(flat(16, 0, 0, 0));
  ASSERT_TRUE(black);
  EXPECT_NEAR(black->key, 0.0001, 1e-15);
  EXPECT_FALSE(look::analyse_scene(look::Draft{}));

  // Half the frame far below the key: deep shadows about one half.
  look::Draft split = frame(20, [](double s) {
    return s < 0.5 ? std::array<double, 3>{0.0001, 0.0001, 0.0001} : std::array<double, 3>{0.5, 0.5, 0.5};
  });
  const auto scene = look::analyse_scene(split);
  ASSERT_TRUE(scene);
  EXPECT_GT(scene->deep_shadows, 0.4);
  EXPECT_LT(scene->deep_shadows, 0.6);
  EXPECT_NEAR(scene->highlight, 0.5, 1e-6);
}

TEST(LookExposure, Limits) {
  struct Case {
    const char* name;
    look::Scene scene;
    double expected;
  };
  const Case cases[] = {
      {"flat grey", {0.18, 0.18, 0.18, 0.182, 0.2, 0}, 0},
      {"black", {0.0001, 0, 0, 0.004, 0.01, 0}, 0},
      {"very dark", {0.001, 0.0002, 0.001, 0.01, 0.02, 0.1}, 1.5},
      {"very bright", {0.8, 0.6, 0.8, 0.95, 1.0, 0}, -0.5},
      {"on target", {0.085, 0.02, 0.085, 0.36, 0.5, 0}, 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(look::auto_exposure(c.scene), c.expected, 1e-9) << c.name;
}

TEST(LookTone, CurveIsMonotoneAndReachesTheTop) {
  for (const char* name : {"natural", "film", "blackAndWhite", "vintage"}) {
    const auto spec = look::spec(name);
    ASSERT_TRUE(spec) << name;
    const look::Scene scene{0.05, 0.0005, 0.05, 0.6, 0.9, 0.3};
    const look::Tone tone = look::tone_for(scene, 0.5, *spec);
    EXPECT_GT(tone.curve.shadow_lift, 0) << name;  // deep shadows lift the curve
    const auto table = look::tone_table(tone);
    ASSERT_EQ(table.size(), 1024u);
    for (size_t i = 1; i < table.size(); ++i) ASSERT_LE(table[i - 1], table[i] + 1e-7f) << name << " at " << i;
    EXPECT_NEAR(table.back(), spec->tone.white, 1e-6) << name;
    EXPECT_NEAR(table.front(), spec->tone.black, 1e-5) << name;
  }
  EXPECT_FALSE(look::spec("original"));
  EXPECT_FALSE(look::spec("sepia"));
}

TEST(LookTone, FlareAndWhitePointFollowTheScene) {
  const auto spec = look::spec("natural");
  // A hazy scene: the darkest percent sits well above black.
  const look::Tone hazy = look::tone_for({0.1, 0.02, 0.1, 0.5, 0.7, 0}, 0, *spec);
  EXPECT_NEAR(hazy.flare, 0.5 * 0.09 * std::exp2(-3.5), 1e-12);
  EXPECT_NEAR(hazy.white_point, 0.7 * 1.03, 1e-12);
  // Dim highlights: the white point never falls below 2.6 stops over grey.
  const look::Tone dim = look::tone_for({0.1, 0.0, 0.1, 0.2, 0.1, 0}, 1, *spec);
  EXPECT_NEAR(dim.white_point, 0.09 * std::exp2(2.6), 1e-12);
  EXPECT_EQ(dim.flare, 0);
}

TEST(LookNeutral, EstimateFindsTheCastAndNeedsEnoughGrey) {
  // A warm cast on a grey ramp.
  const look::Draft warm = frame(40, [](double s) {
    const double g = 0.05 + 0.4 * s;
    return std::array<double, 3>{g * 1.1, g, g * 0.9};
  });
  const auto estimate = look::neutral_estimate(warm);
  ASSERT_TRUE(estimate);
  EXPECT_NEAR(estimate->cast.u, std::log(1.1), 1e-6);
  EXPECT_NEAR(estimate->cast.v, std::log(0.9), 1e-6);
  EXPECT_NEAR(estimate->confidence, 1.0, 1e-9);
  const auto m = look::measure(warm, *estimate);
  ASSERT_TRUE(m);
  EXPECT_NEAR(m->u, std::log(1.1), 1e-6);

  // Saturated colour everywhere but 1 % grey: the camera's balance stays.
  const look::Draft colourful = frame(40, [](double s) {
    return s < 0.01 ? std::array<double, 3>{0.3, 0.3, 0.3} : std::array<double, 3>{0.6, 0.1, 0.05};
  });
  EXPECT_FALSE(look::neutral_estimate(colourful));
}

TEST(LookBalance, SolverMovesTheCastAndKeepsItsBounds) {
  // A stand-in camera: the draft's chroma moves linearly with mired and tint,
  // k per mired (cooler set temperature, bluer picture) and per tint unit.
  struct Case {
    const char* name;
    double cast_u, cast_v, k;
    float t0, tint0;
    float t_min, t_max, tint_min, tint_max;
  };
  const Case cases[] = {
      {"mild warm cast: lower temperature", 0.1, -0.1, 0.004, 5000, 0, 4000, 4999, -20, 20},
      {"huge warm cast stops at 2000 K", 0.25, -0.25, 0.0002, 2200, 0, 1999.9f, 2000.1f, -60, 60},
      {"huge cool cast stops at 12000 K", -0.25, 0.25, 0.0002, 11000, 0, 11999, 12001, -60, 60},
      {"green cast stops at tint 60", -0.25, -0.25, 0.0002, 6500, 55, 2000, 12000, 59.99f, 60},
  };
  for (const Case& c : cases) {
    const double mired0 = 1000000.0 / c.t0;
    auto draft_at = [&](float t, float tint) -> common::Result<look::Draft> {
      const double dm = 1000000.0 / t - mired0, dt = tint - c.tint0;
      const double u = c.cast_u - c.k * dm + 0.5 * c.k * dt, v = c.cast_v + c.k * dm + 0.75 * c.k * dt;
      return frame(30, [&](double s) {
        const double g = 0.1 + 0.3 * s;
        return std::array<double, 3>{g * std::exp(u), g, g * std::exp(v)};
      });
    };
    const auto result = look::auto_balance(c.t0, c.tint0, look::BalancePolicy{}, draft_at);
    ASSERT_TRUE(result) << c.name;
    ASSERT_TRUE(*result) << c.name;
    const look::Balance& b = **result;
    EXPECT_GE(b.temperature, c.t_min) << c.name;
    EXPECT_LE(b.temperature, c.t_max) << c.name;
    EXPECT_GE(b.tint, c.tint_min) << c.name;
    EXPECT_LE(b.tint, c.tint_max) << c.name;
    EXPECT_NEAR(b.before.u, c.cast_u, 1e-6) << c.name;
  }

  // The mild warm cast: the solver lands on the policy's share of the cast.
  auto linear = [](float t, float tint) -> common::Result<look::Draft> {
    const double dm = 1000000.0 / t - 200;
    const double u = 0.1 - 0.004 * dm + 0.002 * tint, v = -0.1 + 0.004 * dm + 0.003 * tint;
    return frame(30, [&](double s) {
      const double g = 0.1 + 0.3 * s;
      return std::array<double, 3>{g * std::exp(u), g, g * std::exp(v)};
    });
  };
  const auto warm = look::auto_balance(5000, 0, look::BalancePolicy{}, linear);
  ASSERT_TRUE(warm && *warm);
  EXPECT_NEAR((*warm)->after.warmth(), 0.1 - 0.65 * 0.1, 0.005);
  EXPECT_NEAR((*warm)->after.green(), 0.0, 0.005);

  // No balance at an unusable start; a draft failure is the answer.
  EXPECT_FALSE(*look::auto_balance(900, 0, look::BalancePolicy{}, linear));
  auto broken = [](float, float) -> common::Result<look::Draft> {
    return std::unexpected("RAW analysis decode failed");
  };
  const auto failed = look::auto_balance(5000, 0, look::BalancePolicy{}, broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "RAW analysis decode failed");
}

TEST(LookGrade, CubeKeepsGreysAndStaysInGamut) {
  const auto identity = look::grade_cube([](const look::Lab& lab) { return lab; });
  ASSERT_EQ(identity.size(), 48u * 48 * 48 * 4);
  auto entry = [](const std::vector<float>& cube, int r, int g, int b) {
    const size_t at = (static_cast<size_t>(b) * 48 * 48 + static_cast<size_t>(g) * 48 + static_cast<size_t>(r)) * 4;
    return std::array<float, 4>{cube[at], cube[at + 1], cube[at + 2], cube[at + 3]};
  };
  for (int k : {0, 10, 23, 47}) {
    const auto e = entry(identity, k, k, k);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(e[c], k / 47.0, 2e-4) << k;
    EXPECT_EQ(e[3], 1.0f);
  }
  const auto pure_red = entry(identity, 47, 0, 0);
  EXPECT_NEAR(pure_red[0], 1.0, 1e-3);
  EXPECT_NEAR(pure_red[1], 0.0, 1e-3);

  for (const char* name : {"film", "vintage"}) {
    const auto spec = look::spec(name);
    const auto cube = look::grade_cube(spec->grade);
    for (const float v : cube) ASSERT_TRUE(v >= 0 && v <= 1) << name;
    // Bright near-neutral stays neutral: the highlight fade.
    const auto white = entry(cube, 47, 47, 47);
    EXPECT_NEAR(white[0], white[1], 2e-3) << name;
    EXPECT_NEAR(white[1], white[2], 2e-3) << name;
  }
  // Vibrance lifts dull colour more than strong colour and leaves grey alone.
  const look::Lab dull = look::Lab::from_lch(0.6, 0.02, 40), strong = look::Lab::from_lch(0.6, 0.3, 40);
  EXPECT_NEAR(look::vibrance_grade(dull, 0.3).chroma(), 0.02 * (1 + 0.3 * (1 - look::smooth(0, 0.2, 0.02))), 1e-12);
  EXPECT_NEAR(look::vibrance_grade(strong, 0.3).chroma(), 0.3, 1e-12);
  EXPECT_NEAR(look::vibrance_grade({0.5, 0, 0}, 0.3).chroma(), 0, 1e-12);
  // An out-of-gamut colour comes back inside with its lightness.
  const auto rgb = look::in_gamut(look::Lab::from_lch(0.7, 0.5, 150));
  for (double c : rgb) EXPECT_TRUE(c >= 0 && c <= 1);
}

TEST(LookHelpers, TransferAndOklabRoundTrip) {
  for (double x : {0.0, 0.002, 0.0031308, 0.2, 0.5, 1.0}) EXPECT_NEAR(look::srgb_decode(look::srgb_encode(x)), x, 1e-12);
  EXPECT_NEAR(look::srgb_encode(0.18), 0.4613561295, 1e-9);
  const auto white = look::oklab({1, 1, 1});
  EXPECT_NEAR(white.l, 1, 1e-6);
  EXPECT_NEAR(white.chroma(), 0, 1e-6);
  const auto back = look::linear_rgb(look::oklab({0.2, 0.5, 0.8}));
  EXPECT_NEAR(back[0], 0.2, 1e-6);
  EXPECT_NEAR(back[2], 0.8, 1e-6);
  EXPECT_NEAR(look::hue_weight(350, 10, 20), std::exp(-0.5), 1e-12);
  EXPECT_EQ(look::smooth(0.2, 0.4, 0.1), 0);
  EXPECT_EQ(look::smooth(0.2, 0.4, 0.5), 1);
}

TEST(WhiteBalance, TemperatureAndTintRoundTripThroughACameraMatrix) {
  // The XYZ-to-camera matrix of a sensor that records linear sRGB.
  const wb::Matrix3 srgb{{{3.2406, -1.5372, -0.4986}, {-0.9689, 1.8758, 0.0415}, {0.0557, -0.2040, 1.0570}}};
  for (const double t : {2500.0, 4000.0, 5500.0, 6500.0, 9000.0}) {
    for (const double tint : {-20.0, 0.0, 25.0}) {
      const auto mul = wb::multipliers(srgb, {t, tint});
      ASSERT_TRUE(mul) << t << " " << tint;
      const auto back = wb::neutral_of(srgb, *mul);
      ASSERT_TRUE(back);
      EXPECT_NEAR(back->temperature, t, t * 1e-4) << tint;
      EXPECT_NEAR(back->tint, tint, 0.05) << t;
    }
  }
  // Warmer light needs more blue gain; D65 on this sensor is close to unity.
  const auto warm = wb::multipliers(srgb, {3000, 0});
  const auto d65 = wb::neutral_of(srgb, {1, 1, 1});
  ASSERT_TRUE(warm && d65);
  EXPECT_GT((*warm)[2], 1.5);
  EXPECT_NEAR(d65->temperature, 6504, 30);
  // A decoder's camera-to-sRGB matrix of that sensor is the identity.
  const auto from_decoder = wb::xyz_to_camera_from({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  ASSERT_TRUE(from_decoder);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR((*from_decoder)[r][c], srgb[r][c], 1e-12);
  }
  const wb::Matrix3 singular{{{1, 0, 0}, {1, 0, 0}, {0, 0, 1}}};
  EXPECT_FALSE(wb::xyz_to_camera_from(singular));
  EXPECT_FALSE(wb::neutral_of(singular, {1, 1, 1}));
}

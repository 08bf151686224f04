// The RAW look pipeline's arithmetic: everything that decides how a RAW file
// is developed into one of the looks, computed on plain arrays of numbers.
//
// The renderer program decodes the RAW, renders small analysis bitmaps
// (`Draft`, linear sRGB, longer side at most 640 px) and asks this module:
//
//   estimate = neutral_estimate(draft)        what grey looks like in the frame
//   balance  = auto_balance(...)              temperature and tint that move it
//                                             to the look's target, by probing
//   scene    = analyse_scene(draft)           brightness statistics
//   ev       = auto_exposure(scene)           stops towards the key target
//   tone     = tone_for(scene, ev, spec)      curve placed on the scene
//   table    = tone_table(tone)               1024 entries for the full image
//   cube     = grade_cube(grade)              48^3 colour cube for the full image
//
// Nothing here touches a file or a decoder, so the same numbers come out on
// every machine; `self_check` gives the values the program's diagnostics mode
// reports.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace raw_helper::look {

// The recipe every rendering reports; a plan stored with another is refused.
inline constexpr std::string_view kRecipeVersion = "norvale-raw-v3-adaptive";
// Display-referred middle grey of the tone curve, and the scene key that auto
// exposure aims at.
inline constexpr double kMiddleGrey = 0.09;
inline constexpr double kKeyTarget = 0.085;
inline constexpr int kCubeSize = 48;
inline constexpr int kToneEntries = 1024;
inline constexpr int kDraftEdge = 640;

// An analysis bitmap in linear light: R, G, B per pixel, row by row.
struct Draft {
  std::vector<float> rgb;
  size_t width = 0;
  size_t pixels() const { return rgb.size() / 3; }
};

// Log chromaticity: u = ln(R/G), v = ln(B/G).
struct Chroma {
  double u = 0;
  double v = 0;
  double warmth() const { return (u - v) / 2; }
  double green() const { return -(u + v) / 2; }
  static Chroma from_warmth(double warmth, double green) { return {warmth - green, -warmth - green}; }
};

struct NeutralEstimate {
  Chroma cast;
  double confidence = 0;
  std::vector<double> weights;  // one per pixel of the draft it was made from
  double floor = 0;
};

struct BalancePolicy {
  Chroma target;
  double warm_strength = 0.65;
  double cool_strength = 0.75;
  double tint_strength = 0.5;
};

struct Balance {
  float temperature = 0;  // kelvin
  float tint = 0;
  Chroma before;
  Chroma after;
  double confidence = 0;
};

struct Scene {
  double key = 0;
  double p01 = 0;
  double p50 = 0;
  double p99 = 0;
  double highlight = 0;
  double deep_shadows = 0;
};

struct ToneCurve {
  double contrast = 1;
  double shadow_contrast = 1;
  double shadow_lift = 0;
  double black = 0;
  double white = 1;
};

struct Tone {
  ToneCurve curve;
  double white_point = 1;
  double flare = 0;
  // Scene value (after exposure) to display value.
  double display(double x) const;
};

struct Lab {
  double l = 0;
  double a = 0;
  double b = 0;
  double chroma() const;
  double hue() const;  // degrees in [0, 360)
  static Lab from_lch(double l, double chroma, double hue_degrees);
};

using Grade = std::function<Lab(const Lab&)>;

struct LookSpec {
  BalancePolicy balance;
  ToneCurve tone;
  double dehaze = 0.5;
  double auto_shadows = 0.18;
  Grade grade;  // empty: none
  std::optional<std::array<double, 3>> monochrome;
  double grain = 0;
  double sharpen = 0;
};

// The settings of an adaptive look ("natural", "film", "blackAndWhite",
// "vintage"); none for "original" or an unknown name.
std::optional<LookSpec> spec(std::string_view look);

// Small helpers shared with the renderer's filters.
double clamp(double x, double lo, double hi);
double smooth(double a, double b, double x);
double mix(double a, double b, double t);
double srgb_encode(double linear);
double srgb_decode(double encoded);
double luminance(double r, double g, double b);
Lab oklab(const std::array<double, 3>& linear_rgb);
std::array<double, 3> linear_rgb(const Lab& lab);
double hue_weight(double hue, double centre, double width);
// Monotone cubic through (x, y) points, extended linearly past both ends.
double hermite(const std::vector<std::array<double, 2>>& points, double x);

// Brightness statistics; none for an empty draft.
std::optional<Scene> analyse_scene(const Draft& draft);
// Exposure in stops towards the key target.
double auto_exposure(const Scene& scene);
Tone tone_for(const Scene& scene, double exposure, const LookSpec& spec);
// The tone curve as 1024 sRGB-encoded entries, input i/1023 encoded.
std::vector<float> tone_table(const Tone& tone);

std::optional<NeutralEstimate> neutral_estimate(const Draft& draft);
std::optional<Chroma> measure(const Draft& draft, const NeutralEstimate& estimate);
double mean_chroma(const Draft& draft, double gain, const Tone& tone);

Lab film_grade(const Lab& lab);
Lab vintage_grade(const Lab& lab);
Lab vibrance_grade(const Lab& lab, double amount);
// Vibrance chosen from how colourful the toned draft already is.
double auto_vibrance(const Draft& draft, double exposure, const Tone& tone);
// 48^3 entries of (R, G, B, 1), red fastest, sRGB-encoded in and out.
std::vector<float> grade_cube(const Grade& grade);
// Linear sRGB of a colour, its chroma reduced until it fits, clamped to [0, 1].
std::array<double, 3> in_gamut(const Lab& lab);

// White balance by measurement. `draft_at` renders a draft with the given
// neutral temperature (kelvin) and tint; its error ends the balance with that
// text. None when the camera's own balance should be kept.
using DraftAt = std::function<common::Result<Draft>(float temperature, float tint)>;
[[nodiscard]] common::Result<std::optional<Balance>> auto_balance(float temperature0, float tint0,
                                                                  const BalancePolicy& policy, const DraftAt& draft_at);

// The values of the renderer's diagnostics mode.
struct SelfCheck {
  double black_ev = 0;
  double uniform_ev = 0;
  double dark_ev = 0;
  double bright_ev = 0;
  double blue_cast_warmth = 0;
  std::array<double, 3> tone_gray{};
  std::array<double, 3> tone_white{};
  bool tone_monotonic = false;
};
SelfCheck self_check();

}  // namespace raw_helper::look

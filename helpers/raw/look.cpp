/*
 * Holds the rendering math for a draft image: sRGB and Oklab conversions, scene statistics that
 * drive auto exposure, a filmic tone curve baked into a lookup table, the named look presets with
 * their Oklab grades baked into a colour cube, and an automatic white balance. Exposure flows
 * analyse_scene, then auto_exposure, then tone_for, then tone_table, and a preset from spec
 * supplies the grade that grade_cube samples. auto_balance calls the draft_at callback again for
 * each setting it tries, estimating pixel weights once with neutral_estimate and re-measuring
 * every later render with those same weights. self_check feeds synthetic gradients through these
 * steps and reports the numbers. The only shared state is the base curve, built once and cached.
 */
#include "look.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace raw_helper::look {

namespace {

// The base tone curve as (stop above middle grey, log2 of the display value).
const std::vector<std::array<double, 2>>& base_curve() {
  // Built on first call and kept; display values are stored as log2 so hermite interpolates in log
  // space, and the last point's log2(1.0) = 0 makes stop 3.5 land on full white.
  static const std::vector<std::array<double, 2>> points = [] {
    const double raw[][2] = {{-7, 0.0005}, {-6, 0.001},   {-5, 0.0022},  {-4, 0.0046},   {-3, 0.0102},
                             {-2.5, 0.0156}, {-2, 0.0246}, {-1.5, 0.0394}, {-1, 0.0641},  {-0.5, 0.1048},
                             {0, 0.1698},  {0.5, 0.2651}, {1, 0.3863},    {1.5, 0.5289}, {2, 0.6736},
                             {2.5, 0.8147}, {3, 0.9277},  {3.25, 0.975},  {3.5, 1.0}};
    std::vector<std::array<double, 2>> out;
    for (const auto& p : raw) out.push_back({p[0], std::log2(p[1])});
    return out;
  }();
  return points;
}

// Equals the last base-curve abscissa; Tone::display sends its white point to exactly this stop.
constexpr double kTopStop = 3.5;

// Nearest-rank by truncation, e.g. q = 0.99 over 101 values picks index 99; callers pass a
// non-empty vector because k - 1 would wrap at zero.
double quantile(const std::vector<double>& sorted, double q) {
  const size_t k = sorted.size();
  const size_t at = std::min(k - 1, static_cast<size_t>(q * static_cast<double>(k - 1)));
  return sorted[at];
}

// Row count of a draft as the statistics see it.
size_t row_count(const Draft& draft) {
  // A width of zero is treated as 1, and a width larger than the pixel count gives one row, so row
  // fractions never divide by zero.
  const size_t n = draft.pixels();
  const size_t w = std::max<size_t>(draft.width, 1);
  return w <= n ? n / w : 1;
}

struct Pixel {
  double r, g, b;
};

// rgb is interleaved, three floats per pixel.
Pixel pixel(const Draft& draft, size_t i) {
  return {draft.rgb[3 * i], draft.rgb[3 * i + 1], draft.rgb[3 * i + 2]};
}

// The chroma of a pixel fit for measuring white balance, or none.
std::optional<Chroma> valid_chroma(const Pixel& p, double floor) {
  // Rejects near-clipped pixels (max at or above 0.9), pixels with a channel at or below 1e-5
  // whose log would blow up, and pixels darker than floor; NaN fails the negated tests too. The
  // log ratios to green make grey (0, 0), e.g. r 0.4, g 0.5, b 0.5 gives u = log 0.8 ≈ -0.223, v =
  // 0.
  const double mx = std::max({p.r, p.g, p.b});
  const double mn = std::min({p.r, p.g, p.b});
  if (!(mx < 0.9) || !(mn > 0.00001) || !(luminance(p.r, p.g, p.b) > floor)) return std::nullopt;
  return Chroma{std::log(p.r / p.g), std::log(p.b / p.g)};
}

bool within(const std::array<double, 3>& rgb, double lo, double hi) {
  return std::ranges::all_of(rgb, [&](double c) { return c >= lo && c <= hi; });
}

}  // namespace

double clamp(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

// Smoothstep: with a 0.06 and b 0.35, x 0.205 gives t 0.5 and returns 0.5; x outside [a, b] gives
// exactly 0 or 1.
double smooth(double a, double b, double x) {
  const double t = clamp((x - a) / (b - a), 0, 1);
  return t * t * (3 - 2 * t);
}

double mix(double a, double b, double t) { return a + (b - a) * t; }

// Standard sRGB transfer, linear below the 0.0031308 knee; srgb_decode is its inverse with the
// 0.04045 knee.
double srgb_encode(double x) {
  if (x <= 0.0031308) return 12.92 * x;
  return 1.055 * std::pow(x, 1 / 2.4) - 0.055;
}

double srgb_decode(double x) {
  if (x <= 0.04045) return x / 12.92;
  return std::pow((x + 0.055) / 1.055, 2.4);
}

// Rec. 709 luminance weights, applied to linear values.
double luminance(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

// Forward Oklab from linear sRGB; cbrt keeps negative inputs finite, and linear_rgb below undoes
// it by cubing.
Lab oklab(const std::array<double, 3>& c) {
  const double l = std::cbrt(0.4122214708 * c[0] + 0.5363325363 * c[1] + 0.0514459929 * c[2]);
  const double m = std::cbrt(0.2119034982 * c[0] + 0.6806995451 * c[1] + 0.1073969566 * c[2]);
  const double s = std::cbrt(0.0883024619 * c[0] + 0.2817188376 * c[1] + 0.6299787005 * c[2]);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

std::array<double, 3> linear_rgb(const Lab& lab) {
  const double l = std::pow(lab.l + 0.3963377774 * lab.a + 0.2158037573 * lab.b, 3);
  const double m = std::pow(lab.l - 0.1055613458 * lab.a - 0.0638541728 * lab.b, 3);
  const double s = std::pow(lab.l - 0.0894841775 * lab.a - 1.2914855480 * lab.b, 3);
  return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
          -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
          -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

double Lab::chroma() const { return std::sqrt(a * a + b * b); }

// Degrees folded into [0, 360).
double Lab::hue() const {
  double h = std::atan2(b, a) * 180 / std::numbers::pi;
  if (h < 0) h += 360;
  if (h >= 360) h -= 360;
  return h;
}

Lab Lab::from_lch(double l, double chroma, double hue_degrees) {
  const double h = hue_degrees * std::numbers::pi / 180;
  return {l, chroma * std::cos(h), chroma * std::sin(h)};
}

// Gaussian of circular hue distance with width as sigma: hue 350 against centre 10 gives fmod 340,
// then min(340, 20) = 20; at d equal to width the weight is about 0.607.
double hue_weight(double hue, double centre, double width) {
  double d = std::fmod(std::abs(hue - centre), 360.0);
  d = std::min(d, 360 - d);
  return std::exp(-0.5 * (d / width) * (d / width));
}

// Monotone cubic Hermite through points sorted by x, needing at least two points; outside the
// range it extends along the end secant. Interior tangents are the harmonic mean of neighbouring
// secants, and zero where they differ in sign, so no segment overshoots. Secants are recomputed on
// every call.
double hermite(const std::vector<std::array<double, 2>>& pts, double x) {
  const size_t n = pts.size();
  std::vector<double> secant(n - 1);
  for (size_t i = 0; i + 1 < n; ++i) secant[i] = (pts[i + 1][1] - pts[i][1]) / (pts[i + 1][0] - pts[i][0]);
  if (x <= pts[0][0]) return pts[0][1] + secant[0] * (x - pts[0][0]);
  if (x >= pts[n - 1][0]) return pts[n - 1][1] + secant[n - 2] * (x - pts[n - 1][0]);
  auto tangent = [&](size_t i) {
    if (i == 0) return secant[0];
    if (i == n - 1) return secant[n - 2];
    const double a = secant[i - 1], b = secant[i];
    return a * b > 0 ? 2 * a * b / (a + b) : 0.0;
  };
  size_t i = 0;
  while (i + 2 < n && x > pts[i + 1][0]) ++i;
  const double h = pts[i + 1][0] - pts[i][0];
  const double t = (x - pts[i][0]) / h;
  const double t2 = t * t, t3 = t2 * t;
  return (2 * t3 - 3 * t2 + 1) * pts[i][1] + (t3 - 2 * t2 + t) * h * tangent(i) + (-2 * t3 + 3 * t2) * pts[i + 1][1] +
         (t3 - t2) * h * tangent(i + 1);
}

double Tone::display(double x) const {
  // Subtracting flare and rescaling keeps white_point mapped to itself while pulling flare down to
  // zero; the 1e-7 floor keeps the log2 finite.
  double v = std::max(x - flare, 0.0) * white_point / std::max(white_point - flare, 0.000001);
  v = std::max(v, 0.0000001);
  const double s = curve.contrast * std::log2(v / kMiddleGrey);
  const double top = curve.contrast * std::log2(white_point / kMiddleGrey);
  double stop;
  // The positive side is bent quadratically so s equal to top lands exactly on kTopStop: with top
  // 2.5, s 1.25 gives 1.25 + 1 × 0.25 = 1.5 stops. Shadows are only scaled by shadow_contrast.
  if (s >= top) {
    stop = kTopStop;
  } else if (s < 0) {
    stop = curve.shadow_contrast * s;
  } else {
    stop = s + (kTopStop - top) * (s / top) * (s / top);
  }
  return std::min(std::exp2(hermite(base_curve(), stop)), 1.0);
}

// Unknown names return nullopt; fields a preset does not set keep their default-constructed
// values.
std::optional<LookSpec> spec(std::string_view look) {
  LookSpec s;
  if (look == "natural") {
    s.tone = {1.0, 1.0, 0, 0, 1.0};
    s.dehaze = 0.5;
    s.auto_shadows = 0.22;
    s.sharpen = 0.08;
    return s;
  }
  if (look == "film") {
    s.balance = {Chroma::from_warmth(0.02, 0), 0.55, 0.75, 0.5};
    s.tone = {1.08, 1.08, 0, 0, 1.0};
    s.dehaze = 0.6;
    s.auto_shadows = 0.14;
    s.grade = film_grade;
    s.sharpen = 0.13;
    return s;
  }
  if (look == "blackAndWhite") {
    s.tone = {1.1, 1.05, 0, 0, 1.0};
    s.dehaze = 0.6;
    s.auto_shadows = 0.15;
    s.monochrome = std::array<double, 3>{0.34, 0.56, 0.10};
    s.grain = 0.016;
    s.sharpen = 0.15;
    return s;
  }
  if (look == "vintage") {
    s.balance = {Chroma::from_warmth(0.035, 0.005), 0.5, 0.75, 0.5};
    s.tone = {1.05, 1.0, 0, 0.075, 0.955};
    s.dehaze = 0.3;
    s.auto_shadows = 0.1;
    s.grade = vintage_grade;
    s.grain = 0.035;
    s.sharpen = 0.05;
    return s;
  }
  return std::nullopt;
}

// key is a centre-weighted geometric mean of luminance over pixels whose max channel is below
// 0.97; the weight is 1.0 at the centre and about 0.437 at a corner, where dx² + dy² = 0.5.
std::optional<Scene> analyse_scene(const Draft& draft) {
  const size_t n = draft.pixels();
  if (n == 0) return std::nullopt;
  const size_t w = std::max<size_t>(draft.width, 1);
  const double rows = static_cast<double>(row_count(draft));
  std::vector<double> lums, maxima;
  lums.reserve(n);
  maxima.reserve(n);
  double log_sum = 0, weight_sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const Pixel p = pixel(draft, i);
    const double lum = luminance(p.r, p.g, p.b);
    const double mx = std::max({p.r, p.g, p.b});
    lums.push_back(lum);
    maxima.push_back(mx);
    if (mx < 0.97) {
      const double dx = static_cast<double>(i % w) / static_cast<double>(w) - 0.5;
      const double dy = static_cast<double>(i / w) / rows - 0.5;
      const double weight = 0.4 + 0.6 * std::exp(-(dx * dx + dy * dy) / 0.18);
      log_sum += weight * std::log(std::max(lum, 0.0001));
      weight_sum += weight;
    }
  }
  std::ranges::sort(lums);
  std::ranges::sort(maxima);
  Scene s;
  // Falls back to the median when every pixel is near-clipped and none contributed.
  s.key = weight_sum > 0 ? std::exp(log_sum / weight_sum) : std::max(quantile(lums, 0.5), 0.0001);
  // Counts pixels more than four stops (key / 16) below the key.
  const size_t deep = static_cast<size_t>(std::ranges::count_if(lums, [&](double l) { return l < s.key / 16; }));
  s.deep_shadows = static_cast<double>(deep) / static_cast<double>(n);
  s.p01 = quantile(lums, 0.01);
  s.p50 = quantile(lums, 0.5);
  s.p99 = quantile(lums, 0.99);
  // The 99.9th percentile of the per-pixel channel max, so a handful of specular pixels don't set
  // the white point.
  s.highlight = quantile(maxima, 0.999);
  return s;
}

double auto_exposure(const Scene& scene) {
  // Returns 0 for near-black, near-flat or very dark-keyed scenes; all-black and uniform-grey
  // drafts hit this.
  if (scene.p99 <= 0.004 || scene.p99 - scene.p01 <= 0.003 || scene.key <= 0.0001) return 0;
  const double lo = std::log2(scene.p01 > 0.0001 ? scene.p01 : 0.0001);
  const double hi = std::log2(std::max(scene.p99, 0.0002));
  const double range = hi - lo;
  // t moves the target up to ±0.75 stops by where the key sits inside the p01..p99 log range; a
  // key at the midpoint gives 0.
  const double t = range > 0.5 ? 0.75 * clamp((2 * std::log2(scene.key) - lo - hi) / range, -1, 1) : 0;
  double ev = std::log2(std::exp2(t) * kKeyTarget / scene.key);
  // Brightening is capped at 1.5 EV, e.g. key at a quarter of kKeyTarget gives 2 EV, then 1.5;
  // darkening is halved and capped at -0.5 EV.
  if (ev > 0) {
    ev = std::min(ev, 1.5);
  } else {
    ev = std::max(ev / 2, -0.5);
  }
  if (std::abs(ev) < 0.05) ev = 0;
  return ev;
}

Tone tone_for(const Scene& scene, double exposure, const LookSpec& spec) {
  const double gain = std::exp2(exposure);
  Tone tone;
  // The brightened highlight plus 3 percent, raised to at least 2.6 stops over middle grey, then
  // capped at gain, which is where scene value 1.0 lands.
  tone.white_point = std::min(std::max(gain * scene.highlight * 1.03, kMiddleGrey * std::exp2(2.6)), gain);
  tone.flare =
      spec.dehaze * clamp(gain * scene.p01 - kMiddleGrey * std::exp2(-6.5), 0, kMiddleGrey * std::exp2(-3.5));
  tone.curve = spec.tone;
  // Extra lift ramps in as deep_shadows goes from 6 to 35 percent.
  tone.curve.shadow_lift = spec.tone.shadow_lift + spec.auto_shadows * smooth(0.06, 0.35, scene.deep_shadows);
  return tone;
}

std::vector<float> tone_table(const Tone& tone) {
  std::vector<float> out(kToneEntries);
  const ToneCurve& c = tone.curve;
  for (int i = 0; i < kToneEntries; ++i) {
    // Each index is read as an sRGB code over 1023 and scaled so that code 1023 reaches the white
    // point.
    double e = srgb_encode(tone.display(srgb_decode(i / 1023.0) * tone.white_point));
    // The bump 2·lift·e·(1-e)^4 is zero at both ends and largest at e = 0.2, lifting shadows
    // without moving black or white.
    e = clamp(e + 2 * c.shadow_lift * e * std::pow(1 - e, 4), 0, 1);
    out[i] = static_cast<float>(clamp(c.black + (c.white - c.black) * e, 0, 1));
  }
  return out;
}

std::optional<NeutralEstimate> neutral_estimate(const Draft& draft) {
  const size_t n = draft.pixels();
  if (n == 0) return std::nullopt;
  const size_t w = std::max<size_t>(draft.width, 1);
  const double rows = static_cast<double>(row_count(draft));
  std::vector<double> lums(n);
  for (size_t i = 0; i < n; ++i) {
    const Pixel p = pixel(draft, i);
    lums[i] = luminance(p.r, p.g, p.b);
  }
  std::vector<double> sorted = lums;
  std::ranges::sort(sorted);
  // Floor is 4 percent of median luminance, at least 0.002.
  const double floor = std::max(0.04 * sorted[n / 2], 0.002);

  struct Candidate {
    size_t index;
    Chroma chroma;
    double base;
  };
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < n; ++i) {
    const auto c = valid_chroma(pixel(draft, i), floor);
    // Keeps only pixels within squared log-chroma radius 0.2 of neutral.
    if (!c || c->u * c->u + c->v * c->v >= 0.2) continue;
    const double row = static_cast<double>(i / w) / rows;
    // Base weight is sqrt(lum), dropped to 0.4 for rows with a fraction below 0.2 and back to full
    // by 0.45.
    candidates.push_back({i, *c, std::sqrt(lums[i]) * (1 - 0.6 * (1 - smooth(0.2, 0.45, row)))});
  }
  // rgb holds three floats per pixel, so this asks for more than one in 50 pixels: a 64x64 draft
  // needs at least 82 candidates.
  if (candidates.size() <= draft.rgb.size() / 150) return std::nullopt;

  Chroma centre;
  std::vector<double> weights(n, 0.0);
  // Iteratively reweighted mean, starting from a default Chroma, with a Gaussian that narrows from
  // 0.22 to 0.08 so the centre settles on the dominant near-neutral cluster; the last pass's
  // weights are stored per pixel index and non-candidates stay 0.
  for (const double sigma : {0.22, 0.15, 0.11, 0.08}) {
    double sum = 0, su = 0, sv = 0;
    for (const Candidate& c : candidates) {
      const double du = c.chroma.u - centre.u, dv = c.chroma.v - centre.v;
      const double weight = c.base * std::exp(-(du * du + dv * dv) / (2 * sigma * sigma));
      weights[c.index] = weight;
      sum += weight;
      su += weight * c.chroma.u;
      sv += weight * c.chroma.v;
    }
    if (!(sum > 0)) return std::nullopt;
    centre = {su / sum, sv / sum};
  }
  // Confidence is the base-weighted share of candidates within 0.08 (sqrt 0.0064) of the final
  // centre.
  double near = 0, all = 0;
  for (const Candidate& c : candidates) {
    const double du = c.chroma.u - centre.u, dv = c.chroma.v - centre.v;
    if (du * du + dv * dv < 0.0064) near += c.base;
    all += c.base;
  }
  return NeutralEstimate{centre, near / all, std::move(weights), floor};
}

// Reusing the estimate's per-pixel weights on a new render makes the change reflect the balance
// setting rather than a new choice of pixels; the halved floor keeps pixels the new setting
// darkened slightly. Drafts must share the pixel layout.
std::optional<Chroma> measure(const Draft& draft, const NeutralEstimate& estimate) {
  const size_t n = std::min(draft.pixels(), estimate.weights.size());
  double sum = 0, su = 0, sv = 0;
  for (size_t i = 0; i < n; ++i) {
    const double weight = estimate.weights[i];
    if (!(weight > 0)) continue;
    const auto c = valid_chroma(pixel(draft, i), estimate.floor / 2);
    if (!c) continue;
    sum += weight;
    su += weight * c->u;
    sv += weight * c->v;
  }
  if (!(sum > 0)) return std::nullopt;
  return Chroma{su / sum, sv / sum};
}

// Samples every second pixel through gain and the per-channel tone curve, averaging Oklab chroma
// over outputs with luminance between 0.01 and 0.9; returns 0 when none qualify.
double mean_chroma(const Draft& draft, double gain, const Tone& tone) {
  double total = 0;
  size_t count = 0;
  for (size_t i = 0; i < draft.pixels(); i += 2) {
    const Pixel p = pixel(draft, i);
    const std::array<double, 3> out{tone.display(gain * p.r), tone.display(gain * p.g), tone.display(gain * p.b)};
    const double lum = luminance(out[0], out[1], out[2]);
    if (lum > 0.01 && lum < 0.9) {
      total += oklab(out).chroma();
      ++count;
    }
  }
  return count ? total / static_cast<double>(count) : 0;
}

Lab film_grade(const Lab& lab) {
  const double h = lab.hue(), c = lab.chroma(), l = lab.l;
  const double w140 = hue_weight(h, 140, 30), w100 = hue_weight(h, 100, 16), w255 = hue_weight(h, 255, 32);
  const double w55 = hue_weight(h, 55, 18), w25 = hue_weight(h, 25, 14), w205 = hue_weight(h, 205, 22);
  const double hue = h - 7 * w140 - 6 * w255 - 2 * w55 + 3 * w25 + 2 * w100;
  const double chroma = c * (0.9 - 0.2 * w140 - 0.1 * w100 - 0.06 * w205 + 0.03 * w55 + 0.02 * w25 + 0.02 * w255);
  const double new_l = l - 0.05 * w255 * smooth(0.02, 0.15, c) - 0.02 * w140 * smooth(0.02, 0.12, c) +
                       0.015 * smooth(0.55, 0.95, l);
  Lab out = Lab::from_lch(new_l, chroma, hue);
  const double shadows = 1 - smooth(0.12, 0.55, l), highlights = smooth(0.6, 0.98, l);
  out.a += 0.002 * highlights - 0.005 * shadows;
  out.b += 0.008 * highlights - 0.008 * shadows;
  return out;
}

// Same scheme as film_grade with a 0.78 chroma base, fewer hue centres and a warmer highlight
// tone.
Lab vintage_grade(const Lab& lab) {
  const double h = lab.hue(), c = lab.chroma(), l = lab.l;
  const double w140 = hue_weight(h, 140, 35), w255 = hue_weight(h, 255, 35);
  Lab out = Lab::from_lch(l, c * (0.78 - 0.1 * w140 - 0.06 * w255), h - 6 * w140 - 4 * w255);
  const double shadows = 1 - smooth(0.15, 0.6, l), highlights = smooth(0.55, 0.98, l);
  out.a += 0.004 * highlights - 0.004 * shadows;
  out.b += 0.004 * shadows + 0.012 * highlights;
  return out;
}

Lab vibrance_grade(const Lab& lab, double amount) {
  const double c = lab.chroma();
  // The factor is 1 + amount at zero chroma and falls to 1 by chroma 0.2, so muted colours gain
  // most.
  return Lab::from_lch(lab.l, c * (1 + amount * (1 - smooth(0, 0.2, c))), lab.hue());
}

double auto_vibrance(const Draft& draft, double exposure, const Tone& tone) {
  // Aims for mean chroma 0.06: a mean of 0.03 gives 0.18, clamped to [-0.1, 0.3].
  return clamp((0.06 - mean_chroma(draft, std::exp2(exposure), tone)) * 6, -0.1, 0.3);
}

// Out-of-range colours are bisected over a chroma scale for 14 steps (precision 2^-14), keeping
// lightness and hue, and any residual is clamped.
std::array<double, 3> in_gamut(const Lab& lab) {
  const std::array<double, 3> rgb = linear_rgb(lab);
  if (within(rgb, 0, 1)) return rgb;
  double lo = 0, hi = 1;
  for (int step = 0; step < 14; ++step) {
    const double f = (lo + hi) / 2;
    if (within(linear_rgb({lab.l, lab.a * f, lab.b * f}), -0.000001, 1.000001)) {
      lo = f;
    } else {
      hi = f;
    }
  }
  std::array<double, 3> out = linear_rgb({lab.l, lab.a * lo, lab.b * lo});
  for (double& c : out) c = clamp(c, 0, 1);
  return out;
}

// RGBA entries with red varying fastest, then green, then blue; grid coordinates are index over 47
// in sRGB code values.
std::vector<float> grade_cube(const Grade& grade) {
  std::vector<float> cube;
  cube.reserve(static_cast<size_t>(kCubeSize) * kCubeSize * kCubeSize * 4);
  for (int bi = 0; bi < kCubeSize; ++bi) {
    for (int gi = 0; gi < kCubeSize; ++gi) {
      for (int ri = 0; ri < kCubeSize; ++ri) {
        const std::array<double, 3> rgb{srgb_decode(ri / 47.0), srgb_decode(gi / 47.0), srgb_decode(bi / 47.0)};
        Lab lab = grade(oklab(rgb));
        const double mx = std::max({rgb[0], rgb[1], rgb[2]});
        const double mn = std::min({rgb[0], rgb[1], rgb[2]});
        // Chroma fades toward zero for bright, nearly neutral cells so near-white stays uncoloured
        // by the grade.
        const double fade = 1 - smooth(0.88, 1.0, mx) * smooth(0.55, 0.9, mn / std::max(mx, 0.000001));
        lab.a *= fade;
        lab.b *= fade;
        for (const double c : in_gamut(lab)) cube.push_back(static_cast<float>(srgb_encode(c)));
        cube.push_back(1.0f);
      }
    }
  }
  return cube;
}

common::Result<std::optional<Balance>> auto_balance(float temperature0, float tint0, const BalancePolicy& policy,
                                                    const DraftAt& draft_at) {
  // Invalid start values, no estimate or no measurement return an empty optional; only errors from
  // draft_at propagate through NORVALE_TRY.
  if (!(temperature0 > 1000) || !std::isfinite(temperature0) || !std::isfinite(tint0)) return std::nullopt;
  auto draft0 = draft_at(temperature0, tint0);
  NORVALE_TRY(draft0);
  const auto estimate = neutral_estimate(*draft0);
  if (!estimate) return std::nullopt;

  const Chroma cast = estimate->cast;
  // E.g. confidence 0.225 gives certainty 0.5, moving the cast halfway (times the strength) toward
  // the policy target.
  const double certainty = smooth(0.05, 0.4, estimate->confidence);
  const double warm_gap = cast.warmth() - policy.target.warmth();
  const double strength = warm_gap > 0 ? policy.warm_strength : policy.cool_strength;
  const Chroma desired = Chroma::from_warmth(
      cast.warmth() - certainty * strength * warm_gap,
      cast.green() - certainty * policy.tint_strength * (cast.green() - policy.target.green()));

  auto measure_at = [&](float temperature, float tint) -> common::Result<std::optional<Chroma>> {
    auto d = draft_at(temperature, tint);
    NORVALE_TRY(d);
    return measure(*d, *estimate);
  };
  const double mired0 = 1000000.0 / temperature0;
  const auto m0 = measure(*draft0, *estimate);
  // Lowering mired by 20 raises temperature: 5000 K is 200 mired, and 180 mired is about 5556 K.
  auto m1 = measure_at(static_cast<float>(1000000.0 / (mired0 - 20)), tint0);
  NORVALE_TRY(m1);
  auto m2 = measure_at(static_cast<float>(1000000.0 / mired0), tint0 + 6);
  NORVALE_TRY(m2);
  if (!m0 || !*m1 || !*m2) return std::nullopt;

  // Finite-difference Jacobian of measured chroma against mired (step -20) and tint (step +6).
  const double du_dmired = ((*m1)->u - m0->u) / -20, dv_dmired = ((*m1)->v - m0->v) / -20;
  const double du_dtint = ((*m2)->u - m0->u) / 6, dv_dtint = ((*m2)->v - m0->v) / 6;
  const double det = du_dmired * dv_dtint - du_dtint * dv_dmired;
  // A near-singular Jacobian can't be inverted, so it gives up.
  if (std::abs(det) <= 0.000000001) return std::nullopt;

  double mired = mired0, tint = tint0;
  Balance balance{temperature0, tint0, cast, *m0, estimate->confidence};
  Chroma m = *m0;
  for (int round = 0; round < 2; ++round) {
    const double du = desired.u - m.u, dv = desired.v - m.v;
    // Cramer's rule on the 2x2 system gives one Newton step, clamped to ±60 mired and ±20 tint.
    const double step_mired = clamp((du * dv_dtint - dv * du_dtint) / det, -60, 60);
    const double step_tint = clamp((dv * du_dmired - du * dv_dmired) / det, -20, 20);
    // Mired stays within 83.3 to 500, i.e. 12000 K down to 2000 K.
    mired = clamp(mired + step_mired, 1000000.0 / 12000, 500);
    tint = clamp(tint + step_tint, -60, 60);
    balance.temperature = static_cast<float>(1000000.0 / mired);
    balance.tint = static_cast<float>(tint);
    auto next = measure_at(balance.temperature, balance.tint);
    NORVALE_TRY(next);
    // A render with no measurable pixels ends the loop on the last setting tried.
    if (!*next) break;
    m = **next;
    if (std::abs(m.u - desired.u) + std::abs(m.v - desired.v) < 0.01) break;
  }
  balance.after = m;
  return balance;
}

SelfCheck self_check() {
  constexpr size_t kSide = 64;
  auto make = [](auto colour) {
    Draft d;
    d.width = kSide;
    d.rgb.reserve(kSide * kSide * 3);
    for (size_t y = 0; y < kSide; ++y) {
      for (size_t x = 0; x < kSide; ++x) {
        // s = (x + y) / 126 runs from 0 to 1 along the diagonal.
        const std::array<double, 3> c = colour(static_cast<double>(x + y) / 126.0);
        for (const double v : c) d.rgb.push_back(static_cast<float>(v));
      }
    }
    return d;
  };
  auto ev_of = [](const Draft& d) {
    const auto scene = analyse_scene(d);
    return scene ? auto_exposure(*scene) : std::numeric_limits<double>::quiet_NaN();
  };
  SelfCheck out;
  // All-black gives p99 0 and a uniform 0.18 grey gives p99 - p01 = 0, so both expect 0 EV; the
  // dark ramp spans nine stops up to 0.08.
  out.black_ev = ev_of(make([](double) { return std::array<double, 3>{0, 0, 0}; }));
  out.uniform_ev = ev_of(make([](double) { return std::array<double, 3>{0.18, 0.18, 0.18}; }));
  out.dark_ev = ev_of(make([](double s) {
    const double v = 0.08 * std::exp2(9 * s - 9);
    return std::array<double, 3>{v, v, v};
  }));
  out.bright_ev = ev_of(make([](double s) {
    const double v = 0.3 + 0.6 * s;
    return std::array<double, 3>{v, v, v};
  }));
  const auto estimate = neutral_estimate(make([](double s) {
    const double g = 0.5 * std::exp2(9 * s - 9);
    // Log ratios are about (-0.223, 0.223), squared radius near 0.0996, inside the 0.2 limit, so
    // pixels qualify as candidates; NaN marks a failed estimate.
    return std::array<double, 3>{0.8 * g, g, 1.25 * g};
  }));
  out.blue_cast_warmth = estimate ? estimate->cast.warmth() : std::numeric_limits<double>::quiet_NaN();

  out.tone_monotonic = true;
  const std::array<double, 3> white_points{0.6, 1.0, 2.0};
  for (size_t i = 0; i < white_points.size(); ++i) {
    // Only white_point is set; the other fields keep their defaults.
    Tone tone;
    tone.white_point = white_points[i];
    out.tone_gray[i] = tone.display(kMiddleGrey);
    out.tone_white[i] = tone.display(tone.white_point);
    double previous = tone.display(0.005);
    // Inputs step from 0.005 to 2.0; any decrease clears tone_monotonic.
    for (int k = 2; k <= 400; ++k) {
      const double value = tone.display(0.005 * k);
      if (previous > value) out.tone_monotonic = false;
      previous = value;
    }
  }
  return out;
}

}  // namespace raw_helper::look

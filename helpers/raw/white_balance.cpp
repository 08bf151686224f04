#include "white_balance.hpp"

#include <algorithm>
#include <cmath>

namespace raw_helper::white_balance {

namespace {

constexpr double kTintScale = 1.0 / 3000;
// The locus approximation holds from 1,000 K to 15,000 K and stays smooth a
// little beyond; the search for a temperature keeps to this span.
constexpr double kMinMired = 1000000.0 / 50000;
constexpr double kMaxMired = 1000000.0 / 1000;

struct Uv {
  double u = 0, v = 0;
};

// Krystek's rational approximation of the Planckian locus.
Uv locus(double kelvin) {
  const double t = kelvin, t2 = t * t;
  return {(0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t2) / (1 + 8.42420235e-4 * t + 7.08145163e-7 * t2),
          (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t2) / (1 - 2.89741816e-5 * t + 1.61456053e-7 * t2)};
}

// Unit normal of the locus at a temperature, towards magenta.
Uv normal(double kelvin) {
  const Uv a = locus(kelvin * 0.999), b = locus(kelvin * 1.001);
  const double du = b.u - a.u, dv = b.v - a.v;
  const double len = std::hypot(du, dv);
  return {-dv / len, du / len};
}

Uv point(const Neutral& n) {
  const Uv on = locus(n.temperature), dir = normal(n.temperature);
  return {on.u + dir.u * n.tint * kTintScale, on.v + dir.v * n.tint * kTintScale};
}

std::optional<Matrix3> inverse(const Matrix3& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (!std::isfinite(det) || std::abs(det) < 1e-12) return std::nullopt;
  Matrix3 r;
  r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return r;
}

std::array<double, 3> apply(const Matrix3& m, const std::array<double, 3>& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

double distance2(const Uv& a, const Uv& b) { return (a.u - b.u) * (a.u - b.u) + (a.v - b.v) * (a.v - b.v); }

}  // namespace

std::optional<Matrix3> xyz_to_camera_from(const Matrix3& camera_to_srgb) {
  static constexpr Matrix3 kXyzToSrgb{{{3.2406, -1.5372, -0.4986}, {-0.9689, 1.8758, 0.0415}, {0.0557, -0.2040, 1.0570}}};
  const auto srgb_to_camera = inverse(camera_to_srgb);
  if (!srgb_to_camera) return std::nullopt;
  Matrix3 out{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) out[r][c] += (*srgb_to_camera)[r][k] * kXyzToSrgb[k][c];
    }
  }
  return out;
}

std::optional<std::array<double, 3>> multipliers(const Matrix3& xyz_to_camera, const Neutral& neutral) {
  if (!(neutral.temperature > 0) || !std::isfinite(neutral.temperature) || !std::isfinite(neutral.tint)) {
    return std::nullopt;
  }
  const Uv uv = point(neutral);
  const double d = 2 * uv.u - 8 * uv.v + 4;
  const double x = 3 * uv.u / d, y = 2 * uv.v / d;
  if (!(y > 0)) return std::nullopt;
  std::array<double, 3> camera = apply(xyz_to_camera, {x / y, 1.0, (1 - x - y) / y});
  const double top = std::max({camera[0], camera[1], camera[2]});
  if (!(top > 0) || !std::isfinite(top)) return std::nullopt;
  // Light outside the camera's gamut (a deep red with a strong green tint on
  // a narrow matrix) would ask for an infinite gain: hold each channel at a
  // hundredth of the strongest, so the solver still sees a finite response.
  for (double& c : camera) {
    if (!std::isfinite(c)) return std::nullopt;
    c = std::max(c, top / 100);
  }
  return std::array<double, 3>{camera[1] / camera[0], 1.0, camera[1] / camera[2]};
}

std::optional<Neutral> neutral_of(const Matrix3& xyz_to_camera, const std::array<double, 3>& mul) {
  const auto to_xyz = inverse(xyz_to_camera);
  if (!to_xyz) return std::nullopt;
  for (const double m : mul) {
    if (!(m > 0) || !std::isfinite(m)) return std::nullopt;
  }
  const std::array<double, 3> xyz = apply(*to_xyz, {1 / mul[0], 1 / mul[1], 1 / mul[2]});
  const double sum = xyz[0] + 15 * xyz[1] + 3 * xyz[2];
  if (!(sum > 0)) return std::nullopt;
  const Uv target{4 * xyz[0] / sum, 6 * xyz[1] / sum};

  // The nearest point of the locus: a scan in mired steps, then a ternary
  // search around the best step (distance is unimodal that close).
  double best = kMinMired, best_d = distance2(target, locus(1000000.0 / kMinMired));
  for (double mired = kMinMired; mired <= kMaxMired; mired += 1) {
    const double d = distance2(target, locus(1000000.0 / mired));
    if (d < best_d) {
      best_d = d;
      best = mired;
    }
  }
  double lo = std::max(kMinMired, best - 1), hi = std::min(kMaxMired, best + 1);
  for (int i = 0; i < 100; ++i) {
    const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
    if (distance2(target, locus(1000000.0 / a)) < distance2(target, locus(1000000.0 / b))) {
      hi = b;
    } else {
      lo = a;
    }
  }
  const double kelvin = 1000000.0 / ((lo + hi) / 2);
  const Uv on = locus(kelvin), dir = normal(kelvin);
  const double tint = ((target.u - on.u) * dir.u + (target.v - on.v) * dir.v) / kTintScale;
  if (std::abs(tint) > 1000) return std::nullopt;
  return Neutral{kelvin, tint};
}

}  // namespace raw_helper::white_balance

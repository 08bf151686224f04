#include "pixels.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

namespace raw_helper {

namespace {

template <class T>
using Buffer = std::vector<T, Uninitialised<T>>;

// Runs f(first, last) over chunks of [0, count) on the processor's threads,
// each thread taking the next chunk when it is done with one, so that a
// thread slowed by a busy machine holds up no one. Every item is written by
// one call only and never depends on which chunk it fell in.
template <class F>
void parallel(size_t count, size_t chunk, const F& f) {
  chunk = std::max<size_t>(chunk, 1);
  const size_t chunks = (count + chunk - 1) / chunk;
  const size_t threads = std::min(chunks, std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8));
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t c = next++; c < chunks; c = next++) f(c * chunk, std::min(count, (c + 1) * chunk));
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}

// sRGB transfer through tables: the full image passes the curve several
// times and std::pow per value would dominate a full-size rendering.
class Transfer {
 public:
  static const Transfer& get() {
    static const Transfer t;
    return t;
  }
  float encode(float linear) const { return lookup(encode_, linear); }
  float decode(float encoded) const { return lookup(decode_, encoded); }

 private:
  static constexpr int kSteps = 16384;
  Transfer() : encode_(kSteps + 1), decode_(kSteps + 1) {
    for (int i = 0; i <= kSteps; ++i) {
      encode_[i] = static_cast<float>(look::srgb_encode(static_cast<double>(i) / kSteps));
      decode_[i] = static_cast<float>(look::srgb_decode(static_cast<double>(i) / kSteps));
    }
  }
  static float lookup(const std::vector<float>& table, float x) {
    if (!(x > 0)) return 0;
    if (x >= 1) return table[kSteps];
    const float at = x * kSteps;
    const int i = static_cast<int>(at);
    const float f = at - static_cast<float>(i);
    return table[i] + (table[i + 1] - table[i]) * f;
  }
  std::vector<float> encode_, decode_;
};

// The 8-bit value of a linear one. std::lround of a float in [0, 255] is
// floor(x + 0.5), exact in double, without the library call.
uint8_t to_byte(const Transfer& t, float linear) {
  const float x = std::clamp(t.encode(linear), 0.0f, 1.0f) * 255.0f;
  return static_cast<uint8_t>(static_cast<int>(static_cast<double>(x) + 0.5));
}

float curve_at(const std::vector<float>& table, float e) {
  const float at = std::clamp(e, 0.0f, 1.0f) * static_cast<float>(table.size() - 1);
  const size_t i = std::min(static_cast<size_t>(at), table.size() - 2);
  const float f = at - static_cast<float>(i);
  return table[i] + (table[i + 1] - table[i]) * f;
}

// Trilinear lookup in the grade cube (entries of 4 floats, the 4th unused).
// The four lanes of a vector carry the channels through the same single
// precision operations, in the same order of corners, as one channel at a
// time would.
std::array<float, 3> cube_at(const std::vector<float>& cube, const std::array<float, 3>& e) {
  using Lanes = float __attribute__((vector_size(16)));
  constexpr int n = look::kCubeSize;
  int i0[3];
  float f[3], g[3];
  for (int c = 0; c < 3; ++c) {
    const float at = std::clamp(e[c], 0.0f, 1.0f) * (n - 1);
    i0[c] = std::min(static_cast<int>(at), n - 2);
    f[c] = at - static_cast<float>(i0[c]);
    g[c] = 1 - f[c];
  }
  const float* base = &cube[((static_cast<size_t>(i0[2]) * n + i0[1]) * n + i0[0]) * 4];
  Lanes sum = {0, 0, 0, 0};
  for (int corner = 0; corner < 8; ++corner) {
    const int dr = corner & 1, dg = (corner >> 1) & 1, db = (corner >> 2) & 1;
    const float w = (dr ? f[0] : g[0]) * (dg ? f[1] : g[1]) * (db ? f[2] : g[2]);
    Lanes v;
    std::memcpy(&v, base + ((db * n + dg) * n + dr) * 4, sizeof v);
    sum += w * v;
  }
  return {sum[0], sum[1], sum[2]};
}

// One row of the developed picture, linear sRGB floats.
void develop_row(const Decoded& d, const Steps& s, const Transfer& t, int y, float* out) {
  long at = d.first + y * d.row_step;
  for (int x = 0; x < d.width; ++x, at += d.col_step) {
    const uint16_t* p = d.image[at];
    float v[3];
    for (int c = 0; c < 3; ++c) v[c] = static_cast<float>(d.curve[p[c]]) / 65535.0f * s.gain;
    if (s.to_srgb) {
      const Matrix& m = *s.to_srgb;
      const float r = v[0], g = v[1], b = v[2];
      for (int c = 0; c < 3; ++c) v[c] = m[c][0] * r + m[c][1] * g + m[c][2] * b;
    }
    if (s.monochrome) {
      const std::array<double, 3>& w = *s.monochrome;
      v[0] = v[1] = v[2] = static_cast<float>(w[0] * v[0] + w[1] * v[1] + w[2] * v[2]);
    }
    if (s.tone) {
      std::array<float, 3> e;
      for (int c = 0; c < 3; ++c) e[c] = curve_at(*s.tone, t.encode(v[c]));
      if (s.cube) e = cube_at(*s.cube, e);
      for (int c = 0; c < 3; ++c) v[c] = t.decode(e[c]);
    }
    for (int c = 0; c < 3; ++c) out[static_cast<size_t>(x) * 3 + c] = v[c];
  }
}

struct Kernel {
  std::vector<float> taps;
  int radius = 0;
};

Kernel gaussian(double sigma) {
  Kernel k;
  k.radius = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
  k.taps.resize(2 * k.radius + 1);
  double sum = 0;
  for (int i = -k.radius; i <= k.radius; ++i) {
    sum += k.taps[i + k.radius] = static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
  }
  for (float& v : k.taps) v = static_cast<float>(v / sum);
  return k;
}

// One row blurred along itself with clamped edges. Every value is the sum
// over the taps in order from the first, so the inner positions, computed
// tap by tap for the whole row at once, come out exactly as the edge ones
// would.
void blur_along(const Kernel& k, const float* src, float* out, int width, int channels) {
  const int r = k.radius;
  auto one = [&](int x, int c) {
    float s = 0;
    for (int i = -r; i <= r; ++i) s += k.taps[i + r] * src[static_cast<size_t>(std::clamp(x + i, 0, width - 1)) * channels + c];
    out[static_cast<size_t>(x) * channels + c] = s;
  };
  const int inner_first = r, inner_last = width - r;  // x in [inner_first, inner_last) needs no clamping
  if (inner_last <= inner_first) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) one(x, c);
    }
    return;
  }
  for (int x = 0; x < inner_first; ++x) {
    for (int c = 0; c < channels; ++c) one(x, c);
  }
  const size_t lo = static_cast<size_t>(inner_first) * channels, hi = static_cast<size_t>(inner_last) * channels;
  for (size_t j = lo; j < hi; ++j) out[j] = 0;
  for (int i = -r; i <= r; ++i) {
    const float w = k.taps[i + r];
    const float* shifted = src + static_cast<ptrdiff_t>(i) * channels;
    for (size_t j = lo; j < hi; ++j) out[j] += w * shifted[j];
  }
  for (int x = inner_last; x < width; ++x) {
    for (int c = 0; c < channels; ++c) one(x, c);
  }
}

// Rows [first, last) of a width x height field of interleaved values,
// Gaussian-blurred with clamped edges. source(y, row) writes row y of the
// field; emit(y, row, blurred) receives each row of the range in order with
// its blurred form. Rows are produced once each, including the radius of
// rows beyond the range that the blur needs, and kept in a ring.
template <class Source, class Emit>
void blur_rows(const Kernel& k, int width, int height, int channels, int first, int last, const Source& source,
               const Emit& emit) {
  const int r = k.radius, slots = 2 * r + 1;
  const size_t n = static_cast<size_t>(width) * channels;
  Buffer<float> rows(slots * n), along(slots * n), blurred(n);
  auto slot = [&](Buffer<float>& ring, int y) { return ring.data() + static_cast<size_t>(y % slots) * n; };
  int next = std::max(0, first - r);
  for (int y = first; y < last; ++y) {
    for (; next <= std::min(height - 1, y + r); ++next) {
      source(next, slot(rows, next));
      blur_along(k, slot(rows, next), slot(along, next), width, channels);
    }
    for (size_t j = 0; j < n; ++j) blurred[j] = 0;
    for (int i = -r; i <= r; ++i) {
      const float w = k.taps[i + r];
      const float* row = slot(along, std::clamp(y + i, 0, height - 1));
      for (size_t j = 0; j < n; ++j) blurred[j] += w * row[j];
    }
    emit(y, static_cast<const float*>(slot(rows, y)), static_cast<const float*>(blurred.data()));
  }
}

// A uniform value in [0, 1) for a position: hashed, so the grain repeats
// exactly for the same image and does not depend on the order of work.
float noise_at(uint64_t x, uint64_t y) {
  uint64_t z = 0x4e6f7276616c6521ULL ^ (y << 32 | x);
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return static_cast<float>(z >> 40) / static_cast<float>(1 << 24);
}

// Grain: noise on a grid coarser by `scale` (so that grain keeps its size on
// large frames), with a margin of 8 cells, enlarged bilinearly and softened.
class Grain {
 public:
  Grain(int width, int height, double amount)
      : width_(width), height_(height), amount_(static_cast<float>(amount)) {
    const double size = std::max(width, height);
    scale_ = std::max(size / 3000, 1.0);
    gw_ = static_cast<int>(std::floor(width / scale_)) + 16;
    gh_ = static_cast<int>(std::floor(height / scale_)) + 16;
    grid_.resize(static_cast<size_t>(gw_) * gh_);
    parallel(static_cast<size_t>(gh_), 64, [&](size_t y0, size_t y1) {
      for (size_t y = y0; y < y1; ++y) {
        for (int x = 0; x < gw_; ++x) grid_[y * gw_ + x] = noise_at(static_cast<uint64_t>(x), y);
      }
    });
    softening_ = gaussian(0.45 * scale_);
  }

  int radius() const { return softening_.radius; }

  // The softened noise of rows [first, last), row by row into `out`.
  void rows(int first, int last, float* out) const {
    blur_rows(softening_, width_, height_, 1, first, last,
              [&](int y, float* row) { enlarged_row(y, row); },
              [&](int y, const float*, const float* soft) {
                std::copy(soft, soft + width_, out + static_cast<size_t>(y - first) * width_);
              });
  }

  // Grain on one row of linear values; `noise` is the row's softened noise.
  void apply(const Transfer& t, const float* noise, float* row) const {
    auto shifted = [](float x, float k) { return 0.35f * k + (1 + 2.6f * k) * x - 2.6f * k * x * x; };
    const float a = amount_;
    for (int p = 0; p < width_; ++p) {
      const float mask = std::clamp(2 * noise[p] - 0.5f, 0.0f, 1.0f);
      for (int c = 0; c < 3; ++c) {
        float& v = row[static_cast<size_t>(p) * 3 + c];
        const float e = t.encode(v);
        const float low = shifted(e, -a), high = shifted(e, a);
        v = t.decode(low + mask * (high - low));
      }
    }
  }

 private:
  void enlarged_row(int y, float* out) const {
    const double gy = std::clamp(y / scale_ + 8, 0.0, gh_ - 1.001);
    const int y0 = static_cast<int>(gy);
    const float fy = static_cast<float>(gy - y0);
    for (int x = 0; x < width_; ++x) {
      const double gx = std::clamp(x / scale_ + 8, 0.0, gw_ - 1.001);
      const int x0 = static_cast<int>(gx);
      const float fx = static_cast<float>(gx - x0);
      const float* r0 = &grid_[static_cast<size_t>(y0) * gw_ + x0];
      const float* r1 = r0 + gw_;
      out[x] = (r0[0] * (1 - fx) + r0[1] * fx) * (1 - fy) + (r1[0] * (1 - fx) + r1[1] * fx) * fy;
    }
  }

  int width_, height_;
  float amount_;
  double scale_ = 1;
  int gw_ = 0, gh_ = 0;
  std::vector<float> grid_;
  Kernel softening_;
};

// Runs the whole pass: every finished row (developed, sharpened, grained),
// in bands on all processors, to finished(y, row).
template <class Finished>
void finish_rows(const Decoded& d, const Steps& s, int band_rows, const Finished& finished) {
  const Transfer& t = Transfer::get();
  const size_t n = static_cast<size_t>(d.width) * 3;
  const std::optional<Grain> grain = s.grain > 0 ? std::optional<Grain>(std::in_place, d.width, d.height, s.grain)
                                                 : std::nullopt;
  const std::optional<Kernel> unsharp = s.sharpen > 0 ? std::optional<Kernel>(gaussian(1.2)) : std::nullopt;
  const float intensity = static_cast<float>(s.sharpen);
  parallel(static_cast<size_t>(d.height), static_cast<size_t>(std::max(band_rows, 1)), [&](size_t first, size_t last) {
    const int y0 = static_cast<int>(first), y1 = static_cast<int>(last);
    Buffer<float> noise(grain ? static_cast<size_t>(y1 - y0) * d.width : 0), row(n);
    if (grain) grain->rows(y0, y1, noise.data());
    auto done = [&](int y, float* values) {
      if (grain) grain->apply(t, noise.data() + static_cast<size_t>(y - y0) * d.width, values);
      finished(y, static_cast<const float*>(values));
    };
    if (!unsharp) {
      for (int y = y0; y < y1; ++y) {
        develop_row(d, s, t, y, row.data());
        done(y, row.data());
      }
      return;
    }
    blur_rows(*unsharp, d.width, d.height, 3, y0, y1, [&](int y, float* out) { develop_row(d, s, t, y, out); },
              [&](int y, const float* values, const float* soft) {
                for (size_t j = 0; j < n; ++j) row[j] = values[j] + intensity * (values[j] - soft[j]);
                done(y, row.data());
              });
  });
}

double lanczos3(double x) {
  if (x == 0) return 1;
  if (std::abs(x) >= 3) return 0;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// One axis of the Lanczos reduction: for each output position the first
// input position and the normalised weights from there.
struct Axis {
  std::vector<int> first;
  std::vector<std::vector<float>> weights;
  Axis(int length, int out_length) {
    const double scale = static_cast<double>(out_length) / length;
    const double support = 3 / scale;
    for (int o = 0; o < out_length; ++o) {
      const double centre = (o + 0.5) / scale - 0.5;
      const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
      const int hi = std::min(length - 1, static_cast<int>(std::ceil(centre + support)));
      std::vector<double> w;
      double sum = 0;
      for (int i = lo; i <= hi; ++i) sum += w.emplace_back(lanczos3((i - centre) * scale));
      std::vector<float> wf;
      for (double v : w) wf.push_back(static_cast<float>(v / sum));
      first.push_back(lo);
      weights.push_back(std::move(wf));
    }
  }
};

// Lanczos-3 reduction of a width x height float RGB picture to ow x oh:
// along the rows, then down the columns.
Buffer<float> reduce(const Buffer<float>& rgb, int width, int height, int ow, int oh) {
  const Axis ax(width, ow), ay(height, oh);
  Buffer<float> tmp(static_cast<size_t>(ow) * height * 3);
  parallel(static_cast<size_t>(height), 16, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      for (int x = 0; x < ow; ++x) {
        float s[3] = {0, 0, 0};
        const auto& w = ax.weights[x];
        for (size_t i = 0; i < w.size(); ++i) {
          const float* p = &rgb[(y * width + ax.first[x] + i) * 3];
          for (int c = 0; c < 3; ++c) s[c] += w[i] * p[c];
        }
        for (int c = 0; c < 3; ++c) tmp[(y * ow + x) * 3 + c] = s[c];
      }
    }
  });
  Buffer<float> out(static_cast<size_t>(ow) * oh * 3);
  parallel(static_cast<size_t>(oh), 16, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      float* o = &out[y * ow * 3];
      std::fill(o, o + static_cast<size_t>(ow) * 3, 0.0f);
      const auto& w = ay.weights[y];
      for (size_t i = 0; i < w.size(); ++i) {
        const float* row = &tmp[(static_cast<size_t>(ay.first[y]) + i) * ow * 3];
        for (int x = 0; x < ow * 3; ++x) o[x] += w[i] * row[x];
      }
    }
  });
  return out;
}

}  // namespace

Raster render_pixels(const Decoded& d, const Steps& s, int max_edge, int band_rows) {
  const Transfer& t = Transfer::get();
  Raster out;
  const double scale =
      max_edge > 0 ? std::min(static_cast<double>(max_edge) / std::max(d.width, d.height), 1.0) : 1.0;
  const size_t n = static_cast<size_t>(d.width) * 3;
  if (scale >= 1) {
    out.width = d.width;
    out.height = d.height;
    out.rgb.resize(n * d.height);
    finish_rows(d, s, band_rows, [&](int y, const float* row) {
      uint8_t* o = out.rgb.data() + static_cast<size_t>(y) * n;
      for (size_t j = 0; j < n; ++j) o[j] = to_byte(t, row[j]);
    });
    return out;
  }
  Buffer<float> full(n * d.height);
  finish_rows(d, s, band_rows, [&](int y, const float* row) { std::copy(row, row + n, full.data() + static_cast<size_t>(y) * n); });
  out.width = std::max(1, static_cast<int>(std::lround(d.width * scale)));
  out.height = std::max(1, static_cast<int>(std::lround(d.height * scale)));
  const Buffer<float> small = reduce(full, d.width, d.height, out.width, out.height);
  out.rgb.resize(small.size());
  parallel(small.size(), size_t{1} << 16, [&](size_t a, size_t z) {
    for (size_t i = a; i < z; ++i) out.rgb[i] = to_byte(t, small[i]);
  });
  return out;
}

look::Draft draft(const Decoded& d, const std::array<float, 3>& mul, const Matrix& m, int edge) {
  const int f = std::max(1, (std::max(d.width, d.height) + edge - 1) / edge);
  const int ow = f == 1 ? d.width : d.width / f, oh = f == 1 ? d.height : d.height / f;
  // One camera pixel balanced, clipped and turned into linear sRGB.
  auto srgb = [&](int x, int y, float out[3]) {
    const uint16_t* p = d.pixel(x, y);
    float v[3];
    for (int c = 0; c < 3; ++c) v[c] = std::min(static_cast<float>(d.curve[p[c]]) / 65535.0f * mul[c], 1.0f);
    for (int c = 0; c < 3; ++c) out[c] = m[c][0] * v[0] + m[c][1] * v[1] + m[c][2] * v[2];
  };
  look::Draft out;
  out.width = static_cast<size_t>(ow);
  out.rgb.resize(static_cast<size_t>(ow) * oh * 3);
  const float inv = 1.0f / static_cast<float>(f * f);
  parallel(static_cast<size_t>(oh), 8, [&](size_t y0, size_t y1) {
    for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
      for (int x = 0; x < ow; ++x) {
        float* o = &out.rgb[(static_cast<size_t>(y) * ow + x) * 3];
        if (f == 1) {
          srgb(x, y, o);
        } else {
          float sum[3] = {0, 0, 0};
          for (int dy = 0; dy < f; ++dy) {
            for (int dx = 0; dx < f; ++dx) {
              float v[3];
              srgb(x * f + dx, y * f + dy, v);
              for (int c = 0; c < 3; ++c) sum[c] += v[c];
            }
          }
          for (int c = 0; c < 3; ++c) o[c] = sum[c] * inv;
        }
        for (int c = 0; c < 3; ++c) {
          if (!(o[c] >= 0) || !std::isfinite(o[c])) o[c] = 0;
        }
      }
    }
  });
  return out;
}

}  // namespace raw_helper

#include "develop.hpp"

#include <thread>

#include <libraw/libraw.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

#include "look.hpp"
#include "white_balance.hpp"

namespace raw_helper {

namespace look = raw_export::look;
namespace wb = raw_export::white_balance;

namespace {

using Mul = std::array<double, 3>;

// Runs f(first, last) over slices of [0, count) on the processor's threads.
// Every item is written by one thread only, so the result never depends on
// the split and a request renders the same bytes on any machine.
template <class F>
void parallel(size_t count, const F& f) {
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  if (threads == 1 || count < 4096) {
    f(size_t{0}, count);
    return;
  }
  const size_t slice = (count + threads - 1) / threads;
  std::vector<std::thread> pool;
  for (size_t first = slice; first < count; first += slice) {
    pool.emplace_back([&f, first, slice, count] { f(first, std::min(count, first + slice)); });
  }
  f(size_t{0}, std::min(count, slice));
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

Image from_processed(const libraw_processed_image_t& p, float gain) {
  Image img;
  img.width = p.width;
  img.height = p.height;
  const size_t n = static_cast<size_t>(p.width) * p.height;
  img.rgb.resize(n * 3);
  const auto* data = reinterpret_cast<const uint16_t*>(p.data);
  parallel(n * 3, [&](size_t a, size_t b) {
    for (size_t i = a; i < b; ++i) img.rgb[i] = static_cast<float>(data[i]) / 65535.0f * gain;
  });
  return img;
}

// The camera's colour, per pixel, into linear sRGB through the camera's
// matrix; with unit multipliers already applied by LibRaw or here.
void camera_to_srgb(Image& img, const std::array<std::array<float, 3>, 3>& m) {
  parallel(img.rgb.size() / 3, [&](size_t a, size_t z) {
    for (size_t i = a * 3; i < z * 3; i += 3) {
      const float r = img.rgb[i], g = img.rgb[i + 1], b = img.rgb[i + 2];
      for (int c = 0; c < 3; ++c) img.rgb[i + c] = m[c][0] * r + m[c][1] * g + m[c][2] * b;
    }
  });
}

// Box average by a whole factor so that the longer side is at most `edge`.
Image reduce(const Image& img, int edge) {
  const int longer = std::max(img.width, img.height);
  const int f = std::max(1, (longer + edge - 1) / edge);
  if (f == 1) return img;
  Image out;
  out.width = img.width / f;
  out.height = img.height / f;
  out.rgb.assign(static_cast<size_t>(out.width) * out.height * 3, 0.0f);
  const float inv = 1.0f / static_cast<float>(f * f);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      float sum[3] = {0, 0, 0};
      for (int dy = 0; dy < f; ++dy) {
        const float* row = &img.rgb[(static_cast<size_t>(y * f + dy) * img.width + static_cast<size_t>(x * f)) * 3];
        for (int dx = 0; dx < f * 3; ++dx) sum[dx % 3] += row[dx];
      }
      float* o = &out.rgb[(static_cast<size_t>(y) * out.width + x) * 3];
      for (int c = 0; c < 3; ++c) o[c] = sum[c] * inv;
    }
  }
  return out;
}

std::vector<float> gaussian_kernel(double sigma) {
  const int radius = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
  std::vector<float> k(2 * radius + 1);
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += k[i + radius] = static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
  for (float& v : k) v = static_cast<float>(v / sum);
  return k;
}

// Separable blur of interleaved planes with clamped edges.
std::vector<float> blur(const std::vector<float>& src, int width, int height, int channels, double sigma) {
  const std::vector<float> k = gaussian_kernel(sigma);
  const int radius = static_cast<int>(k.size() / 2);
  std::vector<float> tmp(src.size()), out(src.size());
  parallel(static_cast<size_t>(height), [&](size_t y0, size_t y1) {
  for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        float s = 0;
        for (int i = -radius; i <= radius; ++i) {
          const int xx = std::clamp(x + i, 0, width - 1);
          s += k[i + radius] * src[(static_cast<size_t>(y) * width + xx) * channels + c];
        }
        tmp[(static_cast<size_t>(y) * width + x) * channels + c] = s;
      }
    }
  }
  });
  parallel(static_cast<size_t>(height), [&](size_t y0, size_t y1) {
  for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        float s = 0;
        for (int i = -radius; i <= radius; ++i) {
          const int yy = std::clamp(y + i, 0, height - 1);
          s += k[i + radius] * tmp[(static_cast<size_t>(yy) * width + x) * channels + c];
        }
        out[(static_cast<size_t>(y) * width + x) * channels + c] = s;
      }
    }
  }
  });
  return out;
}

void monochrome(Image& img, const std::array<double, 3>& w) {
  for (size_t i = 0; i < img.rgb.size(); i += 3) {
    const float v = static_cast<float>(w[0] * img.rgb[i] + w[1] * img.rgb[i + 1] + w[2] * img.rgb[i + 2]);
    img.rgb[i] = img.rgb[i + 1] = img.rgb[i + 2] = v;
  }
}

float curve_at(const std::vector<float>& table, float e) {
  const float at = std::clamp(e, 0.0f, 1.0f) * static_cast<float>(table.size() - 1);
  const size_t i = std::min(static_cast<size_t>(at), table.size() - 2);
  const float f = at - static_cast<float>(i);
  return table[i] + (table[i + 1] - table[i]) * f;
}

std::array<float, 3> cube_at(const std::vector<float>& cube, const std::array<float, 3>& e) {
  constexpr int n = look::kCubeSize;
  int i0[3];
  float f[3];
  for (int c = 0; c < 3; ++c) {
    const float at = std::clamp(e[c], 0.0f, 1.0f) * (n - 1);
    i0[c] = std::min(static_cast<int>(at), n - 2);
    f[c] = at - static_cast<float>(i0[c]);
  }
  std::array<float, 3> out{0, 0, 0};
  for (int corner = 0; corner < 8; ++corner) {
    const int dr = corner & 1, dg = (corner >> 1) & 1, db = (corner >> 2) & 1;
    const float w = (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
    const size_t at = ((static_cast<size_t>(i0[2] + db) * n + (i0[1] + dg)) * n + (i0[0] + dr)) * 4;
    for (int c = 0; c < 3; ++c) out[c] += w * cube[at + c];
  }
  return out;
}

// The tone curve, then the grade, both on sRGB-encoded values.
void tone_and_grade(Image& img, const std::vector<float>& table, const std::vector<float>* cube) {
  const Transfer& t = Transfer::get();
  parallel(img.rgb.size() / 3, [&](size_t a, size_t z) {
    for (size_t i = a * 3; i < z * 3; i += 3) {
      std::array<float, 3> e;
      for (int c = 0; c < 3; ++c) e[c] = curve_at(table, t.encode(img.rgb[i + c]));
      if (cube) e = cube_at(*cube, e);
      for (int c = 0; c < 3; ++c) img.rgb[i + c] = t.decode(e[c]);
    }
  });
}

void unsharp(Image& img, double radius, double intensity) {
  const std::vector<float> soft = blur(img.rgb, img.width, img.height, 3, radius);
  const float k = static_cast<float>(intensity);
  parallel(img.rgb.size(), [&](size_t a, size_t z) {
    for (size_t i = a; i < z; ++i) img.rgb[i] += k * (img.rgb[i] - soft[i]);
  });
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

void add_grain(Image& img, double amount) {
  const double size = std::max(img.width, img.height);
  const double scale = std::max(size / 3000, 1.0);
  // Noise on a grid coarser by `scale`, with a margin of 8 cells, enlarged
  // bilinearly and softened: grain that keeps its size on large frames.
  const int gw = static_cast<int>(std::floor(img.width / scale)) + 16;
  const int gh = static_cast<int>(std::floor(img.height / scale)) + 16;
  std::vector<float> grid(static_cast<size_t>(gw) * gh);
  for (int y = 0; y < gh; ++y) {
    for (int x = 0; x < gw; ++x) grid[static_cast<size_t>(y) * gw + x] = noise_at(static_cast<uint64_t>(x), static_cast<uint64_t>(y));
  }
  std::vector<float> noise(static_cast<size_t>(img.width) * img.height);
  parallel(static_cast<size_t>(img.height), [&](size_t y0, size_t y1) {
  for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
    const double gy = std::clamp(y / scale + 8, 0.0, gh - 1.001);
    const int y0 = static_cast<int>(gy);
    const float fy = static_cast<float>(gy - y0);
    for (int x = 0; x < img.width; ++x) {
      const double gx = std::clamp(x / scale + 8, 0.0, gw - 1.001);
      const int x0 = static_cast<int>(gx);
      const float fx = static_cast<float>(gx - x0);
      const float* r0 = &grid[static_cast<size_t>(y0) * gw + x0];
      const float* r1 = r0 + gw;
      noise[static_cast<size_t>(y) * img.width + x] =
          (r0[0] * (1 - fx) + r0[1] * fx) * (1 - fy) + (r1[0] * (1 - fx) + r1[1] * fx) * fy;
    }
  }
  });
  noise = blur(noise, img.width, img.height, 1, 0.45 * scale);
  const Transfer& t = Transfer::get();
  const float a = static_cast<float>(amount);
  auto shifted = [](float x, float k) { return 0.35f * k + (1 + 2.6f * k) * x - 2.6f * k * x * x; };
  parallel(noise.size(), [&](size_t first, size_t last) {
    for (size_t p = first; p < last; ++p) {
      const float mask = std::clamp(2 * noise[p] - 0.5f, 0.0f, 1.0f);
      for (int c = 0; c < 3; ++c) {
        const float e = t.encode(img.rgb[p * 3 + c]);
        const float low = shifted(e, -a), high = shifted(e, a);
        img.rgb[p * 3 + c] = t.decode(low + mask * (high - low));
      }
    }
  });
}

double lanczos3(double x) {
  if (x == 0) return 1;
  if (std::abs(x) >= 3) return 0;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// One axis of the Lanczos reduction: `count` lines of `length` values with
// `stride` between neighbours, into `out_length` values per line.
struct Axis {
  int length, out_length;
  double scale;
  std::vector<int> first;
  std::vector<std::vector<float>> weights;
  Axis(int length_, int out_length_) : length(length_), out_length(out_length_) {
    scale = static_cast<double>(out_length) / length;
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

}  // namespace

struct RawSource::Impl {
  LibRaw raw;
  wb::Matrix3 xyz_to_camera{};
  std::array<std::array<float, 3>, 3> to_srgb{};  // camera RGB to linear sRGB
  Mul as_shot{1, 1, 1};
  Mul daylight{1, 1, 1};
  std::optional<Image> camera_half;  // half-size decode with unit multipliers

  void parameters(bool half, const Mul& mul, int output_color, bool auto_bright) {
    libraw_output_params_t& p = raw.imgdata.params;
    p.half_size = half ? 1 : 0;
    p.use_camera_wb = 0;
    p.use_auto_wb = 0;
    p.user_mul[0] = static_cast<float>(mul[0]);
    p.user_mul[1] = static_cast<float>(mul[1]);
    p.user_mul[2] = static_cast<float>(mul[2]);
    p.user_mul[3] = static_cast<float>(mul[1]);
    p.output_color = output_color;
    p.output_bps = 16;
    p.gamm[0] = 1;
    p.gamm[1] = 1;
    p.no_auto_bright = auto_bright ? 0 : 1;
    p.highlight = 0;
    p.adjust_maximum_thr = 0;
    p.user_qual = 3;
  }

  std::expected<Image, std::string> process(float gain, const std::string& failure) {
    if (raw.dcraw_process() != LIBRAW_SUCCESS) return std::unexpected(failure);
    int err = 0;
    libraw_processed_image_t* p = raw.dcraw_make_mem_image(&err);
    if (!p || err != LIBRAW_SUCCESS || p->colors != 3 || p->bits != 16) {
      if (p) LibRaw::dcraw_clear_mem(p);
      return std::unexpected(failure);
    }
    Image img = from_processed(*p, gain);
    LibRaw::dcraw_clear_mem(p);
    if (img.width < 1 || img.height < 1) return std::unexpected(failure);
    return img;
  }

  std::optional<Mul> multipliers(float temperature, float tint) const {
    auto m = wb::multipliers(xyz_to_camera, {temperature, tint});
    if (!m) return std::nullopt;
    return Mul{(*m)[0] * daylight[0], (*m)[1] * daylight[1], (*m)[2] * daylight[2]};
  }
  std::optional<wb::Neutral> as_shot_neutral() const {
    return wb::neutral_of(xyz_to_camera, {as_shot[0] / daylight[0], as_shot[1] / daylight[1], as_shot[2] / daylight[2]});
  }

  // An analysis bitmap at a balance: the cached camera-space decode with the
  // multipliers applied as LibRaw applies them (scaled so the smallest is 1,
  // clipped at the white level), through the camera matrix, reduced to at
  // most 640 px. Every draft of one file is cut from the same decode, so
  // their pixels line up.
  std::expected<look::Draft, std::string> draft(const Mul& mul) {
    if (!camera_half) {
      parameters(true, {1, 1, 1}, 0, false);
      auto img = process(1.0f, "RAW analysis decode failed");
      if (!img) return std::unexpected(img.error());
      camera_half = std::move(*img);
    }
    const double low = std::min({mul[0], mul[1], mul[2]});
    const float m[3] = {static_cast<float>(mul[0] / low), static_cast<float>(mul[1] / low),
                        static_cast<float>(mul[2] / low)};
    Image img = *camera_half;
    for (size_t i = 0; i < img.rgb.size(); ++i) img.rgb[i] = std::min(img.rgb[i] * m[i % 3], 1.0f);
    camera_to_srgb(img, to_srgb);
    img = reduce(img, look::kDraftEdge);
    look::Draft d;
    d.width = static_cast<size_t>(img.width);
    d.rgb = std::move(img.rgb);
    for (float& v : d.rgb) {
      if (!(v >= 0) || !std::isfinite(v)) v = 0;
    }
    return d;
  }
};

RawSource::RawSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RawSource::~RawSource() = default;

std::expected<std::unique_ptr<RawSource>, std::string> RawSource::open(const std::string& path) {
  auto impl = std::make_unique<Impl>();
  const std::string unreadable = "Unsupported or unreadable RAW";
  if (impl->raw.open_file(path.c_str()) != LIBRAW_SUCCESS) return std::unexpected(unreadable);
  if (impl->raw.imgdata.idata.colors < 3 || impl->raw.unpack() != LIBRAW_SUCCESS) return std::unexpected(unreadable);
  const libraw_colordata_t& color = impl->raw.imgdata.color;
  wb::Matrix3 to_srgb{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      to_srgb[r][c] = color.rgb_cam[r][c];
      impl->to_srgb[r][c] = color.rgb_cam[r][c];
    }
  }
  // LibRaw keeps the XYZ matrix only for some cameras (not for DNG), but
  // every camera has its camera-to-sRGB matrix, normalised so that daylight
  // grey, scaled by the daylight multipliers, is white. Working in those
  // daylight-scaled camera units needs the daylight multipliers on the way
  // in and out.
  if (auto m = wb::xyz_to_camera_from(to_srgb)) impl->xyz_to_camera = *m;
  const float* day = color.pre_mul;
  if (day[0] > 0 && day[1] > 0 && day[2] > 0) impl->daylight = {day[0] / day[1], 1.0, day[2] / day[1]};
  const float* shot = color.cam_mul[0] > 0 && color.cam_mul[1] > 0 && color.cam_mul[2] > 0 ? color.cam_mul : day;
  if (shot[0] > 0 && shot[1] > 0 && shot[2] > 0) impl->as_shot = {shot[0] / shot[1], 1.0, shot[2] / shot[1]};
  return std::unique_ptr<RawSource>(new RawSource(std::move(impl)));
}

std::expected<Image, std::string> recipe(RawSource& source, const std::string& name) {
  RawSource::Impl& s = *source.impl_;
  if (name == "original") {
    // LibRaw's own rendering: the camera's balance and its automatic
    // brightness, nothing of ours.
    libraw_output_params_t& p = s.raw.imgdata.params;
    s.parameters(false, {0, 0, 0}, 1, true);
    p.user_mul[0] = p.user_mul[1] = p.user_mul[2] = p.user_mul[3] = 0;
    p.use_camera_wb = 1;
    return s.process(1.0f, "RAW decode failed");
  }
  const auto spec = look::spec(name);
  if (!spec) return std::unexpected("Unknown look");

  // The as-shot balance as a temperature and tint; a camera without a usable
  // matrix keeps its own multipliers and skips the balance.
  const auto shot = s.as_shot_neutral();
  const float t0 = shot ? static_cast<float>(shot->temperature) : NAN;
  const float tint0 = shot ? static_cast<float>(shot->tint) : NAN;
  auto draft_at = [&](float temperature, float tint) -> std::expected<look::Draft, std::string> {
    const auto mul = s.multipliers(temperature, tint);
    if (!mul) return std::unexpected("RAW analysis decode failed");
    return s.draft(*mul);
  };
  const auto balance = look::auto_balance(t0, tint0, spec->balance, draft_at);
  if (!balance) return std::unexpected(balance.error());
  Mul mul = s.as_shot;
  if (*balance) {
    if (auto m = s.multipliers((*balance)->temperature, (*balance)->tint)) mul = *m;
  }

  auto analysis = s.draft(mul);
  if (!analysis) return std::unexpected(analysis.error());
  const auto scene = look::analyse_scene(*analysis);
  if (!scene) return std::unexpected("RAW analysis failed");
  const double exposure = look::auto_exposure(*scene);
  const look::Tone tone = look::tone_for(*scene, exposure, *spec);
  look::Grade grade = spec->grade;
  if (!grade && !spec->monochrome) {
    const double vibrance = look::auto_vibrance(*analysis, exposure, tone);
    grade = [vibrance](const look::Lab& lab) { return look::vibrance_grade(lab, vibrance); };
  }

  const float gain = std::exp2(static_cast<float>(exposure - std::log2(tone.white_point)));
  s.parameters(false, mul, 0, false);
  auto image = s.process(gain, "RAW decode failed");
  if (!image) return std::unexpected(image.error());
  camera_to_srgb(*image, s.to_srgb);

  if (spec->monochrome) monochrome(*image, *spec->monochrome);
  const std::vector<float> table = look::tone_table(tone);
  std::vector<float> cube;
  if (grade) cube = look::grade_cube(grade);
  tone_and_grade(*image, table, grade ? &cube : nullptr);
  if (spec->sharpen > 0) unsharp(*image, 1.2, spec->sharpen);
  if (spec->grain > 0) add_grain(*image, spec->grain);
  return image;
}

Image downscale(const Image& img, int max_edge) {
  const double scale = std::min(static_cast<double>(max_edge) / std::max(img.width, img.height), 1.0);
  if (scale >= 1) return img;
  const int ow = std::max(1, static_cast<int>(std::lround(img.width * scale)));
  const int oh = std::max(1, static_cast<int>(std::lround(img.height * scale)));
  const Axis ax(img.width, ow), ay(img.height, oh);
  std::vector<float> tmp(static_cast<size_t>(ow) * img.height * 3);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < ow; ++x) {
      float s[3] = {0, 0, 0};
      const auto& w = ax.weights[x];
      for (size_t i = 0; i < w.size(); ++i) {
        const float* p = &img.rgb[(static_cast<size_t>(y) * img.width + ax.first[x] + i) * 3];
        for (int c = 0; c < 3; ++c) s[c] += w[i] * p[c];
      }
      for (int c = 0; c < 3; ++c) tmp[(static_cast<size_t>(y) * ow + x) * 3 + c] = s[c];
    }
  }
  Image out;
  out.width = ow;
  out.height = oh;
  out.rgb.assign(static_cast<size_t>(ow) * oh * 3, 0.0f);
  for (int y = 0; y < oh; ++y) {
    const auto& w = ay.weights[y];
    for (size_t i = 0; i < w.size(); ++i) {
      const float* row = &tmp[(static_cast<size_t>(ay.first[y]) + i) * ow * 3];
      float* o = &out.rgb[static_cast<size_t>(y) * ow * 3];
      for (int x = 0; x < ow * 3; ++x) o[x] += w[i] * row[x];
    }
  }
  return out;
}

std::vector<uint8_t> rasterise(const Image& img) {
  const Transfer& t = Transfer::get();
  std::vector<uint8_t> out(img.rgb.size());
  parallel(img.rgb.size(), [&](size_t a, size_t z) {
    for (size_t i = a; i < z; ++i) {
      out[i] = static_cast<uint8_t>(std::lround(std::clamp(t.encode(img.rgb[i]), 0.0f, 1.0f) * 255.0f));
    }
  });
  return out;
}

}  // namespace raw_helper

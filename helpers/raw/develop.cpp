#include "develop.hpp"
#include "common/error.hpp"

#include <libraw/libraw.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <optional>

#include "look.hpp"
#include "white_balance.hpp"

namespace raw_helper {

namespace wb = raw_helper::white_balance;

namespace {

using Mul = std::array<double, 3>;

// LibRaw with a view of its processed image in place. LibRaw's own export
// (dcraw_make_mem_image) copies the image into a new buffer through its
// output curve, one thread, undoing the camera's orientation on the way;
// reading the image where it lies, with the same curve and the same walk,
// gives the same values without the copy.
class Decoder : public LibRaw {
 public:
  // After a successful dcraw_process. The curve is LibRaw's own: its
  // automatic brightness (99th percentile of the histogram) when asked
  // for, otherwise linear.
  Decoded decoded() {
    libraw_image_sizes_t& size = imgdata.sizes;
    if (libraw_internal_data.output_data.histogram) {
      int t_white = 0x2000;
      int perc = static_cast<int>(size.width * size.height * imgdata.params.auto_bright_thr);
      if (libraw_internal_data.internal_output_params.fuji_width) perc /= 2;
      if (!((imgdata.params.highlight & ~2) || imgdata.params.no_auto_bright)) {
        t_white = 0;
        for (int c = 0; c < imgdata.idata.colors; ++c) {
          int val = 0x2000;
          for (int total = 0; --val > 32;) {
            if ((total += libraw_internal_data.output_data.histogram[c][val]) > perc) break;
          }
          t_white = std::max(t_white, val);
        }
      }
      gamma_curve(imgdata.params.gamm[0], imgdata.params.gamm[1], 2,
                  static_cast<int>((t_white << 3) / imgdata.params.bright));
    }
    // flip_index walks the upright picture with the sizes set as LibRaw's
    // export sets them for the walk.
    const libraw_image_sizes_t saved = size;
    size.iheight = size.height;
    size.iwidth = size.width;
    if (size.flip & 4) std::swap(size.height, size.width);
    Decoded d;
    d.width = size.width;
    d.height = size.height;
    d.image = imgdata.image;
    d.curve = imgdata.color.curve;
    d.first = flip_index(0, 0);
    d.col_step = flip_index(0, 1) - d.first;
    d.row_step = flip_index(1, 0) - flip_index(0, size.width) + d.width * d.col_step;
    size = saved;
    return d;
  }
};

}  // namespace

struct RawSource::Impl {
  Decoder raw;
  wb::Matrix3 xyz_to_camera{};
  std::array<std::array<float, 3>, 3> to_srgb{};  // camera RGB to linear sRGB
  Mul as_shot{1, 1, 1};
  Mul daylight{1, 1, 1};
  // The half-size decode with unit multipliers that every draft is cut
  // from, until the full-size decode takes LibRaw's image over.
  std::optional<Decoded> camera_half;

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

  // LibRaw's processed image; valid until the next call.
  [[nodiscard]] common::Result<Decoded> process(const std::string& failure) {
    camera_half.reset();
    if (raw.dcraw_process() != LIBRAW_SUCCESS || raw.imgdata.idata.colors != 3 || !raw.imgdata.image) {
      return std::unexpected(failure);
    }
    const Decoded d = raw.decoded();
    if (d.width < 1 || d.height < 1) return std::unexpected(failure);
    return d;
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
  [[nodiscard]] common::Result<look::Draft> draft(const Mul& mul) {
    if (!camera_half) {
      parameters(true, {1, 1, 1}, 0, false);
      auto half = process("RAW analysis decode failed");
      NORVALE_TRY(half);
      camera_half = *half;
    }
    const double low = std::min({mul[0], mul[1], mul[2]});
    const std::array<float, 3> m = {static_cast<float>(mul[0] / low), static_cast<float>(mul[1] / low),
                                    static_cast<float>(mul[2] / low)};
    return raw_helper::draft(*camera_half, m, to_srgb, look::kDraftEdge);
  }
};

RawSource::RawSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RawSource::~RawSource() = default;

common::Result<std::unique_ptr<RawSource>> RawSource::open(const std::string& path) {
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

common::Result<Raster> render(RawSource& source, const std::string& name, int max_edge) {
  RawSource::Impl& s = *source.impl_;
  if (name == "original") {
    // LibRaw's own rendering: the camera's balance and its automatic
    // brightness, nothing of ours.
    libraw_output_params_t& p = s.raw.imgdata.params;
    s.parameters(false, {0, 0, 0}, 1, true);
    p.user_mul[0] = p.user_mul[1] = p.user_mul[2] = p.user_mul[3] = 0;
    p.use_camera_wb = 1;
    auto decoded = s.process("RAW decode failed");
    NORVALE_TRY(decoded);
    return render_pixels(*decoded, Steps{}, max_edge);
  }
  const auto spec = look::spec(name);
  if (!spec) return std::unexpected("Unknown look");

  // The as-shot balance as a temperature and tint; a camera without a usable
  // matrix keeps its own multipliers and skips the balance.
  const auto shot = s.as_shot_neutral();
  const float t0 = shot ? static_cast<float>(shot->temperature) : NAN;
  const float tint0 = shot ? static_cast<float>(shot->tint) : NAN;
  auto draft_at = [&](float temperature, float tint) -> common::Result<look::Draft> {
    const auto mul = s.multipliers(temperature, tint);
    if (!mul) return std::unexpected("RAW analysis decode failed");
    return s.draft(*mul);
  };
  const auto balance = look::auto_balance(t0, tint0, spec->balance, draft_at);
  NORVALE_TRY(balance);
  Mul mul = s.as_shot;
  if (*balance) {
    if (auto m = s.multipliers((*balance)->temperature, (*balance)->tint)) mul = *m;
  }

  auto analysis = s.draft(mul);
  NORVALE_TRY(analysis);
  const auto scene = look::analyse_scene(*analysis);
  if (!scene) return std::unexpected("RAW analysis failed");
  const double exposure = look::auto_exposure(*scene);
  const look::Tone tone = look::tone_for(*scene, exposure, *spec);
  look::Grade grade = spec->grade;
  if (!grade && !spec->monochrome) {
    const double vibrance = look::auto_vibrance(*analysis, exposure, tone);
    grade = [vibrance](const look::Lab& lab) { return look::vibrance_grade(lab, vibrance); };
  }

  // The grade cube is built on another thread while LibRaw decodes: much
  // of the decode runs on one processor.
  auto cube_job = std::async(std::launch::async, [&grade] { return grade ? look::grade_cube(grade) : std::vector<float>(); });
  s.parameters(false, mul, 0, false);
  auto decoded = s.process("RAW decode failed");
  const std::vector<float> cube = cube_job.get();
  NORVALE_TRY(decoded);

  const std::vector<float> table = look::tone_table(tone);
  Steps steps;
  steps.gain = std::exp2(static_cast<float>(exposure - std::log2(tone.white_point)));
  steps.to_srgb = s.to_srgb;
  steps.monochrome = spec->monochrome;
  steps.tone = &table;
  if (grade) steps.cube = &cube;
  steps.sharpen = spec->sharpen;
  steps.grain = spec->grain;
  return render_pixels(*decoded, steps, max_edge);
}

}  // namespace raw_helper

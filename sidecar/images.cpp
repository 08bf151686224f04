// JPEG thumbnails and previews: libvips for photos (HEIC through libheif),
// a frame for videos, LibRaw for RAW files.
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include <libraw/libraw.h>
#include <vips/vips.h>

#include "media.hpp"

namespace sidecar_program {
namespace {

constexpr int kThumbnailQuality = 80;
constexpr int kPreviewQuality = 88;

struct Img {
  VipsImage* p = nullptr;
  Img() = default;
  explicit Img(VipsImage* i) : p(i) {}
  Img(Img&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  Img& operator=(Img&& o) noexcept {
    if (this != &o) {
      if (p) g_object_unref(p);
      p = std::exchange(o.p, nullptr);
    }
    return *this;
  }
  ~Img() {
    if (p) g_object_unref(p);
  }
};

std::string vips_problem() {
  std::string e = vips_error_buffer();
  vips_error_clear();
  while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
  return e.empty() ? std::string("image could not be decoded") : e;
}

// Transparent parts on white, as a viewer shows them, then 8-bit sRGB that
// JPEG can hold.
std::expected<Img, std::string> jpeg_ready(Img in) {
  if (vips_image_hasalpha(in.p)) {
    VipsImage* out = nullptr;
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    int rc = vips_flatten(in.p, &out, "background", white, nullptr);
    vips_area_unref(VIPS_AREA(white));
    if (rc) return std::unexpected(vips_problem());
    in = Img(out);
  }
  if (in.p->Type != VIPS_INTERPRETATION_sRGB && in.p->Type != VIPS_INTERPRETATION_B_W) {
    VipsImage* out = nullptr;
    if (vips_colourspace(in.p, &out, VIPS_INTERPRETATION_sRGB, nullptr) == 0) in = Img(out);
    else vips_error_clear();
  }
  if (in.p->BandFmt != VIPS_FORMAT_UCHAR) {
    VipsImage* out = nullptr;
    if (vips_cast_uchar(in.p, &out, nullptr)) return std::unexpected(vips_problem());
    in = Img(out);
  }
  return in;
}

std::expected<Img, std::string> from_rgb(const uint8_t* data, int width, int height, int bands) {
  VipsImage* im = vips_image_new_from_memory_copy(data, size_t(width) * height * bands, width, height, bands,
                                                  VIPS_FORMAT_UCHAR);
  if (!im) return std::unexpected(vips_problem());
  im->Type = bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
  return Img(im);
}

// Shrinks to fit `edge` (never enlarges); 0 keeps the size.
std::expected<Img, std::string> fit(Img in, int edge) {
  if (edge <= 0 || std::max(in.p->Xsize, in.p->Ysize) <= edge) return in;
  VipsImage* out = nullptr;
  if (vips_thumbnail_image(in.p, &out, edge, "height", edge, "size", VIPS_SIZE_DOWN, "no_rotate", TRUE, nullptr))
    return std::unexpected(vips_problem());
  return Img(out);
}

std::expected<Img, std::string> rotate(Img in, int flip) {
  // LibRaw's flip: 3 = 180°, 5 = 90° counter-clockwise, 6 = 90° clockwise.
  VipsAngle angle = flip == 3 ? VIPS_ANGLE_D180 : flip == 5 ? VIPS_ANGLE_D270 : flip == 6 ? VIPS_ANGLE_D90 : VIPS_ANGLE_D0;
  if (angle == VIPS_ANGLE_D0) return in;
  VipsImage* out = nullptr;
  if (vips_rot(in.p, &out, angle, nullptr)) return std::unexpected(vips_problem());
  return Img(out);
}

std::expected<Img, std::string> photo_image(const std::string& path, int edge) {
  VipsImage* out = nullptr;
  if (edge > 0) {
    // Shrink-on-load, colour management and the EXIF orientation in one step.
    if (vips_thumbnail(path.c_str(), &out, edge, "height", edge, "size", VIPS_SIZE_DOWN, nullptr))
      return std::unexpected(vips_problem());
    return Img(out);
  }
  Img loaded(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!loaded.p) return std::unexpected(vips_problem());
  if (vips_autorot(loaded.p, &out, nullptr)) return std::unexpected(vips_problem());
  return Img(out);
}

std::string libraw_problem(int rc) { return libraw_strerror(rc); }

// The RAW file's own preview when it is large enough, else a decoded image.
std::expected<Img, std::string> raw_image(const std::string& path, int edge, bool prefer_embedded) {
  auto raw = std::make_unique<LibRaw>();
  int rc = raw->open_file(path.c_str());
  if (rc != LIBRAW_SUCCESS) return std::unexpected(libraw_problem(rc));
  int flip = raw->imgdata.sizes.flip;
  if (prefer_embedded && raw->unpack_thumb() == LIBRAW_SUCCESS) {
    auto& th = raw->imgdata.thumbnail;
    int long_edge = std::max<int>(th.twidth, th.theight);
    if (th.thumb && th.tlength > 0 && (long_edge == 0 || long_edge >= edge / 2)) {
      std::expected<Img, std::string> img = std::unexpected(std::string());
      if (th.tformat == LIBRAW_THUMBNAIL_JPEG) {
        VipsImage* out = nullptr;
        // The preview's own EXIF orientation is ignored: the RAW's flip rules.
        if (vips_thumbnail_buffer(th.thumb, th.tlength, &out, edge, "height", edge, "size", VIPS_SIZE_DOWN,
                                  "no_rotate", TRUE, nullptr) == 0)
          img = Img(out);
        else
          vips_error_clear();
      } else if (th.tformat == LIBRAW_THUMBNAIL_BITMAP && th.tcolors >= 1 &&
                 size_t(th.twidth) * th.theight * th.tcolors <= th.tlength) {
        img = from_rgb(reinterpret_cast<const uint8_t*>(th.thumb), th.twidth, th.theight, th.tcolors);
        if (img) img = fit(std::move(*img), edge);
      }
      if (img) return rotate(std::move(*img), flip);
    }
  }
  auto& p = raw->imgdata.params;
  p.use_camera_wb = 1;
  p.output_bps = 8;
  int full_edge = std::max<int>(raw->imgdata.sizes.width, raw->imgdata.sizes.height);
  p.half_size = edge > 0 && full_edge / 2 >= edge ? 1 : 0;
  if ((rc = raw->unpack()) != LIBRAW_SUCCESS) return std::unexpected(libraw_problem(rc));
  if ((rc = raw->dcraw_process()) != LIBRAW_SUCCESS) return std::unexpected(libraw_problem(rc));
  int err = 0;
  libraw_processed_image_t* mem = raw->dcraw_make_mem_image(&err);
  if (!mem) return std::unexpected(libraw_problem(err));
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> hold(
      mem, [](libraw_processed_image_t* m) { LibRaw::dcraw_clear_mem(m); });
  if (mem->type != LIBRAW_IMAGE_BITMAP || mem->bits != 8) return std::unexpected(std::string("unexpected RAW output"));
  // The memory image is already turned by the RAW's orientation.
  auto img = from_rgb(mem->data, mem->width, mem->height, mem->colors);
  if (!img) return img;
  return fit(std::move(*img), edge);
}

std::expected<Img, std::string> image_for(const std::string& path, Kind kind, int edge, bool thumbnail) {
  switch (kind) {
    case Kind::Photo:
      return photo_image(path, edge);
    case Kind::Raw:
      return raw_image(path, edge, thumbnail);
    case Kind::Video: {
      auto f = video_frame(path, edge);
      if (!f) return std::unexpected(f.error());
      return from_rgb(f->rgb.data(), f->width, f->height, 3);
    }
    case Kind::Other:
      break;
  }
  return std::unexpected(std::string("not a media file"));
}

}  // namespace

void init_images() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("norvale-sidecar")) fprintf(stderr, "norvale-sidecar: libvips failed to start\n");
    // Decoded images are used once; keeping them only costs memory.
    vips_cache_set_max(0);
  });
}

std::expected<void, std::string> write_thumbnail(const std::string& path, Kind kind, const std::string& out_path,
                                                 int edge) {
  init_images();
  auto img = image_for(path, kind, edge, true);
  if (!img) return std::unexpected(img.error());
  auto ready = jpeg_ready(std::move(*img));
  if (!ready) return std::unexpected(ready.error());
  if (vips_jpegsave(ready->p, out_path.c_str(), "Q", kThumbnailQuality, "strip", TRUE, "optimize_coding", TRUE,
                    nullptr)) {
    std::error_code ec;
    std::filesystem::remove(out_path, ec);
    return std::unexpected(vips_problem());
  }
  return {};
}

std::expected<std::string, std::string> preview_jpeg(const std::string& path, Kind kind, int edge, size_t max_bytes) {
  init_images();
  auto img = image_for(path, kind, edge, false);
  if (!img) return std::unexpected(img.error());
  auto ready = jpeg_ready(std::move(*img));
  if (!ready) return std::unexpected(ready.error());
  // Lower the quality rather than fail when a very large picture would not
  // fit the reply.
  std::string out;
  for (int q : {kPreviewQuality, 75, 60}) {
    void* buf = nullptr;
    size_t len = 0;
    if (vips_jpegsave_buffer(ready->p, &buf, &len, "Q", q, "strip", TRUE, nullptr)) return std::unexpected(vips_problem());
    out.assign(static_cast<const char*>(buf), len);
    g_free(buf);
    if (out.size() <= max_bytes) break;
  }
  return out;
}

}  // namespace sidecar_program

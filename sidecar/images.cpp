// JPEG thumbnails and previews: libvips for photos (HEIC through libheif),
// a frame for videos, LibRaw for RAW files.
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include <vips/vips.h>

#include "media.hpp"
#include "raster.hpp"

namespace sidecar_program {
namespace {

using raster::Img;
using raster::vips_problem;

constexpr int kThumbnailQuality = 80;
constexpr int kPreviewQuality = 88;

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

std::expected<Img, std::string> image_for(const std::string& path, Kind kind, int edge, bool thumbnail) {
  switch (kind) {
    case Kind::Photo:
      return photo_image(path, edge);
    case Kind::Raw:
      return raster::raw_image(path, edge, thumbnail);
    case Kind::Video: {
      auto f = video_frame(path, edge);
      if (!f) return std::unexpected(f.error());
      return raster::from_rgb(f->rgb.data(), f->width, f->height, 3);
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
  auto ready = raster::jpeg_ready(std::move(*img), raster::Background::White);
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
  auto ready = raster::jpeg_ready(std::move(*img), raster::Background::White);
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

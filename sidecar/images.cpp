// JPEG thumbnails and previews: libvips for photos (HEIC through libheif),
// a frame for videos, LibRaw for RAW files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include <vips/vips.h>
#include <vips/vector.h>

#include "common/error.hpp"
#include "media.hpp"
#include "raster.hpp"
#include "scaled_jpeg.hpp"
#include "source.hpp"

namespace sidecar_program {
namespace {

using shared_helper::raster::Img;
using shared_helper::raster::vips_problem;

constexpr int kThumbnailQuality = 80;
constexpr int kPreviewQuality = 88;

[[nodiscard]] common::Result<Img> photo_image(const std::string& path, int edge) {
  VipsImage* out = nullptr;
  if (edge > 0) {
    // Shrink-on-load and the EXIF orientation in one step; the colours are
    // turned into sRGB before the save.
    if (vips_thumbnail(path.c_str(), &out, edge, "height", edge, "size", VIPS_SIZE_DOWN, nullptr))
      return std::unexpected(vips_problem());
    return Img(out);
  }
  Img loaded(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!loaded.p) return std::unexpected(vips_problem());
  if (vips_autorot(loaded.p, &out, nullptr)) return std::unexpected(vips_problem());
  return Img(out);
}

[[nodiscard]] common::Result<Img> image_for(const Source& source, int edge, bool thumbnail) {
  const std::string& path = source.path();
  switch (source.kind()) {
    case Kind::Photo:
      if (thumbnail)
        if (auto img = scaled_jpeg(source, edge)) return std::move(*img);
      return photo_image(path, edge);
    case Kind::Raw:
      return shared_helper::raster::raw_image(path, edge, thumbnail);
    case Kind::Video: {
      auto f = video_frame(path, edge);
      NORVALE_TRY(f);
      return shared_helper::raster::from_rgb(f->rgb.data(), f->width, f->height, 3);
    }
    case Kind::Other:
      break;
  }
  return std::unexpected(std::string("not a media file"));
}

// A picture with a colour profile of its own is turned into sRGB: the JPEG
// written carries no profile, so every viewer takes its values for sRGB (the
// Display P3 of a phone photo would show dull). A profile libvips cannot use
// leaves the values as they are.
[[nodiscard]] Img in_srgb(Img img) {
  if (!vips_image_get_typeof(img.p, VIPS_META_ICC_NAME)) return img;
  VipsImage* out = nullptr;
  if (vips_icc_transform(img.p, &out, "srgb", "embedded", TRUE, nullptr)) {
    vips_error_clear();
    return img;
  }
  return Img(out);
}

}  // namespace

void init_images() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("norvale-sidecar")) fprintf(stderr, "norvale-sidecar: libvips failed to start\n");
    // Decoded images are used once; keeping them only costs memory.
    vips_cache_set_max(0);
    // The vector code generator frees its programs on whichever thread drops
    // the last reference to an operation, which it does not survive when
    // several pipelines run side by side.
    vips_vector_set_enabled(FALSE);
  });
}

void set_image_threads(int threads) {
  init_images();
  vips_concurrency_set(std::max(1, threads));
}

namespace {

bool same_file(const std::string& path, const Source& source) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == source.device() &&
         static_cast<uint64_t>(st.st_ino) == source.inode();
}

// Writes `bytes` to a new file beside `out_path` and renames it onto
// `out_path`. Only the file made here is ever removed.
[[nodiscard]] common::Result<void> publish(const std::string& out_path, std::string_view bytes, const Source& source) {
  static std::atomic<unsigned> serial{0};
  std::string temp = fmt::format("{}.{}-{}.tmp", out_path, ::getpid(), serial.fetch_add(1));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fmt::format("cannot create the thumbnail: {}", std::strerror(errno)));
  auto fail = [&](std::string why) -> common::Result<void> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(why));
  };
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      return fail(fmt::format("cannot write the thumbnail: {}", std::strerror(e)));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return fail(fmt::format("cannot write the thumbnail: {}", std::strerror(errno)));
  // Checked again at the last moment: the source must never be replaced.
  if (same_file(out_path, source)) return fail("the thumbnail path names the source file");
  if (::rename(temp.c_str(), out_path.c_str()) != 0)
    return fail(fmt::format("cannot put the thumbnail in place: {}", std::strerror(errno)));
  return {};
}

}  // namespace

common::Result<void> write_thumbnail(const Source& source, const std::string& out_path, int edge) {
  init_images();
  if (out_path == source.name() || same_file(out_path, source))
    return std::unexpected(std::string("the thumbnail path names the source file"));
  auto img = image_for(source, edge, true);
  NORVALE_TRY(img);
  auto ready = shared_helper::raster::jpeg_ready(in_srgb(std::move(*img)), shared_helper::raster::Background::White);
  NORVALE_TRY(ready);
  void* buf = nullptr;
  size_t len = 0;
  if (vips_jpegsave_buffer(ready->p, &buf, &len, "Q", kThumbnailQuality, "strip", TRUE, "optimize_coding", TRUE,
                           nullptr))
    return std::unexpected(vips_problem());
  std::unique_ptr<void, void (*)(void*)> hold(buf, g_free);
  return publish(out_path, std::string_view(static_cast<const char*>(buf), len), source);
}

common::Result<std::string> preview_jpeg(const Source& source, int edge, size_t max_bytes) {
  init_images();
  auto img = image_for(source, edge, false);
  NORVALE_TRY(img);
  auto ready = shared_helper::raster::jpeg_ready(in_srgb(std::move(*img)), shared_helper::raster::Background::White);
  NORVALE_TRY(ready);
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

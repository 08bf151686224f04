// The image preview helper: one picture in, one JPEG out, no larger than the
// asked number of pixels on its longest edge, upright, 8-bit sRGB without
// alpha. The request is the command line, the outcome the exit status, the
// reason of a failure one line on standard error:
//
//   preview-helper <input> <output> <max-pixel-size>     (0: full size)
//
//   0  the JPEG was written
//   1  "Could not restore parent folder access."  bookmarks unreadable
//   2  "usage: preview-helper <input> <output> <max-pixel-size>"
//   1  "unreadable image"               not an image, or not there
//   1  "image dimensions unavailable"   full size asked, size unknown
//   1  "could not decode image"         no picture could be made, or the
//                                       output could not be created
//   1  "could not write preview"        the output could not be finished
//
// Photos (HEIC through libheif) are shrunk while they load; RAW files use
// their own embedded preview when it is large enough, else LibRaw's decode.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <vips/vips.h>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "folder_access.hpp"
#include "raster.hpp"

namespace {

constexpr int kFullSizeQuality = 92;
constexpr int kPreviewQuality = 85;

[[noreturn]] void fail(int status, const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::exit(status);
}

// Digits with one optional leading sign and nothing else; at least 0.
std::optional<long long> parse_size(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative && value != 0) return std::nullopt;
  return value;
}

bool raw_extension(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = common::ascii_lowercase(path.substr(dot + 1));
  for (const char* known : {"arw", "cr2", "cr3", "nef", "nrw", "dng", "raf", "rw2", "orf", "pef", "srw", "rwl", "3fr",
                            "erf", "kdc", "mrw", "x3f", "iiq"})
    if (ext == known) return true;
  return false;
}

// The pixel size of image 0 as the file states it; 0 where unknown.
int stated_edge(const std::string& path) {
  shared_helper::raster::Img header(vips_image_new_from_file(path.c_str(), nullptr));
  if (!header.p) {
    vips_error_clear();
    return 0;
  }
  return std::max(header.p->Xsize, header.p->Ysize);
}

// The full size of a RAW file is its decoded sensor image; a smaller one
// may come from the preview the camera stored in the file.
shared_helper::raster::Img raw_picture(const std::string& path, long long requested) {
  auto img = shared_helper::raster::raw_image(path, static_cast<int>(requested), requested > 0);
  if (!img) fail(1, "could not decode image");
  return std::move(*img);
}

shared_helper::raster::Img photo_picture(const std::string& path, long long requested) {
  int edge = static_cast<int>(requested);
  if (edge == 0) {
    edge = stated_edge(path);
    if (edge < 1) fail(1, "image dimensions unavailable");
  }
  VipsImage* out = nullptr;
  // Shrink-on-load, the orientation applied and an embedded colour profile
  // turned into sRGB, in one step; never enlarged.
  if (vips_thumbnail(path.c_str(), &out, edge, "height", edge, "size", VIPS_SIZE_DOWN, "export_profile", "srgb",
                     nullptr)) {
    vips_error_clear();
    fail(1, "could not decode image");
  }
  return shared_helper::raster::Img(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (!shared_helper::folder_access::restore()) fail(1, "Could not restore parent folder access.");
  std::optional<long long> size;
  if (argc == 4) size = parse_size(argv[3]);
  if (!size) fail(2, "usage: preview-helper <input> <output> <max-pixel-size>");
  if (*size > 10'000'000) *size = 10'000'000;  // libvips' own largest size; no picture is larger
  const std::string input = argv[1], output = argv[2];

  if (VIPS_INIT(argv[0])) fail(1, "could not decode image");
  // Standard error carries one line, the reason of a failure; libvips'
  // warnings about damaged files would come before it.
  g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  // One picture per process: nothing is worth keeping.
  vips_cache_set_max(0);

  bool raw = raw_extension(input);
  if (!raw && !vips_foreign_find_load(input.c_str())) {
    vips_error_clear();
    raw = shared_helper::raster::opens_as_raw(input);
    if (!raw) fail(1, "unreadable image");
  } else if (raw && !shared_helper::raster::opens_as_raw(input)) {
    fail(1, "unreadable image");
  }
  shared_helper::raster::Img picture = raw ? raw_picture(input, *size) : photo_picture(input, *size);

  auto ready = shared_helper::raster::jpeg_ready(std::move(picture), shared_helper::raster::Background::Black);
  if (!ready) fail(1, "could not decode image");
  void* jpeg = nullptr;
  size_t length = 0;
  // The decode happens here: a picture that cannot be read to its end fails
  // before the output is touched.
  if (vips_jpegsave_buffer(ready->p, &jpeg, &length, "Q", *size == 0 ? kFullSizeQuality : kPreviewQuality, "strip",
                           TRUE, nullptr)) {
    vips_error_clear();
    fail(1, "could not decode image");
  }
  int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail(1, "could not decode image");
  bool written = platform::write_all(fd, std::string_view(static_cast<const char*>(jpeg), length)).has_value();
  g_free(jpeg);
  if (::close(fd) != 0) written = false;
  if (!written) fail(1, "could not write preview");
  return 0;
}

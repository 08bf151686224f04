// What the analysis sidecar knows about one media file, and the readers and
// renderers that produce it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/sidecar_protocol.hpp"

namespace sidecar_program {

enum class Kind { Photo, Video, Raw, Other };

// By the lower-cased extension, the same table as the inventory uses.
Kind kind_of(std::string_view path);

struct CaptureTime {
  std::string source;
  std::string value;
  std::string raw;
  bool timezone_known = false;
  std::string strength;
};

struct Geo {
  double latitude = 0;
  double longitude = 0;
  std::optional<double> altitude;
  std::string source;
};

struct Metadata {
  std::string status = std::string(common::sidecar_protocol::kExtracted);
  std::optional<int64_t> width, height, duration_ms;
  std::optional<std::string> camera_make, camera_model, content_identifier;
  std::vector<CaptureTime> capture_times;
  std::optional<Geo> geo;
  std::string problem;  // why status is ERROR, for the diagnostic line

  static Metadata error(std::string why) {
    Metadata m;
    m.status = common::sidecar_protocol::kError;
    m.problem = std::move(why);
    return m;
  }
  common::json::Value to_json() const;
};

// Date-time helpers shared by the readers.
struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
bool valid_date_time(const DateTime& t);
// The n decimal digits at `at` as a number, or -1 when any of them is not a digit.
int number_at(std::string_view s, size_t at, size_t n);
// "YYYY:MM:DD HH:MM:SS"
std::string exif_text(const DateTime& t);
// "+HH:MM" from an offset in minutes.
std::string offset_text(int minutes);
// "+HH:MM", "+HHMM", "+HH", "Z"; nothing when malformed.
std::optional<int> parse_offset(std::string_view text);
// Trims spaces and NULs at both ends.
std::string trimmed(std::string_view text);

class Source;

Metadata photo_metadata(const Source& source);
Metadata video_metadata(const Source& source);
// Leaves out values that only a damaged file produces (see common.cpp).
void drop_implausible(Metadata& m, Kind kind);
std::vector<CaptureTime> filename_times(std::string_view file_name);
std::optional<Geo> parse_iso6709(std::string_view text, std::string source);

// A decoded video frame, RGB 8-bit, scaled to fit `max_edge` (0: full size)
// and already turned upright.
struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};
[[nodiscard]] common::Result<Frame> video_frame(const std::string& path, int max_edge);

// JPEG renderings. `edge` 0 means full size. The thumbnail is written under
// a temporary name beside `out_path` and renamed onto it; a failure removes
// only that temporary.
[[nodiscard]] common::Result<void> write_thumbnail(const Source& source, const std::string& out_path, int edge);
// Tries lower qualities while the JPEG is larger than `max_bytes`.
[[nodiscard]] common::Result<std::string> preview_jpeg(const Source& source, int edge, size_t max_bytes);

void init_images();
// Threads each libvips pipeline may use: one while a batch keeps every core
// busy with its items, the spare cores while a batch is smaller than the
// machine, all cores for a single large preview.
void set_image_threads(int threads);

}  // namespace sidecar_program

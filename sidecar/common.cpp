/*
 * Shared helpers for the sidecar's metadata. They classify a path by its extension, check and
 * format date-times and UTC offsets, trim text, and serialise Metadata to JSON. They also parse
 * ISO 6709 positions and strip values no camera would write. The helpers keep no state between
 * calls.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "common/text.hpp"
#include "media.hpp"

namespace sidecar_program {

// Only the part after the last '/' is looked at, and its extension is what follows the last dot,
// lowercased. So "/a.b/IMG.Tar.JPG" gives "jpg" and counts as a photo, while "/a.b/file" has no
// dot and is Other.
Kind kind_of(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return Kind::Other;
  const std::string ext = common::ascii_lowercase(name.substr(dot + 1));
  static const char* photo[] = {"jpg", "jpeg", "png", "tif", "tiff", "gif", "bmp", "heic", "heif", "webp"};
  static const char* video[] = {"mp4", "mov", "m4v", "avi", "mkv", "mts", "3gp"};
  static const char* raw[] = {"arw", "cr2", "cr3", "nef", "dng", "raf", "rw2", "orf"};
  for (auto* e : photo)
    if (ext == e) return Kind::Photo;
  for (auto* e : video)
    if (ext == e) return Kind::Video;
  for (auto* e : raw)
    if (ext == e) return Kind::Raw;
  return Kind::Other;
}

bool valid_date_time(const DateTime& t) {
  // February's 29 in this table is never used, because February is decided by the leap rule below.
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1) return false;
  // Under this rule 2000 is a leap year but 1900 is not, so 1900-02-29 is rejected.
  bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  int limit = t.month == 2 ? (leap ? 29 : 28) : days[t.month - 1];
  if (t.day > limit) return false;
  // Seconds up to 60 are accepted to allow a leap second, and exif_text writes such a second as
  // 59.
  return t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 && t.second < 61;
}

std::string exif_text(const DateTime& t) {
  return fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute,
                     std::min(t.second, 59));
}

std::string offset_text(int minutes) {
  char sign = minutes < 0 ? '-' : '+';
  // For example, -330 gives "-05:30" and 0 gives "+00:00".
  int m = std::abs(minutes);
  return fmt::format("{}{:02}:{:02}", sign, m / 60, m % 60);
}

// This reads s[at] through s[at + n - 1] without bounds checks, so the caller keeps at + n within
// s. It returns -1 at the first non-digit.
int number_at(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

static bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The accepted forms are "Z", "±HH", "±HHMM" and "±HH:MM". "+0530" gives 330 and "-05:30" gives
// -330. Hours go up to 18, so "+19" is rejected.
std::optional<int> parse_offset(std::string_view s) {
  if (s == "Z" || s == "z") return 0;
  if (s.size() < 3 || (s[0] != '+' && s[0] != '-')) return std::nullopt;
  int sign = s[0] == '-' ? -1 : 1;
  std::string_view rest = s.substr(1);
  std::string_view hh = rest.substr(0, 2), mm;
  if (rest.size() == 2) mm = "00";
  else if (rest.size() == 4) mm = rest.substr(2, 2);
  else if (rest.size() == 5 && rest[2] == ':') mm = rest.substr(3, 2);
  else return std::nullopt;
  // The digit check comes first, so std::stoi below cannot throw.
  if (!digits(hh) || !digits(mm)) return std::nullopt;
  int h = std::stoi(std::string(hh)), m = std::stoi(std::string(mm));
  if (h > 18 || m > 59) return std::nullopt;
  return sign * (h * 60 + m);
}

std::string trimmed(std::string_view s) {
  // NUL bytes count as padding along with whitespace, so fixed-width fields padded with NUL come
  // out bare.
  auto junk = [](char c) { return c == '\0' || std::isspace(static_cast<unsigned char>(c)); };
  while (!s.empty() && junk(s.front())) s.remove_prefix(1);
  while (!s.empty() && junk(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Optional fields are left out when unset. capture_times is always present, even as an empty
// array, and geo is always present, as null when there is no position.
common::json::Value Metadata::to_json() const {
  common::json::Value m = common::json::Value::object();
  m["status"] = status;
  if (width) m["width"] = *width;
  if (height) m["height"] = *height;
  if (duration_ms) m["duration_ms"] = *duration_ms;
  if (camera_make) m["camera_make"] = *camera_make;
  if (camera_model) m["camera_model"] = *camera_model;
  if (content_identifier) m["content_identifier"] = *content_identifier;
  common::json::Value times = common::json::Value::array();
  for (auto& t : capture_times) {
    common::json::Value e = common::json::Value::object();
    e["source"] = t.source;
    e["value_utc_or_local"] = t.value;
    e["raw_value"] = t.raw;
    e["timezone_known"] = t.timezone_known;
    e["strength"] = t.strength;
    times.push_back(std::move(e));
  }
  m["capture_times"] = std::move(times);
  if (geo) {
    common::json::Value g = common::json::Value::object();
    g["latitude"] = geo->latitude;
    g["longitude"] = geo->longitude;
    if (geo->altitude) g["altitude"] = *geo->altitude;
    g["source"] = geo->source;
    m["geo"] = std::move(g);
  } else {
    m["geo"] = nullptr;
  }
  return m;
}

// "+48.8584+002.2945+035.000/": latitude and longitude as decimal degrees,
// degrees and minutes, or degrees, minutes and seconds, told apart by the
// number of digits before the point.
std::optional<Geo> parse_iso6709(std::string_view text, std::string source) {
  // Each part starts at a sign and runs over digits and points. The first other character, such as
  // the closing '/', ends the scan. The example splits into "+48.8584", "+002.2945" and
  // "+035.000".
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    size_t j = i + 1;
    while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == '.')) ++j;
    parts.emplace_back(text.substr(i, j - i));
    i = j;
  }
  if (parts.size() < 2) return std::nullopt;
  // degree_digits is 2 for latitude and 3 for longitude. "+4851.504" has 4 integer digits, which
  // is 2 + 2, so it reads as 48 + 51.504/60 ≈ 48.8584. "+0021742.62" has 7, which is 3 + 4, so it
  // reads as 2 + 17/60 + 42.62/3600 ≈ 2.2952.
  auto angle = [](const std::string& p, int degree_digits) -> std::optional<double> {
    double sign = p[0] == '-' ? -1 : 1;
    std::string body = p.substr(1);
    auto point = body.find('.');
    size_t int_digits = point == std::string::npos ? body.size() : point;
    // A body that is empty or starts with a point is rejected before any parse.
    if (body.empty() || !std::isdigit(static_cast<unsigned char>(body[0]))) return std::nullopt;
    double v;
    try {
      if (int_digits == static_cast<size_t>(degree_digits)) {
        v = std::stod(body);
      } else if (int_digits == static_cast<size_t>(degree_digits + 2)) {
        v = std::stod(body.substr(0, degree_digits)) + std::stod(body.substr(degree_digits)) / 60.0;
      } else if (int_digits == static_cast<size_t>(degree_digits + 4)) {
        v = std::stod(body.substr(0, degree_digits)) + std::stod(body.substr(degree_digits, 2)) / 60.0 +
            std::stod(body.substr(degree_digits + 2)) / 3600.0;
      } else {
        return std::nullopt;
      }
    } catch (...) {
      return std::nullopt;
    }
    return sign * v;
  };
  auto lat = angle(parts[0], 2), lon = angle(parts[1], 3);
  if (!lat || !lon || std::abs(*lat) > 90 || std::abs(*lon) > 180) return std::nullopt;
  Geo g;
  g.latitude = *lat;
  g.longitude = *lon;
  // The altitude is optional. One that cannot be parsed is simply left unset, and the position is
  // kept.
  if (parts.size() >= 3) {
    try {
      g.altitude = std::stod(parts[2]);
    } catch (...) {
    }
  }
  g.source = std::move(source);
  return g;
}

}  // namespace sidecar_program

namespace sidecar_program {

namespace {

constexpr int64_t kMaxPixels = 100'000;
// One week in milliseconds is 604,800,000.
constexpr int64_t kMaxVideoMs = 7LL * 24 * 3600 * 1000;

bool has_control(const std::string& s) {
  // Tab and the other bytes below 0x20, plus DEL, count as control characters. Bytes from 0x80 up,
  // as in UTF-8, do not.
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

int this_year() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // The year is taken in UTC, so the cutoff does not depend on the machine's zone.
  gmtime_r(&now, &tm);
  return tm.tm_year + 1900;
}

}  // namespace

// Values no camera writes, only a damaged or forged file: they are left out
// rather than reported as evidence, and the item's other fields stay.
// A capture time after the end of next year (a clock a little ahead, or a
// zone away, is still next year), a side over 100,000 px, a duration on a
// photo or a video longer than a week, a make or model with control
// characters, and the position 0,0, which is where an unset GPS block points.
void drop_implausible(Metadata& m, Kind kind) {
  // In a given year Y, captures dated Y + 1 are kept and those dated Y + 2 are dropped.
  const int last_year = this_year() + 1;
  std::erase_if(m.capture_times, [&](const CaptureTime& t) {
    // The year is read from the first four characters of the value. A shorter value, or one that
    // does not start with four digits, gives -1 and is dropped.
    int year = t.value.size() >= 4 ? number_at(t.value, 0, 4) : -1;
    return year < 0 || year > last_year;
  });
  // If either side is out of range, both sides are dropped, so a lone width or height never
  // survives a bad partner.
  if ((m.width && (*m.width <= 0 || *m.width > kMaxPixels)) || (m.height && (*m.height <= 0 || *m.height > kMaxPixels))) {
    m.width.reset();
    m.height.reset();
  }
  // Any duration on something other than a video is dropped, whatever its value.
  if (m.duration_ms && (kind != Kind::Video || *m.duration_ms <= 0 || *m.duration_ms > kMaxVideoMs))
    m.duration_ms.reset();
  if (m.camera_make && has_control(*m.camera_make)) m.camera_make.reset();
  if (m.camera_model && has_control(*m.camera_model)) m.camera_model.reset();
  // Only exactly 0,0 is dropped. A position such as 0.0001,0 is kept.
  if (m.geo && m.geo->latitude == 0 && m.geo->longitude == 0) m.geo.reset();
}

}  // namespace sidecar_program

// Photo and RAW metadata: exiv2 first, LibRaw where exiv2 cannot read a RAW
// and for the RAW's true sensor dimensions.
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>

#include <unistd.h>

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>
#include <libraw/libraw.h>

#include "common/text.hpp"
#include "media.hpp"
#include "source.hpp"

namespace sidecar_program {
namespace {

void exiv2_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Warnings about odd files go to standard error, where diagnostics belong.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::error);
    Exiv2::XmpParser::initialize();
    // Without it HEIC and CR3 are taken for videos without EXIF.
    Exiv2::enableBMFF(true);
  });
}

std::optional<std::string> text_of(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end()) return std::nullopt;
  std::string s = trimmed(it->toString());
  if (s.empty()) return std::nullopt;
  return s;
}

// "YYYY:MM:DD HH:MM:SS", also with dashes or slashes in the date, a T between
// date and time, or fractional seconds after it.
std::optional<DateTime> parse_exif_date(std::string_view s) {
  if (s.size() < 19) return std::nullopt;
  auto d = [&](size_t at, size_t n) { return number_at(s, at, n); };
  auto sep = [&](size_t at, std::string_view allowed) { return allowed.find(s[at]) != std::string_view::npos; };
  if (!sep(4, ":-/") || s[7] != s[4] || !sep(10, " T") || s[13] != ':' || s[16] != ':') return std::nullopt;
  DateTime t{d(0, 4), d(5, 2), d(8, 2), d(11, 2), d(14, 2), d(17, 2)};
  if (t.year < 1 || !valid_date_time(t)) return std::nullopt;
  return t;
}

void add_exif_time(Metadata& m, const Exiv2::ExifData& exif, const char* date_key, const char* offset_key,
                   const char* source) {
  auto raw = text_of(exif, date_key);
  if (!raw) return;
  auto t = parse_exif_date(*raw);
  if (!t) return;
  CaptureTime c;
  c.source = source;
  c.value = exif_text(*t);
  c.raw = *raw;
  c.strength = "STRONG";
  if (auto off_text = text_of(exif, offset_key)) {
    if (auto off = parse_offset(*off_text)) {
      c.value += offset_text(*off);
      c.timezone_known = true;
    }
  }
  m.capture_times.push_back(std::move(c));
}

std::optional<double> degrees(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end() || it->count() < 1) return std::nullopt;
  double total = 0, scale = 1;
  for (long i = 0; i < std::min<long>(it->count(), 3); ++i) {
    auto r = it->toRational(i);
    if (r.second == 0) {
      if (r.first == 0 && i > 0) continue;
      return std::nullopt;
    }
    total += static_cast<double>(r.first) / r.second / scale;
    scale *= 60;
  }
  return total;
}

std::optional<Geo> exif_geo(const Exiv2::ExifData& exif) {
  auto lat = degrees(exif, "Exif.GPSInfo.GPSLatitude");
  auto lon = degrees(exif, "Exif.GPSInfo.GPSLongitude");
  if (!lat || !lon) return std::nullopt;
  auto lat_ref = text_of(exif, "Exif.GPSInfo.GPSLatitudeRef").value_or("N");
  auto lon_ref = text_of(exif, "Exif.GPSInfo.GPSLongitudeRef").value_or("E");
  Geo g;
  g.latitude = (lat_ref == "S" || lat_ref == "s") ? -*lat : *lat;
  g.longitude = (lon_ref == "W" || lon_ref == "w") ? -*lon : *lon;
  if (!std::isfinite(g.latitude) || !std::isfinite(g.longitude) || std::abs(g.latitude) > 90 ||
      std::abs(g.longitude) > 180)
    return std::nullopt;
  auto alt = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSAltitude"));
  if (alt != exif.end() && alt->count() >= 1) {
    auto r = alt->toRational(0);
    if (r.second != 0) {
      double a = static_cast<double>(r.first) / r.second;
      auto ref = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSAltitudeRef"));
      if (ref != exif.end() && ref->count() >= 1 && ref->toLong(0) == 1) a = -a;
      g.altitude = a;
    }
  }
  g.source = "EXIF_GPS";
  return g;
}

// Apple's maker note: "Apple iOS\0", a version, a byte-order mark, then an
// IFD whose offsets count from the start of the note. Tag 0x11 holds the
// identifier that the paired Live Photo video carries too.
std::optional<std::string> apple_content_identifier(const Exiv2::ExifData& exif) {
  auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote"));
  if (it == exif.end()) return std::nullopt;
  std::vector<uint8_t> b(static_cast<size_t>(it->size()));
  if (b.empty()) return std::nullopt;
  it->copy(b.data(), Exiv2::invalidByteOrder);
  if (b.size() < 16 || std::memcmp(b.data(), "Apple iOS\0", 10) != 0) return std::nullopt;
  bool big = b[12] == 'M' && b[13] == 'M';
  if (!big && !(b[12] == 'I' && b[13] == 'I')) return std::nullopt;
  auto u16 = [&](size_t at) -> uint32_t {
    return big ? (b[at] << 8 | b[at + 1]) : (b[at + 1] << 8 | b[at]);
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return big ? (uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3])
               : (uint32_t(b[at + 3]) << 24 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 1]) << 8 | b[at]);
  };
  uint32_t count = u16(14);
  for (uint32_t i = 0; i < count; ++i) {
    size_t e = 16 + size_t(i) * 12;
    if (e + 12 > b.size()) break;
    if (u16(e) != 0x11 || u16(e + 2) != 2) continue;
    uint32_t n = u32(e + 4);
    size_t at = n <= 4 ? e + 8 : u32(e + 8);
    if (n == 0 || at + n > b.size()) return std::nullopt;
    std::string s = trimmed(std::string_view(reinterpret_cast<const char*>(b.data() + at), n));
    if (s.empty()) return std::nullopt;
    return s;
  }
  return std::nullopt;
}

void fill_from_exif(Metadata& m, const Exiv2::ExifData& exif) {
  m.camera_make = text_of(exif, "Exif.Image.Make");
  m.camera_model = text_of(exif, "Exif.Image.Model");
  add_exif_time(m, exif, "Exif.Photo.DateTimeOriginal", "Exif.Photo.OffsetTimeOriginal", "EXIF_ORIGINAL");
  add_exif_time(m, exif, "Exif.Photo.DateTimeDigitized", "Exif.Photo.OffsetTimeDigitized", "EXIF_DIGITIZED");
  add_exif_time(m, exif, "Exif.Image.DateTime", "Exif.Photo.OffsetTime", "EXIF_DATETIME");
  m.geo = exif_geo(exif);
  if (m.camera_make && m.camera_make->starts_with("Apple")) m.content_identifier = apple_content_identifier(exif);
}

// HEIF turns its pictures by its own transform boxes, not by the EXIF
// orientation; libheif gives the size after them.
std::optional<std::pair<int64_t, int64_t>> heif_size(const std::string& path) {
  heif_context* ctx = heif_context_alloc();
  if (!ctx) return std::nullopt;
  std::optional<std::pair<int64_t, int64_t>> out;
  heif_image_handle* handle = nullptr;
  if (heif_context_read_from_file(ctx, path.c_str(), nullptr).code == heif_error_Ok &&
      heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok) {
    int w = heif_image_handle_get_width(handle), h = heif_image_handle_get_height(handle);
    if (w > 0 && h > 0) out.emplace(w, h);
    heif_image_handle_release(handle);
  }
  heif_context_free(ctx);
  return out;
}

bool is_heif(const std::string& path) {
  auto dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = common::ascii_lowercase(std::string_view(path).substr(dot + 1));
  return ext == "heic" || ext == "heif";
}

int exif_orientation(const Exiv2::ExifData& exif) {
  auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  if (it == exif.end() || it->count() < 1) return 1;
  return static_cast<int>(it->toLong(0));
}

// LibRaw reads the sensor size and, for RAW files exiv2 does not know, the
// camera, time and position too.
bool fill_from_libraw(Metadata& m, const std::string& path, bool all, std::string& problem) {
  auto raw = std::make_unique<LibRaw>();
  int rc = raw->open_file(path.c_str());
  if (rc != LIBRAW_SUCCESS) {
    problem = libraw_strerror(rc);
    return false;
  }
  auto& d = raw->imgdata;
  int w = d.sizes.width, h = d.sizes.height;
  if (d.sizes.flip & 4) std::swap(w, h);
  if (w > 0 && h > 0) {
    m.width = w;
    m.height = h;
  }
  if (!all) return true;
  if (d.idata.make[0]) m.camera_make = trimmed(d.idata.make);
  if (d.idata.model[0]) m.camera_model = trimmed(d.idata.model);
  if (d.other.timestamp > 0) {
    // LibRaw turned the camera's wall-clock text into a time with the local
    // zone; turning it back the same way gives the text again.
    std::tm tm{};
    time_t ts = d.other.timestamp;
    if (localtime_r(&ts, &tm)) {
      DateTime t{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
      if (valid_date_time(t)) m.capture_times.push_back({"EXIF_ORIGINAL", exif_text(t), exif_text(t), false, "STRONG"});
    }
  }
  auto& gps = d.other.parsed_gps;
  if (gps.gpsparsed) {
    double lat = gps.latitude[0] + gps.latitude[1] / 60.0 + gps.latitude[2] / 3600.0;
    double lon = gps.longitude[0] + gps.longitude[1] / 60.0 + gps.longitude[2] / 3600.0;
    if (gps.latref == 'S') lat = -lat;
    if (gps.longref == 'W') lon = -lon;
    if (std::isfinite(lat) && std::isfinite(lon) && std::abs(lat) <= 90 && std::abs(lon) <= 180)
      m.geo = Geo{lat, lon, std::isfinite(gps.altitude) ? std::optional<double>(gps.altitude) : std::nullopt, "EXIF_GPS"};
  }
  return true;
}

// A JPEG cut short: exiv2 gives up on the whole file when any segment runs
// past its end, yet the EXIF segment at its start is often whole (a photo
// half copied still has its date). Walks the segments up to the first that
// does not fit and reads the EXIF block and the frame size from those that do.
bool jpeg_salvage(const Source& source, Metadata& m) {
  std::string head(std::min<uint64_t>(source.size(), 1 << 20), '\0');
  if (::pread(source.fd(), head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) return false;
  auto byte = [&](size_t at) { return static_cast<unsigned char>(head[at]); };
  if (head.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return false;
  bool found = false;
  std::optional<std::pair<int64_t, int64_t>> size;
  int orientation = 1;
  for (size_t at = 2; at + 4 <= head.size();) {
    if (byte(at) != 0xFF) break;
    unsigned marker = byte(at + 1);
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) break;
    size_t length = size_t(byte(at + 2)) << 8 | byte(at + 3);
    if (length < 2 || at + 2 + length > head.size()) break;
    const char* body = head.data() + at + 4;
    size_t body_size = length - 2;
    if (marker == 0xE1 && !found && body_size > 6 && std::memcmp(body, "Exif\0\0", 6) == 0) {
      Exiv2::ExifData exif;
      try {
        Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(body + 6), body_size - 6);
        fill_from_exif(m, exif);
        orientation = exif_orientation(exif);
        found = true;
      } catch (const std::exception&) {
        return false;
      }
    } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
               body_size >= 5) {
      auto b = [&](size_t i) { return static_cast<unsigned char>(body[i]); };
      int64_t h = b(1) << 8 | b(2), w = b(3) << 8 | b(4);
      if (w > 0 && h > 0) size.emplace(w, h);
    }
    at += 2 + length;
  }
  if (!found) return false;
  if (size) {
    auto [w, h] = *size;
    if (orientation >= 5 && orientation <= 8) std::swap(w, h);
    m.width = w;
    m.height = h;
  }
  return true;
}

}  // namespace

Metadata photo_metadata(const Source& source) {
  exiv2_once();
  const std::string& path = source.path();
  Kind kind = source.kind();
  Metadata m;
  std::string exiv2_problem;
  bool have_exif = false;
  try {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    const auto& exif = image->exifData();
    fill_from_exif(m, exif);
    have_exif = true;
    if (kind == Kind::Photo) {
      int64_t w = image->pixelWidth(), h = image->pixelHeight();
      if (w <= 0 || h <= 0) {
        auto x = exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension"));
        auto y = exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension"));
        if (x != exif.end() && y != exif.end()) {
          w = x->toLong(0);
          h = y->toLong(0);
        }
      }
      if (is_heif(source.name())) {
        if (auto size = heif_size(path)) {
          m.width = size->first;
          m.height = size->second;
        }
      } else if (w > 0 && h > 0) {
        // Dimensions as the photo is shown, after its orientation.
        int o = exif_orientation(exif);
        if (o >= 5 && o <= 8) std::swap(w, h);
        m.width = w;
        m.height = h;
      }
    }
  } catch (const Exiv2::AnyError& e) {
    exiv2_problem = e.what();
  } catch (const std::exception& e) {
    exiv2_problem = e.what();
  }
  if (!have_exif && kind == Kind::Photo) {
    Metadata salvaged;
    if (jpeg_salvage(source, salvaged)) {
      m = std::move(salvaged);
      have_exif = true;
    }
  }

  if (kind == Kind::Raw) {
    std::string problem;
    bool ok = fill_from_libraw(m, path, !have_exif, problem);
    if (!ok && !have_exif) {
      // A format neither library knows is unsupported rather than broken, so
      // that a later sidecar may try again.
      if (problem == libraw_strerror(LIBRAW_FILE_UNSUPPORTED) && exiv2_problem.find("format") != std::string::npos)
        {
        Metadata unsupported;
        unsupported.status = common::sidecar_protocol::kUnsupported;
        return unsupported;
      }
      return Metadata::error(exiv2_problem.empty() ? problem : exiv2_problem + "; " + problem);
    }
  } else if (!have_exif) {
    return Metadata::error(exiv2_problem);
  }
  auto from_name = filename_times(source.name());
  m.capture_times.insert(m.capture_times.end(), from_name.begin(), from_name.end());
  return m;
}

}  // namespace sidecar_program

/*
 * Turns one request line into one reply line. answer checks the request, then worker threads take
 * item indices from a shared atomic counter and call analyze on each path. Each result goes into
 * that item's own slot, so the reply keeps request order. analyze guards analyze_unguarded, which
 * refuses RAW names, gets an upright 8-bit sRGB picture from decode, rasters and measures it and
 * encodes a thumbnail. decode uses libvips, so init_decoder must run first. A photo that fails
 * becomes an error evidence object instead of failing the reply.
 */
#include "analyze.hpp"
#include "common/error.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "common/json_sorted.hpp"
#include "common/text.hpp"
#include "measure.hpp"

namespace quality_helper {

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Drops one vips reference when it goes out of scope.
struct Ref {
  VipsImage* image = nullptr;
  Ref() = default;
  // Copying is deleted because two copies would each unref the same reference.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (image) g_object_unref(image);
  }
  // Replaces the held image with one just made from it.
  void take(VipsImage* next) {
    // Called only after an operation has succeeded, so a failed step leaves the previous image
    // held, and the destructor releases it.
    if (image) g_object_unref(image);
    image = next;
  }
};

// Drops every log message it is given; it is installed for VIPS warnings and messages.
void silence(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

// The message goes in as is, without escaping: failed("Invalid request") yields the text
// failed("Invalid request").
std::string failed(std::string_view message) { return "failed(\"" + std::string(message) + "\")"; }

void init_decoder(const char* argv0) {
  static std::once_flag once;
  // call_once runs the setup once even when several threads call at the same time. A failing
  // VIPS_INIT aborts the process, because no photo could be decoded after it.
  std::call_once(once, [argv0] {
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE), silence, nullptr);
    if (VIPS_INIT(argv0)) std::abort();
    // Several photos are decoded and measured at once, each already on its
    // own worker: the libraries' own threads would only compete with them.
    vips_concurrency_set(1);
    cv::setNumThreads(1);
  });
}

// Only the extension of the last path component counts, in any case. "a/IMG.NEF" is RAW, while
// "a.nef/photo" and a bare ".nef" name are not.
bool is_raw_path(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = common::ascii_lowercase(name.substr(dot + 1));
  static constexpr std::string_view kRaw[] = {"cr2", "cr3", "nef", "arw", "dng", "rw2",
                                              "orf", "raf", "pef", "srw", "raw"};
  return std::find(std::begin(kRaw), std::end(kRaw), ext) != std::end(kRaw);
}

common::Result<Decoded> decode(const std::string& path) {
  Decoded out;
  {
    // Only the stored size is read here, and the header image is released at the end of this
    // block, before the real decode.
    Ref header;
    header.image = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!header.image) {
      vips_error_clear();
      return std::unexpected("Unsupported or unreadable photo");
    }
    out.width = vips_image_get_width(header.image);
    out.height = vips_image_get_height(header.image);
    // An orientation that rotates by 90 or 270 degrees swaps the axes, so the reported size
    // matches the upright thumbnail below.
    if (vips_image_get_orientation_swap(header.image)) std::swap(out.width, out.height);
  }

  // The thumbnail loader shrinks while it decodes, turns the image upright
  // and converts an embedded colour profile to sRGB.
  Ref image;
  // kDecodeEdge bounds both width and height, and VIPS_SIZE_DOWN never enlarges. A 4096x3072 photo
  // becomes 2048x1536, while a 1000x800 one stays 1000x800.
  if (vips_thumbnail(path.c_str(), &image.image, kDecodeEdge, "height", kDecodeEdge, "size", VIPS_SIZE_DOWN, nullptr)) {
    vips_error_clear();
    return std::unexpected("Unsupported or unreadable photo/embedded preview");
  }
  VipsImage* next = nullptr;
  if (vips_image_hasalpha(image.image)) {
    // Transparent parts count as black, as when drawn into an opaque bitmap.
    if (vips_flatten(image.image, &next, nullptr)) goto fail;
    image.take(next);
  }
  // Greyscale and other interpretations become sRGB here, and cast_uchar then turns any remaining
  // wider format into 8 bits.
  if (vips_colourspace(image.image, &next, VIPS_INTERPRETATION_sRGB, nullptr)) goto fail;
  image.take(next);
  // Any bands past the third are dropped, so the picture ends up with exactly three.
  if (image.image->Bands > 3) {
    if (vips_extract_band(image.image, &next, 0, "n", 3, nullptr)) goto fail;
    image.take(next);
  }
  if (vips_cast_uchar(image.image, &next, nullptr)) goto fail;
  image.take(next);
  {
    size_t size = 0;
    void* bytes = vips_image_write_to_memory(image.image, &size);
    if (!bytes) goto fail;
    const int w = vips_image_get_width(image.image), h = vips_image_get_height(image.image);
    // The buffer must be exactly w*h*3 packed bytes, or the Mat below would misread it. For
    // example, 2048x1536 needs 9,437,184 bytes.
    if (image.image->Bands != 3 || size != static_cast<size_t>(w) * h * 3) {
      g_free(bytes);
      goto fail;
    }
    // clone copies the pixels out because the Mat only wraps the glib buffer, which is freed on
    // the next line.
    out.rgb = cv::Mat(h, w, CV_8UC3, bytes).clone();
    g_free(bytes);
  }
  // When the header gave no usable size, the decoded size stands in for the source size.
  if (out.width <= 0 || out.height <= 0) {
    out.width = out.rgb.cols;
    out.height = out.rgb.rows;
  }
  return out;

// Every step after the thumbnail comes here on failure. The Ref destructors drop whatever image is
// still held.
fail:
  vips_error_clear();
  return std::unexpected("Unsupported or unreadable photo/embedded preview");
}

namespace {

common::json::Value failure(std::string_view state, std::string error) {
  common::json::Value e = common::json::Value::object();
  e["error"] = std::move(error);
  e["state"] = std::string(state);
  return e;
}

// The full decoded picture feeds only sharpness. The kRasterEdge raster is shared by the other
// metrics, the descriptor and the thumbnail. decodeMs covers the header read and the decode, while
// totalMs covers everything.
common::json::Value analyze_unguarded(const std::string& path, const std::string& os_version) {
  const auto start = Clock::now();
  if (is_raw_path(path)) return failure("unsupported", failed("RAW photos are checked only through a JPEG or HEIC copy"));

  auto decoded = decode(path);
  if (!decoded) return failure("error", failed(decoded.error()));
  const double decode_ms = ms_since(start);

  const cv::Mat small = raster(decoded->rgb, kRasterEdge);
  const PixelMetrics metrics = pixel_metrics(decoded->rgb, small);
  auto thumbnail = thumbnail_jpeg(small);
  // A failed thumbnail fails the whole photo, even though its metrics are already measured.
  if (!thumbnail) return failure("error", failed(thumbnail.error()));

  common::json::Value e = common::json::Value::object();
  e["state"] = "ready";
  e["analyzer"] = std::string(kAnalyzer);
  e["analyzerVersion"] = std::string(kAnalyzerVersion);
  e["osVersion"] = os_version;
  e["width"] = decoded->width;
  e["height"] = decoded->height;
  e["decodedWidth"] = decoded->rgb.cols;
  e["decodedHeight"] = decoded->rgb.rows;
  e["decodeSource"] = "imageThumbnail";
  e["decodeMs"] = decode_ms;
  metrics.write(e);
  e["descriptor"] = descriptor_of_raster(small).to_json();
  e["faces"] = common::json::Value::array();
  e["horizonDegrees"] = nullptr;
  e["aesthetics"] = nullptr;
  e["utility"] = nullptr;
  e["thumbnailBase64"] = common::base64_encode(*thumbnail);
  e["totalMs"] = ms_since(start);
  return e;
}

}  // namespace

common::json::Value analyze(const std::string& path, const std::string& os_version) {
  // One photo's failure never fails the request, whatever the libraries throw.
  try {
    return analyze_unguarded(path, os_version);
  } catch (const std::exception& e) {
    // Only std::exception and its subclasses are caught, and their what() text is used without the
    // failed(...) wording.
    return failure("error", e.what());
  }
}

namespace {

// The request's items, or none when "workers" or "items" break the rules.
struct Request {
  int workers = 0;
  std::vector<std::pair<std::string, std::string>> items;  // id, path
};

// Requires workers to be exactly 1, 2 or 4, and items to be an array of at most kMaxItems objects.
// Every value in an item must be a string, and id and path must be present and non-empty. Extra
// string keys are accepted, and an empty items array is valid.
std::optional<Request> check(const common::json::Value& request) {
  Request out;
  auto workers = request.find("workers");
  if (workers == request.end() || !workers->is_number_integer()) return std::nullopt;
  const int64_t w = workers->get<int64_t>();
  if (w != 1 && w != 2 && w != 4) return std::nullopt;
  out.workers = static_cast<int>(w);
  auto items = request.find("items");
  if (items == request.end() || !items->is_array() || items->size() > kMaxItems) return std::nullopt;
  for (const auto& item : *items) {
    if (!item.is_object()) return std::nullopt;
    for (const auto& [key, value] : item.items())
      if (!value.is_string()) return std::nullopt;
    auto id = item.find("id");
    auto path = item.find("path");
    if (id == item.end() || path == item.end()) return std::nullopt;
    // get_ref cannot fail here, because every value was checked to be a string above.
    if (id->get_ref<const std::string&>().empty() || path->get_ref<const std::string&>().empty()) return std::nullopt;
    out.items.emplace_back(id->get<std::string>(), path->get<std::string>());
  }
  return out;
}

std::string error_reply(const common::json::Value& id, std::string error) {
  common::json::Value reply = common::json::Value::object();
  reply["error"] = std::move(error);
  reply["id"] = id;
  return common::json::write_sorted(reply);
}

}  // namespace

// A line over the limit is never parsed, so its reply cannot echo an id and uses null.
std::string oversized_reply() { return error_reply(nullptr, failed("Invalid request")); }

std::string answer(std::string_view line, const std::string& os_version) {
  // The size limit is checked before parsing, so an over-long line is never parsed.
  if (line.size() > kMaxRequestBytes) return oversized_reply();
  auto parsed = common::json::parse(line);
  if (!parsed) return error_reply(nullptr, parsed.error());
  common::json::Value request = std::move(*parsed);
  if (!request.is_object()) return error_reply(nullptr, failed("Invalid request"));
  // The id is echoed in whatever JSON type it has, or as null when it is absent. contains is
  // checked first so that operator[] does not insert a key.
  const common::json::Value id = request.contains("id") ? request["id"] : common::json::Value(nullptr);
  auto checked = check(request);
  if (!checked) return error_reply(id, failed("Expected 1/2/4 workers and at most 64 items with id/path"));

  const auto start = Clock::now();
  std::vector<common::json::Value> evidence(checked->items.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The fetch-add hands each index to exactly one thread, and a thread stops at the first index
    // past the end. Each slot is written by one thread only, and the joins below come before any
    // slot is read.
    for (size_t i = next++; i < checked->items.size(); i = next++)
      evidence[i] = analyze(checked->items[i].second, os_version);
  };
  std::vector<std::thread> workers;
  // The caller counts as one worker. With 4 workers and 1 item, no thread is started; with 0
  // items, nothing runs and the reply lists no items.
  const size_t count = std::min<size_t>(checked->workers, checked->items.size());
  for (size_t i = 1; i < count; ++i) workers.emplace_back(work);
  if (count > 0) work();
  for (auto& t : workers) t.join();

  common::json::Value items = common::json::Value::array();
  for (size_t i = 0; i < evidence.size(); ++i) {
    common::json::Value item = common::json::Value::object();
    item["evidence"] = std::move(evidence[i]);
    item["id"] = checked->items[i].first;
    items.push_back(std::move(item));
  }
  common::json::Value reply = common::json::Value::object();
  // Pixel evidence carries no feature print, so no pair has a distance.
  reply["featureDistances"] = common::json::Value::array();
  reply["id"] = id;
  reply["items"] = std::move(items);
  // wallMs is timed from after validation, so parsing and checking are not included.
  reply["wallMs"] = ms_since(start);
  return common::json::write_sorted(reply);
}

}  // namespace quality_helper

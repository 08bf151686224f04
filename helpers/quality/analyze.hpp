// The analyser's work: decoding one photo upright into sRGB at most 2,048
// pixels on the longer side, measuring it into one evidence object, and
// answering one request line with one reply line.
//
// Evidence of an analysed photo ("pixel" evidence: no feature print, no
// faces, no aesthetics on this platform):
//   {"state": "ready", "analyzer": "pillow", "analyzerVersion": "pixel-spike-5",
//    "osVersion", "width", "height" (upright source size), "decodedWidth",
//    "decodedHeight", "decodeSource": "imageThumbnail", "decodeMs", "totalMs",
//    the pixel metrics, "descriptor": {"gray", "rgb", "hsv"}, "faces": [],
//    "horizonDegrees": null, "aesthetics": null, "utility": null,
//    "thumbnailBase64"}
// A photo that cannot be analysed: {"error", "state": "error"}; a RAW file:
// {"error", "state": "unsupported"} (pixel evidence of a RAW file needs a
// provenance record that this analyser does not make).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

#include "common/error.hpp"
#include "common/json.hpp"

namespace quality_helper {

inline constexpr std::string_view kAnalyzer = "pillow";
// A new version whenever a measurement or descriptor changes what it means:
// stored evidence of another version is never read, so every photo is
// analysed again (the application's evidence store names the same version).
inline constexpr std::string_view kAnalyzerVersion = "pixel-spike-5";
inline constexpr size_t kMaxRequestBytes = 1048576;
inline constexpr size_t kMaxItems = 64;
inline constexpr int kDecodeEdge = 2048;

// Starts the image libraries once per process, one thread each per caller,
// and silences their warnings: the analyser's standard error carries one
// line at most.
void init_decoder(const char* argv0);

struct Decoded {
  cv::Mat rgb;     // upright, sRGB, 8-bit, 3 channels
  int width = 0;   // the source's own size, upright
  int height = 0;
};

// Failure texts: "Unsupported or unreadable photo" (no image or no
// properties) and "Unsupported or unreadable photo/embedded preview".
[[nodiscard]] common::Result<Decoded> decode(const std::string& path);

bool is_raw_path(std::string_view path);

// The evidence object of one photo (never fails: a failure is its evidence).
common::json::Value analyze(const std::string& path, const std::string& os_version);

// One reply line (without its line feed) for one request line.
std::string answer(std::string_view line, const std::string& os_version);

// The reply to a line longer than the request limit.
std::string oversized_reply();

// The wording of the analyser's own failures: failed("message").
std::string failed(std::string_view message);

}  // namespace quality_helper

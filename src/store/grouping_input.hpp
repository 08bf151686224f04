// What the grouping reads from the inventory, and which files it leaves out.
//
// The grouping works on assets, not files: a RAW file with its JPEG, a Live
// Photo with its video, a photo with its sidecar count as one item. `load`
// makes one item per asset group of a library root, or per file that belongs
// to none, from the asset's representative file, its best capture time, its
// first valid position and the device of its files.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sqlite.hpp"
#include "grouping/records.hpp"
#include "places/places.hpp"

namespace grouping::input {

// The output folder inside a source folder.
inline constexpr std::string_view OUTPUT_FOLDER = "NORVALE";

// One inventory file of an asset.
struct File {
  std::string id;
  std::string relative_path;
  std::string media_kind;
  std::string content_category;
  std::string metadata_status;
  std::optional<std::string> camera_make;
  std::optional<std::string> camera_model;
  bool primary = false;  // its asset role is exactly "PRIMARY"
};

// The grouping input of one root.
struct SourceItems {
  std::vector<Item> items;  // ascending by id
  // Files (not assets) left out because their asset has no photo, video or
  // RAW file, or because that file's metadata could not be read.
  uint64_t skipped_without_media = 0;
  uint64_t skipped_metadata_errors = 0;
};

// The items of the root's present files, or the first database error.
std::expected<SourceItems, std::string> load(sqlite::Connection& conn, std::string_view root_id,
                                             const places::Places& places);

// The setting excludeWhatsappSent; true when the row or the key is absent.
std::expected<bool, std::string> exclude_whatsapp_sent(sqlite::Connection& conn);

// Whether a path relative to the source folder lies inside the output folder:
// a component other than the last, split at "/" and "\", equals "NORVALE"
// compared ASCII case-insensitively.
bool in_output_folder(std::string_view relative_path);

// Whether a path lies below ".../WhatsApp Media/WhatsApp Images/Sent/" (ASCII
// case ignored, either separator): the copies of photos the user sent.
bool in_whatsapp_sent_folder(std::string_view path);

// A stored capture-time value read for its source: QuickTime sources in the
// ISO forms (a zero offset on a creation time means UTC), every other source
// in the EXIF form with or without an offset. None when it does not parse or
// falls before 1990.
std::optional<CaptureTime> parse_capture_time(std::string_view source, std::string_view value);

}  // namespace grouping::input

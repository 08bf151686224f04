// What the grouping reads from the inventory, and which files it leaves out.
//
// The grouping works on assets, not files: a RAW file with its JPEG, a Live
// Photo with its video, a photo with its sidecar count as one item. `load`
// makes one item per asset group of a library root, or per file that belongs
// to none, from the asset's representative file, its best capture time, its
// first valid position and the device of its files. Which files are left
// out is decided by store/grouping_input.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "grouping/records.hpp"
#include "places/places.hpp"
#include "preparation/content_gate.hpp"
#include "preparation/file_status.hpp"
#include "preparation/media.hpp"
#include "store/grouping_input.hpp"

namespace grouping::input {

// The grouping input of one root.
struct SourceItems {
  std::vector<Item> items;  // ascending by id
  // Files (not assets) left out because their asset has no photo, video or
  // RAW file, or because that file's metadata could not be read.
  uint64_t skipped_without_media = 0;
  uint64_t skipped_metadata_errors = 0;
};

// The items of the root's present files, or the first database error.
[[nodiscard]] common::Result<SourceItems> load(common::sqlite::Connection& conn, std::string_view root_id,
                                               const places::Places& places);

// A stored capture-time value read for its source: QuickTime sources in the
// ISO forms (a zero offset on a creation time means UTC), every other source
// in the EXIF form with or without an offset. None when it does not parse or
// falls before 1990.
std::optional<CaptureTime> parse_capture_time(std::string_view source, std::string_view value);

}  // namespace grouping::input

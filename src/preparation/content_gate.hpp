// Content classes of inventory files, from the media kind and the file name only.
#pragma once

#include <string>
#include <string_view>

#include "common/sqlite.hpp"
#include "preparation/media.hpp"

namespace preparation::content_gate {

struct Class {
  const char* category;
  double confidence;
  const char* reason;
};

Class classify(inventory::MediaKind media_kind, std::string_view filename);
bool screenshot_like(std::string_view filename);

// Classifies every present file of a root, on the caller's connection and
// inside the caller's transaction.
[[nodiscard]] common::sqlite::Result<void> classify_root(common::sqlite::Connection& db, const std::string& root_id);

}  // namespace preparation::content_gate

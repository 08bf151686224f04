// Content classes of inventory files, from the media kind and the file name only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "preparation/media.hpp"

namespace preparation::content_gate {

// A file's content class, as media_files.content_category keeps it. The
// words live in content_gate.cpp alone and never change.
enum class Category : uint8_t { Gallery, Screenshot, Document, Audio, Manual };

std::string_view word(Category category);
// word as an owned string, for statement parameters.
std::string stored(Category category);
// The class a stored row keeps as `text`; another word fails with a sentence
// that names it.
[[nodiscard]] common::Result<Category> stored_category(std::string_view text);

struct Class {
  Category category;
  double confidence;
  const char* reason;
};

Class classify(inventory::MediaKind media_kind, std::string_view filename);
bool screenshot_like(std::string_view filename);

// Classifies every present file of a root, on the caller's connection and
// inside the caller's transaction.
[[nodiscard]] common::sqlite::Result<void> classify_root(common::sqlite::Connection& db, const std::string& root_id);

}  // namespace preparation::content_gate

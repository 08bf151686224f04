/*
 * Gives each inventory file a content class, a confidence and a reason from its media kind and
 * file name alone, and stores the class as a word in media_files. classify_root runs classify on
 * every present file of a root and writes back only rows whose stored values differ, while
 * stored_category reads a word back and fails on an unknown one.
 */
#include "preparation/content_gate.hpp"
#include "common/error.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "common/words.hpp"

namespace preparation::content_gate {
namespace {

// Listed in the order of Category's values.
constexpr std::array<std::string_view, 5> kCategoryWords{"GALLERY", "SCREENSHOT", "DOCUMENT", "AUDIO", "MANUAL"};

}  // namespace

std::string_view word(Category category) { return common::words::text(kCategoryWords, category); }
std::string stored(Category category) { return std::string(word(category)); }
common::Result<Category> stored_category(std::string_view text) {
  if (auto category = common::words::parse<Category>(kCategoryWords, text)) return *category;
  return common::fail("A file in project.sqlite holds an unknown content category: " + std::string(text));
}

bool screenshot_like(std::string_view filename) {
  const std::string lower = common::ascii_lowercase(filename);
  static const std::array<std::string_view, 7> words = {"screenrec",  "screenshot",   "screengrab",    "screenshots",
                                                        "screenrecord", "screencapture", "screenrecording"};
  auto is_word_char = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // Splits the lowercased name into runs of letters and digits and looks for a whole run among the
  // words: "IMG_Screenshot-2.png" gives img, screenshot, 2 and png and matches, while
  // "myscreenshot.png" gives one run that matches none.
  for (size_t i = 0; i < lower.size();) {
    if (!is_word_char(lower[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < lower.size() && is_word_char(lower[j])) ++j;
    std::string_view word(lower.data() + i, j - i);
    for (auto w : words)
      if (word == w) return true;
    i = j;
  }
  // Names spelled "Screen Shot ..." split into two runs that match nothing above, so this prefix
  // test catches them.
  return lower.size() >= 12 && lower.starts_with("screen shot ");
}

Class classify(inventory::MediaKind kind, std::string_view filename) {
  using inventory::MediaKind;
  // Kinds are checked before the name, so a sidecar or audio file named like a screenshot keeps
  // its kind's class.
  if (kind == MediaKind::Sidecar) return {Category::Manual, 1.0, "MEDIA_TYPE_SIDECAR"};
  if (kind == MediaKind::Audio) return {Category::Audio, 1.0, "MEDIA_TYPE_AUDIO"};
  if (kind == MediaKind::Other) return {Category::Manual, 1.0, "UNSUPPORTED_MEDIA_TYPE"};
  if (screenshot_like(filename)) return {Category::Screenshot, 0.98, "SCREENSHOT_FILENAME"};
  return {Category::Gallery, 0.5, "NO_NON_GALLERY_SIGNAL"};
}

common::sqlite::Result<void> classify_root(common::sqlite::Connection& db, const std::string& root_id) {
  // A rescan finds almost every file classed as before: a row is written only
  // where its class, confidence or reason differs, which leaves the rows an
  // update of every row gives without rewriting their pages and indexes. The
  // rows are compared as they are read; only those to write are kept.
  std::vector<std::pair<std::string, Class>> changed;  // id, class
  {
    auto st = db.prepare(
        "SELECT id,media_kind,filename,content_category,content_confidence,content_reason FROM media_files "
        "WHERE root_id=?1 AND missing=0");
    NORVALE_TRY(st);
    st->bind(1, root_id);
    for (;;) {
      auto r = st->step();
      NORVALE_TRY(r);
      if (!*r) break;
      Class c = classify(inventory::stored_media_kind(st->text_view(1)), st->text_view(2));
      // A NULL in any stored column, or a confidence not exactly equal, sends the row to be
      // written.
      if (!st->is_null(3) && st->text_view(3) == word(c.category) && !st->is_null(4) && st->real(4) == c.confidence &&
          !st->is_null(5) && st->text_view(5) == c.reason)
        continue;
      changed.emplace_back(st->text(0), std::move(c));
    }
  }
  auto up = db.prepare(
      "UPDATE media_files SET content_category=?2,content_confidence=?3,content_reason=?4 WHERE id=?1");
  NORVALE_TRY(up);
  for (const auto& [id, c] : changed) {
    // Reset before each run so the one prepared statement can be bound again.
    NORVALE_TRY(up->reset());
    up->bind(1, id).bind(2, stored(c.category)).bind(3, c.confidence).bind(4, c.reason);
    auto r = up->run();
    // The first failing update ends the loop with its error; rows already written stay in the
    // caller's transaction.
    if (!r) return r;
  }
  return {};
}

}  // namespace preparation::content_gate

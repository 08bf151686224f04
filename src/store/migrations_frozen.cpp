// Live code as the old migration steps ran it. Never edit these to follow the
// live versions: a database migrated today must end up as it would have then.
#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "store/migrations.hpp"

namespace store::db::migrations::frozen {
namespace {

struct Class {
  const char* category;
  double confidence;
  const char* reason;
};

bool screenshot_like(std::string_view filename) {
  std::string lower(filename);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  static const std::array<std::string_view, 7> words = {"screenrec",  "screenshot",   "screengrab",    "screenshots",
                                                        "screenrecord", "screencapture", "screenrecording"};
  auto is_word_char = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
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
  return lower.size() >= 12 && lower.starts_with("screen shot ");
}

Class classify(std::string_view kind, std::string_view filename) {
  if (kind == "SIDECAR") return {"MANUAL", 1.0, "MEDIA_TYPE_SIDECAR"};
  if (kind == "AUDIO") return {"AUDIO", 1.0, "MEDIA_TYPE_AUDIO"};
  if (kind == "OTHER") return {"MANUAL", 1.0, "UNSUPPORTED_MEDIA_TYPE"};
  if (screenshot_like(filename)) return {"SCREENSHOT", 0.98, "SCREENSHOT_FILENAME"};
  return {"GALLERY", 0.5, "NO_NON_GALLERY_SIGNAL"};
}

}  // namespace

std::string identity_text(const platform::FileStatus& st) {
  // The device number is widened with its sign as a 32-bit value would be,
  // then printed unsigned.
  auto dev = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(st.device)));
  if (st.device > 0xffffffffull) dev = st.device;
  return fmt::format("unix:{}:{}", dev, st.inode);
}

common::sqlite::Result<void> classify_root(common::sqlite::Connection& c, const std::string& root_id) {
  std::vector<std::tuple<std::string, std::string, std::string>> rows;
  {
    auto st = c.prepare("SELECT id,media_kind,filename FROM media_files WHERE root_id=?1 AND missing=0");
    NORVALE_TRY(st);
    st->bind(1, root_id);
    for (;;) {
      auto r = st->step();
      NORVALE_TRY(r);
      if (!*r) break;
      rows.emplace_back(st->text(0), st->text(1), st->text(2));
    }
  }
  auto up = c.prepare("UPDATE media_files SET content_category=?2,content_confidence=?3,content_reason=?4 WHERE id=?1");
  NORVALE_TRY(up);
  for (const auto& [id, kind, name] : rows) {
    Class k = classify(kind, name);
    // Kept as the step ran: a failed reset repeats the last run's failure,
    // which returned already.
    static_cast<void>(up->reset());
    up->bind(1, id).bind(2, k.category).bind(3, k.confidence).bind(4, k.reason);
    auto r = up->run();
    if (!r) return r;
  }
  return {};
}

}  // namespace store::db::migrations::frozen

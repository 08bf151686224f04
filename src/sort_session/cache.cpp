/*
 * Finds the cached thumbnails and previews that belong to one root's media files so they can be
 * removed. owned_paths loads every media id into an IdIndex, each with a flag for whether its root
 * matches. It then checks that the cache folder and its two subfolders are directories. Next it
 * collects thumbnail names of the form id followed by '.' and preview names of the form id
 * followed by '-'. remove deletes the collected paths in order and stops at the first failure.
 */
#include "sort_session/cache.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "common/text.hpp"
#include "platform/files.hpp"

namespace sort_session::cache {

namespace {

// The status comes from link_status, and anything that is not a directory there fails the whole
// lookup.
[[nodiscard]] common::Result<void> real_directory(const std::filesystem::path& p) {
  auto st = platform::link_status(p);
  NORVALE_TRY(st);
  if (!st->is_directory()) return std::unexpected("Preview cache is invalid");
  return {};
}

// Media ids grouped by length, longest first, so that a file name is matched
// by one hash lookup per length instead of a comparison with every id.
class IdIndex {
 public:
  void add(std::string id, bool owned) {
    auto& bucket = by_length_[id.size()];
    // An id that appears twice keeps its first row, as a stable sort would.
    bucket.emplace(std::move(id), owned);
    if (owned) any_owned_ = true;
  }
  bool any_owned() const { return any_owned_; }

  // Whether the first (longest) id that the name begins with, followed by
  // the separator, belongs to the root.
  bool owns(std::string_view name, char separator) const {
    // With ids "a1" (owned) and "a1-x" (not owned), the preview "a1-x-640" is checked at length 4
    // first and finds "a1-x", so it is not owned, even though it also begins with "a1-".
    for (const auto& [length, ids] : by_length_) {
      if (name.size() <= length || name[length] != separator) continue;
      auto it = ids.find(std::string(name.substr(0, length)));
      if (it != ids.end()) return it->second;
    }
    return false;
  }

 private:
  // greater<> orders the lengths from longest to shortest, which is the order owns relies on.
  std::map<size_t, std::unordered_map<std::string, bool>, std::greater<>> by_length_;
  bool any_owned_ = false;
};

[[nodiscard]] common::Result<void> collect(const std::filesystem::path& folder, char separator, const IdIndex& index,
                                           std::vector<std::filesystem::path>& out) {
  auto entries = platform::folder_entries(folder);
  NORVALE_TRY(entries);
  for (const auto& entry : *entries) {
    const std::string& name = entry.name;
    // Names that are not valid UTF-8 are passed over.
    if (!common::is_valid_utf8(name)) continue;
    if (!index.owns(name, separator)) continue;
    auto path = folder / name;
    platform::EntryKind kind = entry.kind;
    // When the listing did not report an entry's kind, it is asked for separately, and a failure
    // there fails the call.
    if (kind == platform::EntryKind::Unknown) {
      auto asked = platform::entry_kind(path);
      NORVALE_TRY(asked);
      kind = *asked;
    }
    // Only entries whose name is owned are checked, so a directory named for another root's id is
    // ignored.
    if (kind == platform::EntryKind::Directory)
      return std::unexpected("Preview cache contains an unexpected directory");
    out.push_back(std::move(path));
  }
  return {};
}

}  // namespace

common::Result<std::vector<std::filesystem::path>> owned_paths(const std::filesystem::path& project,
                                                               common::sqlite::Connection& conn,
                                                               const std::string& root_id) {
  IdIndex index;
  {
    auto st = conn.prepare("SELECT id,root_id FROM media_files");
    if (!st) return std::unexpected(st.error().message);
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error().message);
      if (!*row) break;
      // Every row is indexed, not only this root's, so that a longer id of another root can claim
      // a name that a shorter owned id also prefixes.
      index.add(st->text(0), st->text(1) == root_id);
    }
  }
  const auto cache = project / "cache";
  for (const auto& folder : {cache, cache / "thumbnails", cache / "previews"}) NORVALE_TRY(real_directory(folder));

  std::vector<std::filesystem::path> out;
  // Thumbnails are collected before previews, which is also the order remove deletes them in.
  NORVALE_TRY(collect(cache / "thumbnails", '.', index, out));
  NORVALE_TRY(collect(cache / "previews", '-', index, out));
  return out;
}

common::Result<void> remove(const std::vector<std::filesystem::path>& paths) {
  // A failure stops the loop: earlier paths stay removed and later ones stay in place.
  for (const auto& p : paths) {
    if (auto removed = platform::remove_file_if_present(p); !removed)
      return std::unexpected("Could not remove cached images: " + removed.error());
  }
  return {};
}

}  // namespace sort_session::cache


/*
 * Lists a folder's entries with their full paths and types. When the listing reports an entry's
 * type as Unknown, the system is asked again for that path alone.
 */
#include "execution/listing.hpp"
#include "common/error.hpp"

#include "execution/paths.hpp"

namespace execution::listing {

common::Result<std::vector<Entry>> entries(const std::string& folder) {
  auto listed = platform::folder_entries(folder);
  NORVALE_TRY(listed);
  std::vector<Entry> out;
  out.reserve(listed->size());
  for (auto& item : *listed) {
    Entry e;
    e.path = paths::join(folder, item.name);
    e.name = std::move(item.name);
    platform::EntryKind kind = item.kind;
    if (kind == platform::EntryKind::Unknown) {
      // This costs one extra call per Unknown entry, and its failure fails the whole listing.
      auto asked = platform::entry_kind(e.path);
      NORVALE_TRY(asked);
      kind = *asked;
    }
    e.is_directory = kind == platform::EntryKind::Directory;
    e.is_regular = kind == platform::EntryKind::File;
    e.is_symlink = kind == platform::EntryKind::Link;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace execution::listing

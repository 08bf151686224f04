/*
 * Removes the destination folders an undone execution created, once the Undo has emptied them.
 * cleanup reads the execution's rows in the Created state and works from the deepest path up. A
 * folder counts only if it is planned, has no symbolic links on its path and still has its
 * recorded identity. For such a folder, a lone Finder .DS_Store that removable_ds_store vouches
 * for is deleted first; then the folder is removed and its parent flushed.
 */
#include "execution/undo_cleanup.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "execution/listing.hpp"
#include "execution/paths.hpp"
#include "execution/states.hpp"
#include "platform/file_reading.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "platform/private_copy.hpp"

namespace execution::undo {
namespace {

namespace fs = platform::filesystem;

// The first bytes of a Finder ".DS_Store": 00 00 00 01 "Bud1".
constexpr std::array<unsigned char, 8> kDsStoreHeader = {0x00, 0x00, 0x00, 0x01, 'B', 'u', 'd', '1'};

// False whenever the identity cannot be read, so a path that has vanished never matches.
bool same_identity(const std::string& path, const std::string& recorded) {
  auto id = fs::identity(path);
  return id && *id == recorded;
}

// Whether `entry` is a genuine Finder file inside the created folder, which
// still has its recorded identity; anything doubtful keeps the file.
bool removable_ds_store(const std::string& entry, const std::string& folder, const std::string& folder_identity) {
  if (!platform::is_file_not_link(entry)) return false;
  auto opened = platform::open_original(entry);
  if (!opened) return false;
  // The identity is taken from the open handle, so the later path check proves that the bytes read
  // belong to the file still at that path.
  const std::string handle_identity = fs::identity_text(opened->st);
  std::array<unsigned char, 8> header{};
  // read_some may return fewer bytes than asked for, so the loop keeps reading until all eight are
  // in; a file shorter than the header ends in a zero read and is kept.
  for (size_t got = 0; got < header.size();) {
    auto n = platform::read_some(opened->fd.get(), reinterpret_cast<char*>(header.data()) + got, header.size() - got);
    if (!n || *n == 0) return false;
    got += *n;
  }
  opened->fd = platform::Fd();
  if (header != kDsStoreHeader) return false;
  if (!same_identity(entry, handle_identity)) return false;
  return same_identity(folder, folder_identity);
}

}  // namespace

common::Result<void> cleanup(common::sqlite::Connection& conn, const std::string& undone_id,
                             const std::vector<std::string>& directories) {
  struct Row {
    std::string path, identity;
  };
  std::vector<Row> rows;
  {
    auto st = conn.prepare("SELECT path,identity FROM execution_directories WHERE execution_id=?1 AND state=?2");
    if (!st) return std::unexpected(st.error().message);
    st->bind(1, undone_id).bind(2, to_text(FolderState::Created));
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error().message);
      if (!*row) break;
      rows.push_back({st->text(0), st->opt_text(1).value_or("")});
    }
  }
  // Deepest first, so a child folder is gone before its parent is tried and the parent can then be
  // empty; the stable sort keeps query order among folders of equal depth.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return paths::depth(a.path) > paths::depth(b.path); });
  const std::unordered_set<std::string> planned(directories.begin(), directories.end());

  for (const Row& row : rows) {
    if (!planned.contains(row.path)) continue;
    if (!fs::no_symlinks(row.path)) continue;
    if (!same_identity(row.path, row.identity)) continue;

    auto entries = listing::entries(row.path);
    if (entries && entries->size() == 1 && (*entries)[0].name == ".DS_Store") {
      const std::string entry = (*entries)[0].path;
      if (removable_ds_store(entry, row.path, row.identity)) {
        (void)platform::remove_file_if_present(entry);  // a failure leaves the folder in place below
        NORVALE_TRY(fs::sync_dir(row.path));
      }
    }

    // Checked again after the .DS_Store step, right before removal, so a folder swapped in
    // meanwhile is left alone.
    if (!same_identity(row.path, row.identity)) continue;
    auto parent = paths::parent(row.path);
    if (!parent) continue;
    if (!platform::remove_folder(row.path)) continue;  // not empty, or gone: it stays
    // The flush makes the removal durable; its error ends the cleanup, leaving the remaining
    // folders untouched.
    NORVALE_TRY(fs::sync_dir(*parent));
  }
  return {};
}

}  // namespace execution::undo

/*
 * Checks whether a review's applied batches still own the folders they created, and whether each
 * logical item still has the same files. owned matches a folder's path and current identity
 * against the created-folder records of applied batch moves of the session. owned_folder_names
 * uses it to list reusable names, and validate_directories uses it to vet destinations before a
 * move. validate_membership compares each item's operation files with the present media files in
 * the database.
 */
#include "move_batches/selection.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

#include "common/paths.hpp"
#include "common/text.hpp"
#include "execution/listing.hpp"
#include "execution/states.hpp"
#include "platform/file_reading.hpp"
#include "platform/filesystem.hpp"
#include "store/grouping_input.hpp"

namespace move_batches::selection {
namespace {

namespace fs = std::filesystem;
namespace efs = platform::filesystem;

constexpr const char* kMembershipChanged =
    "Companion membership changed. Scan and review again before moving this logical item.";

}  // namespace

// Refuses symlinked paths first. It then needs a record where the folder belongs to the current
// execution of an applied move history row, bound to one of this session's blueprints, with the
// same path, the created state and the identity read now. A folder that was replaced keeps its
// path but not its identity.
common::Result<std::string> owned(common::sqlite::Connection& conn, const std::string& session_id,
                                  const std::string& folder) {
  NORVALE_TRY(efs::no_symlinks(folder));
  auto identity = efs::identity(folder);
  NORVALE_TRY(identity);
  std::string path_text = common::utf8_lossy(folder);
  auto found = conn.query_int(
      "SELECT EXISTS(SELECT 1 FROM execution_directories d JOIN execution_move_history h ON "
      "h.current_id=d.execution_id "
      "JOIN move_batch_bindings b ON b.execution_id=h.move_id JOIN move_blueprints p ON p.id=b.blueprint_id "
      "WHERE p.session_id=?1 AND h.state=?4 AND d.path=?2 AND d.state=?5 AND d.identity=?3)",
      {session_id, path_text, *identity, execution::stored(execution::HistoryState::Applied),
       execution::stored(execution::FolderState::Created)});
  if (!found) return std::unexpected(found.error().message);
  if (found->value_or(0) == 0)
    return std::unexpected("Destination folder ownership changed: " + path_text +
                           ". Undo the sample before re-planning.");
  return std::move(*identity);
}

common::Result<std::set<std::string>> owned_folder_names(common::sqlite::Connection& conn, const Blueprint& blueprint) {
  std::set<std::string> names;
  const auto& directories = blueprint.execution.directories;
  for (const auto& group : blueprint.plan.groups) {
    const fs::path folder(group.folder);
    // A group whose folder is not a directory now, or is not among the frozen planned directories,
    // is skipped rather than refused; an existing planned folder that is not owned fails the whole
    // call.
    if (!execution::listing::is_directory(group.folder)) continue;
    if (std::ranges::none_of(directories, [&](const std::string& d) { return fs::path(d) == folder; })) continue;
    NORVALE_TRY(owned(conn, blueprint.session_id, group.folder));
    if (blueprint.execution.operations.empty()) return std::unexpected(std::string("Empty blueprint"));
    // The output folder comes from the first operation's source root, so a group folder at that
    // root's OUTPUT_FOLDER/Paris is stored as "Paris".
    const fs::path output =
        fs::path(blueprint.execution.operations.front().sourceRoot) / store::grouping_input::OUTPUT_FOLDER;
    if (!common::paths::within(folder.native(), output.native()))
      return std::unexpected("Folder " + group.folder + " is not inside the output folder " + output.string());
    names.insert(common::utf8_lossy(folder.lexically_relative(output).native()));
  }
  return names;
}

common::Result<void> validate_membership(common::sqlite::Connection& conn,
                                         const std::vector<execution::Operation>& operations) {
  std::map<std::string, std::set<std::string>> items;
  // Maps item ids to the set of file ids their operations move, so repeated operations for one
  // file count once.
  for (const auto& op : operations) items[op.itemId].insert(op.mediaFileId);
  auto st = conn.prepare(
      "SELECT m.id FROM media_files m WHERE m.missing=0 AND ((m.id=?1 AND NOT EXISTS(SELECT 1 FROM "
      "asset_group_members g WHERE g.media_file_id=m.id)) OR m.id IN (SELECT media_file_id FROM asset_group_members "
      "WHERE asset_group_id=?2))");
  if (!st) return std::unexpected(st.error().message);
  constexpr std::string_view kFilePrefix = "file:";
  for (const auto& [item, files] : items) {
    if (auto r = st->reset(); !r) return std::unexpected(r.error().message);
    // An item "file:abc" asks for file abc when that file belongs to no asset group; every item id
    // is also tried as an asset group id, whose non-missing members are returned.
    std::string file_id = item.starts_with(kFilePrefix) ? item.substr(kFilePrefix.size()) : std::string();
    st->bind_all({file_id, item});
    std::set<std::string> present;
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error().message);
      if (!*row) break;
      present.insert(st->text(0));
    }
    // This is set equality, so a file that went missing, joined the group or left it all refuse
    // the item.
    if (present != files) return std::unexpected(std::string(kMembershipChanged));
  }
  return {};
}

common::Result<void> validate_directories(common::sqlite::Connection& conn, const Blueprint& blueprint,
                                          const std::vector<execution::Operation>& operations) {
  for (const auto& directory : blueprint.execution.directories) {
    const fs::path folder(directory);
    // Only planned folders that hold at least one destination of these operations are checked.
    bool needed = std::ranges::any_of(
        operations, [&](const execution::Operation& op) { return common::paths::within(op.destination, folder.native()); });
    if (!needed) continue;
    // A folder that cannot be read yet is one the batch will create.
    if (!platform::own_metadata(folder)) continue;
    NORVALE_TRY(owned(conn, blueprint.session_id, directory));
  }
  return {};
}

}  // namespace move_batches::selection

/*
 * Records the subfolders of a source root at scan time, then removes the ones a move left holding
 * only system files. Each folder runs through a state machine stored in
 * execution_source_directories. capture walks the tree and sorts the folders deepest first, and
 * prepare writes one row per folder. cleanup reads each row's state and hands the folder to
 * FolderCleanup. FolderCleanup renames the folder to a claim name beside it, deletes its system
 * files and removes it, recording CLAIMING, REMOVING and then REMOVED or SKIPPED. The claim name
 * depends only on the execution id and the folder's position, so a later run can find the claim
 * and resume.
 */
#include "execution/source_directories.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "execution/directory_metadata.hpp"
#include "execution/executions.hpp"
#include "execution/fault_points.hpp"
#include "execution/listing.hpp"
#include "execution/paths.hpp"
#include "execution/preview.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "store/grouping_input.hpp"
#include "store/portable_paths.hpp"

namespace execution::source_directories {
namespace {

namespace fs = platform::filesystem;

using common::fail;

// A child at depth 3 sorts ahead of its parent at depth 2. The child is removed first, so the
// parent can then be found holding only system files. The stable sort keeps capture order among
// folders of equal depth.
void sort_deepest_first(std::vector<Directory>& dirs) {
  std::stable_sort(dirs.begin(), dirs.end(),
                   [](const Directory& a, const Directory& b) { return paths::depth(a.path) > paths::depth(b.path); });
}

// Also false when the identity cannot be read, for example when the path is gone.
bool has_identity(const std::string& path, const std::string& identity) {
  auto now = fs::identity(path);
  return now && *now == identity;
}

[[nodiscard]] Result<std::string> created_identity(common::sqlite::Connection& conn, const std::string& execution_id,
                                                   const std::string& path) {
  // Fails with NO_ROWS when the execution recorded no created folder at that path.
  auto id = conn.query_text("SELECT identity FROM execution_directories WHERE execution_id=?1 AND path=?2 AND state=?3",
                            {execution_id, path, stored(FolderState::Created)});
  if (!id) return fail(id.error());
  if (!*id) return fail(NO_ROWS);
  return std::move(**id);
}

// Renames the claim back to the folder's own path and flushes its parent.
[[nodiscard]] Result<void> put_back(const std::string& claim, const std::string& path) {
  auto parent = paths::parent(path);
  if (!parent) return fail("Missing parent");
  if (auto r = fs::rename_exclusive(claim, path); !r) return fail(r.error());
  if (auto r = fs::sync_dir(*parent); !r) return fail(r.error());
  return {};
}

// The root of the move must still be the selected folder, and the folder to
// tidy must lie inside it and outside the output folder.
[[nodiscard]] Result<void> check_root(const Operation& first, const std::string& path) {
  // A root that was swapped for another folder at the same path, or that now passes through a
  // link, stops the cleanup before anything is renamed.
  if (auto r = fs::no_symlinks(first.sourceRoot); !r) return fail(r.error());
  auto id = fs::identity(first.sourceRoot);
  if (!id) return fail(id.error());
  if (*id != first.sourceRootIdentity) return fail("Source root changed before cleanup");
  auto relative = store::portable_paths::relative_to(path, first.sourceRoot);
  // The source root itself is never tidied away.
  if (!relative || relative->empty()) return fail("Unsafe source cleanup path");
  if (!common::is_valid_utf8(relative->native())) return fail("Invalid path");
  // The output-folder test is made on the path relative to the root.
  if (store::grouping_input::in_output_folder(relative->native())) return fail("Unsafe source cleanup path");
  return {};
}

// One recorded folder; the state machine of the cleanup from its stored state.
class FolderCleanup {
 public:
  // Holds references, so the connection, execution and directory must outlive run. claim is the
  // full path of the claim folder, and parent is the folder's parent directory.
  FolderCleanup(common::sqlite::Connection& conn, const Execution& e, const Directory& d, std::string claim,
                std::string parent)
      : conn_(conn), e_(e), d_(d), claim_(std::move(claim)), parent_(std::move(parent)) {}

  [[nodiscard]] Result<void> run(SourceFolderState state) {
    // CLAIMING is written before any rename. A resumed run then finds the state CLAIMING and
    // checks both the original path and the claim to learn how far the rename got.
    if (state == SourceFolderState::Prepared) {
      auto reason = skip_reason();
      if (!reason) return fail(reason.error());
      if (*reason) return mark(SourceFolderState::Skipped, **reason);
      auto claimed = fs::exists(claim_);
      if (!claimed) return fail(claimed.error());
      // With the row still PREPARED, a folder already at the claim path cannot belong to this
      // cleanup, so the run stops rather than rename over it.
      if (*claimed) return fail("Source folder cleanup claim already exists");
      if (auto r = mark(SourceFolderState::Claiming, std::nullopt); !r) return r;
      fault_points::hit("cleanup:claiming");
      state = SourceFolderState::Claiming;
    }
    return claim_and_remove(state);
  }

 private:
  [[nodiscard]] Result<void> mark(SourceFolderState state, const std::optional<std::string>& error) {
    return set(conn_, e_.id, d_.path, state, error);
  }

  // Why a PREPARED folder stays where it is, if it does.
  [[nodiscard]] Result<std::optional<std::string>> skip_reason() {
    using Reason = std::optional<std::string>;
    if (d_.skipReason) return Reason(*d_.skipReason);
    if (!fs::no_symlinks(d_.path) || !has_identity(d_.path, d_.identity))
      return Reason("Source folder changed or disappeared");
    if (!d_.metadata || !metadata::unchanged_except_time(d_.path, *d_.metadata))
      return Reason("Source folder metadata changed");
    // A listing error becomes a skip reason, not a failure. The folder is marked SKIPPED, and the
    // remaining folders are still cleaned.
    auto files = system_files(d_.path);
    if (!files) return Reason(files.error());
    if (!*files) return Reason("Folder still contains files");
    return Reason();
  }

  [[nodiscard]] Result<void> claim_and_remove(SourceFolderState state) {
    auto claimed = fs::exists(claim_);
    if (!claimed) return fail(claimed.error());
    // With no claim present, a folder still at its path with its captured identity means the
    // rename has not happened yet. Under REMOVING, a missing claim means the removal already
    // succeeded. Any other case cannot be explained by this cleanup.
    if (!*claimed) {
      if (has_identity(d_.path, d_.identity)) return claim();
      if (state == SourceFolderState::Removing) {
        // The claim was removed before an interruption; make that durable.
        auto nearest = preview::nearest_existing(parent_);
        if (!nearest) return fail(nearest.error());
        if (auto r = fs::sync_dir(*nearest); !r) return fail(r.error());
        return mark(SourceFolderState::Removed, std::nullopt);
      }
      return fail("Cannot prove source folder cleanup ownership");
    }
    // The claim exists, so the rename already happened, whatever the stored state says.
    return remove_claim();
  }

  [[nodiscard]] Result<void> claim() {
    if (auto r = fs::no_symlinks(d_.path); !r) return fail(r.error());
    if (auto renamed = fs::rename_exclusive(d_.path, claim_); !renamed) {
      auto claimed = fs::exists(claim_);
      if (claimed && *claimed) return fail(renamed.error());
      // The folder never moved, so it is left in place and recorded as SKIPPED with the rename's
      // error. The other folders go on.
      if (has_identity(d_.path, d_.identity)) return mark(SourceFolderState::Skipped, renamed.error());
      return fail(renamed.error());
    }
    fault_points::hit("cleanup:claimed");
    // The parent is flushed so the rename is durable before the claim's contents are touched.
    if (auto r = fs::sync_dir(parent_); !r) return fail(r.error());
    // The identity is read again at the claim to confirm that the folder moved was the one
    // captured.
    if (!has_identity(claim_, d_.identity)) return fail("Claimed source folder changed");
    return remove_claim();
  }

  [[nodiscard]] Result<void> remove_claim() {
    if (auto r = fs::no_symlinks(claim_); !r) return fail(r.error());
    auto id = fs::identity(claim_);
    if (!id) return fail(id.error());
    // Another folder sits at the claim. It is renamed back only when the original path is free,
    // and the run fails either way.
    if (*id != d_.identity) {
      const std::string text = "Claimed source folder identity changed; original contents retained";
      auto occupied = fs::exists(d_.path);
      if (!occupied) return fail(occupied.error());
      if (!*occupied) {
        if (auto r = put_back(claim_, d_.path); !r) return r;
      }
      return fail(text);
    }

    const bool metadata_changed = !d_.metadata || !metadata::unchanged_except_time(claim_, *d_.metadata);
    auto files = system_files(claim_);
    if (!files) return fail(files.error());
    // Two cases leave the folder in place: changed metadata, or contents other than system files.
    // For example, a folder holding ".DS_Store" and "photo.jpg" gives no list and is put back and
    // marked SKIPPED. An empty folder gives an empty list and is removed.
    if (metadata_changed || !*files) {
      auto occupied = fs::exists(d_.path);
      if (!occupied) return fail(occupied.error());
      if (*occupied) return fail("Source folder gained contents and its original path is occupied");
      if (auto r = put_back(claim_, d_.path); !r) return r;
      return mark(SourceFolderState::Skipped,
                  metadata_changed ? "Source folder metadata changed" : "Folder gained contents during cleanup");
    }

    for (const auto& file : **files) {
      auto st = platform::link_status(file);
      if (!st) return fail(st.error());
      // Anything that is no longer a regular file under a system name stops the cleanup, rather
      // than being removed.
      if (!st->is_file()) return fail("Source folder contents changed during cleanup");
      if (auto removed = platform::remove_existing_file(file); !removed) return fail(removed.error());
    }
    fault_points::hit("cleanup:emptied");
    // The deletions are flushed before REMOVING is recorded, so a resumed run never trusts
    // REMOVING over files that could reappear.
    if (auto r = fs::sync_dir(claim_); !r) return fail(r.error());
    // REMOVING must be written before the removal. After an interruption, a missing claim under
    // REMOVING is how claim_and_remove knows the removal succeeded.
    if (auto r = mark(SourceFolderState::Removing, std::nullopt); !r) return r;
    fault_points::hit("cleanup:removing");
    if (auto removed = platform::remove_folder(claim_); !removed) return fail(removed.error());
    fault_points::hit("cleanup:rmdir");
    // The parent is flushed so the removal is durable before REMOVED is recorded.
    if (auto r = fs::sync_dir(parent_); !r) return fail(r.error());
    return mark(SourceFolderState::Removed, std::nullopt);
  }

  common::sqlite::Connection& conn_;
  const Execution& e_;
  const Directory& d_;
  const std::string claim_;
  const std::string parent_;
};

}  // namespace

// The position is the folder's index in sourceDirectories, so every run derives the same claim for
// the same folder. The leading dot makes capture skip a leftover claim.
std::string claim_name(const std::string& execution_id, size_t position) {
  return fmt::format(".norvale-{}-directory-{}", execution_id, position);
}

Result<std::vector<Directory>> capture(const std::string& root, bool include_subfolders) {
  std::vector<Directory> out;
  // Without subfolders, nothing is recorded, not even the root's direct children.
  if (!include_subfolders) return out;
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    auto entries = listing::entries(folder);
    if (!entries) return fail(entries.error());
    for (const auto& entry : *entries) {
      const std::string name = common::utf8_lossy(entry.name);
      // Hidden entries are skipped, and so are claim folders left by an earlier cleanup.
      if (name.starts_with(".")) continue;
      // The output folder is matched in any letter case, but only directly under the root. A
      // deeper folder with that name is still recorded.
      if (folder == root && common::equal_ignoring_ascii_case(name, store::grouping_input::OUTPUT_FOLDER)) continue;
      if (!entry.is_directory) continue;
      // An entry reached through a link is neither recorded nor walked.
      if (!fs::no_symlinks(entry.path)) continue;
      Directory d;
      // A folder whose metadata cannot be captured is still recorded, with a skipReason. Its
      // subfolders are walked, and the cleanup later leaves it in place.
      if (auto m = metadata::capture(entry.path)) {
        d.metadata = std::move(*m);
      } else {
        d.skipReason = m.error();
      }
      // One path that is not valid UTF-8 fails the whole capture.
      if (!common::is_valid_utf8(entry.path)) return fail("Invalid directory encoding");
      auto id = fs::identity(entry.path);
      if (!id) return fail(id.error());
      d.path = entry.path;
      d.identity = std::move(*id);
      out.push_back(std::move(d));
      stack.push_back(entry.path);
    }
  }
  sort_deepest_first(out);
  return out;
}

Result<std::optional<std::vector<std::string>>> system_files(const std::string& folder) {
  auto entries = listing::entries(folder);
  if (!entries) return fail(entries.error());
  std::vector<std::string> files;
  for (const auto& entry : *entries) {
    // The match ignores letter case, so "Desktop.INI" and ".DS_STORE" both count.
    const bool system_name = common::equal_ignoring_ascii_case(entry.name, ".ds_store") || common::equal_ignoring_ascii_case(entry.name, "desktop.ini");
    // One other entry, or a system name that is not a regular file, makes the result none.
    if (!system_name || !entry.is_regular) return std::optional<std::vector<std::string>>();
    files.push_back(entry.path);
  }
  return std::optional(std::move(files));
}

Result<void> adopt_remade(common::sqlite::Connection& conn, std::vector<Directory>& folders) {
  for (auto& d : folders) {
    auto now = fs::identity(d.path);
    // Gone, a link or unchanged: the captured record says all there is.
    if (!now || *now == d.identity) continue;
    // Asks whether a folder was made at this path with its present identity by an execution found
    // in execution_undo_links as an Undo. The query does not limit this to any particular
    // execution.
    auto remade = conn.query_int(
        "SELECT EXISTS(SELECT 1 FROM execution_undo_links l JOIN execution_directories d ON d.execution_id=l.undo_id "
        "WHERE d.path=?1 AND d.state=?2 AND d.identity=?3)",
        {d.path, stored(FolderState::Created), *now});
    if (!remade) return fail(remade.error());
    // Otherwise the captured identity stays, and cleanup will see the folder as changed.
    if (remade->value_or(0) != 0) d.identity = std::move(*now);
  }
  return {};
}

Result<void> prepare(common::sqlite::Connection& conn, const Execution& execution) {
  for (const auto& d : execution.sourceDirectories) {
    std::string text;
    // A serialization exception becomes an error result. Rows already inserted for earlier folders
    // remain.
    try {
      text = common::json::to_text(d);
    } catch (const std::exception& e) {
      return fail(std::string(e.what()));
    }
    if (auto r = conn.execute("INSERT INTO execution_source_directories(execution_id,path,record_json) VALUES(?1,?2,?3)",
                              {execution.id, d.path, text});
        !r)
      return fail(r.error());
  }
  return {};
}

Result<void> set(common::sqlite::Connection& conn, const std::string& execution_id, const std::string& path,
                 SourceFolderState state, const std::optional<std::string>& error) {
  // A missing error is stored as SQL NULL, which also clears an error written earlier.
  common::sqlite::Param error_param =
      error ? common::sqlite::Param(*error) : common::sqlite::Param(common::sqlite::Null{});
  if (auto r =
          conn.execute("UPDATE execution_source_directories SET state=?1,error=?2 WHERE execution_id=?3 AND path=?4",
                       {stored(state), error_param, execution_id, path});
      !r)
    return fail(r.error());
  return {};
}

Result<void> cleanup(common::sqlite::Connection& conn, const Execution& execution) {
  // An Undo puts files back into these folders; it never tidies them.
  if (execution.undoOf) return {};
  // The index i also names the claim, so the order of sourceDirectories must not change between
  // runs.
  for (size_t i = 0; i < execution.sourceDirectories.size(); ++i) {
    const Directory& d = execution.sourceDirectories[i];
    auto parent = paths::parent(d.path);
    if (!parent) return fail("Source folder has no parent");
    const std::string claim = paths::join(*parent, claim_name(execution.id, i));

    auto state = conn.query_text("SELECT state FROM execution_source_directories WHERE execution_id=?1 AND path=?2",
                                 {execution.id, d.path});
    if (!state) return fail(state.error());
    if (!*state) return fail(NO_ROWS);
    auto stage = parse_stored<SourceFolderState>(**state);
    if (!stage) return fail(stage.error());
    // Final states are skipped, so running cleanup again after it completes does nothing.
    if (*stage == SourceFolderState::Removed || *stage == SourceFolderState::Skipped) continue;

    if (!execution.operations.empty()) {
      // Every folder still to clean is checked against the first operation's source root.
      if (auto r = check_root(execution.operations.front(), d.path); !r) return r;
    }
    FolderCleanup folder(conn, execution, d, claim, *parent);
    if (auto r = folder.run(*stage); !r) return r;
  }
  return {};
}

Result<std::vector<Directory>> removed(common::sqlite::Connection& conn, const std::string& execution_id) {
  // Returns each removed folder's record as captured, from record_json, not its present state.
  auto st = conn.prepare("SELECT record_json FROM execution_source_directories WHERE execution_id=?1 AND state=?2");
  if (!st) return fail(st.error());
  st->bind(1, execution_id).bind(2, to_text(SourceFolderState::Removed));
  std::vector<Directory> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    // Returns when the rows run out, with an empty list when nothing was removed.
    if (!*row) return out;
    auto d = common::json::from_text<Directory>(st->text(0));
    if (!d) return fail(d.error());
    out.push_back(std::move(*d));
  }
}

Result<std::vector<Directory>> restored_for_redo(common::sqlite::Connection& conn, const Execution& undo) {
  std::vector<Directory> out;
  for (const auto& d : undo.restoreSourceDirectories) {
    // The identity comes from the Undo's CREATED row, because the folder the Undo made is a new
    // folder with a new identity.
    auto id = created_identity(conn, undo.id, d.path);
    if (!id) return fail(id.error());
    Directory copy = d;
    copy.identity = std::move(*id);
    out.push_back(std::move(copy));
  }
  sort_deepest_first(out);
  return out;
}

Result<void> restore_metadata(common::sqlite::Connection& conn, const Execution& execution) {
  std::vector<Directory> folders = execution.restoreSourceDirectories;
  // The folders are sorted in a copy, leaving the execution's own list as it is.
  sort_deepest_first(folders);
  for (const auto& d : folders) {
    auto id = created_identity(conn, execution.id, d.path);
    if (!id) return fail(id.error());
    if (auto r = fs::no_symlinks(d.path); !r) return fail(r.error());
    // Stops at the first replaced folder. Folders restored before it keep their restored metadata.
    if (!has_identity(d.path, *id)) return fail("Restored source directory was replaced");
    if (!d.metadata) return fail("Missing source directory metadata");
    if (auto r = metadata::restore(d.path, *d.metadata); !r) return fail(r.error());
  }
  return {};
}

}  // namespace execution::source_directories

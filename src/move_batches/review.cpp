/*
 * Answers the sort session's questions about a review that is moved in batches, using the
 * session's newest blueprint and the set of item ids whose batch is applied now. Most functions
 * read both through completed and latest, directly or via progress, and then either reduce the
 * current plan to what is still pending, splice the frozen operations of completed items back into
 * a fresh execution, or derive data that must account for files already moved: owned folder names,
 * reusable folders, reserved destination keys and a duplicates report rebased onto the moved
 * locations. install_hooks hands two of these functions to sort_session.
 */
#include "move_batches/review.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "common/text.hpp"
#include "duplicates/load.hpp"
#include "execution/executions.hpp"
#include "execution/paths.hpp"
#include "execution/states.hpp"
#include "move_batches/preview_builder.hpp"
#include "move_batches/selection.hpp"
#include "platform/file_reading.hpp"
#include "sort_session/hooks.hpp"
#include "store/portable_paths.hpp"

namespace move_batches::review {

namespace {

namespace paths = execution::paths;
using common::Result;

// Paths match when their component lists match, not when their raw text matches.
bool same_path(std::string_view a, std::string_view b) { return paths::components(a) == paths::components(b); }

// Where a plan puts an item: the folder of the first group holding it and
// that item's subfolder.
struct Placement {
  std::string folder;
  std::optional<std::string> subfolder;
  bool operator==(const Placement&) const = default;
};

// The first group holding the item wins, matched by assetGroupId. An item found in neither plan
// yields nullopt in both, and two nullopts compare equal.
std::optional<Placement> placement(const execution::MovePlan& plan, const std::string& item_id) {
  for (const auto& group : plan.groups)
    for (const auto& item : group.items)
      if (item.assetGroupId == item_id) return Placement{group.folder, item.subfolder};
  return std::nullopt;
}

// The newest blueprint and the completed items of a session, read together.
struct Progress {
  std::optional<Blueprint> blueprint;
  std::set<std::string> completed;
};

// completed is read before latest, and an error from either is returned as is.
[[nodiscard]] Result<Progress> progress(common::sqlite::Connection& conn, const std::string& session_id) {
  auto done = completed(conn, session_id);
  NORVALE_TRY(done);
  auto newest = latest(conn, session_id);
  NORVALE_TRY(newest);
  return Progress{std::move(*newest), std::move(*done)};
}

}  // namespace

// Puts back the saved items of completed batches that the caller's list lacks, turned back into
// grouping items by to_item. Nothing changes when there is no blueprint, when its execution has no
// operations, or when every operation's item is completed. The present set keeps an id from being
// added when it is already listed or repeated among the saved items.
Result<void> restore_review_items(common::sqlite::Connection& conn, const std::string& session_id,
                                  std::vector<grouping::Item>& items) {
  auto newest = latest(conn, session_id);
  NORVALE_TRY(newest);
  if (!*newest) return {};
  auto done = completed(conn, session_id);
  NORVALE_TRY(done);
  const auto& operations = (*newest)->execution.operations;
  if (operations.empty() ||
      std::ranges::all_of(operations, [&](const execution::Operation& op) { return done->contains(op.itemId); }))
    return {};
  std::unordered_set<std::string> present;
  for (const auto& item : items) present.insert(item.id);
  for (const auto& saved : (*newest)->review_items)
    if (done->contains(saved.id) && present.insert(saved.id).second) items.push_back(saved.to_item());
  return {};
}

// Removes from the taken list every name that selection::owned_folder_names reports for the newest
// blueprint. It does nothing when no batch is completed or there is no blueprint.
Result<void> reserve_owned_names(common::sqlite::Connection& conn, const std::string& session_id,
                                 std::vector<std::string>& taken) {
  auto done = completed(conn, session_id);
  NORVALE_TRY(done);
  if (done->empty()) return {};
  auto newest = latest(conn, session_id);
  NORVALE_TRY(newest);
  if (!*newest) return {};
  auto owned = selection::owned_folder_names(conn, **newest);
  NORVALE_TRY(owned);
  std::erase_if(taken, [&](const std::string& name) { return owned->contains(name); });
  return {};
}

// Refuses with kSharedFolderChanged when a completed item's folder or subfolder differs between
// the blueprint's plan and the new plan; for example, an item moved into "Trip" and now planned
// for "Trip 2" is refused. Otherwise completed items are stripped, groups left empty are dropped,
// and rawExportAnchors are kept unchanged.
Result<execution::MovePlan> pending_plan(common::sqlite::Connection& conn, const execution::MovePlan& plan) {
  auto state = progress(conn, plan.id);
  NORVALE_TRY(state);
  if (state->blueprint)
    for (const auto& id : state->completed)
      if (placement(state->blueprint->plan, id) != placement(plan, id))
        return std::unexpected(std::string(kSharedFolderChanged));
  execution::MovePlan pending;
  pending.id = plan.id;
  pending.rawExportAnchors = plan.rawExportAnchors;
  for (const auto& group : plan.groups) {
    execution::MoveGroup kept = group;
    std::erase_if(kept.items, [&](const execution::MoveItem& item) { return state->completed.contains(item.assetGroupId); });
    if (!kept.items.empty()) pending.groups.push_back(std::move(kept));
  }
  return pending;
}

// The completed items' frozen operations are appended after the copy's own operations; then
// directories, ordinals, counts and preview groups are rebuilt over the combined list. For
// example, 3 new operations plus 2 frozen ones are numbered 0 to 4, with physicalFiles 5.
Result<void> merge_completed(common::sqlite::Connection& conn, const execution::MovePlan& plan,
                             execution::Execution& copy) {
  auto state = progress(conn, plan.id);
  NORVALE_TRY(state);
  if (!state->blueprint) return {};
  const execution::Execution& frozen = state->blueprint->execution;
  for (const auto& op : frozen.operations)
    if (state->completed.contains(op.itemId)) copy.operations.push_back(op);

  // Taking the list out leaves copy.directories unspecified, which is why it is cleared before
  // being refilled.
  std::vector<std::string> directories = std::move(copy.directories);
  directories.insert(directories.end(), frozen.directories.begin(), frozen.directories.end());
  // The stable sort by depth puts parents before their children while keeping the earlier entry
  // first among folders of equal depth; exact duplicate texts are then dropped, keeping the first.
  std::ranges::stable_sort(directories, {}, [](const std::string& d) { return paths::depth(d); });
  std::unordered_set<std::string> seen;
  copy.directories.clear();
  for (auto& d : directories)
    if (seen.insert(d).second) copy.directories.push_back(std::move(d));

  std::unordered_set<std::string> items;
  for (size_t i = 0; i < copy.operations.size(); ++i) {
    copy.operations[i].ordinal = i;
    items.insert(copy.operations[i].itemId);
  }
  copy.physicalFiles = copy.operations.size();
  copy.logicalItems = items.size();

  copy.previewGroups = preview::preview_groups(plan, copy.operations);
  return {};
}

// Each applied binding's operations are looked up by media file id in the batch's current
// execution. A file absent there fails with kCompletedMembershipChanged, and a file with no
// committed journal row at its live ordinal fails with NO_ROWS.
Result<std::optional<grouping::duplicates_report::Report>> rebase_duplicates(common::sqlite::Connection& conn,
                                                                             const Blueprint& blueprint) {
  if (!blueprint.execution.duplicateEvidence) return std::nullopt;
  auto report = common::json::from_value<grouping::duplicates_report::Report>(*blueprint.execution.duplicateEvidence);
  NORVALE_TRY(report);

  struct Moved {
    std::string source;
    std::string destination;
    std::string identity;
  };
  std::unordered_map<std::string, Moved> moved;  // by media file id
  auto st = conn.prepare(
      "SELECT b.binding_json,h.current_id FROM move_batch_bindings b JOIN move_blueprints p ON p.id=b.blueprint_id "
      "JOIN execution_move_history h ON h.move_id=b.execution_id WHERE p.session_id=?1 AND h.state=?2");
  if (!st) return std::unexpected(st.error().message);
  st->bind_all({blueprint.session_id, execution::stored(execution::HistoryState::Applied)});
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) break;
    auto binding = common::json::from_text<Binding>(st->text(0));
    NORVALE_TRY(binding);
    const std::string current_id = st->text(1);
    auto current = execution::load(conn, current_id);
    NORVALE_TRY(current);
    for (const auto& op : binding->execution.operations) {
      auto live = std::ranges::find(current->operations, op.mediaFileId, &execution::Operation::mediaFileId);
      if (live == current->operations.end()) return std::unexpected(std::string(kCompletedMembershipChanged));
      auto identity = conn.query_text(
          "SELECT destination_identity FROM execution_journal WHERE execution_id=?1 AND ordinal=?2 AND state=?3",
          {current_id, static_cast<int64_t>(live->ordinal), execution::stored(execution::OperationState::Committed)});
      if (!identity) return std::unexpected(identity.error().message);
      if (!*identity) return std::unexpected(std::string(execution::NO_ROWS));
      moved[op.mediaFileId] = {op.source, op.destination, **identity};
    }
  }

  // Both the retained unit and every copy of each set get the moved path and identity; files that
  // were not moved keep theirs.
  auto rebase = [&](grouping::duplicates_report::Unit& unit) {
    for (auto& file : unit.files)
      if (auto it = moved.find(file.id); it != moved.end()) {
        file.absolute_path = it->second.destination;
        file.identity = it->second.identity;
      }
  };
  for (auto& set : report->sets) {
    rebase(set.retained);
    for (auto& copy : set.copies) rebase(copy);
  }
  // A moved file's name is dropped from the directory that equals its source parent. Names that
  // are not valid UTF-8 are left in the list.
  for (auto& directory : report->membership_directories)
    for (const auto& [id, m] : moved) {
      auto parent = paths::parent(m.source);
      auto name = paths::file_name(m.source);
      if (parent && name && common::is_valid_utf8(*name) && same_path(*parent, directory.path))
        std::erase(directory.names, *name);
    }
  // A directory is dropped only when its list of names is empty, own_metadata is false for its
  // path, and an applied move recorded it as a removed source folder; a failing or empty query
  // keeps it.
  std::vector<grouping::duplicates_report::DirectoryEvidence> kept;
  for (auto& directory : report->membership_directories) {
    bool gone = false;
    if (directory.names.empty() && !platform::own_metadata(directory.path)) {
      auto removed = conn.query_int(
          "SELECT EXISTS(SELECT 1 FROM execution_source_directories d JOIN execution_move_history h ON "
          "h.current_id=d.execution_id WHERE d.path=?1 AND d.state=?2 AND h.state=?3)",
          {directory.path, execution::stored(execution::SourceFolderState::Removed),
           execution::stored(execution::HistoryState::Applied)});
      gone = removed && removed->value_or(0) != 0;
    }
    if (!gone) kept.push_back(std::move(directory));
  }
  report->membership_directories = std::move(kept);
  return std::optional<grouping::duplicates_report::Report>(std::move(*report));
}

// The stored report is rebased only once some batch is applied and a blueprint exists; otherwise
// the report loaded by duplicates::load is returned.
Result<std::optional<grouping::duplicates_report::Report>> duplicate_evidence(common::sqlite::Connection& conn,
                                                                              const std::string& session_id) {
  auto state = progress(conn, session_id);
  NORVALE_TRY(state);
  if (state->blueprint && !state->completed.empty()) return rebase_duplicates(conn, *state->blueprint);
  return duplicates::load(conn, session_id);
}

// True only when the folder is one of the blueprint execution's directories and a plan group with
// that folder ends, as text, with a name the completed batches own, such as owned name "Trip" and
// group folder "2024/Trip".
Result<bool> reusable_directory(common::sqlite::Connection& conn, const std::string& session_id,
                                const std::filesystem::path& folder) {
  auto newest = latest(conn, session_id);
  NORVALE_TRY(newest);
  if (!*newest) return false;
  const Blueprint& blueprint = **newest;
  const std::string text = common::utf8_lossy(folder.native());
  if (std::ranges::none_of(blueprint.execution.directories, [&](const std::string& d) { return same_path(d, text); }))
    return false;
  auto owned = selection::owned_folder_names(conn, blueprint);
  NORVALE_TRY(owned);
  for (const auto& group : blueprint.plan.groups) {
    if (!same_path(group.folder, text)) continue;
    for (const auto& name : *owned)
      if (group.folder.ends_with(name)) return true;
  }
  return false;
}

// Collision keys of the destinations of completed operations, so a new preview can avoid names
// already used; empty when there is no blueprint.
Result<std::set<std::string>> reserved_destinations(common::sqlite::Connection& conn, const std::string& session_id) {
  auto state = progress(conn, session_id);
  NORVALE_TRY(state);
  std::set<std::string> keys;
  if (!state->blueprint) return keys;
  for (const auto& op : state->blueprint->execution.operations)
    if (state->completed.contains(op.itemId)) keys.insert(store::portable_paths::collision_key(op.destination));
  return keys;
}

// Assigns restore_review_items and reserve_owned_names into sort_session's hook slots; calling it
// again only assigns the same functions again.
void install_hooks() {
  auto& slots = sort_session::hooks::installed();
  slots.restore_review_items = restore_review_items;
  slots.reserve_owned_names = reserve_owned_names;
}

}  // namespace move_batches::review

/*
 * Builds batch PREVIEW executions out of a blueprint's frozen execution. selection_preview and
 * remainder_preview take the workspace lock and the job slot through guarded and then call
 * preview_reserved; continue_reserved takes neither, and preview_reserved opens its own connection
 * and runs build. Within one immediate transaction, build checks that the session and review
 * revision still match the blueprint and checks the selection against the pending items. It then
 * copies the blueprint's execution under a new id and narrows it step by step: cut, renumber,
 * regroup, planned_folders, rebase_roots_and_preflight, and the membership and duplicates checks.
 * Finally it signs the result, stores it, binds it and commits. renumber must run before regroup,
 * because regroup maps old ordinals through renumber's table.
 */
#include "move_batches/batches.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/json.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "duplicates/validate.hpp"
#include "execution/executions.hpp"
#include "execution/listing.hpp"
#include "execution/paths.hpp"
#include "execution/preflight.hpp"
#include "move_batches/records.hpp"
#include "move_batches/review.hpp"
#include "move_batches/revision.hpp"
#include "move_batches/selection.hpp"
#include "move_batches/validation.hpp"
#include "platform/file_reading.hpp"
#include "sort_session/session.hpp"
#include "store/connection.hpp"
#include "store/job_slot.hpp"

namespace move_batches {
namespace {

namespace paths = execution::paths;
using execution::Execution;
using execution::Operation;
using Ids = std::unordered_set<std::string>;
using common::Result;

constexpr const char* kNoActiveReview = "Choose a source first.";

// Folders are compared by their directory_key, so two spellings that yield the same key count as
// one folder.
bool same_folder(std::string_view a, std::string_view b) {
  return execution::directory_key(a) == execution::directory_key(b);
}

bool any_same(const std::vector<std::string>& folders, std::string_view folder) {
  return std::ranges::any_of(folders, [&](const std::string& f) { return same_folder(f, folder); });
}

// The pending items of the blueprint, in the order of their first operation.
[[nodiscard]] Result<std::vector<std::string>> pending_items(common::sqlite::Connection& conn,
                                                             const Blueprint& blueprint) {
  // An empty selection is passed because only the pending split is used. The order follows the
  // blueprint's operations, and each item appears once.
  auto facts = metadata(conn, blueprint, {});
  NORVALE_TRY(facts);
  return std::move(facts->pending_item_ids);
}

// The selected operations, what stays behind, and the source folders the
// batch empties.
void cut(Execution& batch, const Execution& frozen, const Ids& selected, const Ids& pending) {
  // Kept operations stay in the frozen order. The counts differ when items carry several files:
  // two selected items with five operations between them give logicalItems 2 and physicalFiles 5.
  batch.operations.clear();
  for (const auto& op : frozen.operations)
    if (selected.contains(op.itemId)) batch.operations.push_back(op);
  batch.logicalItems = selected.size();
  batch.physicalFiles = batch.operations.size();

  // Only pending items left out of the selection become untouched; completed items are not in
  // pending and are skipped. The new entries are added to whatever untouched paths and counts the
  // blueprint's execution already carried, because the copy keeps them.
  for (const auto& op : frozen.operations) {
    if (!pending.contains(op.itemId) || selected.contains(op.itemId)) continue;
    batch.untouchedPaths.push_back(op.source);
    ++batch.untouchedFiles;
  }
  // build has already checked that every selected id is pending and distinct, so this cannot
  // underflow. For example, 10 pending and 4 selected adds 6.
  batch.untouchedItems += pending.size() - selected.size();

  // A source folder that still holds a file staying behind is not emptied by
  // this batch, so the batch must not try to remove it.
  std::erase_if(batch.sourceDirectories, [&](const execution::source_directories::Directory& d) {
    // A folder survives only when some kept operation's source is inside it and no untouched path
    // is inside it; this covers both the blueprint's own untouched paths and the ones just added.
    const bool emptied =
        std::ranges::any_of(batch.operations, [&](const Operation& op) { return paths::within(op.source, d.path); });
    const bool kept =
        std::ranges::any_of(batch.untouchedPaths, [&](const std::string& p) { return paths::within(p, d.path); });
    return !emptied || kept;
  });
}

// Ordinals from 0 and the hidden names that carry them; old ordinal → new.
[[nodiscard]] Result<std::unordered_map<uint64_t, uint64_t>> renumber(Execution& batch) {
  // New ordinals are 0 through n-1 in operation order. Each hidden temporary and source-recovery
  // name is rebuilt from the batch id and the new ordinal, inside the destination's or the
  // source's parent. A path with no parent returns an error, and build then stops before anything
  // is stored.
  std::unordered_map<uint64_t, uint64_t> renumbered;
  for (uint64_t n = 0; n < batch.operations.size(); ++n) {
    Operation& op = batch.operations[n];
    renumbered.emplace(op.ordinal, n);
    op.ordinal = n;
    auto destination_parent = paths::parent(op.destination);
    if (!destination_parent) return std::unexpected(std::string("Missing destination parent"));
    auto source_parent = paths::parent(op.source);
    if (!source_parent) return std::unexpected(std::string("Missing source parent"));
    op.temporary = common::utf8_lossy(paths::join(*destination_parent, execution::temporary_name(batch.id, n)));
    op.sourceRecovery = common::utf8_lossy(paths::join(*source_parent, execution::source_recovery_name(batch.id, n)));
  }
  return renumbered;
}

// Each preview group keeps only its kept operations; a group left without
// items goes.
void regroup(Execution& batch, const std::unordered_map<uint64_t, uint64_t>& renumbered) {
  // These are the destination parents of the kept operations, and a group's source subfolders are
  // matched against them below.
  std::vector<std::string> destination_parents;
  for (const auto& op : batch.operations)
    if (auto parent = paths::parent(op.destination)) destination_parents.push_back(std::move(*parent));
  for (auto& group : batch.previewGroups) {
    std::vector<uint64_t> ordinals;
    Ids items;
    // An old ordinal missing from the table belonged to an operation that cut dropped, so it is
    // skipped. Items are gathered in a set, which makes logicalItems count distinct items rather
    // than files.
    for (uint64_t old : group.operationOrdinals) {
      auto it = renumbered.find(old);
      if (it == renumbered.end()) continue;
      ordinals.push_back(it->second);
      items.insert(batch.operations[it->second].itemId);
    }
    group.operationOrdinals = std::move(ordinals);
    group.physicalFiles = group.operationOrdinals.size();
    group.logicalItems = items.size();
    std::erase_if(group.sourceSubfolders,
                  [&](const std::string& folder) { return !any_same(destination_parents, folder); });
  }
  // A group whose operations all belonged to unselected items ends with zero items and is removed.
  std::erase_if(batch.previewGroups, [](const execution::PreviewGroup& g) { return g.logicalItems == 0; });
}

// The planned folders still to be made. One that exists already must be a
// folder an applied batch of this review made; otherwise the batch carries
// the last such problem as its conflict.
void planned_folders(common::sqlite::Connection& conn, const Blueprint& blueprint, Execution& batch) {
  // Only planned folders that some kept operation writes into are considered. When own_metadata
  // finds nothing for a folder, it stays in the list of folders to make. Otherwise the folder must
  // be owned by this review's session, and a failure becomes a conflict rather than an error.
  std::vector<std::string> still_missing;
  std::optional<std::string> problem;
  for (const auto& folder : blueprint.execution.directories) {
    const bool needed = std::ranges::any_of(batch.operations,
                                            [&](const Operation& op) { return paths::within(op.destination, folder); });
    if (!needed) continue;
    if (!platform::own_metadata(folder)) {
      still_missing.push_back(folder);
      continue;
    }
    if (auto identity = selection::owned(conn, blueprint.session_id, folder); !identity) problem = identity.error();
  }
  // This replaces the blueprint's whole folder list, so the batch creates only the needed folders
  // that are still missing.
  batch.directories = std::move(still_missing);
  if (problem) batch.conflicts.push_back(std::move(*problem));
}

// Walks up the destination's parents and returns the first one that is a directory, or none when
// no parent exists.
std::optional<std::string> nearest_existing_folder(const std::string& destination) {
  for (auto at = paths::parent(destination); at; at = paths::parent(*at))
    if (execution::listing::is_directory(*at)) return at;
  return std::nullopt;
}

// An operation below a folder an earlier batch made starts from that folder
// as it is now; then the disk is checked again.
void rebase_roots_and_preflight(common::sqlite::Connection& conn, const Blueprint& blueprint, Execution& batch) {
  // The root moves only when the nearest existing ancestor is one of the blueprint's planned
  // folders and the session still owns it. The root then takes that folder's present identity. In
  // every other case the frozen root stays, and preflight judges it.
  for (auto& op : batch.operations) {
    if (auto folder = nearest_existing_folder(op.destination);
        folder && any_same(blueprint.execution.directories, *folder)) {
      if (auto identity = selection::owned(conn, blueprint.session_id, *folder)) {
        op.destinationRoot = common::utf8_lossy(*folder);
        op.destinationRootIdentity = std::move(*identity);
      }
    }
    // Each failed preflight is recorded as a conflict, and every operation is still checked, so
    // the batch lists all of them.
    if (auto r = execution::preflight(op, false, false); !r) batch.conflicts.push_back(r.error());
  }
}

// The blueprint's RAW export plan narrowed to the kept files; none when no
// planned file is left.
std::optional<common::json::Value> narrowed_raw_plan(const Blueprint& blueprint, const Execution& batch) {
  // The plan is a copy with moveExecutionId set to this batch. Only file entries that are objects
  // with a string mediaFileId among the kept operations survive.
  if (!blueprint.raw_export_plan) return std::nullopt;
  common::json::Value plan = *blueprint.raw_export_plan;
  Ids kept;
  for (const auto& op : batch.operations) kept.insert(op.mediaFileId);
  plan["moveExecutionId"] = batch.id;
  common::json::Value files = common::json::Value::array();
  if (auto it = plan.find("files"); it != plan.end() && it->is_array())
    for (const auto& file : *it) {
      if (!file.is_object()) continue;
      auto id = file.find("mediaFileId");
      if (id != file.end() && id->is_string() && kept.contains(id->get<std::string>())) files.push_back(file);
    }
  // When no files are left, the result is none, so store writes no plan row for this batch.
  if (files.empty()) return std::nullopt;
  plan["files"] = std::move(files);
  return plan;
}

// The rendering recipe the blueprint's plan was made for, from the row the
// freezing preview stored with it: a batch exports a part of that plan, and
// RAW export refuses it when this build renders with another recipe.
[[nodiscard]] Result<std::string> frozen_recipe(common::sqlite::Connection& conn, const Blueprint& blueprint) {
  // A query failure returns the database message. A missing row returns kBlueprintUnavailable,
  // because without it the batch's plan could not name its recipe.
  auto recipe =
      conn.query_text("SELECT recipe_version FROM raw_export_plans WHERE execution_id=?1", {blueprint.execution.id});
  if (!recipe) return std::unexpected(recipe.error().message);
  if (!*recipe) return std::unexpected(std::string(kBlueprintUnavailable));
  return std::move(**recipe);
}

[[nodiscard]] Result<void> store(common::sqlite::Connection& conn, const Blueprint& blueprint, const Execution& batch,
                                 const std::optional<common::json::Value>& raw_plan) {
  // Earlier previews are invalidated first, so the batch inserted next is the project's only
  // PREVIEW.
  NORVALE_TRY(execution::invalidate_previews(conn));
  NORVALE_TRY(execution::insert_preview(conn, batch, common::json::to_text(batch)));
  if (!raw_plan) return {};
  // The recipe stored is the one the blueprint's plan was frozen with, not the recipe of this
  // build.
  auto recipe = frozen_recipe(conn, blueprint);
  NORVALE_TRY(recipe);
  if (auto r = conn.execute("INSERT INTO raw_export_plans(execution_id,plan_json,recipe_version) VALUES(?1,?2,?3)",
                            {batch.id, common::json::write(*raw_plan), *recipe});
      !r)
    return std::unexpected(r.error().message);
  return {};
}

// Runs `work` under the workspace lock, then the project's job slot; both
// are released when it returns.
template <class Work>
auto guarded(const std::filesystem::path& project, Work&& work) -> decltype(work()) {
  // The workspace lock is taken before the job slot. Both are locals, so they are released in
  // reverse order when work returns or when either acquisition fails.
  auto lock = store::lock(project);
  NORVALE_TRY(lock);
  auto job = store::job_slot::begin(project);
  NORVALE_TRY(job);
  return work();
}

[[nodiscard]] Result<Frozen> build(common::sqlite::Connection& conn, const std::filesystem::path& project,
                                   const std::string& blueprint_id, const std::vector<std::string>& item_ids,
                                   selection::EmptySelection empty) {
  // The immediate transaction holds the write lock from the start. If any check or step below
  // returns early, no commit happens.
  auto tx = common::sqlite::Transaction::immediate(conn);
  if (!tx) return std::unexpected(tx.error().message);
  NORVALE_TRY(store::ensure_reviewable(conn));
  auto blueprint = load(conn, blueprint_id);
  NORVALE_TRY(blueprint);

  auto session = sort_session::restore(project);
  NORVALE_TRY(session);
  // The restored session must exist and be the blueprint's own, and the review revision must still
  // equal the one frozen with the blueprint. Otherwise the batch would cut a plan that no longer
  // matches the review.
  if (!*session) return std::unexpected(std::string(kNoActiveReview));
  if ((*session)->id != blueprint->session_id) return std::unexpected(std::string(kReviewChanged));
  auto current = revision(conn, blueprint->session_id);
  NORVALE_TRY(current);
  if (*current != blueprint->revision) return std::unexpected(std::string(kReviewChanged));

  // More than 1,000,000 ids is refused. An empty list is refused too, unless the caller allows it;
  // continue_reserved does allow it.
  if (item_ids.size() > kMaxSelection || (item_ids.empty() && empty == selection::EmptySelection::Refused))
    return std::unexpected(std::string(kSelectionSize));
  auto pending_list = pending_items(conn, *blueprint);
  NORVALE_TRY(pending_list);
  const Ids pending(pending_list->begin(), pending_list->end());
  Ids selected;
  // A repeated id fails the set insert, and an id that is completed or unknown is missing from
  // pending. Both give the same kSelectionItems error.
  for (const auto& id : item_ids)
    if (!pending.contains(id) || !selected.insert(id).second) return std::unexpected(std::string(kSelectionItems));

  // The copy starts from the blueprint's whole execution, gets a fresh id and status Preview, and
  // drops any stored error before the narrowing steps.
  Execution batch = blueprint->execution;
  batch.id = common::uuid::v4();
  batch.status = execution::Status::Preview;
  batch.error.reset();
  cut(batch, blueprint->execution, selected, pending);
  auto renumbered = renumber(batch);
  NORVALE_TRY(renumbered);
  regroup(batch, *renumbered);
  planned_folders(conn, *blueprint, batch);
  rebase_roots_and_preflight(conn, *blueprint, batch);
  if (auto r = selection::validate_membership(conn, batch.operations); !r) batch.conflicts.push_back(r.error());

  auto report = review::rebase_duplicates(conn, *blueprint);
  NORVALE_TRY(report);
  // Evidence is cleared first, so a batch whose review now has no duplicates report carries none.
  // A failed validation of the report is recorded as a conflict.
  batch.duplicateEvidence.reset();
  if (*report) {
    batch.duplicateEvidence = (*report)->to_json();
    if (auto r = duplicates::validate(**report, conn); !r) batch.conflicts.push_back(r.error());
  }

  const auto raw_plan = narrowed_raw_plan(*blueprint, batch);
  // The signature covers the blueprint id, the final operations and the narrowed RAW plan, or null
  // when there is none. It must be computed after renumbering and rebasing, since both change the
  // operations.
  const common::json::Value signed_parts =
      common::json::Value::array({common::json::Value(blueprint->id), common::json::to_value(batch.operations),
                                  raw_plan ? *raw_plan : common::json::Value(nullptr)});
  batch.planSignature = common::sha256_hex(common::json::write(signed_parts));

  // The preview, its plan row, the binding with the caller's item order and the metadata are all
  // written before the single commit.
  NORVALE_TRY(store(conn, *blueprint, batch, raw_plan));
  NORVALE_TRY(move_batches::bind(conn, *blueprint, batch, item_ids, raw_plan));
  auto facts = metadata(conn, *blueprint, item_ids);
  NORVALE_TRY(facts);
  if (auto r = tx->commit(); !r) return std::unexpected(r.error().message);
  return Frozen{std::move(batch), std::move(*facts)};
}

}  // namespace

namespace selection {

Result<Frozen> preview_reserved(const std::filesystem::path& project, const std::string& blueprint_id,
                                const std::vector<std::string>& item_ids, EmptySelection empty) {
  // This step takes no lock: every caller shown either holds the lock and job slot through guarded
  // or is documented as running under them.
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  return build(*conn, project, blueprint_id, item_ids, empty);
}

}  // namespace selection

Result<Frozen> selection_preview(const std::filesystem::path& project, const std::string& blueprint_id,
                                 const std::vector<std::string>& item_ids) {
  // An explicit selection that is empty is refused.
  return guarded(project, [&] {
    return selection::preview_reserved(project, blueprint_id, item_ids, selection::EmptySelection::Refused);
  });
}

Result<move_batches::MovePreview> remainder_preview(const std::filesystem::path& project,
                                                    const std::string& blueprint_id) {
  // Pending items are read on a connection that closes at the end of this scope, before
  // preview_reserved opens its own. build reads them again inside its transaction and refuses any
  // id that is no longer pending.
  return guarded(project, [&]() -> Result<move_batches::MovePreview> {
    std::vector<std::string> pending;
    {
      auto conn = store::connect(project);
      NORVALE_TRY(conn);
      auto blueprint = load(*conn, blueprint_id);
      NORVALE_TRY(blueprint);
      auto items = pending_items(*conn, *blueprint);
      NORVALE_TRY(items);
      pending = std::move(*items);
    }
    auto batch = selection::preview_reserved(project, blueprint_id, pending, selection::EmptySelection::Refused);
    NORVALE_TRY(batch);
    // The frozen batch is turned into the same reply shape as the review's move preview.
    return move_batches::move_preview_result(project, batch->execution, batch->metadata);
  });
}

Result<std::optional<Frozen>> continue_reserved(const std::filesystem::path& project, const std::string& session_id) {
  std::string blueprint_id;
  std::vector<std::string> pending;
  {
    auto conn = store::connect(project);
    NORVALE_TRY(conn);
    auto blueprint = latest(*conn, session_id);
    NORVALE_TRY(blueprint);
    // There is no remainder when the session has no blueprint, has no completed items yet, or has
    // changed revision since the blueprint. The caller then freezes a new blueprint.
    if (!*blueprint) return std::optional<Frozen>{};
    auto done = completed(*conn, session_id);
    NORVALE_TRY(done);
    if (done->empty()) return std::optional<Frozen>{};
    auto current = revision(*conn, session_id);
    NORVALE_TRY(current);
    if (*current != (*blueprint)->revision) return std::optional<Frozen>{};
    auto items = pending_items(*conn, **blueprint);
    NORVALE_TRY(items);
    blueprint_id = (*blueprint)->id;
    pending = std::move(*items);
  }
  // An empty selection is allowed here, so a blueprint whose items are all completed yields a
  // batch with no operations instead of an error.
  auto batch = selection::preview_reserved(project, blueprint_id, pending, selection::EmptySelection::Allowed);
  NORVALE_TRY(batch);
  return std::optional<Frozen>(std::move(*batch));
}

}  // namespace move_batches

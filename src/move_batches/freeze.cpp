/*
 * Records a review's blueprint and binds a PREVIEW execution to it. freeze opens a connection, and
 * freeze_in does all of its work in one immediate transaction. It reads the preview's stored RAW
 * plan, folds completed batches into a copy of the execution, and gathers the existing folders the
 * move relies on, adding the newest blueprint's folders once batches exist. It then inserts the
 * blueprint row and calls bind and metadata for the preview's distinct items. bind and metadata
 * are also called by the batch builder inside its own transaction, where bind works out which
 * folders the batch inherits and writes the binding row.
 */
#include "move_batches/freeze.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "common/text.hpp"
#include "common/uuid.hpp"
#include "execution/hooks.hpp"
#include "execution/listing.hpp"
#include "execution/paths.hpp"
#include "execution/states.hpp"
#include "move_batches/review.hpp"
#include "move_batches/revision.hpp"
#include "move_batches/selection.hpp"
#include "platform/filesystem.hpp"
#include "store/connection.hpp"

namespace move_batches {

namespace {

namespace paths = execution::paths;
namespace efs = platform::filesystem;
using common::Result;

// Pairs are sorted and exact duplicates are dropped. Two pairs with the same path and different
// identities both stay.
void sort_unique(std::vector<DirectoryPair>& pairs) {
  std::ranges::sort(pairs);
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

// Every existing folder from each destination's parent up to its source
// root, with its identity: a later batch may rely on them only while they
// are the same folders.
[[nodiscard]] Result<std::vector<DirectoryPair>> protected_directories(const execution::Execution& execution) {
  // The visited set is shared across operations, so each ancestor is checked on disk once. The
  // walk stops at the folder whose components equal the source root, or at the top when no such
  // folder is met. For example, with destination /src/OUT/2020/a.jpg and source root /src, the
  // walk checks /src/OUT/2020, /src/OUT and /src.
  std::vector<DirectoryPair> pairs;
  std::unordered_set<std::string> visited;
  for (const auto& op : execution.operations) {
    const auto root = paths::components(op.sourceRoot);
    for (auto at = paths::parent(op.destination); at; at = paths::parent(*at)) {
      if (visited.insert(*at).second && execution::listing::is_directory(*at)) {
        // A symlink on the path fails the whole freeze instead of recording a folder whose
        // identity could change underneath it.
        NORVALE_TRY(efs::no_symlinks(*at));
        auto identity = efs::identity(*at);
        NORVALE_TRY(identity);
        pairs.push_back({common::utf8_lossy(*at), std::move(*identity)});
      }
      if (paths::components(*at) == root) break;
    }
  }
  sort_unique(pairs);
  return pairs;
}

[[nodiscard]] Result<Frozen> freeze_in(common::sqlite::Connection& conn, const execution::MovePlan& plan,
                                       const execution::Execution& execution,
                                       const std::vector<grouping::Item>& review_items) {
  auto tx = common::sqlite::Transaction::immediate(conn);
  if (!tx) return std::unexpected(tx.error().message);
  // The plan stored for the preview becomes the blueprint's plan, and the batch builder later
  // narrows it per batch.
  auto raw = execution::hooks::installed().stored_raw_export_plan(conn, execution.id);
  NORVALE_TRY(raw);

  execution::Execution whole = execution;
  // The blueprint gets a copy with the completed batches merged in, while the preview itself is
  // returned unchanged.
  NORVALE_TRY(review::merge_completed(conn, plan, whole));
  auto protected_pairs = protected_directories(execution);
  NORVALE_TRY(protected_pairs);
  auto done = completed(conn, plan.id);
  NORVALE_TRY(done);
  // Once batches have been applied, the newest blueprint's folders are carried forward, so folders
  // that earlier batches relied on stay protected under the new blueprint.
  if (!done->empty()) {
    auto newest = latest(conn, plan.id);
    NORVALE_TRY(newest);
    if (*newest)
      protected_pairs->insert(protected_pairs->end(), (*newest)->protected_directories.begin(),
                              (*newest)->protected_directories.end());
    sort_unique(*protected_pairs);
  }

  Blueprint blueprint;
  blueprint.id = common::uuid::v4();
  blueprint.session_id = plan.id;
  auto revised = revision(conn, plan.id);
  NORVALE_TRY(revised);
  blueprint.revision = std::move(*revised);
  blueprint.plan = plan;
  blueprint.execution = std::move(whole);
  blueprint.raw_export_plan = *raw;
  for (const auto& item : review_items) blueprint.review_items.push_back(review::SavedItem::from_item(item));
  blueprint.protected_directories = std::move(*protected_pairs);
  if (auto r = conn.execute("INSERT INTO move_blueprints(id,session_id,revision,blueprint_json) VALUES(?1,?2,?3,?4)",
                            {blueprint.id, blueprint.session_id, blueprint.revision, common::json::to_text(blueprint)});
      !r)
    return std::unexpected(r.error().message);

  // The preview's distinct item ids, sorted by the set, form the selection bound to this first
  // batch.
  std::set<std::string> selected_set;
  for (const auto& op : execution.operations) selected_set.insert(op.itemId);
  const std::vector<std::string> selected(selected_set.begin(), selected_set.end());
  NORVALE_TRY(move_batches::bind(conn, blueprint, execution, selected, blueprint.raw_export_plan));
  auto facts = move_batches::metadata(conn, blueprint, selected);
  NORVALE_TRY(facts);
  if (auto r = tx->commit(); !r) return std::unexpected(r.error().message);
  return Frozen{execution, std::move(*facts)};
}

}  // namespace

Result<Frozen> freeze(const std::filesystem::path& project, const execution::MovePlan& plan,
                      const execution::Execution& execution, const std::vector<grouping::Item>& review_items) {
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  return freeze_in(*conn, plan, execution, review_items);
}

Result<Metadata> metadata(common::sqlite::Connection& conn, const Blueprint& blueprint,
                          const std::vector<std::string>& selected_item_ids) {
  // Each item is listed once, at its first operation. It is completed when the session's completed
  // set contains it and pending otherwise, and the selection is copied as given without checks.
  auto done = completed(conn, blueprint.session_id);
  NORVALE_TRY(done);
  Metadata out;
  out.blueprint_id = blueprint.id;
  std::unordered_set<std::string> seen;
  for (const auto& op : blueprint.execution.operations) {
    if (!seen.insert(op.itemId).second) continue;
    (done->contains(op.itemId) ? out.completed_item_ids : out.pending_item_ids).push_back(op.itemId);
  }
  out.selected_item_ids = selected_item_ids;
  return out;
}

Result<void> bind(common::sqlite::Connection& conn, const Blueprint& blueprint, const execution::Execution& execution,
                  const std::vector<std::string>& selected_item_ids,
                  const std::optional<common::json::Value>& raw_export_plan) {
  // Inherited folders start as the blueprint's protected folders. Only those that are also planned
  // folders, matched by exact path string, are examined again.
  const auto& planned = blueprint.execution.directories;
  std::vector<DirectoryPair> inherited = blueprint.protected_directories;
  for (auto& pair : inherited) {
    if (std::ranges::find(planned, pair.path) == planned.end()) continue;
    auto now = efs::identity(pair.path);
    // An unchanged identity is kept. So is one whose frozen identity was never recorded as a
    // Created folder, because a failed query result is treated as "no".
    if (now && *now == pair.identity) continue;
    auto created =
        conn.query_int("SELECT EXISTS(SELECT 1 FROM execution_directories WHERE path=?1 AND identity=?2 AND state=?3)",
                       {pair.path, pair.identity, execution::stored(execution::FolderState::Created)});
    if (!created) return std::unexpected(created.error().message);
    if (created->value_or(0) == 0) continue;
    // A folder an applied batch of this review made again keeps counting
    // under its present identity; anything else keeps the frozen one, which
    // the apply-time check will then refuse.
    if (auto owned = selection::owned(conn, blueprint.session_id, pair.path)) pair.identity = std::move(*owned);
  }
  // Each operation's destination root is added with its identity; repeated roots collapse in
  // sort_unique.
  for (const auto& op : execution.operations) inherited.push_back({op.destinationRoot, op.destinationRootIdentity});
  // A planned folder that exists now, receives some operation, and is owned by the session is
  // inherited under the identity that owned reports.
  for (const auto& folder : planned) {
    if (!execution::listing::is_directory(folder)) continue;
    const bool used = std::ranges::any_of(
        execution.operations, [&](const execution::Operation& op) { return paths::within(op.destination, folder); });
    if (!used) continue;
    if (auto owned = selection::owned(conn, blueprint.session_id, folder)) inherited.push_back({folder, std::move(*owned)});
  }
  sort_unique(inherited);

  Binding binding;
  binding.selected_item_ids = selected_item_ids;
  binding.execution = execution;
  binding.raw_export_plan = raw_export_plan;
  binding.inherited_directories = std::move(inherited);
  // The binding row is keyed by the execution id and stores the selection, the execution, the plan
  // and the inherited folders as JSON.
  if (auto r = conn.execute("INSERT INTO move_batch_bindings(execution_id,blueprint_id,binding_json) VALUES(?1,?2,?3)",
                            {execution.id, blueprint.id, common::json::to_text(binding)});
      !r)
    return std::unexpected(r.error().message);
  return {};
}

}  // namespace move_batches

/*
 * Applies changes to a sort session under the execution lock and job slot, inside one immediate
 * transaction, then answers the group plan as that transaction commits it. edit compares the
 * session's adjustments before and after the change. When they differ, it pushes the earlier
 * adjustments and preset onto the undo stack, empties the redo stack and marks preview executions
 * invalidated. change_session runs a change without that bookkeeping. restore_history uses it to
 * put the top snapshot of one stack in place while pushing the current state onto the other.
 */
#include "sort_session/edit.hpp"

#include <optional>
#include <tuple>
#include <utility>

#include "common/error.hpp"
#include "execution/states.hpp"
#include "store/connection.hpp"
#include "store/job_slot.hpp"
#include "store/review_settings.hpp"

namespace sort_session {

using common::Result;

namespace edits {

namespace {

constexpr auto kSnapshotFields = std::tuple{
    common::json::Field{"adjustments", &Snapshot::adjustments},
    common::json::Field{"preset", &Snapshot::preset},
};

}  // namespace

Snapshot Snapshot::read_json(const common::json::In& in) {
  // Accepts an array [adjustments, preset] of exactly two elements as well as the object form with
  // named keys.
  if (in.value().is_array()) {
    if (in.size() != 2) in.fail("invalid length " + std::to_string(in.size()) + ", expected struct Snapshot with 2 elements");
    return {in[0].as<std::vector<grouping::Adjustment>>(), in[1].as<store::grouping_config::Preset>()};
  }
  Snapshot snapshot;
  common::json::read_fields(in, snapshot, kSnapshotFields);
  return snapshot;
}

common::json::Value Snapshot::to_json() const { return common::json::write_fields(*this, kSnapshotFields); }

Result<void> push(common::sqlite::Connection& conn, const std::string& session_id, const Snapshot& snapshot,
                  Stack stack) {
  const std::string name = table(stack);
  // After each insert, the session's rows beyond the kHistoryLimit newest ordinals are deleted:
  // with a limit of 3 and ordinals 1 to 4, ordinal 1 goes.
  auto added = conn.execute("INSERT INTO " + name + "(session_id,snapshot_json) VALUES(?1,?2)",
                            {session_id, common::json::write(snapshot.to_json())});
  if (!added) return std::unexpected(added.error().message);
  auto trimmed = conn.execute("DELETE FROM " + name + " WHERE session_id=?1 AND ordinal NOT IN\n         (SELECT ordinal FROM " +
                                  name + " WHERE session_id=?1 ORDER BY ordinal DESC LIMIT ?2)",
                              {session_id, kHistoryLimit});
  if (!trimmed) return std::unexpected(trimmed.error().message);
  return {};
}

Result<void> remember(common::sqlite::Connection& conn, const std::string& session_id, const Snapshot& snapshot) {
  // A new edit starts a new line of history, so the session's redo stack is emptied once the undo
  // entry is in.
  if (auto pushed = push(conn, session_id, snapshot, Stack::Undo); !pushed) return pushed;
  auto emptied = conn.execute("DELETE FROM sort_edit_redo_history WHERE session_id=?1", {session_id});
  if (!emptied) return std::unexpected(emptied.error().message);
  return {};
}

Result<void> check_selection(const std::vector<std::string>& item_ids, const std::unordered_set<std::string>& known) {
  // Every refusal gives the same kSelection message: an empty or too long list, no known ids, a
  // repeated id, or an id outside known.
  if (item_ids.empty() || item_ids.size() > kSelectionLimit || known.empty()) return std::unexpected(kSelection);
  // The set holds views into item_ids, which outlives it.
  std::unordered_set<std::string_view> seen;
  seen.reserve(item_ids.size());
  for (const auto& id : item_ids)
    if (!seen.insert(id).second || !known.contains(id)) return std::unexpected(kSelection);
  return {};
}

Result<void> invalidate_previews(common::sqlite::Connection& conn) {
  // Every preview snapshot in the table is marked invalidated, not only this session's.
  auto done =
      conn.execute("UPDATE execution_snapshots SET status=?1 WHERE status=?2",
                   {execution::stored(execution::Status::Invalidated), execution::stored(execution::Status::Preview)});
  if (!done) return std::unexpected(done.error().message);
  return {};
}

}  // namespace edits

namespace {

// The guards of a change, taken without waiting in this order and released
// in reverse.
struct Guards {
  store::ExecutionLock lock;
  store::job_slot::Job job;
};

[[nodiscard]] Result<Guards> take_guards(const std::filesystem::path& project) {
  // If the job slot cannot be taken, the lock already held is released as it goes out of scope.
  auto lock = store::lock(project);
  NORVALE_TRY(lock);
  auto job = store::job_slot::begin(project);
  NORVALE_TRY(job);
  return Guards{std::move(*lock), std::move(*job)};
}

// The plan as the open transaction will commit it. The session's settings are
// read through the transaction, which may have changed the preset; an
// inventory read under the same guards is reused.
[[nodiscard]] Result<grouping::GroupPlan> reply(common::sqlite::Connection& conn, Session session,
                                                std::optional<grouping::input::SourceItems> inventory) {
  // The change may have rewritten the preset in sort_settings, so the settings are read back
  // through this connection instead of kept from the session.
  auto settings = store::review_settings::read_settings(conn);
  NORVALE_TRY(settings);
  session.settings = std::move(*settings);
  auto derived = inventory ? plan::assemble(conn, std::move(session), std::move(*inventory))
                           : plan::assemble(conn, std::move(session));
  NORVALE_TRY(derived);
  return std::move(derived->plan);
}

[[nodiscard]] Result<grouping::GroupPlan> commit_with(common::sqlite::Transaction& tx,
                                                      Result<grouping::GroupPlan> plan) {
  // A failed plan is returned without committing, so nothing the change wrote is committed.
  if (!plan) return plan;
  if (auto done = tx.commit(); !done) return std::unexpected(done.error().message);
  return plan;
}

}  // namespace

Result<grouping::GroupPlan> edit(const std::filesystem::path& project, const Change& change, const Reply& answer) {
  auto guards = take_guards(project);
  NORVALE_TRY(guards);
  // The plan is derived once the guards are held and before the transaction opens.
  auto derived = plan::derive(project);
  NORVALE_TRY(derived);
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  auto tx = common::sqlite::Transaction::immediate(*conn);
  if (!tx) return std::unexpected(tx.error().message);

  NORVALE_TRY(store::ensure_reviewable(*conn));
  const std::string& session_id = derived->session.id;
  auto before = adjustments(*conn, session_id);
  NORVALE_TRY(before);
  NORVALE_TRY(change(*derived, *conn));
  auto after = adjustments(*conn, session_id);
  NORVALE_TRY(after);
  // The size check comes first because equal_same_length compares lists of equal length; an
  // unchanged list leaves the history and the previews alone.
  if (after->size() != before->size() || !grouping::Adjustment::equal_same_length(*after, *before)) {
    // The undo entry records the adjustments from before the change, with the preset as derived
    // before it.
    if (auto kept = edits::remember(*conn, session_id, {std::move(*before), derived->session.settings.preset}); !kept)
      return std::unexpected(kept.error());
    NORVALE_TRY(edits::invalidate_previews(*conn));
  }
  // A caller's answer builds the reply instead of reply; either way, the commit happens only if it
  // succeeds.
  if (answer) return commit_with(*tx, answer(std::move(*derived), *conn));
  // The derived inventory is reused when present, otherwise the source items, so the plan is
  // assembled without another inventory read.
  std::optional<grouping::input::SourceItems> inventory =
      derived->inventory ? std::move(derived->inventory) : std::move(derived->source);
  return commit_with(*tx, reply(*conn, std::move(derived->session), std::move(inventory)));
}

namespace edits {

Result<grouping::GroupPlan> change_session(const std::filesystem::path& project, const SessionChange& change) {
  auto guards = take_guards(project);
  NORVALE_TRY(guards);
  auto session = plan::available_session(project);
  NORVALE_TRY(session);
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  auto tx = common::sqlite::Transaction::immediate(*conn);
  if (!tx) return std::unexpected(tx.error().message);
  NORVALE_TRY(store::ensure_reviewable(*conn));
  NORVALE_TRY(change(*session, *conn));
  // No inventory is passed, so the plan is assembled from a fresh read.
  return commit_with(*tx, reply(*conn, std::move(*session), std::nullopt));
}

Result<grouping::GroupPlan> restore_history(const std::filesystem::path& project, Stack stack) {
  return change_session(project, [&](const Session& session, common::sqlite::Connection& conn) -> Result<void> {
    const std::string name = table(stack);
    // Only the newest entry of the session's stack is taken; an empty stack returns the
    // nothing-to-undo or nothing-to-redo message.
    auto st = conn.prepare("SELECT ordinal,snapshot_json FROM " + name +
                           " WHERE session_id=?1 ORDER BY ordinal DESC LIMIT 1");
    if (!st) return std::unexpected(st.error().message);
    st->bind(1, session.id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) return std::unexpected(stack == Stack::Undo ? kNothingToUndo : kNothingToRedo);
    const int64_t ordinal = st->int64(0);
    auto snapshot = common::json::from_text<Snapshot>(st->text(1));
    // The statement is released before the parsed snapshot is checked and before the same table is
    // written.
    st = {};
    NORVALE_TRY(snapshot);

    const store::grouping_config::Preset current_preset = session.settings.preset;
    auto current = adjustments(conn, session.id);
    NORVALE_TRY(current);
    const Stack other = stack == Stack::Undo ? Stack::Redo : Stack::Undo;
    // The current state goes onto the opposite stack with push, not remember, so both stacks keep
    // their other entries.
    if (auto pushed = push(conn, session.id, {std::move(*current), current_preset}, other); !pushed) return pushed;
    // Adjustments are replaced whole: all of the session's rows are deleted, and the snapshot's
    // are appended in order.
    if (auto cleared = conn.execute("DELETE FROM sort_adjustments WHERE session_id=?1", {session.id}); !cleared)
      return std::unexpected(cleared.error().message);
    for (auto& adjustment : snapshot->adjustments)
      if (auto added = append(conn, session.id, std::move(adjustment)); !added) return added;
    // The preset is written with json_set into row 1 of sort_settings only when it differs; reply
    // then reads it back through the same connection.
    if (snapshot->preset != current_preset) {
      auto preset = conn.execute("UPDATE sort_settings SET settings_json=json_set(settings_json,'$.preset',?1) WHERE id=1",
                                 {std::string(snapshot->preset.word())});
      if (!preset) return std::unexpected(preset.error().message);
    }
    // The restored entry is removed by its ordinal only after every earlier write has succeeded.
    if (auto popped = conn.execute("DELETE FROM " + name + " WHERE ordinal=?1", {ordinal}); !popped)
      return std::unexpected(popped.error().message);
    return invalidate_previews(conn);
  });
}

}  // namespace edits
}  // namespace sort_session

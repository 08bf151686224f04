/*
 * Keeps a linear undo/redo history in execution_move_history and reports the undo state of
 * executions. Each history row ties a move_id to the execution that now stands for it (current_id)
 * and to a state of Applied, Undone or Retired. head picks the newest Applied row for undo or the
 * oldest Undone row for redo. validate insists that the request names that head and is fully
 * committed, and complete rewrites the row once an Undo or Redo finishes, or adds a row for a new
 * move. root_identity and the undo functions check roots and inventory rows against the records.
 */
#include "execution/history.hpp"

#include "common/error.hpp"
#include "execution/executions.hpp"
#include "platform/filesystem.hpp"

namespace execution {
namespace {
using common::fail;
}  // namespace

namespace history {

common::Result<std::optional<Execution>> head(common::sqlite::Connection& conn, bool redo) {
  // Undo takes the highest Applied ordinal. Redo takes the lowest Undone ordinal, which is the
  // most recently undone: after moves 1, 2 and 3, undoing 3 and then 2 makes redo pick 2.
  auto id =
      redo ? conn.query_text("SELECT current_id FROM execution_move_history WHERE state=?1 ORDER BY ordinal LIMIT 1",
                             {stored(HistoryState::Undone)})
           : conn.query_text(
                 "SELECT current_id FROM execution_move_history WHERE state=?1 ORDER BY ordinal DESC LIMIT 1",
                 {stored(HistoryState::Applied)});
  if (!id) return fail(id.error());
  if (!*id) return std::optional<Execution>{};
  auto loaded = load(conn, **id);
  if (!loaded) return fail(loaded.error());
  return std::optional<Execution>(std::move(*loaded));
}

common::Result<std::optional<std::string>> move_of(common::sqlite::Connection& conn, const std::string& current_id) {
  auto id = conn.query_text("SELECT move_id FROM execution_move_history WHERE current_id=?1", {current_id});
  if (!id) return fail(id.error());
  return std::move(*id);
}

common::Result<Execution> validate(common::sqlite::Connection& conn, const std::string& id, bool redo) {
  auto current = head(conn, redo);
  if (!current) return fail(current.error());
  // An empty head means that nothing in that direction is left.
  if (!*current) return fail(redo ? "There's nothing to redo." : "There's nothing to undo.");
  Execution& e = **current;
  if (e.id != id) return fail(redo ? "Redo the most recently undone move first." : "Undo the newest remaining move first.");
  // The head counts as committed only if it is Applied, has no undo status, has at least one
  // operation, and every operation is Committed.
  bool committed = e.status == Status::Applied && !e.undoStatus && !e.operations.empty();
  for (const auto& op : e.operations) committed = committed && op.state == OperationState::Committed;
  if (!committed) return fail("History requires a fully committed move; finish recovery first.");
  return std::move(e);
}

common::Result<void> complete(common::sqlite::Connection& conn, const Execution& execution) {
  // An execution with no operations adds nothing to the history.
  if (execution.operations.empty()) return {};
  auto recorded =
      conn.query_int("SELECT EXISTS(SELECT 1 FROM execution_move_history WHERE current_id=?1)", {execution.id});
  if (!recorded) return fail(recorded.error());
  // If a row already names this execution as current, a repeated call does nothing.
  if (recorded->value_or(0) != 0) return {};

  if (!execution.undoOf && !execution.redoOf) {
    // A new move discards every redo.
    if (auto r = conn.execute("UPDATE execution_move_history SET state=?1 WHERE state=?2",
                              {stored(HistoryState::Retired), stored(HistoryState::Undone)});
        !r)
      return fail(r.error());
    // move_id and current_id both start as the new execution's id, since ?1 is used twice.
    if (auto r = conn.execute("INSERT INTO execution_move_history(move_id,current_id,state) VALUES(?1,?1,?2)",
                              {execution.id, stored(HistoryState::Applied)});
        !r)
      return fail(r.error());
    return {};
  }
  const bool undo = execution.undoOf.has_value();
  // An Undo moves the row from Applied to Undone and points it at the undo execution; a Redo does
  // the reverse. For example, undoing X with U turns the row (current_id X, Applied) into
  // (current_id U, Undone).
  auto changed = conn.execute(
      "UPDATE execution_move_history SET current_id=?1,state=?2 WHERE current_id=?3 AND state=?4",
      {execution.id, stored(undo ? HistoryState::Undone : HistoryState::Applied),
       undo ? *execution.undoOf : *execution.redoOf, stored(undo ? HistoryState::Applied : HistoryState::Undone)});
  if (!changed) return fail(changed.error());
  // Exactly one row must change. Zero rows means the history no longer shows the undone or redone
  // execution in the expected state.
  if (*changed != 1) return fail("Move history changed; finish recovery before continuing.");
  return {};
}

common::Result<std::string> root_identity(common::sqlite::Connection& conn, const std::string& root,
                                          const std::string& recorded) {
  if (auto r = platform::filesystem::no_symlinks(root); !r) return fail(r.error());
  auto now = platform::filesystem::identity(root);
  if (!now) return fail(now.error());
  // An identity equal to the recorded one is accepted at once.
  if (*now == recorded) return *now;
  // Otherwise the new identity is accepted only if the path was recorded as Created with the old
  // identity, and also as Created with the current identity by an execution whose history row is
  // Applied.
  auto accepted = conn.query_int(
      "SELECT EXISTS(SELECT 1 FROM execution_directories WHERE path=?1 AND identity=?2 AND state=?4)\n"
      "         AND EXISTS(SELECT 1 FROM execution_directories d JOIN execution_move_history h ON "
      "h.current_id=d.execution_id\n"
      "                    WHERE d.path=?1 AND d.identity=?3 AND d.state=?4 AND h.state=?5)",
      {root, recorded, *now, stored(FolderState::Created), stored(HistoryState::Applied)});
  if (!accepted) return fail(accepted.error());
  if (accepted->value_or(0) != 0) return *now;
  return fail("Original source or destination root changed or is disconnected");
}

}  // namespace history

namespace undo {

common::Result<std::optional<UndoStatus>> status(common::sqlite::Connection& conn, const std::string& id) {
  auto undo_id = conn.query_text("SELECT undo_id FROM execution_undo_links WHERE original_id=?1", {id});
  if (!undo_id) return fail(undo_id.error());
  // With no link row the execution has never been undone, and the result is empty.
  if (!*undo_id) return std::optional<UndoStatus>{};
  auto st = conn.prepare(
      "SELECT s.status,count(j.ordinal),coalesce(sum(j.state=?2),0) FROM execution_snapshots s LEFT JOIN "
      "execution_journal j ON j.execution_id=s.id WHERE s.id=?1 GROUP BY s.id");
  if (!st) return fail(st.error());
  st->bind(1, **undo_id).bind(2, to_text(OperationState::Committed));
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(NO_ROWS);
  auto undo_status = parse_stored<Status>(st->text(0));
  if (!undo_status) return fail(undo_status.error());
  const int64_t rows = st->int64(1);
  const int64_t committed = st->int64(2);
  // Undone requires the undo execution to be Applied with at least one journal row and all of them
  // Committed. Any committed row short of that gives PartiallyUndone, and none gives UndoPending;
  // for example, 2 of 4 committed is PartiallyUndone.
  if (*undo_status == Status::Applied && rows > 0 && committed == rows) return UndoStatus::Undone;
  if (committed > 0) return UndoStatus::PartiallyUndone;
  return UndoStatus::UndoPending;
}

common::Result<void> validate_inventory(common::sqlite::Connection& conn, const std::string& media_file_id,
                                        const std::string& path) {
  // The inventory row must still have this id at exactly this absolute path.
  auto present = conn.query_int("SELECT EXISTS(SELECT 1 FROM media_files WHERE id=?1 AND absolute_path=?2)",
                                {media_file_id, path});
  if (!present) return fail(present.error());
  if (present->value_or(0) == 0)
    return fail("Original inventory member is missing or changed; Undo cannot safely update the project");
  return {};
}

}  // namespace undo
}  // namespace execution

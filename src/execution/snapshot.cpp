/*
 * Rebuilds the live view of an execution by laying its database rows over a copy loaded from its
 * immutable snapshot. load_state reads the status and error, the distinct planned folders, each
 * journaled operation's phase, state and error, the count of removed source folders, the cleanup
 * warnings and the Undo status. replaced_by_load saves the snapshot fields that load_state
 * overwrites, and as_stored puts them back, so a loaded execution can be returned to its stored
 * form and loaded again.
 */
#include "execution/snapshot.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "execution/executions.hpp"
#include "execution/history.hpp"

namespace execution::snapshot {
namespace {
using common::fail;
}  // namespace

common::Result<Execution> load_state(common::sqlite::Connection& conn, const std::string& id, Execution execution) {
  // Only a placeholder: a missing snapshot row fails with NO_ROWS, so the stored status always
  // replaces it before use.
  Status status = Status::Preview;
  std::optional<std::string> error;
  {
    auto st = conn.prepare("SELECT status,error FROM execution_snapshots WHERE id=?1");
    if (!st) return fail(st.error());
    st->bind(1, id);
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(NO_ROWS);
    auto stored_status = parse_stored<Status>(st->text(0));
    if (!stored_status) return fail(stored_status.error());
    status = *stored_status;
    error = st->opt_text(1);
  }

  auto directories = distinct_directories(conn, id, execution.directories);
  if (!directories) return fail(directories.error());
  execution.directories = std::move(*directories);
  execution.status = status;
  execution.error = std::move(error);

  // The journal in one pass, in ordinal order: an execution may hold many
  // thousands of rows, and a search for each costs several times more.
  struct Row {
    int64_t ordinal;
    std::string phase;
    std::string state;
    std::optional<std::string> error;
  };
  std::vector<Row> rows;
  {
    auto st =
        conn.prepare("SELECT ordinal,phase,state,error FROM execution_journal WHERE execution_id=?1 ORDER BY ordinal");
    if (!st) return fail(st.error());
    st->bind(1, id);
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      rows.push_back(Row{st->int64(0), st->text(1), st->text(2), st->opt_text(3)});
    }
  }
  for (auto& op : execution.operations) {
    const auto ordinal = static_cast<int64_t>(op.ordinal);
    // The ORDER BY ordinal keeps rows sorted, which this binary search needs. With 10,000 journal
    // rows, each operation costs about 14 comparisons.
    auto row = std::lower_bound(rows.begin(), rows.end(), ordinal,
                                [](const Row& r, int64_t wanted) { return r.ordinal < wanted; });
    if (row == rows.end() || row->ordinal != ordinal) continue;  // never applied: the stored values stay
    auto phase = parse_stored<Phase>(row->phase);
    if (!phase) return fail(phase.error());
    auto state = parse_stored<OperationState>(row->state);
    if (!state) return fail(state.error());
    // Operations are matched by ordinal, not by position. With journal ordinals 2 and 5, the
    // operation at ordinal 3 keeps its snapshot values.
    op.phase = *phase;
    op.state = *state;
    op.error = row->error;
  }

  auto removed = conn.query_int("SELECT count(*) FROM execution_source_directories WHERE execution_id=?1 AND state=?2",
                                {id, stored(SourceFolderState::Removed)});
  if (!removed) return fail(removed.error());
  execution.removedSourceFolders = static_cast<uint64_t>(removed->value_or(0));

  {
    // Only skips with an unusual error become warnings. A folder left because it still held files
    // is the expected outcome. Each warning reads "path: error".
    auto st = conn.prepare(
        "SELECT path,error FROM execution_source_directories WHERE execution_id=?1 AND state=?2 AND error IS "
        "NOT NULL AND error<>'Folder still contains files'");
    if (!st) return fail(st.error());
    st->bind(1, id).bind(2, to_text(SourceFolderState::Skipped));
    // Cleared first so that warnings from an earlier load are not added to twice.
    execution.cleanupWarnings.clear();
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      execution.cleanupWarnings.push_back(st->text(0) + ": " + st->text(1));
    }
  }

  auto undo_status = undo::status(conn, id);
  if (!undo_status) return fail(undo_status.error());
  execution.undoStatus = std::move(*undo_status);
  return execution;
}

Replaced replaced_by_load(const Execution& stored) {
  Replaced replaced{stored.directories, {}};
  replaced.operations.reserve(stored.operations.size());
  // Entries follow operation order, and as_stored pairs them back by index.
  for (const auto& op : stored.operations) replaced.operations.emplace_back(op.phase, op.state, op.error);
  return replaced;
}

Execution as_stored(Execution loaded, Replaced replaced) {
  loaded.directories = std::move(replaced.directories);
  // Pairing stops at the shorter list, so an operation without an entry keeps its loaded values.
  for (size_t i = 0; i < loaded.operations.size() && i < replaced.operations.size(); ++i) {
    auto& [phase, state, error] = replaced.operations[i];
    Operation& op = loaded.operations[i];
    op.phase = phase;
    op.state = state;
    op.error = std::move(error);
  }
  return loaded;
}

}  // namespace execution::snapshot

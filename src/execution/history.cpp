#include "execution/history.hpp"

#include "common/error.hpp"
#include "execution/executions.hpp"
#include "execution/snapshot.hpp"
#include "platform/filesystem.hpp"

namespace execution {
namespace {
using common::fail;
std::unexpected<std::string> fail(const sqlite::Error& e) { return std::unexpected(e.message); }
}  // namespace

namespace history {

std::expected<std::optional<Execution>, std::string> head(sqlite::Connection& conn, bool redo) {
  auto id = conn.query_text(redo ? "SELECT current_id FROM execution_move_history WHERE state='UNDONE' ORDER BY "
                                   "ordinal LIMIT 1"
                                 : "SELECT current_id FROM execution_move_history WHERE state='APPLIED' ORDER BY "
                                   "ordinal DESC LIMIT 1");
  if (!id) return fail(id.error());
  if (!*id) return std::optional<Execution>{};
  auto intent = read_intent(conn, **id);
  if (!intent) return fail(intent.error());
  auto loaded = snapshot::load_state(conn, **id, std::move(intent->execution));
  if (!loaded) return fail(loaded.error());
  return std::optional<Execution>(std::move(*loaded));
}

std::expected<Execution, std::string> validate(sqlite::Connection& conn, const std::string& id, bool redo) {
  auto current = head(conn, redo);
  if (!current) return fail(current.error());
  if (!*current) return fail(redo ? "There's nothing to redo." : "There's nothing to undo.");
  Execution& e = **current;
  if (e.id != id) return fail(redo ? "Redo the most recently undone move first." : "Undo the newest remaining move first.");
  bool committed = e.status == status::APPLIED && !e.undoStatus && !e.operations.empty();
  for (const auto& op : e.operations) committed = committed && op.state == "COMMITTED";
  if (!committed) return fail("History requires a fully committed move; finish recovery first.");
  return std::move(e);
}

std::expected<void, std::string> complete(sqlite::Connection& conn, const Execution& execution) {
  if (execution.operations.empty()) return {};
  auto recorded =
      conn.query_int("SELECT EXISTS(SELECT 1 FROM execution_move_history WHERE current_id=?1)", {execution.id});
  if (!recorded) return fail(recorded.error());
  if (recorded->value_or(0) != 0) return {};

  if (!execution.undoOf && !execution.redoOf) {
    // A new move discards every redo.
    if (auto r = conn.execute("UPDATE execution_move_history SET state='RETIRED' WHERE state='UNDONE'"); !r)
      return fail(r.error());
    if (auto r = conn.execute("INSERT INTO execution_move_history(move_id,current_id,state) VALUES(?1,?1,'APPLIED')",
                              {execution.id});
        !r)
      return fail(r.error());
    return {};
  }
  const bool undo = execution.undoOf.has_value();
  auto changed = conn.execute(
      "UPDATE execution_move_history SET current_id=?1,state=?2 WHERE current_id=?3 AND state=?4",
      {execution.id, std::string(undo ? "UNDONE" : "APPLIED"), undo ? *execution.undoOf : *execution.redoOf,
       std::string(undo ? "APPLIED" : "UNDONE")});
  if (!changed) return fail(changed.error());
  if (*changed != 1) return fail("Move history changed; finish recovery before continuing.");
  return {};
}

std::expected<std::string, std::string> root_identity(sqlite::Connection& conn, const std::string& root,
                                                      const std::string& recorded) {
  if (auto r = filesystem::no_symlinks(root); !r) return fail(r.error());
  auto now = filesystem::identity(root);
  if (!now) return fail(now.error());
  if (*now == recorded) return *now;
  auto accepted = conn.query_int(
      "SELECT EXISTS(SELECT 1 FROM execution_directories WHERE path=?1 AND identity=?2 AND state='CREATED')\n"
      "         AND EXISTS(SELECT 1 FROM execution_directories d JOIN execution_move_history h ON "
      "h.current_id=d.execution_id\n"
      "                    WHERE d.path=?1 AND d.identity=?3 AND d.state='CREATED' AND h.state='APPLIED')",
      {root, recorded, *now});
  if (!accepted) return fail(accepted.error());
  if (accepted->value_or(0) != 0) return *now;
  return fail("Original source or destination root changed or is disconnected");
}

}  // namespace history

namespace undo {

std::expected<std::optional<std::string>, std::string> status(sqlite::Connection& conn, const std::string& id) {
  auto undo_id = conn.query_text("SELECT undo_id FROM execution_undo_links WHERE original_id=?1", {id});
  if (!undo_id) return fail(undo_id.error());
  if (!*undo_id) return std::optional<std::string>{};
  auto st = conn.prepare(
      "SELECT s.status,count(j.ordinal),coalesce(sum(j.state='COMMITTED'),0) FROM execution_snapshots s LEFT JOIN "
      "execution_journal j ON j.execution_id=s.id WHERE s.id=?1 GROUP BY s.id");
  if (!st) return fail(st.error());
  st->bind(1, **undo_id);
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(NO_ROWS);
  const std::string undo_status = st->text(0);
  const int64_t rows = st->int64(1);
  const int64_t committed = st->int64(2);
  if (undo_status == execution::status::APPLIED && rows > 0 && committed == rows) return std::optional<std::string>("UNDONE");
  if (committed > 0) return std::optional<std::string>("PARTIALLY_UNDONE");
  return std::optional<std::string>("UNDO_PENDING");
}

std::expected<void, std::string> validate_inventory(sqlite::Connection& conn, const std::string& media_file_id,
                                                    const std::string& path) {
  auto present = conn.query_int("SELECT EXISTS(SELECT 1 FROM media_files WHERE id=?1 AND absolute_path=?2)",
                                {media_file_id, path});
  if (!present) return fail(present.error());
  if (present->value_or(0) == 0)
    return fail("Original inventory member is missing or changed; Undo cannot safely update the project");
  return {};
}

}  // namespace undo
}  // namespace execution

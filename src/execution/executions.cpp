/*
 * Reads and writes rows of execution_snapshots and execution_directories. A stored execution comes
 * back from its JSON text, is parsed, and is checked against the requested id; load then lays the
 * live state over it through snapshot::load_state. Status changes are UPDATEs of the status
 * column: insert_preview adds PREVIEW rows, invalidate_previews turns them into INVALIDATED, and
 * mark_applied sets APPLIED together with the history row in one immediate transaction. The
 * remaining functions compare recorded folder identities with the disk and remove duplicate folder
 * paths.
 */
#include "execution/executions.hpp"

#include <unordered_map>

#include "common/error.hpp"
#include "execution/history.hpp"
#include "execution/hooks.hpp"
#include "execution/snapshot.hpp"
#include "platform/filesystem.hpp"

namespace execution {
namespace {

using common::fail;

constexpr const char* kStoredText = "SELECT snapshot_json FROM execution_snapshots WHERE id=?1";

// Rejects a row whose JSON names an execution other than the id it is stored under.
Result<Execution> read_stored_text(std::string_view text, const std::string& id) {
  auto execution = read_execution(text);
  if (!execution) return fail(execution.error());
  if (execution->id != id) return fail("Execution snapshot " + id + " holds another execution");
  return execution;
}

}  // namespace

Result<Intent> read_intent(common::sqlite::Connection& conn, const std::string& id) {
  auto text = conn.query_text(kStoredText, {id});
  if (!text) return fail(text.error());
  // An empty optional from query_text means no row, and it becomes NO_ROWS rather than an empty
  // execution.
  if (!*text) return fail(NO_ROWS);
  auto execution = read_stored_text(**text, id);
  if (!execution) return fail(execution.error());
  // The text is moved into the Intent only after parsing succeeds, so the caller receives both
  // without a second query.
  return Intent{std::move(*execution), std::move(**text)};
}

Result<Execution> read_stored(common::sqlite::Connection& conn, const std::string& id) {
  auto st = conn.prepare(kStoredText);
  if (!st) return fail(st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(NO_ROWS);
  // The column is read in place as a view and parsed before the statement goes out of scope; this
  // avoids the string copy that read_intent keeps.
  return read_stored_text(st->text_view(0), id);
}

Result<Execution> load(common::sqlite::Connection& conn, const std::string& id) {
  auto saved = read_stored(conn, id);
  if (!saved) return fail(saved.error());
  return snapshot::load_state(conn, id, std::move(*saved));
}

Result<std::vector<std::string>> pending_ids(common::sqlite::Connection& conn) {
  // Ordering by created_at and then rowid gives a stable oldest-first order even when two rows
  // share a created_at.
  auto st = conn.prepare("SELECT id FROM execution_snapshots WHERE status IN (?1,?2,?3) ORDER BY created_at,rowid");
  if (!st) return fail(st.error());
  using store::execution_status::kUnfinished;
  // The query has exactly three placeholders, so the assert ties the statement text to the size of
  // kUnfinished.
  static_assert(kUnfinished.size() == 3);
  // Placeholders start at 1, so kUnfinished[0] binds ?1.
  for (size_t i = 0; i < kUnfinished.size(); ++i) st->bind(static_cast<int>(i) + 1, stored(kUnfinished[i]));
  std::vector<std::string> ids;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return ids;
    ids.push_back(st->text(0));
  }
}

Result<void> mark_applied(common::sqlite::Connection& conn, const Execution& execution) {
  // The immediate transaction takes the write lock at the start, so the status, history and
  // preview changes commit together or not at all.
  auto tx = common::sqlite::Transaction::immediate(conn);
  if (!tx) return fail(tx.error());
  // Dropping the transaction on any failure below rolls it back.
  if (auto r = conn.execute("UPDATE execution_snapshots SET status=?2,error=NULL WHERE id=?1",
                            {execution.id, stored(Status::Applied)});
      !r)
    return fail(r.error());
  if (auto r = history::complete(conn, execution); !r) return fail(r.error());
  // Applying one execution invalidates every remaining preview, not only the previews of its own
  // plan.
  if (auto r = invalidate_previews(conn); !r) return fail(r.error());
  // Only an Undo, which has undoOf set, stops the RAW export of the move it undid.
  if (execution.undoOf) {
    if (auto r = hooks::installed().invalidate_raw_export(conn, *execution.undoOf); !r) return fail(r.error());
  }
  if (auto r = tx->commit(); !r) return fail(r.error());
  return {};
}

Result<void> insert_preview(common::sqlite::Connection& conn, const Execution& execution, const std::string& text) {
  if (auto r = conn.execute("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES(?1,?2,?3,?4)",
                            {execution.id, execution.planId, text, stored(Status::Preview)});
      !r)
    return fail(r.error());
  return {};
}

Result<void> invalidate_previews(common::sqlite::Connection& conn) {
  if (auto r = conn.execute("UPDATE execution_snapshots SET status=?1 WHERE status=?2",
                            {stored(Status::Invalidated), stored(Status::Preview)});
      !r)
    return fail(r.error());
  return {};
}

Result<CreatedDirectories> created_directories(common::sqlite::Connection& conn, const std::string& id) {
  auto st = conn.prepare("SELECT path,identity FROM execution_directories WHERE execution_id=?1 AND state=?2");
  if (!st) return fail(st.error());
  st->bind(1, id).bind(2, to_text(FolderState::Created));
  CreatedDirectories out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.emplace_back(st->text(0), st->text(1));
  }
  // Folders inherited from earlier batches are appended after this execution's own folders, so the
  // same path may appear twice.
  auto inherited = hooks::installed().inherited_directories(conn, id);
  if (!inherited) return fail(inherited.error());
  out.insert(out.end(), inherited->begin(), inherited->end());
  return out;
}

Result<void> check_created(const CreatedDirectories& created, const std::string& target) {
  for (const auto& [folder, identity] : created) {
    // Only created folders at or above target are compared; all others are skipped.
    if (!paths::within(target, folder)) continue;
    auto now = platform::filesystem::identity(folder);
    if (!now) return fail(now.error());
    // A missing folder fails with the identity error; a different identity means the folder was
    // replaced.
    if (*now != identity) return fail(std::string(kCreatedFolderChanged));
  }
  return {};
}

Result<void> CreatedChecks::check(const std::string& target) {
  for (const auto& [folder, identity] : created_) {
    // proved_ holds folders that already matched, so across the targets of one chunk each folder
    // is read from disk at most once. A folder that fails is never added to it.
    if (!paths::within(target, folder) || proved_.contains(folder)) continue;
    auto now = platform::filesystem::identity(folder);
    if (!now) return fail(now.error());
    if (*now != identity) return fail(changed_);
    proved_.insert(folder);
  }
  return {};
}

Result<std::vector<std::string>> distinct_directories(common::sqlite::Connection& conn, const std::string& id,
                                                      const std::vector<std::string>& folders) {
  // A path counts as created only if its row for this execution has the Created state; no row
  // gives false.
  auto created = [&](const std::string& path) -> Result<bool> {
    auto state = conn.query_text("SELECT state FROM execution_directories WHERE execution_id=?1 AND path=?2", {id, path});
    if (!state) return fail(state.error());
    return *state && **state == to_text(FolderState::Created);
  };
  std::vector<std::string> kept;
  std::unordered_map<std::string, size_t> position;
  for (const auto& folder : folders) {
    // emplace keeps the first position for a key, and fresh tells whether the key is new.
    auto [it, fresh] = position.emplace(directory_key(folder), kept.size());
    if (fresh) {
      kept.push_back(folder);
      continue;
    }
    const size_t at = it->second;
    // On a clash, a kept folder that was created stays; otherwise a later folder that was created
    // replaces it in the same slot. For example, with A and a sharing a key and only a Created,
    // the result is [a] at A's position.
    auto kept_created = created(kept[at]);
    if (!kept_created) return fail(kept_created.error());
    if (*kept_created) continue;
    auto later_created = created(folder);
    if (!later_created) return fail(later_created.error());
    if (*later_created) kept[at] = folder;
  }
  return kept;
}

}  // namespace execution

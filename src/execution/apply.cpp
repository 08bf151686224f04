#include "execution/apply.hpp"
#include "common/error.hpp"

#include <array>
#include <memory>

#include "common/sqlite_checkpoints.hpp"
#include "execution/commit.hpp"
#include "execution/executions.hpp"
#include "execution/history.hpp"
#include "execution/hooks.hpp"
#include "execution/preflight.hpp"
#include "execution/snapshot.hpp"
#include "execution/source_directories.hpp"
#include "platform/files.hpp"
#include "store/connection.hpp"
#include "store/db.hpp"
#include "store/job_slot.hpp"

namespace execution {
namespace {

using common::fail;

// The guards of a run that changes a project's files, taken in this order
// and released in reverse: connection, workspace lock, job slot.
struct Guards {
  common::sqlite::Connection conn;
  std::optional<store::ExecutionLock> lock;
  std::optional<store::job_slot::JobGuard> job;
  // Last, so dropped first: a checkpoint still running is finished while
  // the lock and the slot are held.
  std::unique_ptr<common::sqlite::BackgroundCheckpoints> checkpoints;
};

// A move reads and rewrites the rows of every file it moves, chunk after
// chunk, and the execution's own row holds the whole plan: a page cache that
// holds them keeps pages from spilling to the WAL and being read back.
constexpr int kMoveCacheKiB = 96 * 1024;

// The execution's row is written again when the move starts and when it
// ends, and with it the whole plan it holds, in pages of its own. Under
// secure deletion (this build of the library turns it on) each rewrite also
// zeroes every page of the row's old copy, which doubles the pages that the
// log, its sync and the checkpoint after it carry. FAST still clears what is
// deleted inside the tables' own pages; only freed pages keep their bytes,
// here a plan that the new copy holds as it was.
constexpr const char* kMoveSecureDelete = "PRAGMA secure_delete=FAST";

[[nodiscard]] common::Result<Guards> take_guards(const std::filesystem::path& project) {
  Guards g;
  auto conn = store::connect(project);
  if (!conn) return fail(conn.error());
  g.conn = std::move(*conn);
  if (auto r = g.conn.exec("PRAGMA cache_size=-" + std::to_string(kMoveCacheKiB)); !r) return fail(r.error());
  if (auto r = g.conn.exec(kMoveSecureDelete); !r) return fail(r.error());
  auto lock = store::lock(project);
  if (!lock) return fail(lock.error());
  g.lock.emplace(std::move(*lock));
  // An Apply cannot be cancelled: only the slot is kept, not its cancel flag.
  auto job = store::job_slot::begin(project);
  if (!job) return fail(job.error());
  g.job.emplace(std::move(job->guard));
  // Every chunk commits, and each time the log grows past the size at which
  // SQLite copies it into the database and syncs the file, it does so inside
  // that chunk's commit: the loop waited for it. The copy runs beside the
  // loop instead; without a second connection, the commits run it as before.
  if (auto own = store::db::connect(project))
    g.checkpoints = std::make_unique<common::sqlite::BackgroundCheckpoints>(g.conn, std::move(*own),
                                                                            common::sqlite::kAutomaticCheckpointFrames);
  return g;
}

// What Apply checks and records before the first file moves, inside the
// BEGIN IMMEDIATE transaction: the intent and its live state, the parent of
// an Undo or Redo, conflicts, the duplicate report, the sources, the batch
// binding, the source folders and the planned folders; then one journal row
// per operation, and the execution is marked APPLYING.
// A preview of a review that freezes its previews but has no binding of its
// own was never frozen (its freeze failed), so no batch check could vouch
// for it.
[[nodiscard]] common::Result<void> frozen_with_its_review(common::sqlite::Connection& conn, const Execution& e) {
  auto unbound = conn.query_int(
      "SELECT EXISTS(SELECT 1 FROM move_blueprints WHERE session_id=?1) AND NOT EXISTS(SELECT 1 FROM "
      "move_batch_bindings WHERE execution_id=?2)",
      {e.planId, e.id});
  if (!unbound) return std::unexpected(unbound.error().message);
  if (unbound->value_or(0) != 0) return std::unexpected(std::string(kUnfrozenPreview));
  return {};
}

struct Prepared {
  Execution execution;
  std::optional<Execution> parent;
  snapshot::Replaced replaced;  // what the load replaced of the snapshot's record
};

[[nodiscard]] common::Result<Prepared> prepare(common::sqlite::Connection& conn, const std::string& id) {
  auto saved = read_stored(conn, id);
  if (!saved) return fail(saved.error());
  snapshot::Replaced replaced = snapshot::replaced_by_load(*saved);
  auto loaded = snapshot::load_state(conn, id, std::move(*saved));
  if (!loaded) return fail(loaded.error());
  Execution& e = *loaded;
  auto parent = inverse_parent(conn, e);
  if (!parent) return fail(parent.error());

  if (e.status != Status::Preview)
    return fail("Only a current preview can be applied; use recovery for interrupted operations");
  if (auto r = store::ensure_reviewable(conn); !r) return fail(r.error());
  // The first conflict rides along: it is what the user must hear about (a
  // moved file deleted since is no addition to the destination), and the
  // plain sentence is chosen from this text.
  if (!e.conflicts.empty()) return fail("Preview has unresolved conflicts; return to review: " + e.conflicts.front());

  const std::optional<std::string> parent_id = e.undoOf ? e.undoOf : e.redoOf;
  if (parent_id) {
    if (auto r = history::validate(conn, *parent_id, e.redoOf.has_value()); !r) return fail(r.error());
    for (const auto& op : e.operations)
      if (auto r = undo::validate_inventory(conn, op.mediaFileId, op.source); !r) return fail(r.error());
    if (auto r = conn.execute("INSERT INTO execution_undo_links(original_id,undo_id) VALUES(?1,?2)", {*parent_id, e.id});
        !r)
      return fail(r.error());
  }
  if (e.duplicateEvidence) {
    if (auto r = hooks::installed().validate_duplicate_evidence(*e.duplicateEvidence, conn); !r) return fail(r.error());
  }
  if (auto r = preflight_all(e.operations); !r) return fail(r.error());
  if (!parent_id) {
    if (auto r = frozen_with_its_review(conn, e); !r) return fail(r.error());
    if (auto r = hooks::installed().validate_batch(conn, e); !r) return fail(r.error());
  }
  if (auto r = source_directories::prepare(conn, e); !r) return fail(r.error());

  for (const auto& path : e.directories) {
    if (platform::something_at(path)) return fail("A planned directory appeared since preview; regenerate preview");
    if (auto r = conn.execute("INSERT INTO execution_directories(execution_id,path) VALUES(?1,?2)", {e.id, path}); !r)
      return fail(r.error());
  }
  auto journal = conn.prepare("INSERT INTO execution_journal(execution_id,ordinal) VALUES(?1,?2)");
  if (!journal) return fail(journal.error());
  for (const auto& op : e.operations) {
    if (auto r = journal->reset(); !r) return fail(r.error());
    journal->bind(1, e.id).bind(2, static_cast<int64_t>(op.ordinal));
    if (auto r = journal->run(); !r) return fail(r.error());
  }
  if (auto r = conn.execute("UPDATE execution_snapshots SET status=?2 WHERE id=?1", {e.id, stored(Status::Applying)});
      !r)
    return fail(r.error());
  return Prepared{std::move(e), std::move(*parent), std::move(replaced)};
}

// A path in a technical text: from a '/' that starts the text or a word, to
// the end of the line, a ": " or a " → " that follows it.
size_t path_end(std::string_view text, size_t start) {
  size_t end = text.size();
  for (std::string_view stop : {std::string_view("\n"), std::string_view(": "), std::string_view(" \u2192 ")}) {
    size_t at = text.find(stop, start);
    if (at != std::string_view::npos && at < end) end = at;
  }
  return end;
}

// The technical text without the paths it quotes: file and folder names may
// hold any word, and every destination lies inside the output folder.
std::string without_paths(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const bool starts_word = i == 0 || text[i - 1] == ' ' || text[i - 1] == '\n' || text[i - 1] == '(' ||
                             text[i - 1] == '"' || text[i - 1] == '\'';
    if (text[i] == '/' && starts_word) {
      i = path_end(text, i);
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

}  // namespace

common::Result<std::optional<Execution>> inverse_parent(common::sqlite::Connection& conn, const Execution& execution) {
  const std::optional<std::string> id = execution.undoOf ? execution.undoOf : execution.redoOf;
  if (!id) return std::optional<Execution>();
  auto parent = load(conn, *id);
  if (!parent) return fail(parent.error());
  return std::optional<Execution>(std::move(*parent));
}

common::Result<Execution> apply_with_progress(const std::filesystem::path& project, const std::string& preview_id,
                                              const ProgressCallback& progress) {
  auto guards = take_guards(project);
  if (!guards) return fail(guards.error());
  common::sqlite::Connection& conn = guards->conn;

  auto prepared = [&]() -> common::Result<Prepared> {
    auto tx = common::sqlite::Transaction::immediate(conn);
    if (!tx) return fail(tx.error());
    auto checked = prepare(conn, preview_id);
    if (!checked) return checked;  // the dropped transaction rolls back
    if (auto r = tx->commit(); !r) return fail(r.error());
    return checked;
  }();
  if (!prepared) return fail(prepared.error());
  return execute_with_progress(conn, std::move(prepared->execution), prepared->parent, progress,
                               std::move(prepared->replaced));
}

common::Result<Execution> resume_impl(const std::filesystem::path& project, const std::string& id,
                                      const ProgressCallback& progress) {
  auto guards = take_guards(project);
  if (!guards) return fail(guards.error());
  common::sqlite::Connection& conn = guards->conn;

  // The snapshot is read once: the reload after reconciling and the one at
  // the end lay the live state over the same record again.
  auto saved = read_stored(conn, id);
  if (!saved) return fail(saved.error());
  snapshot::Replaced replaced = snapshot::replaced_by_load(*saved);
  auto e = snapshot::load_state(conn, id, std::move(*saved));
  if (!e) return fail(e.error());
  auto parent = inverse_parent(conn, *e);
  if (!parent) return fail(parent.error());
  if (!store::execution_status::unfinished(e->status)) return fail("This execution does not need recovery");

  if (auto r = recovery::reconcile_snapshot(conn, *e, *parent); !r) return fail(r.error());
  auto reloaded = snapshot::load_state(conn, id, snapshot::as_stored(std::move(*e), replaced));
  if (!reloaded) return fail(reloaded.error());
  if (reloaded->status == Status::Applied) return std::move(*reloaded);
  if (reloaded->status != Status::Interrupted)
    return fail("Resolve filesystem conflicts and recheck before continuing");

  // Operations an earlier run began are proved step by step by the move loop
  // itself; the rest are checked, hashes included, before any file moves.
  std::vector<Operation> fresh;
  for (const auto& op : reloaded->operations)
    if (op.state != OperationState::Committed &&
        (op.semantics == Semantics::SameVolumeMove || op.phase == Phase::Prepared))
      fresh.push_back(op);
  if (auto r = preflight_all(fresh); !r) return fail(r.error());
  if (auto r = conn.execute("UPDATE execution_snapshots SET status=?2,error=NULL WHERE id=?1",
                            {id, stored(Status::Applying)});
      !r)
    return fail(r.error());
  return execute_with_progress(conn, std::move(*reloaded), *parent, progress, std::move(replaced));
}

std::string plain_problem(std::string_view technical) {
  struct Rule {
    std::array<const char*, 3> needles;
    const char* sentence;
  };
  static const Rule kRules[] = {
      {{"Source changed", "Source full hash", nullptr}, "Some photos changed since scanning. Scan the folder again."},
      {{"Applied file changed", nullptr, nullptr},
       "Some photos were changed, moved or renamed. They can't be put back automatically."},
      {{"Symbolic link", "NORVALE", "escapes"},
       "A folder path is unsafe. Choose the original photo folder and review again."},
      {{"already exists", "conflicts", "appeared since preview"},
       "Something was added to the destination. Go back and check the folders again."},
      {{"changed", "unavailable", "missing"},
       "A photo or folder is unavailable or changed. Reconnect the drive and try again."},
      {{"writable", "Permission", nullptr}, "Norvale can't create folders here. Check the folder's permissions."},
      {{"No files", nullptr, nullptr}, "There are no photos or videos to move."},
  };
  const std::string message = without_paths(technical);
  for (const auto& rule : kRules)
    for (const char* needle : rule.needles)
      if (needle && message.find(needle) != std::string::npos) return rule.sentence;
  return "Norvale couldn't safely move these photos. Open Details to see why.";
}

}  // namespace execution

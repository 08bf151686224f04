#include "execution/move_loop.hpp"

#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "execution/checked_fs.hpp"
#include "execution/commit.hpp"
#include "execution/executions.hpp"
#include "execution/fault_points.hpp"
#include "execution/hooks.hpp"
#include "execution/paths.hpp"
#include "execution/preflight.hpp"
#include "execution/snapshot.hpp"
#include "execution/source_directories.hpp"
#include "execution/undo_cleanup.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "platform/workers.hpp"

namespace execution {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReportInterval = std::chrono::milliseconds(100);
constexpr size_t kChunk = 64;
// Threads beside the loop's own for a chunk's per-file questions.
constexpr unsigned kHelpers = 3;

// A failure of the loop, with the journal row it belongs to (none for the
// steps that concern no single operation).
struct Failure {
  std::string text;
  std::optional<uint64_t> ordinal;
};
using Step = std::expected<void, Failure>;

std::unexpected<Failure> fail(std::string text, std::optional<uint64_t> ordinal = std::nullopt) {
  return std::unexpected(Failure{std::move(text), ordinal});
}


// The device part of an identity text "unix:{device}:{inode}"; an identity
// without ':' is a group of its own.
std::optional<std::string> device_of(const std::string& identity) {
  size_t first = identity.find(':');
  if (first == std::string::npos) return std::nullopt;
  size_t second = identity.find(':', first + 1);
  return identity.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

class Loop {
 public:
  Loop(common::sqlite::Connection& conn, const Execution& e, const std::optional<Execution>& parent,
       const ProgressCallback& progress)
      : conn_(conn), e_(e), parent_(parent), progress_(progress), id_(e.id), total_(e.operations.size()) {}

  uint64_t total() const { return total_; }

  // Also once the run is over and the execution has gone to its reload.
  void report(Status state, uint64_t completed) {
    last_report_ = Clock::now();
    if (progress_) progress_(MoveProgress{id_, state, completed, total()});
  }

  Step run() {
    for (const auto& op : e_.operations)
      if (op.state == OperationState::Committed) ++completed_;
    report(Status::Applying, completed_);

    auto inherited = hooks::installed().inherited_directories(conn_, e_.id);
    if (!inherited) return fail(inherited.error());
    for (size_t k = 0; k < e_.directories.size(); ++k)
      if (auto r = folder(*inherited, e_.directories[k], k); !r) return r;

    std::vector<const Operation*> pending;
    for (const auto& op : e_.operations)
      if (op.state != OperationState::Committed) pending.push_back(&op);

    size_t i = 0;
    while (i < pending.size()) {
      size_t n = 1;
      if (pending[i]->semantics == Semantics::SameVolumeMove) {
        while (n < kChunk && i + n < pending.size() && pending[i + n]->semantics == Semantics::SameVolumeMove) ++n;
        if (auto r = chunk(std::vector<const Operation*>(pending.begin() + i, pending.begin() + i + n)); !r) return r;
      } else {
        if (auto r = copy(*pending[i]); !r) return r;
      }
      completed_ += n;
      i += n;
      if (Clock::now() - last_report_ >= kReportInterval) report(Status::Applying, completed_);
    }
    return finish();
  }

 private:
  // ---- Planned folders ----
  //
  // A folder is made under a hidden name of this execution, its identity is
  // recorded, and only then is it renamed into place: an interruption at any
  // point leaves either nothing at the planned path or a folder that the
  // journal proves to be the move's own.
  Step folder(const CreatedDirectories& inherited, const std::string& path, size_t position) {
    if (auto r = check_created(inherited, path); !r) return fail(r.error());
    FolderState state = FolderState::Prepared;
    std::optional<std::string> recorded;
    {
      auto st = conn_.prepare("SELECT state,identity FROM execution_directories WHERE execution_id=?1 AND path=?2");
      if (!st) return fail(st.error().message);
      st->bind(1, e_.id).bind(2, path);
      auto row = st->step();
      if (!row) return fail(row.error().message);
      if (!*row) return fail(NO_ROWS);
      auto stored_state = parse_stored<FolderState>(st->text(0));
      if (!stored_state) return fail(stored_state.error());
      state = *stored_state;
      recorded = st->opt_text(1);
    }

    if (state == FolderState::Created) {
      auto now = platform::filesystem::identity(path);
      if (!now || !recorded || *now != *recorded) return fail("Created destination directory changed");
      return {};
    }

    if (auto r = platform::filesystem::no_symlinks(path); !r) return fail(r.error());
    auto parent = paths::parent(path);
    if (!parent) return fail("Directory has no parent");

    auto there = platform::filesystem::exists(path);
    if (!there) return fail(there.error());
    if (*there) {
      // Renamed into place by an earlier run that stopped before recording it.
      auto now = platform::filesystem::identity(path);
      if (recorded && now && *now == *recorded) return created(path, *recorded, *parent);
      return fail(common::os_error(EEXIST));
    }

    const std::string hidden = paths::join(*parent, partial_folder_name(e_.id, position));
    // A leftover of an interrupted earlier run: this execution's own name,
    // and rmdir removes only an empty folder.
    if (auto r = platform::remove_folder_if_present(hidden); !r) return fail(r.error());
    if (auto r = fault_points::check("folder:create"); !r) return fail(r.error());
    if (auto r = platform::make_folder(hidden, 0777); !r) return fail(r.error());
    fault_points::hit("folder:made");
    auto identity = platform::filesystem::identity(hidden);
    if (!identity) return fail(identity.error());
    if (auto r = conn_.execute("UPDATE execution_directories SET identity=?1 WHERE execution_id=?2 AND path=?3",
                               {*identity, e_.id, path});
        !r)
      return fail(r.error().message);
    fault_points::hit("folder:recorded");
    if (auto r = checked::rename_exclusive(hidden, path); !r) {
      (void)platform::remove_folder(hidden);
      return fail(r.error());
    }
    fault_points::hit("folder:renamed");
    return created(path, *identity, *parent);
  }

  Step created(const std::string& path, const std::string& identity, const std::string& parent) {
    if (auto r = checked::sync_dir(parent); !r) return fail(r.error());
    if (auto r =
            conn_.execute("UPDATE execution_directories SET state=?4,identity=?1 WHERE execution_id=?2 AND path=?3",
                          {identity, e_.id, path, stored(FolderState::Created)});
        !r)
      return fail(r.error().message);
    fault_points::hit("folder:created");
    return {};
  }

  // ---- Same-volume renames, up to 64 per chunk ----
  //
  // The chunk's files share a few folders. What concerns a folder (the links
  // above it, its identity, its listing) is read once per chunk at each
  // check, not once per file: the checks still come before the renames and
  // the proof before the commit, and a folder that changes between chunks is
  // seen by the next chunk's checks.
  Step chunk(const std::vector<const Operation*>& ops) {
    const uint64_t first = ops.front()->ordinal;
    auto created = created_directories(conn_, e_.id);
    if (!created) return fail(created.error(), first);

    // A rename leaves the data where it is: only a source whose data has not
    // all reached the disk yet needs its own flush (write_out_all); the
    // folder and volume flushes below cover the rest before the commit.
    // The sources are written out while the checks run: both must be done
    // before the first rename, a flush changes nothing a check reads, and a
    // chunk whose check fails has only written out its sources early.
    std::vector<platform::filesystem::Path> sources;
    for (const Operation* op : ops) sources.emplace_back(op->source);
    std::vector<common::Result<void>> flushed;
    {
      std::jthread writing([&] { flushed = platform::filesystem::write_out_all(sources); });
      // Each file's own questions are asked on the crew first; the checks
      // then meet the answers in order, with the folders' answers read here.
      std::vector<Preflight::FileAnswers> asked(ops.size());
      crew_.run(ops.size(), [&](size_t i) { asked[i] = Preflight::ask(*ops[i]); });
      Preflight checks;
      CreatedChecks unchanged(*created, std::string(kCreatedFolderChanged));
      for (size_t i = 0; i < ops.size(); ++i) {
        const Operation* op = ops[i];
        if (auto r = checks.check(*op, true, false, &asked[i]); !r) return fail(r.error(), op->ordinal);
        if (auto r = unchanged.check(op->destination); !r) return fail(r.error(), op->ordinal);
      }
    }
    for (size_t i = 0; i < ops.size(); ++i) {
      if (auto r = fault_points::check("flush:sources"); !r) flushed[i] = r;
      if (!flushed[i]) return fail(flushed[i].error(), ops[i]->ordinal);
    }
    fault_points::hit("chunk:sources-flushed");

    std::set<std::string> folders;
    CreatedChecks unchanged(*created, std::string(kCreatedFolderChanged));
    for (const Operation* op : ops) {
      if (auto r = unchanged.check(op->destination); !r) return fail(r.error(), op->ordinal);
      if (auto r = checked::rename_exclusive(op->source, op->destination); !r) return fail(r.error(), op->ordinal);
      fault_points::hit("chunk:renamed");
      auto destination_parent = paths::parent(op->destination);
      if (!destination_parent) return fail("Destination has no parent", op->ordinal);
      auto source_parent = paths::parent(op->source);
      if (!source_parent) return fail("Source has no parent", op->ordinal);
      folders.insert(*destination_parent);
      folders.insert(*source_parent);
    }

    // The flushes run while each file is proved and recorded: the proof
    // only reads the disk, and the records stay in the open transaction
    // until both are done, so nothing of the chunk is committed before its
    // renames are durable. A failed flush wins over a failed proof, as it
    // would when the flushes came first.
    common::Result<void> flushes;
    Step proved;
    std::optional<common::sqlite::Transaction> tx;
    {
      std::jthread flushing([&] { flushes = flush(folders, ops); });
      auto began = common::sqlite::Transaction::immediate(conn_);
      if (!began) {
        proved = fail(began.error().message, first);
      } else {
        tx.emplace(std::move(*began));
        CreatedChecks in_place(*created, std::string(recovery::kCreatedFolderReplaced));
        if (!committer_) committer_.emplace(conn_, e_.id);
        if (auto r = committer_->prove_and_record_all(ops, in_place, crew_); !r) proved = fail(r.error(), first);
      }
    }
    // A statement a failure left part-way is finalized before the
    // transaction rolls back.
    if (!flushes || !proved) committer_.reset();
    if (!flushes) return fail(flushes.error(), first);
    fault_points::hit("chunk:flushed");
    if (!proved) return proved;
    if (auto r = tx->commit(); !r) {
      committer_.reset();
      return fail(r.error().message, first);
    }
    fault_points::hit("chunk:committed");
    return {};
  }

  // The chunk's folders, then one destination per volume, each flushed once.
  static common::Result<void> flush(const std::set<std::string>& folders, const std::vector<const Operation*>& ops) {
    for (const auto& folder : folders)
      if (auto r = checked::sync_dir(folder); !r) return r;
    std::set<std::optional<std::string>> devices;
    for (const Operation* op : ops) {
      if (!devices.insert(device_of(op->sourceIdentity)).second) continue;
      if (auto r = checked::sync_file(op->destination); !r) return r;
    }
    return {};
  }

  // ---- Copy, verify, publish, claim, verify, delete ----
  Step copy(const Operation& op) {
    const uint64_t ord = op.ordinal;
    auto row = recovery::journal_row(conn_, e_.id, ord);
    if (!row) return fail(row.error(), ord);
    phase_ = op.phase;

    if (auto resumed = resume_copy(op, *row)) return *resumed;

    if (auto r = preflight(op, true, false); !r) return fail(r.error(), ord);
    if (auto r = check_destination(op); !r) return r;
    if (!paths::parent(op.destination)) return fail("Destination has no parent", ord);
    if (auto r = checked::sync_file(op.source); !r) return fail(r.error(), ord);
    if (auto r = advance(op, Phase::Copying); !r) return r;

    if (row->temporary_identity) {
      if (auto r = forget_discarded_copy(op); !r) return r;
    }
    if (auto r = fault_points::check("copy:reserve"); !r) return fail(r.error(), ord);
    auto temporary_identity = platform::filesystem::copy_exclusive(op.source, op.temporary);
    if (!temporary_identity) return fail(temporary_identity.error(), ord);
    fault_points::hit("copy:reserved");
    if (auto r = conn_.execute("UPDATE execution_journal SET temporary_identity=?1 WHERE execution_id=?2 AND ordinal=?3",
                               {*temporary_identity, e_.id, static_cast<int64_t>(ord)});
        !r)
      return fail(r.error().message, ord);
    fault_points::hit("copy:reserve-recorded");
    if (auto r = checked::copy_bytes(op.source, op.temporary); !r) return fail(r.error(), ord);
    if (auto r = advance(op, Phase::Copied); !r) return r;

    if (!platform::filesystem::matches(op.temporary, planned(op), *temporary_identity) ||
        !platform::filesystem::matches(op.source, planned(op), op.sourceIdentity))
      return fail("Copy verification failed; source retained", ord);
    if (auto r = advance(op, Phase::Verified); !r) return r;
    if (auto r = conn_.execute(
            "UPDATE execution_journal SET destination_identity=?1 WHERE execution_id=?2 AND ordinal=?3",
            {*temporary_identity, e_.id, static_cast<int64_t>(ord)});
        !r)
      return fail(r.error().message, ord);
    fault_points::hit("copy:destination-recorded");

    if (auto r = check_destination(op); !r) return r;
    if (auto r = checked::rename_exclusive(op.temporary, op.destination); !r) return fail(r.error(), ord);
    fault_points::hit("copy:published");
    if (auto r = checked::sync_dir(*paths::parent(op.destination)); !r) return fail(r.error(), ord);
    if (auto r = advance(op, Phase::Published); !r) return r;
    return after_publish(op, *temporary_identity);
  }

  // An earlier run stopped part-way: carry on from the step the journal and
  // the disk prove, or discard this operation's own partial copy and let the
  // copy start again (nothing to return then).
  std::optional<Step> resume_copy(const Operation& op, const recovery::JournalRow& row) {
    const uint64_t ord = op.ordinal;
    auto recovery_present = platform::filesystem::exists(op.sourceRecovery);
    auto both_present = [&] {
      auto s = platform::filesystem::exists(op.source);
      auto d = platform::filesystem::exists(op.destination);
      return s && *s && d && *d;
    };
    if (recovery_present && *recovery_present && recovery::proof::claimed(op, row)) {
      if (auto r = checked_paths(op); !r) return r;
      return after_claim(op, *row.destination_identity);
    }
    if (both_present() && recovery::proof::published(op, row)) {
      if (auto r = checked_paths(op); !r) return r;
      // The earlier run may have stopped before its publish reached the disk:
      // the copy's name must be durable before the source is claimed.
      if (auto r = checked::sync_dir(*paths::parent(op.destination)); !r) return Step(fail(r.error(), ord));
      return after_publish(op, *row.destination_identity);
    }
    if (recovery::proof::own_temporary(op, row)) {
      if (auto r = platform::remove_existing_file(op.temporary); !r) return Step(fail(r.error(), ord));
      if (auto r = checked::sync_dir(*paths::parent(op.temporary)); !r) return Step(fail(r.error(), ord));
    }
    return std::nullopt;
  }

  // An identity an earlier run recorded is that of a partial copy since
  // discarded. Cleared before the next file is reserved, an interruption
  // right after that reserve finds an empty file with no identity, which the
  // journal proves ours.
  Step forget_discarded_copy(const Operation& op) {
    const uint64_t ord = op.ordinal;
    auto there = platform::filesystem::exists(op.temporary);
    if (!there) return fail(there.error(), ord);
    if (*there) return {};
    if (auto r = checked::sync_dir(*paths::parent(op.temporary)); !r) return fail(r.error(), ord);
    if (auto r =
            conn_.execute("UPDATE execution_journal SET temporary_identity=NULL WHERE execution_id=?1 AND ordinal=?2",
                          {e_.id, static_cast<int64_t>(ord)});
        !r)
      return fail(r.error().message, ord);
    return {};
  }

  // The published destination and the source both exist.
  Step after_publish(const Operation& op, const std::string& copy_identity) {
    const uint64_t ord = op.ordinal;
    if (auto r = advance(op, Phase::Published); !r) return r;
    if (!platform::filesystem::matches(op.source, planned(op), op.sourceIdentity) ||
        !platform::filesystem::matches(op.destination, planned(op), copy_identity))
      return fail("Source or destination changed; source retained", ord);
    if (auto r = advance(op, Phase::DeletingSource); !r) return r;
    if (auto r = check_destination(op); !r) return r;
    auto source_parent = paths::parent(op.source);
    if (!source_parent) return fail("Source has no parent", ord);
    if (auto r = checked::rename_exclusive(op.source, op.sourceRecovery); !r) return fail(r.error(), ord);
    fault_points::hit("copy:claimed");
    if (auto r = checked::sync_dir(*source_parent); !r) return fail(r.error(), ord);
    if (auto r = advance(op, Phase::SourceClaimed); !r) return r;
    return after_claim(op, copy_identity);
  }

  // The source waits under its recovery name beside the published copy.
  Step after_claim(const Operation& op, const std::string& copy_identity) {
    const uint64_t ord = op.ordinal;
    if (auto r = advance(op, Phase::SourceClaimed); !r) return r;
    if (!platform::filesystem::matches(op.sourceRecovery, planned(op), op.sourceIdentity) ||
        !platform::filesystem::matches(op.destination, planned(op), copy_identity))
      return fail("Claimed source or destination changed; retained source at " + op.sourceRecovery, ord);
    if (auto r = platform::filesystem::verify_metadata(op.sourceRecovery, op.destination); !r)
      return fail(r.error(), ord);
    if (auto r = fault_points::check("copy:remove"); !r) return fail(r.error(), ord);
    if (auto r = platform::remove_existing_file(op.sourceRecovery); !r) return fail(r.error(), ord);
    fault_points::hit("copy:removed");
    auto source_parent = paths::parent(op.source);
    if (!source_parent) return fail("Source has no parent", ord);
    if (auto r = checked::sync_dir(*source_parent); !r) return fail(r.error(), ord);
    if (auto r = advance(op, Phase::SourceRemoved); !r) return r;
    if (auto r = recovery::commit(conn_, e_.id, op); !r) return fail(r.error(), ord);
    return {};
  }

  // Writes the phase unless the journal already shows it or a later one.
  Step advance(const Operation& op, Phase phase) {
    if (phase_ >= phase) return {};
    if (auto r = record_phase(conn_, e_.id, op, phase); !r) return fail(r.error(), op.ordinal);
    phase_ = phase;
    fault_points::hit(fmt::format("copy:{}", to_text(phase)).c_str());
    return {};
  }

  Step check_destination(const Operation& op) {
    auto created = created_directories(conn_, e_.id);
    if (!created) return fail(created.error(), op.ordinal);
    if (auto r = check_created(*created, op.destination); !r) return fail(r.error(), op.ordinal);
    return {};
  }

  // Before carrying on with a copy an earlier run began: the selected folders
  // are still the same and no path passes through a symbolic link.
  Step checked_paths(const Operation& op) {
    for (const auto* path : {&op.source, &op.destination, &op.sourceRecovery})
      if (auto r = platform::filesystem::no_symlinks(*path); !r) return fail(r.error(), op.ordinal);
    auto source_root = platform::filesystem::identity(op.sourceRoot);
    if (!source_root) return fail(source_root.error(), op.ordinal);
    auto destination_root = platform::filesystem::identity(op.destinationRoot);
    if (!destination_root) return fail(destination_root.error(), op.ordinal);
    if (*source_root != op.sourceRootIdentity || *destination_root != op.destinationRootIdentity)
      return fail("Selected source or destination directory was replaced", op.ordinal);
    return {};
  }

  // ---- Finishing ----
  Step finish() {
    if (auto r = source_directories::cleanup(conn_, e_); !r) return fail(r.error());
    fault_points::hit("finish:cleaned");
    if (auto r = source_directories::restore_metadata(conn_, e_); !r) return fail(r.error());
    if (e_.undoOf) {
      if (!parent_) return fail("Missing inverse parent");
      if (auto r = undo::cleanup(conn_, *e_.undoOf, parent_->directories); !r) return fail(r.error());
    }
    fault_points::hit("finish:before-mark");
    if (auto r = mark_applied(conn_, e_); !r) return fail(r.error());
    fault_points::hit("finish:marked");
    return {};
  }

  common::sqlite::Connection& conn_;
  const Execution& e_;
  const std::optional<Execution>& parent_;
  const ProgressCallback& progress_;
  const std::string id_;
  const uint64_t total_;
  uint64_t completed_ = 0;
  Clock::time_point last_report_;
  Phase phase_ = Phase::Prepared;
  // Proves and records the files of every chunk, its statements prepared
  // once per run.
  std::optional<recovery::Committer> committer_;
  // Helps with the per-file questions of every chunk, started once per run.
  platform::workers::Crew crew_{platform::workers::count(kChunk, kHelpers + 1, 1) - 1};
};

std::unexpected<std::string> text_fail(std::string text) { return std::unexpected(std::move(text)); }

// Reconciliation describes the disk; the user also needs the failure that
// stopped the loop (a full disk, an unreadable folder …). An INTERRUPTED
// execution keeps it as its error and on the operation that failed; a
// RECOVERY_REQUIRED one lists it before the conflicts found on disk.
[[nodiscard]] common::Result<void> keep_failure(common::sqlite::Connection& conn, const std::string& id,
                                                std::optional<uint64_t> ordinal, const std::string& failure) {
  auto st = conn.prepare("SELECT status,error FROM execution_snapshots WHERE id=?1");
  if (!st) return std::unexpected(st.error().message);
  st->bind(1, id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error().message);
  if (!*row) return std::unexpected(std::string(NO_ROWS));
  auto state = parse_stored<Status>(st->text(0));
  NORVALE_TRY(state);
  const std::optional<std::string> error = st->opt_text(1);
  st = std::expected<common::sqlite::Statement, common::sqlite::Error>();
  std::string kept;
  if (*state == Status::Interrupted) {
    kept = failure;
    if (ordinal) {
      if (auto r =
              conn.execute("UPDATE execution_journal SET error=?1 WHERE execution_id=?2 AND ordinal=?3 AND state=?4",
                           {failure, id, static_cast<int64_t>(*ordinal), stored(OperationState::NotCommitted)});
          !r)
        return std::unexpected(r.error().message);
    }
  } else if (*state == Status::RecoveryRequired) {
    if (!error) {
      kept = failure;
    } else if (*error == failure || error->starts_with(failure + "\n")) {
      return {};
    } else {
      kept = failure + "\n" + *error;
    }
  } else {
    return {};
  }
  if (auto r = conn.execute("UPDATE execution_snapshots SET error=?1 WHERE id=?2", {kept, id}); !r)
    return std::unexpected(r.error().message);
  return {};
}

}  // namespace

common::Result<Execution> execute_with_progress(common::sqlite::Connection& conn, Execution execution,
                                                const std::optional<Execution>& parent,
                                                const ProgressCallback& progress,
                                                std::optional<snapshot::Replaced> replaced) {
  Loop loop(conn, execution, parent, progress);
  if (auto run = loop.run(); !run) {
    std::string text = run.error().text;
    if (run.error().ordinal) {
      if (auto r = conn.execute("UPDATE execution_journal SET error=?1 WHERE execution_id=?2 AND ordinal=?3",
                                {text, execution.id, static_cast<int64_t>(*run.error().ordinal)});
          !r)
        text = r.error().message;
    }
    if (auto r = conn.execute("UPDATE execution_snapshots SET status=?3,error=?1 WHERE id=?2",
                              {text, execution.id, stored(Status::RecoveryRequired)});
        !r)
      return text_fail(r.error().message);
    if (auto r = recovery::reconcile_snapshot(conn, execution, parent); !r) return text_fail(r.error());
    if (auto r = keep_failure(conn, execution.id, run.error().ordinal, text); !r) return text_fail(r.error());
  }

  // The loop is done with the execution: the reload takes it.
  const std::string id = execution.id;
  std::optional<Execution> as_stored;
  if (replaced) {
    as_stored = snapshot::as_stored(std::move(execution), std::move(*replaced));
  } else {
    auto saved = read_stored(conn, id);
    if (!saved) return text_fail(saved.error());
    as_stored = std::move(*saved);
  }
  auto reloaded = snapshot::load_state(conn, id, std::move(*as_stored));
  if (!reloaded) return text_fail(reloaded.error());
  uint64_t committed = 0;
  for (const auto& op : reloaded->operations)
    if (op.state == OperationState::Committed) ++committed;
  loop.report(reloaded->status, committed);
  return std::move(*reloaded);
}

std::string collision_name(std::string_view name, uint64_t n) {
  if (n == 1) return std::string(name);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0)
    return fmt::format("{} ({}).{}", name.substr(0, dot), n, name.substr(dot + 1));
  return fmt::format("{} ({})", name, n);
}

std::string partial_folder_name(const std::string& execution_id, size_t position) {
  return fmt::format(".norvale-{}-folder-{}.partial", execution_id, position);
}

}  // namespace execution

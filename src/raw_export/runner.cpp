// Starting, resuming, following, cancelling and restoring export jobs, and
// the job thread itself.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/error.hpp"
#include "execution/executions.hpp"
#include "execution/states.hpp"
#include "platform/files.hpp"
#include "raw_export/jobs.hpp"
#include "raw_export/services.hpp"
#include "store/connection.hpp"
#include "store/job_slot.hpp"

namespace raw_export::jobs {

namespace fs = std::filesystem;
using types::Job;
using types::ResultStatus;
using types::State;

namespace {

// Job id → the cancel flag of its running thread. An entry exists from just
// before the thread starts until it ends.
struct Registry {
  // Guards `flags`. cancel() and active() both read the map under it, and a job's thread erases
  // its own entry under it.
  std::mutex lock;
  std::map<std::string, std::shared_ptr<Cancel>> flags;
};

// Any other thread that calls workers() during program exit still finds the registry alive.
Registry& workers() {
  // Never destroyed: a job's detached thread unregisters itself when it ends,
  // which may be while the program exits.
  static Registry* registry = new Registry;
  return *registry;
}

void unregister(const std::string& job_id) {
  std::lock_guard hold(workers().lock);
  // After this line, active() reports the job as not running.
  workers().flags.erase(job_id);
}

// Whether anything can be read at the path; an unreadable one counts as
// something there, which keeps its records untouched.
bool exists_no_follow(const fs::path& p) { return platform::filesystem::exists(p).value_or(true); }

// Everything a running job owns. Members are destroyed in reverse order:
// the job slot, then the workspace lock, then the busy guard, then the
// connection.
struct Run {
  // The members are listed in the order start_move aggregate-initialises them. The connection
  // comes first so that it is destroyed last.
  common::sqlite::Connection conn;
  store::app_runtime::MoveGuard guard;
  store::ExecutionLock lock;
  store::job_slot::JobGuard slot;
  fs::path project;
  execution::Execution move;
  types::Plan plan;
  Job job;
  // The same flag object is stored in the registry, so cancel() can set it while the thread reads
  // it through this pointer.
  std::shared_ptr<Cancel> cancel;
  // It may be empty, and send() checks for that before calling it.
  Emit emit;
  renderer::Setup setup;
};

void send(const Run& run) {
  if (run.emit) run.emit(run.job);
}

// The planned files are checked before the first render: a file that is no
// longer what the move committed stops the job before anything is written.
std::optional<size_t> failed_check(Run& run) {
  // Returns the index of the first file that fails validation. It returns nullopt when every file
  // passes, and also on cancel; after a cancel, export_files stops at its own first cancel check.
  for (size_t n = 0; n < run.plan.files.size(); ++n) {
    if (run.cancel->load()) return std::nullopt;
    auto ok = validate_source(run.conn, run.move, run.plan.files[n], std::nullopt);
    if (ok) continue;
    auto& result = run.job.results[n];
    // An already exported result keeps its status but still gets the error text.
    if (result.status != ResultStatus::Exported) result.status = ResultStatus::Failed;
    result.error = ok.error();
    return n;
  }
  return std::nullopt;
}

// The file loop; the text of a save or lookup failure that ended it early.
std::optional<std::string> export_files(Run& run) {
  for (size_t n = 0; n < run.plan.files.size(); ++n) {
    if (run.cancel->load()) return std::nullopt;
    auto& result = run.job.results[n];
    // Exported files are never redone, even on resume.
    if (result.status == ResultStatus::Exported) continue;
    if (result.status == ResultStatus::Failed) {
      auto record = output(run.conn, run.job, result.mediaFileId);
      if (!record) return record.error();
      // A failure that left an output record is left as it is. A failure without a record is tried
      // again.
      if (*record) continue;  // never rendered or published again
    }
    // Running is saved before the render. A job interrupted here still shows Running, which
    // reconcile turns back into Pending when no output record exists.
    result.status = ResultStatus::Running;
    if (auto saved = save(run.conn, run.job); !saved) return saved.error();
    send(run);
    auto done = export_one({run.project, run.conn, run.move, run.plan, run.plan.files[n], run.job, run.setup,
                            *run.cancel});
    if (done) {
      result.status = ResultStatus::Exported;
      result.outputPath = done->path;
      result.outputBytes = done->bytes;
      result.error.reset();
    } else {
      result.status = ResultStatus::Failed;
      result.error = done.error();
    }
    // The journal is saved after every file, so an interruption loses at most the file in
    // progress. A save failure ends the loop with its text.
    if (auto saved = save(run.conn, run.job); !saved) return saved.error();
    send(run);
  }
  return std::nullopt;
}

void finish(Run& run, const std::optional<std::string>& stopped) {
  Job& job = run.job;
  if (stopped) {
    // The stop text overwrites the error of every unfinished result, including failures that
    // already had their own text.
    for (auto& result : job.results) {
      if (result.status == ResultStatus::Exported) continue;
      result.status = ResultStatus::Failed;
      result.error = *stopped;
    }
  }
  // A set cancel flag wins over a stop text. Otherwise the outcome depends only on the results.
  if (run.cancel->load()) {
    job.state = State::Cancelled;
    (void)cleanup_cancelled(run.conn, job);  // a leftover temporary is reconciled later
    for (auto& result : job.results) {
      const bool cancelled_failure =
          result.status == ResultStatus::Failed && result.error && result.error->starts_with("Export cancelled");
      if (result.status == ResultStatus::Pending || result.status == ResultStatus::Running || cancelled_failure)
        result.status = ResultStatus::Cancelled;
    }
  } else {
    // Every result exported gives Completed, and any other mix gives Partial. An empty result list
    // also gives Completed, because all_of is true on an empty range.
    const bool all = std::ranges::all_of(job.results, [](const auto& r) { return r.status == ResultStatus::Exported; });
    job.state = all ? State::Completed : State::Partial;
  }
  if (auto saved = save(run.conn, job); !saved) {
    // The Interrupted state is only sent to emit, since the save just failed. The stored record
    // keeps its earlier state until status or restore looks at it again.
    job.state = State::Interrupted;
    for (auto& result : job.results)
      if (result.status != ResultStatus::Exported)
        result.error = fmt::format("Export journal could not be saved: {}", saved.error());
  }
  send(run);
}

void run_job(std::shared_ptr<Run> run) {
  send(*run);
  std::optional<std::string> stopped;
  // When a check fails, `stopped` stays empty. The failed file keeps its own error, the rest stay
  // Pending, and the job ends Partial unless cancelled.
  if (!failed_check(*run)) stopped = export_files(*run);
  finish(*run, stopped);
  // Unregistering happens after the final state is saved and while the workspace lock is still
  // held. A status() call therefore never sees this job as an orphan.
  unregister(run->job.id);
  // Released in the documented order: job slot, workspace lock, busy guard,
  // connection (the order of Run's members).
  run.reset();
}

[[nodiscard]] common::Result<types::Capabilities> format_offered(types::Format format) {
  // This runs the helper once to probe its formats, so a job fails before starting if its format
  // is not offered.
  types::Capabilities caps = capabilities();
  if (caps.available && std::ranges::find(caps.formats, format) != caps.formats.end()) return caps;
  return std::unexpected(caps.reason.value_or(kFormatUnavailable));
}

[[nodiscard]] common::Result<Job> start_move(store::app_runtime::MoveGuard guard, const fs::path& project,
                                             const std::string& move_id, Emit emit) {
  auto existing = for_move(project, move_id);
  NORVALE_TRY(existing);
  // A job that already has a running thread is returned as it is, and no second thread starts.
  if (*existing && active((*existing)->id)) return **existing;
  // Takes the workspace lock, the job slot and a connection. If the job starts, all three move
  // into Run and stay held until its thread ends.
  auto held = hold(project);
  NORVALE_TRY(held);
  common::sqlite::Connection* conn = &held->conn;
  NORVALE_TRY(store::ensure_reviewable(*conn));
  auto allowed = authorized(*conn, move_id);
  NORVALE_TRY(allowed);
  auto job = queued(*conn, allowed->move, allowed->plan);
  NORVALE_TRY(job);
  // A completed job is only re-verified and returned, so its outputs can still be read when the
  // renderer is unavailable.
  if (job->state == State::Completed) {
    NORVALE_TRY(reconcile(*conn, *job));
    return *job;
  }
  NORVALE_TRY(format_offered(allowed->plan.format));
  auto setup = services().renderer_setup();
  NORVALE_TRY(setup);
  // Reconcile runs before the state is set to Running, so results left Running by an earlier run
  // are turned back into Pending, exported, or failed.
  NORVALE_TRY(reconcile(*conn, *job));

  auto cancel = std::make_shared<Cancel>(false);
  job->state = State::Running;
  NORVALE_TRY(save(*conn, *job));
  {
    std::lock_guard hold(workers().lock);
    // The job is registered before its thread exists, so active() is true from the moment the
    // state is saved as Running.
    workers().flags[job->id] = cancel;
  }
  // A copy is taken for the caller before the job moves into Run, because the thread changes its
  // own copy.
  const Job answer = *job;
  auto run = std::make_shared<Run>(Run{std::move(held->conn), std::move(guard), std::move(held->lock),
                                       std::move(held->slot), project,
                                       std::move(allowed->move), std::move(allowed->plan), std::move(*job), cancel,
                                       std::move(emit), std::move(*setup)});
  try {
    std::thread(run_job, run).detach();
  } catch (const std::system_error& e) {
    // The job stays stored as running without a thread: the next status or
    // resume turns it into interrupted and runs it again.
    unregister(answer.id);
    return std::unexpected(fmt::format("The RAW export could not start: {}", e.what()));
  }
  return answer;
}

}  // namespace

bool active(const std::string& job_id) {
  std::lock_guard hold(workers().lock);
  return workers().flags.contains(job_id);
}

common::Result<Job> start(store::app_runtime::MoveGuard guard, const fs::path& project, const std::string& move_id,
                          Emit emit) {
  return start_move(std::move(guard), project, move_id, std::move(emit));
}

common::Result<Job> resume(store::app_runtime::MoveGuard guard, const fs::path& project, const std::string& job_id,
                           Emit emit) {
  // status() may first turn an orphaned job into Interrupted. start_move then reconciles and runs
  // it again under the same move.
  auto job = status(project, job_id);
  NORVALE_TRY(job);
  return start_move(std::move(guard), project, job->moveExecutionId, std::move(emit));
}

common::Result<Job> status(const fs::path& project, const std::string& job_id) {
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  auto job = read(*conn, job_id);
  NORVALE_TRY(job);
  // A job counts as orphaned when it is stored as Running or Cancelling but has no registry entry.
  auto orphaned = [&](const Job& j) {
    return (j.state == State::Running || j.state == State::Cancelling) && !active(j.id);
  };
  if (!orphaned(*job)) return job;
  // Only under the workspace lock, which a running job holds: a job whose
  // thread is still about to register is never taken for an orphan.
  auto lock = store::lock(project);
  // While a running job holds the lock this fails, and the stored record is returned unchanged.
  if (!lock) return job;
  // The record is read again under the lock, because a job may have finished between the first
  // read and taking the lock.
  auto again = read(*conn, job_id);
  NORVALE_TRY(again);
  if (!orphaned(*again)) return again;
  again->state = State::Interrupted;
  NORVALE_TRY(reconcile(*conn, *again));
  return again;
}

common::Result<Job> cancel(const fs::path& project, const std::string& job_id) {
  // The flag is copied out under the registry lock. The shared pointer keeps it alive even if the
  // thread unregisters before store() runs.
  std::shared_ptr<Cancel> flag;
  {
    std::lock_guard hold(workers().lock);
    if (auto found = workers().flags.find(job_id); found != workers().flags.end()) flag = found->second;
  }
  auto job = status(project, job_id);
  NORVALE_TRY(job);
  if (flag) {
    flag->store(true);
    // Cancelling appears only in the returned record, and nothing is saved here. The thread's
    // finish() stores Cancelled.
    job->state = State::Cancelling;
  }
  return job;
}

common::Result<void> reconcile(common::sqlite::Connection& conn, Job& job) {
  for (auto& result : job.results) {
    auto record = output(conn, job, result.mediaFileId);
    NORVALE_TRY(record);
    // With no output record, only a Running result changes, back to Pending. Pending and Failed
    // results stay as they are.
    if (!*record) {
      if (result.status == ResultStatus::Running) result.status = ResultStatus::Pending;
      continue;
    }
    const Output& r = **record;
    if (intact(r.outputPath, r)) {
      // The size shown comes from the output file on disk, not from the record.
      const auto st = platform::status(r.outputPath);
      if (!st) return std::unexpected(r.outputPath + ": " + st.error());
      result.status = ResultStatus::Exported;
      result.outputPath = r.outputPath;
      result.outputBytes = static_cast<uint64_t>(st->size);
      result.error.reset();
    } else if (!exists_no_follow(r.outputPath) && intact(r.tempPath, r)) {
      result.status = ResultStatus::Pending;
      result.error.reset();
    } else if (incomplete(r)) {
      NORVALE_TRY(discard(conn, job, result.mediaFileId, r));
      result.status = ResultStatus::Pending;
      result.error.reset();
    } else {
      result.status = ResultStatus::Failed;
      result.error = kRecordChanged;
    }
  }
  // A Completed job whose outputs no longer all check out becomes Partial.
  if (job.state == State::Completed &&
      std::ranges::any_of(job.results, [](const auto& r) { return r.status != ResultStatus::Exported; }))
    job.state = State::Partial;
  return save(conn, job);
}

common::Result<std::optional<Job>> restore(const fs::path& project) {
  {
    // A cheap check without the lock or slot returns at once when no applied move has a plan.
    auto conn = store::connect(project);
    NORVALE_TRY(conn);
    auto any = conn->query_int(
        "SELECT EXISTS(SELECT 1 FROM raw_export_plans p JOIN execution_snapshots s ON s.id=p.execution_id WHERE "
        "s.status=?1)",
        {execution::stored(execution::Status::Applied)});
    if (!any) return std::unexpected(any.error().message);
    if (any->value_or(0) == 0) return std::nullopt;
  }
  auto held = hold(project);
  NORVALE_TRY(held);
  common::sqlite::Connection* conn = &held->conn;
  std::vector<std::string> moves;
  {
    auto st = conn->prepare(
        "SELECT p.execution_id FROM raw_export_plans p JOIN execution_snapshots s ON s.id=p.execution_id WHERE "
        "s.status=?1 ORDER BY s.created_at,s.rowid");
    if (!st) return std::unexpected(st.error().message);
    st->bind(1, execution::stored(execution::Status::Applied));
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error().message);
      if (!*row) break;
      moves.push_back(st->text(0));
    }
  }
  std::optional<Job> answer;
  for (const auto& move_id : moves) {
    auto move = execution::load(*conn, move_id);
    NORVALE_TRY(move);
    // Moves with an undo status are skipped.
    if (move->undoStatus) continue;
    auto allowed = authorized(*conn, move_id);
    NORVALE_TRY(allowed);
    auto job = queued(*conn, allowed->move, allowed->plan);
    NORVALE_TRY(job);
    // A stored Running or Cancelling job is turned into Interrupted before reconcile.
    if (job->state == State::Running || job->state == State::Cancelling) job->state = State::Interrupted;
    NORVALE_TRY(reconcile(*conn, *job));
    switch (job->state) {
      case State::Queued:
      case State::Cancelled:
      case State::Partial:
      case State::Interrupted:
        // Only Queued, Cancelled, Partial and Interrupted jobs are offered for restoring.
        // Completed and any other states are left out.
        answer = *job;
        break;
      default:
        break;
    }
  }
  return answer;
}

}  // namespace raw_export::jobs

/*
 * Stores RAW export jobs as one JSON record per move in raw_export_jobs, found either by job id or
 * by the move's execution id. queued creates a move's job once, and authorized checks that a move
 * may be exported and loads its plan. save recounts the finished files before it writes, and
 * invalidate_undo cancels the unfinished files of an undone move. install_hooks hands these
 * functions and the plan functions to the move engine and the sort session.
 */
#include "raw_export/jobs.hpp"
#include "common/error.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "common/uuid.hpp"
#include "execution/executions.hpp"
#include "execution/hooks.hpp"
#include "execution/paths.hpp"
#include "raw_export/plan.hpp"
#include "raw_export/settings.hpp"
#include "sort_session/hooks.hpp"
#include "store/connection.hpp"

namespace raw_export::jobs {

namespace fs = std::filesystem;
using types::Job;
using types::ResultStatus;
using types::State;

common::Result<Job> read(common::sqlite::Connection& conn, const std::string& job_id) {
  auto text = conn.query_text("SELECT job_json FROM raw_export_jobs WHERE id=?1", {job_id});
  if (!text) return std::unexpected(text.error().message);
  // A missing row comes back as an error carrying the execution module's NO_ROWS message, not as
  // an empty optional.
  if (!*text) return std::unexpected(std::string(execution::NO_ROWS));
  return common::json::from_text<Job>(**text);
}

// Unlike read, opens its own connection and treats a move without a job as an empty optional
// rather than an error.
common::Result<std::optional<Job>> for_move(const fs::path& project, const std::string& move_id) {
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  auto id = conn->query_text("SELECT id FROM raw_export_jobs WHERE execution_id=?1", {move_id});
  if (!id) return std::unexpected(id.error().message);
  if (!*id) return std::nullopt;
  auto job = read(*conn, **id);
  NORVALE_TRY(job);
  return std::optional(std::move(*job));
}

common::Result<void> save(common::sqlite::Connection& conn, Job& job) {
  // completedFiles is always derived, never trusted from the caller: results of Exported, Pending,
  // Exported give 2.
  job.completedFiles = static_cast<uint64_t>(
      std::ranges::count(job.results, ResultStatus::Exported, &types::FileResult::status));
  // Only job_json is rewritten; the id and execution_id columns stay as inserted.
  auto r = conn.execute("UPDATE raw_export_jobs SET job_json=?1 WHERE id=?2", {common::json::to_text(job), job.id});
  if (!r) return std::unexpected(r.error().message);
  return {};
}

common::Result<Job> queued(common::sqlite::Connection& conn, const execution::Execution& move,
                           const types::Plan& plan) {
  auto existing = conn.query_text("SELECT id FROM raw_export_jobs WHERE execution_id=?1", {move.id});
  if (!existing) return std::unexpected(existing.error().message);
  // A job that already exists is returned as stored, and the plan argument is then ignored, so
  // calling this twice never makes a second job.
  if (*existing) return read(conn, **existing);
  Job job;
  job.id = common::uuid::v4();
  job.moveExecutionId = move.id;
  job.state = State::Queued;
  for (const auto& file : plan.files) {
    auto op = std::ranges::find(move.operations, file.mediaFileId, &execution::Operation::mediaFileId);
    // Every planned file must match one of the move's operations by media file id; the first miss
    // aborts before anything is inserted.
    if (op == move.operations.end()) return std::unexpected(std::string("Missing Move member"));
    const fs::path out(file.outputPath);
    // A bare name such as "a.jpg" has no parent, and a root's parent equals itself; neither names
    // a folder to export into.
    if (!out.has_parent_path() || out.parent_path() == out)
      return std::unexpected(std::string("Missing export folder"));
    std::string folder = common::utf8_lossy(out.parent_path().native());
    // Folders are kept once each, in plan order: two files in one folder add one entry.
    if (std::ranges::find(job.outputDirectories, folder) == job.outputDirectories.end())
      job.outputDirectories.push_back(std::move(folder));
    // The size comes from the move's operation; the remaining fields start empty.
    job.results.push_back({file.mediaFileId, ResultStatus::Pending, op->sizeBytes, std::nullopt, std::nullopt,
                           std::nullopt});
  }
  job.totalFiles = job.results.size();
  auto r = conn.execute("INSERT INTO raw_export_jobs(id,execution_id,job_json) VALUES(?1,?2,?3)",
                        {job.id, move.id, common::json::to_text(job)});
  if (!r) return std::unexpected(r.error().message);
  return job;
}

common::Result<Authorized> authorized(common::sqlite::Connection& conn, const std::string& move_id) {
  auto move = execution::load(conn, move_id);
  NORVALE_TRY(move);
  // A move with no operations counts as all committed.
  const bool committed = std::ranges::all_of(move->operations, [](const execution::Operation& op) {
    return op.state == execution::OperationState::Committed;
  });
  if (move->status != execution::Status::Applied || move->undoOf || move->undoStatus || !committed)
    return std::unexpected(std::string(kNotEligible));
  auto plan = plan::load(conn, move_id);
  NORVALE_TRY(plan);
  // A load error, such as a changed recipe, is passed on; only a move without a plan gets
  // kNoExports.
  if (!*plan) return std::unexpected(std::string(kNoExports));
  return Authorized{std::move(*move), std::move(**plan)};
}

common::Result<void> invalidate_undo(common::sqlite::Connection& conn, const std::string& move_id) {
  auto id = conn.query_text("SELECT id FROM raw_export_jobs WHERE execution_id=?1", {move_id});
  if (!id) return std::unexpected(id.error().message);
  // A move without a job needs nothing and succeeds.
  if (!*id) return {};
  auto job = read(conn, **id);
  NORVALE_TRY(job);
  // A completed job is left exactly as stored.
  if (job->state == State::Completed) return {};
  job->state = State::Cancelled;
  for (auto& result : job->results) {
    // Exported files keep their status, so the count that save recomputes still equals the files
    // really exported.
    if (result.status == ResultStatus::Exported) continue;
    result.status = ResultStatus::Cancelled;
    result.error = kMoveUndone;
  }
  return save(conn, *job);
}

void install_hooks() {
  auto& hooks = execution::hooks::installed();
  hooks.invalidate_raw_export = invalidate_undo;
  hooks.raw_export_plan =
      [](const fs::path& project, const std::map<std::string, std::string>& anchors,
         execution::Execution& execution) -> common::Result<std::optional<execution::hooks::RawExportPlan>> {
    auto built = plan::build(project, anchors, execution);
    NORVALE_TRY(built);
    // When build yields no plan, the preview has no RAW plan rather than an error.
    if (!*built) return std::nullopt;
    return execution::hooks::RawExportPlan{common::json::to_text(**built), std::string(types::kRecipeVersion)};
  };
  hooks.stored_raw_export_plan =
      [](common::sqlite::Connection& conn,
         const std::string& execution_id) -> common::Result<std::optional<common::json::Value>> {
    auto stored = plan::load(conn, execution_id);
    NORVALE_TRY(stored);
    if (!*stored) return std::nullopt;
    return (*stored)->to_json();
  };
  sort_session::hooks::installed().raw_export_job_completed = [](const std::string& job_json) -> common::Result<bool> {
    auto job = common::json::from_text<types::Job>(job_json);
    NORVALE_TRY(job);
    // Parses the stored record and reports only whether its state is Completed; a parse error is
    // returned instead.
    return job->state == types::State::Completed;
  };
  sort_session::hooks::installed().copy_group_rule = settings::copy_group_rule;
}

}  // namespace raw_export::jobs

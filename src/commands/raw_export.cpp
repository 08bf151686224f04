/*
 * Command bodies for RAW export. Each one reads its arguments, checks the project path against the
 * workspaces and calls one raw_export service, then turns that service's result or error into the
 * answer. Starting and resuming both pass the progress emitter, which forwards each job update to
 * the page as an event. Both take the export guard only after finding that no thread already runs
 * the job, so asking again about a running job is answered rather than refused by the guard.
 */
#include "commands/raw_export.hpp"
#include "common/error.hpp"

#include "commands/projects.hpp"

#include "raw_export/candidates.hpp"
#include "raw_export/jobs.hpp"
#include "raw_export/preview.hpp"
#include "raw_export/services.hpp"
#include "raw_export/settings.hpp"
#include "store/connection.hpp"

namespace commands::raw_export_commands {

namespace jobs = ::raw_export::jobs;
namespace types = ::raw_export::types;

namespace {

// The `look` argument: one of the five looks ("warm" reads as "film").
struct LookArgument {
  types::Look look;
  // read_json lets the argument reader parse "look" as a record, and read_look decides which names
  // are accepted.
  static LookArgument read_json(const common::json::In& in) { return {types::read_look(in)}; }
};

jobs::Emit progress(App& app) {
  // The job calls this emitter after the command has answered, so the App it captures by reference
  // must outlive every export job.
  return [&app](const types::Job& job) { app.emit(jobs::kProgressEvent, job.to_json()); };
}

Answer job_answer(common::Result<types::Job> job) {
  NORVALE_TRY(job);
  return job->to_json();
}

}  // namespace

Answer raw_export_capabilities(Call& call) {
  auto path = call.args.text("projectPath");
  auto project = existing_project(call.app, path);
  NORVALE_TRY(project);
  // A project that cannot be opened (damaged, from a newer version) says so
  // here rather than answering what the renderer can do.
  NORVALE_TRY(store::connect(*project));
  return ::raw_export::capabilities().to_json();
}

Answer raw_export_overview(Call& call) {
  auto path = call.args.text("projectPath");
  auto project = existing_project(call.app, path);
  NORVALE_TRY(project);
  auto overview = ::raw_export::overview::get(*project);
  NORVALE_TRY(overview);
  return overview->to_json();
}

Answer raw_export_update(Call& call) {
  auto path = call.args.text("projectPath");
  // The change is parsed as a whole record before the project path is checked, and the answer is
  // the overview after the update.
  auto change = call.args.record<types::Change>("change");
  auto project = existing_project(call.app, path);
  NORVALE_TRY(project);
  auto overview = ::raw_export::settings::update(*project, change);
  NORVALE_TRY(overview);
  return overview->to_json();
}

Answer raw_export_preview(Call& call) {
  auto path = call.args.text("projectPath");
  auto item = call.args.text("itemId");
  auto look = call.args.record<LookArgument>("look");
  auto project = existing_project(call.app, path);
  NORVALE_TRY(project);
  // The preview's result is a URL, answered as a bare JSON string.
  auto url = ::raw_export::renderer::preview(*project, item, look.look);
  NORVALE_TRY(url);
  return common::json::Value(*url);
}

Answer raw_export_start(Call& call) {
  auto path = call.args.text("projectPath");
  auto move = call.args.text("moveExecutionId");
  auto project = existing_project(call.app, path);
  NORVALE_TRY(project);
  auto existing = jobs::for_move(*project, move);
  NORVALE_TRY(existing);
  // An earlier job for this move that is still running is answered as it stands. A recorded job
  // that is not running falls through to start, as does the case with no job at all.
  if (*existing && jobs::active((*existing)->id)) return (*existing)->to_json();
  // The guard is taken only after the project and the existing-job checks pass, so a rejected call
  // never holds it. It is then moved into the job.
  auto guard = call.app.activity().begin_export();
  NORVALE_TRY(guard);
  return job_answer(jobs::start(std::move(*guard), *project, move, progress(call.app)));
}

Answer raw_export_status(Call& call) {
  auto path = call.args.text("projectPath");
  auto job = call.args.text("jobId");
  auto project = existing_project(call.app, path);
  NORVALE_TRY(project);
  return job_answer(jobs::status(*project, job));
}

Answer raw_export_cancel(Call& call) {
  auto path = call.args.text("projectPath");
  auto job = call.args.text("jobId");
  auto project = existing_project(call.app, path);
  NORVALE_TRY(project);
  return job_answer(jobs::cancel(*project, job));
}

Answer raw_export_resume(Call& call) {
  auto path = call.args.text("projectPath");
  auto job = call.args.text("jobId");
  auto project = existing_project(call.app, path);
  NORVALE_TRY(project);
  // A job whose thread already runs is answered with its stored status instead of being resumed a
  // second time.
  if (jobs::active(job)) return job_answer(jobs::status(*project, job));
  auto guard = call.app.activity().begin_export();
  NORVALE_TRY(guard);
  return job_answer(jobs::resume(std::move(*guard), *project, job, progress(call.app)));
}

Answer raw_export_restore(Call& call) {
  auto path = call.args.text("projectPath");
  auto project = existing_project(call.app, path);
  NORVALE_TRY(project);
  auto job = jobs::restore(*project);
  NORVALE_TRY(job);
  // When there is no job to restore, the answer is JSON null rather than an error.
  if (!*job) return common::json::Value(nullptr);
  return (*job)->to_json();
}

}  // namespace commands::raw_export_commands

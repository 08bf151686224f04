// Scans of an opened project. scan_start holds the scan flag for the whole
// scan; scan_status and scan_cancel run on the status thread and take no
// guard, so they answer while a scan runs on the pool.
#include "commands/bodies.hpp"
#include "commands/projects.hpp"
#include "common/error.hpp"
#include "preparation/jobs.hpp"
#include "preparation/pipeline.hpp"

namespace commands {

preparation::Emitter scan_progress(App& app) {
  return [&app](const preparation::PreparationRun& run) { app.emit("scan-progress", run.to_json()); };
}

Answer scan_start(Call& call) {
  auto path = call.args.text("projectPath");
  auto project = checked_project(call.app, path);
  NORVALE_TRY(project);
  auto guard = call.app.activity().begin_scan();
  NORVALE_TRY(guard);
  auto run = preparation::start(*project, scan_progress(call.app));
  NORVALE_TRY(run);
  return run->to_json();
}

Answer scan_status(Call& call) {
  auto path = call.args.text("projectPath");
  auto project = checked_project(call.app, path);
  NORVALE_TRY(project);
  auto run = preparation::get(*project);
  NORVALE_TRY(run);
  if (!*run) return common::json::Value(nullptr);
  return (*run)->to_json();
}

Answer scan_cancel(Call& call) {
  auto path = call.args.text("projectPath");
  auto run_id = call.args.text("runId");
  auto project = checked_project(call.app, path);
  NORVALE_TRY(project);
  NORVALE_TRY(preparation::stop(*project, run_id));
  return common::json::Value(nullptr);
}

}  // namespace commands

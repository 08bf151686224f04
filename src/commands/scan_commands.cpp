// Scans of an opened project. scan_start holds the scan flag for the whole
// scan; scan_status and scan_cancel run on the status thread and take no
// guard, so they answer while a scan runs on the pool.
#include "commands/bodies.hpp"
#include "commands/projects.hpp"
#include "preparation/jobs.hpp"
#include "preparation/pipeline.hpp"

namespace commands {

preparation::Emitter scan_progress(App& app) {
  return [&app](const preparation::PreparationRun& run) { app.emit("scan-progress", run.to_json()); };
}

Answer scan_start(Call& call) {
  auto path = call.args.text("projectPath");
  auto project = checked_project(call.app, path);
  if (!project) return std::unexpected(project.error());
  auto guard = call.app.activity().begin_scan();
  if (!guard) return std::unexpected(guard.error());
  auto run = preparation::start(*project, scan_progress(call.app));
  if (!run) return std::unexpected(run.error());
  return run->to_json();
}

Answer scan_status(Call& call) {
  auto path = call.args.text("projectPath");
  auto project = checked_project(call.app, path);
  if (!project) return std::unexpected(project.error());
  auto run = preparation::get(*project);
  if (!run) return std::unexpected(run.error());
  if (!*run) return common::json::Value(nullptr);
  return (*run)->to_json();
}

Answer scan_cancel(Call& call) {
  auto path = call.args.text("projectPath");
  auto run_id = call.args.text("runId");
  auto project = checked_project(call.app, path);
  if (!project) return std::unexpected(project.error());
  if (auto stopped = preparation::stop(*project, run_id); !stopped) return std::unexpected(stopped.error());
  return common::json::Value(nullptr);
}

}  // namespace commands

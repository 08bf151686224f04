// Saved reviews and the folder choice: choosing a photo folder runs the
// whole scan before it answers, with the scan flag held throughout.
#include "commands/bodies.hpp"
#include "commands/projects.hpp"
#include "preparation/pipeline.hpp"
#include "sort_session/session.hpp"
#include "store/settings.hpp"
#include "store/workspaces.hpp"

namespace commands {

// The only command besides open_default_workspace that makes a project: the
// workspace comes from the data folder, never from the page.
Answer session_choose_source(Call& call) {
  auto path = call.args.text("path");
  auto check_duplicates = call.args.maybe_boolean("checkDuplicates");
  auto visual_comparison = call.args.maybe_boolean("visualComparison");
  auto defaults = call.args.maybe_record<settings::SetupDefaults>("defaults");
  if (auto blank = first_blank({{"source folder", path}})) return std::unexpected(*blank);
  auto data = call.app.data_folder();
  if (!data) return std::unexpected(data.error());
  auto scanning = call.app.activity().begin_scan();
  if (!scanning) return std::unexpected(scanning.error());
  auto source = sort_session::validate_source(path);
  if (!source) return std::unexpected(source.error());
  auto project = workspaces::default_workspace(*data, *source);
  if (!project) return std::unexpected(project.error().text());
  auto session = sort_session::choose_source_with_defaults(project->path, *source, check_duplicates.value_or(true),
                                                           visual_comparison, defaults);
  if (!session) return std::unexpected(session.error());
  if (auto remembered = workspaces::remember_workspace(*data, project->path); !remembered)
    return std::unexpected(remembered.error().text());
  // Cancelled and partial scans are no failure: the page follows the run
  // through its events and asks scan_status afterwards.
  auto run = preparation::start(project->path, scan_progress(call.app));
  if (!run) return std::unexpected(run.error());
  return session->to_json();
}

Answer session_restore(Call& call) {
  auto data = call.app.data_folder();
  if (!data) return std::unexpected(data.error());
  auto remembered = workspaces::restore_workspace(*data);
  if (!remembered) return std::unexpected(remembered.error().text());
  if (!*remembered) return json::Value(nullptr);
  auto session = sort_session::restore((*remembered)->path);
  if (!session) return std::unexpected(session.error());
  if (!*session) return json::Value(nullptr);
  return (*session)->to_json();
}

}  // namespace commands

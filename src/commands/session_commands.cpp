// Saved reviews and the folder choice: choosing a photo folder runs the
// whole scan before it answers, with the scan flag held throughout; resuming,
// forgetting and deleting a saved review hold the busy flag throughout, so
// none of them overlaps a move, an Undo or a RAW export.
#include "commands/bodies.hpp"
#include "commands/projects.hpp"
#include "common/error.hpp"
#include "preparation/pipeline.hpp"
#include "preparation/thumbnails.hpp"
#include "sort_session/history.hpp"
#include "sort_session/purge.hpp"
#include "sort_session/session.hpp"
#include "store/connection.hpp"
#include "store/db.hpp"
#include "store/settings.hpp"
#include "store/workspaces.hpp"

namespace commands {

// The only command besides open_default_workspace that makes a project: the
// workspace comes from the data folder, never from the page.
Answer session_choose_source(Call& call) {
  auto path = call.args.text("path");
  auto check_duplicates = call.args.maybe_boolean("checkDuplicates");
  auto visual_comparison = call.args.maybe_boolean("visualComparison");
  auto defaults = call.args.maybe_record<store::settings::SetupDefaults>("defaults");
  if (auto blank = first_blank({{"source folder", path}})) return std::unexpected(*blank);
  auto data = call.app.data_folder();
  NORVALE_TRY(data);
  auto scanning = call.app.activity().begin_scan();
  NORVALE_TRY(scanning);
  auto source = sort_session::validate_choice(path);
  NORVALE_TRY(source);
  auto project = store::workspaces::default_workspace(*data, *source);
  if (!project) return std::unexpected(project.error().text());
  auto session = sort_session::choose_source_with_defaults(project->path, *source, check_duplicates.value_or(true),
                                                           visual_comparison, defaults);
  NORVALE_TRY(session);
  if (auto remembered = store::workspaces::remember_workspace(*data, project->path); !remembered)
    return std::unexpected(remembered.error().text());
  // Cancelled and partial scans are no failure: the page follows the run
  // through its events and asks scan_status afterwards.
  auto run = preparation::start(project->path, scan_progress(call.app));
  NORVALE_TRY(run);
  return session->to_json();
}

Answer session_restore(Call& call) {
  auto data = call.app.data_folder();
  NORVALE_TRY(data);
  auto remembered = store::workspaces::restore_workspace(*data);
  if (!remembered) return std::unexpected(remembered.error().text());
  if (!*remembered) return common::json::Value(nullptr);
  auto session = sort_session::restore((*remembered)->path);
  NORVALE_TRY(session);
  if (!*session) return common::json::Value(nullptr);
  return (*session)->to_json();
}

namespace {

// The session ID argument after its blank check.
[[nodiscard]] common::Result<std::string> session_id(Call& call) {
  auto id = call.args.text("sessionId");
  if (auto blank = first_blank({{"session ID", id}})) return std::unexpected(*blank);
  return id;
}

// The start of a change of a saved review: its id, the data folder and the
// busy flag, which the caller holds to the end.
struct Busy {
  store::app_runtime::MoveGuard busy;
  std::string id;
  std::filesystem::path data;
};

[[nodiscard]] common::Result<Busy> begin_change(Call& call) {
  auto id = session_id(call);
  NORVALE_TRY(id);
  auto data = call.app.data_folder();
  NORVALE_TRY(data);
  auto busy = call.app.activity().begin();
  NORVALE_TRY(busy);
  return Busy{std::move(*busy), std::move(*id), std::move(*data)};
}

// The same, with the workspace that holds the review.
struct Held {
  Busy change;
  std::filesystem::path project;
};

[[nodiscard]] common::Result<Held> hold_saved_review(Call& call) {
  auto change = begin_change(call);
  NORVALE_TRY(change);
  auto project = store::workspaces::session_workspace(change->data, change->id);
  if (!project) return std::unexpected(project.error().text());
  return Held{std::move(*change), std::move(project->path)};
}

}  // namespace

// A saved review is not resumed while any known workspace, not only its own,
// still has an unresolved move.
Answer session_resume(Call& call) {
  auto change = begin_change(call);
  NORVALE_TRY(change);
  const auto& [busy, id, data] = *change;
  auto known = store::workspaces::session_workspaces(data);
  if (!known) return std::unexpected(known.error().text());
  for (const auto& workspace : *known) {
    auto conn = store::db::connect(workspace.path);
    if (!conn) return std::unexpected(conn.error().message);
    NORVALE_TRY(store::ensure_reviewable(*conn));
  }
  auto project = store::workspaces::session_workspace(data, id);
  if (!project) return std::unexpected(project.error().text());
  auto session = sort_session::history::resume(project->path, id);
  NORVALE_TRY(session);
  if (auto remembered = store::workspaces::remember_workspace(data, project->path); !remembered)
    return std::unexpected(remembered.error().text());
  // Thumbnails held back when its last scan was cancelled are made again.
  preparation::inventory::resume_pending_thumbnails(session->project_path, session->root_id);
  return session->to_json();
}

Answer session_forget(Call& call) {
  auto held = hold_saved_review(call);
  NORVALE_TRY(held);
  NORVALE_TRY(sort_session::history::forget_recent(held->project, held->change.id));
  return common::json::Value(nullptr);
}

Answer session_delete_history(Call& call) {
  auto held = hold_saved_review(call);
  NORVALE_TRY(held);
  NORVALE_TRY(sort_session::purge::prepare_delete(held->project, held->change.id));
  auto deleted = sort_session::purge::delete_history(held->project, held->change.id);
  NORVALE_TRY(deleted);
  return deleted->to_json();
}

Answer sessions_recent(Call& call) {
  auto data = call.app.data_folder();
  NORVALE_TRY(data);
  auto recent = store::workspaces::recent_sessions<sort_session::Session>(*data, sort_session::history::recent);
  if (!recent) return std::unexpected(recent.error().text());
  common::json::Value out = common::json::Value::array();
  for (const auto& session : *recent) out.push_back(session.to_json());
  return out;
}

}  // namespace commands

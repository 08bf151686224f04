// Workspaces of the data folder: opening the default one for a folder,
// reopening the one used last, the native folder panel and showing a file of
// the review in the file manager.
#include <system_error>

#include "commands/bodies.hpp"
#include "commands/project_status.hpp"
#include "commands/projects.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "execution/paths.hpp"
#include "platform/files.hpp"
#include "sort_session/history.hpp"
#include "sort_session/session.hpp"
#include "store/roots.hpp"
#include "store/workspaces.hpp"

namespace commands {

namespace fs = std::filesystem;

Answer open_default_workspace(Call& call) {
  auto source = call.args.text("sourcePath");
  if (auto blank = first_blank({{"source folder", source}})) return std::unexpected(*blank);
  auto data = call.app.data_folder();
  NORVALE_TRY(data);
  auto project = store::workspaces::default_workspace(*data, source);
  if (!project) return std::unexpected(project.error().text());
  auto status = open_project_blocking(project->path);
  NORVALE_TRY(status);
  if (auto remembered = store::workspaces::remember_workspace(*data, project->path); !remembered)
    return std::unexpected(remembered.error().text());
  return status->to_json();
}

Answer restore_workspace(Call& call) {
  auto data = call.app.data_folder();
  NORVALE_TRY(data);
  auto remembered = store::workspaces::restore_workspace(*data);
  if (!remembered) return std::unexpected(remembered.error().text());
  if (!*remembered) return common::json::Value(nullptr);
  auto status = open_project_blocking((*remembered)->path);
  NORVALE_TRY(status);
  return status->to_json();
}

namespace {

// The source of the latest review: the folder chosen last. Empty when there
// is none or the reviews cannot be read; the panel then opens elsewhere.
fs::path last_chosen_folder(const App& app) {
  auto data = app.data_folder();
  if (!data) return {};
  auto recent = store::workspaces::recent_sessions<sort_session::Session>(*data, sort_session::history::recent);
  if (!recent || recent->empty()) return {};
  return fs::path(recent->front().source_path);
}

}  // namespace

// The path as chosen: session_choose_source validates it.
Answer source_pick_folder(Call& call) {
  auto picked = call.app.pick_folder(last_chosen_folder(call.app));
  NORVALE_TRY(picked);
  if (!*picked) return common::json::Value(nullptr);
  if (!common::is_valid_utf8(**picked)) return std::unexpected(store::workspaces::kInvalidUtf8);
  return common::json::Value(**picked);
}

// Only a file or folder of the project's own roots (whole components: a root
// /photos holds /photos/a, never /photos2/a), or the project folder, is
// shown; the page cannot make the file manager open anything else.
Answer reveal_in_file_manager(Call& call) {
  auto path = call.args.text("projectPath");
  auto target = call.args.text("path");
  auto project = existing_project(call.app, path);
  NORVALE_TRY(project);
  const auto resolved = platform::resolved_path(fs::path(target));
  NORVALE_TRY(resolved);
  const fs::path& canonical = *resolved;
  auto roots = store::roots::list_roots(*project);
  if (!roots) return std::unexpected(roots.error().text());
  bool ours = canonical == *project;
  for (const auto& root : *roots) ours = ours || execution::paths::within(canonical.native(), root.path);
  if (!ours) return std::unexpected("Choose a folder from this sorting session.");
  NORVALE_TRY(call.app.reveal(canonical));
  return common::json::Value(nullptr);
}

}  // namespace commands

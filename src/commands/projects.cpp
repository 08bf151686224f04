#include "commands/projects.hpp"
#include "common/error.hpp"

#include <system_error>

#include "commands/args.hpp"
#include "execution/paths.hpp"

namespace commands {

namespace fs = std::filesystem;

common::Result<fs::path> existing_project_in(const fs::path& data_folder, std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::unexpected(kWorkspaceUnavailable);
  std::error_code ec;
  const fs::path workspaces = fs::canonical(data_folder / "workspaces", ec);
  if (ec) return std::unexpected(kWorkspaceUnavailable);
  const fs::path project = fs::canonical(fs::path(path), ec);
  // Strictly below: "workspaces" itself is no project.
  if (ec || project == workspaces || !execution::paths::within(project.native(), workspaces.native()))
    return std::unexpected(kWorkspaceUnavailable);
  if (!fs::is_directory(project, ec) || ec) return std::unexpected(kWorkspaceUnavailable);
  // A link named project.sqlite could point anywhere; only a real file counts.
  if (!fs::is_regular_file(fs::symlink_status(project / "project.sqlite", ec)) || ec)
    return std::unexpected(kWorkspaceUnavailable);
  return project;
}

common::Result<fs::path> existing_project(const App& app, std::string_view path) {
  auto data = app.data_folder();
  NORVALE_TRY(data);
  return existing_project_in(*data, path);
}

common::Result<fs::path> checked_project(const App& app, std::string_view path) {
  if (auto blank = first_blank({{"project path", path}})) return std::unexpected(*blank);
  return existing_project(app, path);
}

}  // namespace commands

/*
 * Decides whether a path from the page names an existing workspace project. existing_project_in
 * runs every check against a given data folder, existing_project supplies the application's own
 * data folder, and checked_project puts a blank check in front of them. Every failed check in
 * existing_project_in yields the same text, so the answer does not reveal which check failed.
 */
#include "commands/projects.hpp"
#include "common/error.hpp"

#include "commands/args.hpp"
#include "execution/paths.hpp"
#include "platform/files.hpp"

namespace commands {

namespace fs = std::filesystem;

common::Result<fs::path> existing_project_in(const fs::path& data_folder, std::string_view path) {
  // An empty path or one containing a NUL byte is refused before any filesystem call is made.
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::unexpected(kWorkspaceUnavailable);
  const auto workspaces = platform::resolved_path(data_folder / "workspaces");
  if (!workspaces) return std::unexpected(kWorkspaceUnavailable);
  // Both paths are resolved before the containment test, so links and ".." in the page's text are
  // followed and the real folders are compared.
  const auto project = platform::resolved_path(fs::path(path));
  // Strictly below: "workspaces" itself is no project.
  if (!project || *project == *workspaces || !execution::paths::within(project->native(), workspaces->native()))
    return std::unexpected(kWorkspaceUnavailable);
  // Resolving a path alone does not show that it is a folder, so a file inside the workspaces
  // folder is refused here.
  if (!platform::is_directory(*project)) return std::unexpected(kWorkspaceUnavailable);
  // A link named project.sqlite could point anywhere; only a real file counts.
  if (!platform::is_file_not_link(*project / "project.sqlite")) return std::unexpected(kWorkspaceUnavailable);
  return *project;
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

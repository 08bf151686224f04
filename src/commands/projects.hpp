// Which project folders a command may work on.
//
// The page names a project by its path, and much of the core below opens a
// project with create-or-migrate. A path from the page therefore reaches the
// core only once it is known to be an existing project of our own: a folder
// inside the application data folder's "workspaces" that already holds a
// project database. Only choosing or resuming a photo folder makes a project.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/channel.hpp"
#include "common/error.hpp"

namespace commands {

inline constexpr const char* kWorkspaceUnavailable = "Workspace is unavailable";

// The canonical folder of the existing workspace project at `path`;
// "Workspace is unavailable" for anything else (a blank, missing or foreign
// folder, one without a project database), or the data folder's own error.
[[nodiscard]] common::Result<std::filesystem::path> existing_project(const App& app, std::string_view path);

// The project path's blank check ("project path is required"), then
// existing_project: for the commands whose other arguments need no check.
[[nodiscard]] common::Result<std::filesystem::path> checked_project(const App& app, std::string_view path);

// The same test against a given data folder.
[[nodiscard]] common::Result<std::filesystem::path> existing_project_in(const std::filesystem::path& data_folder,
                                                                        std::string_view path);

}  // namespace commands

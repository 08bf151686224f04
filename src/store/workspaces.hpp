// Workspaces: the projects that serve the user's photo folders, kept in the
// application data folder (the storage folder):
//   workspaces/default          serves every source unless a conflict forces
//   workspaces/sources/<sha256> a workspace of its own
//   recent-workspace.json       the workspace used last
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "store/db.hpp"

namespace store::workspaces {

using Path = std::filesystem::path;

class WorkspaceError {
 public:
  enum class Kind { Overlap, SourceUnavailable, Project, Json, Filesystem, Message, Database };

  static WorkspaceError overlap() { return {Kind::Overlap, ""}; }
  static WorkspaceError source_unavailable() { return {Kind::SourceUnavailable, ""}; }
  static WorkspaceError project(std::string t) { return {Kind::Project, std::move(t)}; }
  static WorkspaceError json(std::string t) { return {Kind::Json, std::move(t)}; }
  static WorkspaceError filesystem(std::string t) { return {Kind::Filesystem, std::move(t)}; }
  static WorkspaceError message(std::string t) { return {Kind::Message, std::move(t)}; }
  static WorkspaceError database(std::string t) { return {Kind::Database, std::move(t)}; }

  Kind kind() const { return kind_; }
  std::string text() const;

 private:
  WorkspaceError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
  Kind kind_;
  std::string detail_;
};

template <class T>
using Result = std::expected<T, WorkspaceError>;

// The content of "recent-workspace.json".
struct RecentWorkspace {
  std::string path;
  static RecentWorkspace read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

// The canonical form of the path, or of its nearest existing ancestor with
// the missing names appended.
[[nodiscard]] Result<Path> absolute_with_existing_parent(const Path& path);

// The name of a source's own workspace: SHA-256 of the canonical path, a zero
// byte and the folder's identity text.
std::string identity_name(const Path& canonical_source, const std::string& identity);

// The project that serves the source folder.
[[nodiscard]] Result<db::Project> default_workspace(const Path& storage, const Path& source);
// Every known workspace, opened: the remembered one, the default, then the
// per-source ones by path.
[[nodiscard]] Result<std::vector<db::Project>> session_workspaces(const Path& storage);
// The workspace whose project holds the review session.
[[nodiscard]] Result<db::Project> session_workspace(const Path& storage, const std::string& session_id);
// The workspace used last; none when nothing usable is remembered.
[[nodiscard]] Result<std::optional<db::Project>> restore_workspace(const Path& storage);
// Remembers the workspace durably (temporary file, flush, rename, flush of
// the folder).
[[nodiscard]] Result<void> remember_workspace(const Path& storage, const Path& workspace);

// Up to five reviews over all workspaces, in workspace order (no sorting
// across workspaces); `recent` lists the recent reviews of one project.
template <class Session>
[[nodiscard]] Result<std::vector<Session>> recent_sessions(
    const Path& storage, const std::function<common::Result<std::vector<Session>>(const Path&)>& recent) {
  auto known = session_workspaces(storage);
  NORVALE_TRY(known);
  std::vector<Session> out;
  for (const auto& project : *known) {
    auto some = recent(project.path);
    if (!some) return std::unexpected(WorkspaceError::message(some.error()));
    for (auto& s : *some) out.push_back(std::move(s));
  }
  if (out.size() > 5) out.erase(out.begin() + 5, out.end());
  return out;
}

inline constexpr const char* kInvalidUtf8 = "Folder paths must use valid UTF-8.";
inline constexpr const char* kSessionUnavailable = "This saved review is unavailable.";

}  // namespace store::workspaces

// The library roots of a project with the health of their folders.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "store/db.hpp"

namespace store::roots {

enum class RootHealth { Available, Unavailable, Changed };

// "AVAILABLE", "UNAVAILABLE" or "CHANGED".
const char* health_text(RootHealth h);

struct LibraryRoot {
  std::string id;
  std::string path;
  std::string created_at;
  std::string last_seen_at;
  RootHealth health = RootHealth::Unavailable;

  // {"id","path","createdAt","lastSeenAt","health"}, in this order.
  common::json::Value to_json() const;
};

class RootError {
 public:
  enum class Kind { ProjectNotOpen, ProjectFailure, Sqlite };

  static RootError project_not_open() { return RootError(Kind::ProjectNotOpen, {}); }
  static RootError project_failure(const db::ProjectError& e) { return RootError(Kind::ProjectFailure, e.text()); }
  static RootError sqlite(const common::sqlite::Error& e) { return RootError(Kind::Sqlite, e.message); }

  Kind kind() const { return kind_; }
  std::string text() const;

 private:
  RootError(Kind k, std::string detail) : kind_(k), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

template <class T>
using Result = std::expected<T, RootError>;

// The project in `dir`, which must already hold a "project.sqlite" (opening
// may migrate it).
[[nodiscard]] Result<db::Project> existing_project(const std::filesystem::path& dir);

// Every root of the project with its health, oldest first. Records the
// identity of a root seen for the first time and stamps available roots.
[[nodiscard]] Result<std::vector<LibraryRoot>> list_roots(const std::filesystem::path& dir);
// The same on a connection to an open project's database.
[[nodiscard]] Result<std::vector<LibraryRoot>> list_roots(common::sqlite::Connection& c);

}  // namespace store::roots

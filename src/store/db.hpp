// The project database: opening (creating and migrating) a project folder,
// and plain connections to its "project.sqlite".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "common/sqlite.hpp"

namespace store::db {

inline constexpr int64_t kSchemaVersion = 44;
// Read-write, create, URI names, no mutex.
inline constexpr int kOpenFlags = 0x8046;
inline constexpr int kBusyTimeoutMs = 10'000;

struct Project {
  std::string id;
  std::filesystem::path path;  // canonical project folder
  int64_t schema_version = kSchemaVersion;
};

class ProjectError {
 public:
  enum class Kind { NotDirectory, NotProject, Io, Sqlite, NewerSchema, IncompatibleDestinationSignature };

  static ProjectError not_directory() { return ProjectError(Kind::NotDirectory); }
  static ProjectError not_project() { return ProjectError(Kind::NotProject); }
  static ProjectError io(std::string os_text) { return ProjectError(Kind::Io, std::move(os_text)); }
  static ProjectError sqlite(const common::sqlite::Error& e) { return ProjectError(Kind::Sqlite, e.message); }
  static ProjectError newer_schema(int64_t version) {
    ProjectError e(Kind::NewerSchema);
    e.version_ = version;
    return e;
  }
  static ProjectError incompatible_destination_signature() {
    return ProjectError(Kind::IncompatibleDestinationSignature);
  }

  Kind kind() const { return kind_; }
  // The operating-system or database message of Io and Sqlite.
  const std::string& detail() const { return detail_; }
  // The stored version of NewerSchema.
  int64_t version() const { return version_; }
  std::string text() const;

 private:
  explicit ProjectError(Kind k, std::string detail = {}) : kind_(k), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
  int64_t version_ = 0;
};

template <class T>
using Result = std::expected<T, ProjectError>;

// Validates or creates the project folder `dir`, brings its database to the
// current schema, makes sure it has an identifier and its working folders.
// Keeps no connection open.
[[nodiscard]] Result<Project> open_project(const std::filesystem::path& dir);

// Readies SQLite for this process, once: its cache pages come from memory
// backed by large pages where the system has them (a scan's connection
// holds the root's rows, several thousand pages, each one a fault when the
// heap hands it out). Every opening here calls it; a program calls it first,
// before anything else can start SQLite, which ends the chance to.
void prepare_sqlite();

// After a burst of work whose connections are closed (a scan): the SQLite
// pages and the heap it left free go back to the system.
void give_back_memory();

// The database file of the project in `dir`: "project.sqlite".
std::filesystem::path database_file(const std::filesystem::path& dir);

// A plain connection to "project.sqlite" in `dir` (created empty when missing):
// busy timeout and foreign keys, nothing else.
[[nodiscard]] common::sqlite::Result<common::sqlite::Connection> connect(const std::filesystem::path& dir);

// Runs the migration steps above the stored version up to `target` inside one
// BEGIN IMMEDIATE transaction on `conn` (which must have foreign keys on).
// open_project uses it with the current version; tests build older databases
// with it.
[[nodiscard]] Result<void> migrate_to(common::sqlite::Connection& conn, int64_t target);

}  // namespace store::db

// The standard connection to a project, the workspace lock and the review
// guard: the three pieces every operation on a project starts with.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "platform/files.hpp"

namespace store {

// Opens (creating or migrating when needed) the project in `project_dir` and
// returns a connection whose commits survive a power loss.
[[nodiscard]] common::Result<common::sqlite::Connection> connect(const std::filesystem::path& project_dir);

// The workspace lock: an exclusive flock on "execution.lock" in the project
// folder, held for as long as this object lives.
class ExecutionLock {
 private:
  friend common::Result<ExecutionLock> lock(const std::filesystem::path& project_dir);
  explicit ExecutionLock(platform::FileLock held) : held_(std::move(held)) {}
  platform::FileLock held_;
};

// Takes the workspace lock without waiting; a second taker is refused at once.
[[nodiscard]] common::Result<ExecutionLock> lock(const std::filesystem::path& project_dir);

// Refuses while any Apply, Undo or Redo of the project is unfinished.
[[nodiscard]] common::Result<void> ensure_reviewable(common::sqlite::Connection& db);

}  // namespace store

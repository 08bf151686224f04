/*
 * Opens a durable connection to a project, takes the workspace lock without waiting, and refuses
 * review changes while an execution is unfinished. connect runs open_project first, so the folder
 * is checked, created or migrated before the connection opens. Each failure comes back as its
 * message text.
 */
#include "store/connection.hpp"
#include "common/error.hpp"

#include "store/db.hpp"
#include "store/execution_status.hpp"

namespace store {

// open_project keeps no connection open, so a new one is opened on project->path, the canonical
// folder it returned.
common::Result<common::sqlite::Connection> connect(const std::filesystem::path& project_dir) {
  auto project = db::open_project(project_dir);
  if (!project) return std::unexpected(project.error().text());
  auto c = db::connect(project->path);
  if (!c) return std::unexpected(c.error().message);
  if (auto r = c->busy_timeout(db::kBusyTimeoutMs); !r) return std::unexpected(r.error().message);
  // The fullfsync pragmas have no effect on Linux, where synchronous=FULL and
  // the folder fsyncs of the file primitives carry the durability; they are
  // set so that the connection reads the same on every platform.
  for (const char* pragma : {"PRAGMA main.synchronous=FULL", "PRAGMA main.foreign_keys=ON",
                             "PRAGMA main.fullfsync=ON", "PRAGMA main.checkpoint_fullfsync=ON"})
    if (auto r = c->exec(pragma); !r) return std::unexpected(r.error().message);
  return std::move(*c);
}

// A lock that cannot be opened passes the system text as it is, and a lock that is busy gets the
// wait-and-retry message. Any other failure leaves the switch and gets the prefixed message below.
common::Result<ExecutionLock> lock(const std::filesystem::path& project_dir) {
  auto held = platform::try_lock(project_dir / "execution.lock", platform::LockMode::Exclusive);
  if (held) return ExecutionLock(std::move(*held));
  switch (held.error().kind) {
    case platform::LockFailure::Kind::Open: return std::unexpected(held.error().os_text);
    case platform::LockFailure::Kind::Busy:
      return std::unexpected("Another Norvale operation is using this workspace. Please wait and try again.");
    case platform::LockFailure::Kind::Other: break;
  }
  return std::unexpected("Could not lock the workspace: " + held.error().os_text);
}

common::Result<void> ensure_reviewable(common::sqlite::Connection& db) {
  using execution_status::kUnfinished;
  // The three placeholders match the length of kUnfinished, so adding a status there stops the
  // build until the query grows to match.
  static_assert(kUnfinished.size() == 3);
  auto unfinished = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM execution_snapshots WHERE status IN (?1,?2,?3))",
      {std::string(execution_status::word(kUnfinished[0])), std::string(execution_status::word(kUnfinished[1])),
       std::string(execution_status::word(kUnfinished[2]))});
  if (!unfinished) return std::unexpected(unfinished.error().message);
  // EXISTS yields 0 or 1; an empty result counts as 0, so nothing is unfinished.
  if (unfinished->value_or(0) != 0)
    return std::unexpected("Resolve the interrupted Apply before changing review decisions or scanning");
  return {};
}

}  // namespace store

#include "store/connection.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.hpp"
#include "store/db.hpp"

namespace execution {

std::expected<sqlite::Connection, std::string> connect(const std::filesystem::path& project_dir) {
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

ExecutionLock& ExecutionLock::operator=(ExecutionLock&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

ExecutionLock::~ExecutionLock() { release(); }

void ExecutionLock::release() {
  if (fd_ < 0) return;
  (void)::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

std::expected<ExecutionLock, std::string> lock(const std::filesystem::path& project_dir) {
  const auto path = project_dir / "execution.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(common::last_os_error());
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return ExecutionLock(fd);
  int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return std::unexpected("Another Norvale operation is using this workspace. Please wait and try again.");
  return std::unexpected("Could not lock the workspace: " + common::os_error(err));
}

std::expected<void, std::string> ensure_reviewable(sqlite::Connection& db) {
  auto unfinished = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM execution_snapshots WHERE status IN ('APPLYING','RECOVERY_REQUIRED','INTERRUPTED'))");
  if (!unfinished) return std::unexpected(unfinished.error().message);
  if (unfinished->value_or(0) != 0)
    return std::unexpected("Resolve the interrupted Apply before changing review decisions or scanning");
  return {};
}

}  // namespace execution

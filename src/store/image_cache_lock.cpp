#include "store/image_cache_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.hpp"

namespace sort_session::cache {

Guard& Guard::operator=(Guard&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Guard::~Guard() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// flock locks belong to the open file description, so every take opens the
// file anew: two takes in one process conflict like two processes.
std::expected<Guard, std::string> take(const std::filesystem::path& project, int mode, const char* busy) {
  int fd = ::open((project / "image-cache.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(common::last_os_error());
  int rc;
  do {
    rc = ::flock(fd, mode | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    // Only a conflicting holder is worth retrying; anything else is a real
    // fault that the user should see as it is.
    if (err == EWOULDBLOCK) return std::unexpected(busy);
    return std::unexpected("Could not lock the image cache: " + common::os_error(err));
  }
  return Guard(fd);
}

}  // namespace

std::expected<Guard, std::string> read(const std::filesystem::path& project) {
  return take(project, LOCK_SH, kCleanupRunning);
}

std::expected<Guard, std::string> exclusive(const std::filesystem::path& project) {
  return take(project, LOCK_EX, kPreviewsRunning);
}

}  // namespace sort_session::cache

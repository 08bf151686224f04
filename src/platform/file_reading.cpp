/*
 * Wraps POSIX calls and turns each failure into the system's error text. Metadata comes from lstat
 * or stat, files are opened with a sequential-access hint, and reads by position or offset repeat
 * after a signal interruption.
 */
#include "platform/file_reading.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.hpp"

namespace platform {

common::Result<OwnMetadata> own_metadata(const std::filesystem::path& path) {
  struct stat st {};
  // lstat reports a link as itself: regular is false and size is the link's own length.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(common::last_os_error());
  return OwnMetadata{S_ISREG(st.st_mode), static_cast<uint64_t>(st.st_size)};
}

common::Result<uint64_t> size_following_links(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(common::last_os_error());
  return static_cast<uint64_t>(st.st_size);
}

common::Result<Fd> open_for_reading(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(common::last_os_error());
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

common::Result<size_t> read_some(int fd, char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(common::last_os_error());
  }
}

common::Result<size_t> read_some_at(int fd, char* buffer, size_t size, uint64_t offset) {
  for (;;) {
    // pread leaves the descriptor's file position alone, so reads at offsets do not disturb a
    // sequence of read_some calls on the same descriptor.
    ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(common::last_os_error());
  }
}

}  // namespace platform

/*
 * Opens a file by walking an absolute path one component at a time from a descriptor for "/". Each
 * step is an openat with O_NOFOLLOW relative to the last directory. A second function reads from a
 * descriptor by offset with pread.
 */
#include "platform/served_file.hpp"
#include "common/error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace platform {

common::Result<ServedFile> open_regular_no_links(const std::string& path) {
  if (path.size() < 2 || path.front() != '/') return std::unexpected("not an absolute path");
  Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(std::strerror(errno));
  std::string_view rest(path);
  rest.remove_prefix(1);
  while (true) {
    size_t slash = rest.find('/');
    std::string component(rest.substr(0, slash));
    // "/a//b" or a trailing slash gives an empty component, which is refused like "." and "..".
    if (component.empty() || component == "." || component == "..")
      return std::unexpected("not a canonical path");
    if (slash == std::string_view::npos) {
      // O_NONBLOCK so that a FIFO put in the file's place cannot hold the
      // open; it is refused by the type check below.
      Fd file(::openat(dir.get(), component.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!file) return std::unexpected(std::strerror(errno));
      auto st = status(file.get());
      if (!st) return std::unexpected(st.error());
      if (!st->is_file()) return std::unexpected("not a regular file");
      int flags = ::fcntl(file.get(), F_GETFL);
      // Blocking reads are restored for the caller; a failed F_GETFL leaves the file non-blocking.
      if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
      return ServedFile{std::move(file), static_cast<uint64_t>(st->size), FileVersion::of(*st)};
    }
    Fd next(::openat(dir.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::unexpected(std::strerror(errno));
    dir = std::move(next);
    rest.remove_prefix(slash + 1);
  }
}

common::Result<std::string> read_at(int fd, uint64_t offset, uint64_t length) {
  std::string out(length, '\0');
  size_t done = 0;
  while (done < length) {
    // EINTR retries, 0 bytes ends the loop at end of file, and the string is cut to what was read:
    // a length of 64 on a 40-byte file gives 40.
    ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::strerror(errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

}  // namespace platform

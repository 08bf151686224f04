/*
 * Opens the original and the new copy, and streams bytes between them. open_original and
 * create_new_file both go through opened, which pairs the new descriptor with the status of that
 * same descriptor. The metadata therefore describes the file actually opened, not whatever the
 * path names later; copy_contents then moves the bytes.
 */
#include "platform/private_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/error.hpp"
#include "platform/files.hpp"

namespace platform {

namespace {

[[nodiscard]] common::Result<OpenedFile> opened(int fd) {
  if (fd < 0) return std::unexpected(common::last_os_error());
  OpenedFile f;
  f.fd = Fd(fd);
  auto st = status(fd);
  NORVALE_TRY(st);
  f.st = *st;
  return f;
}

}  // namespace

common::Result<OpenedFile> open_original(const std::filesystem::path& path) {
  return opened(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

common::Result<OpenedFile> create_new_file(const std::filesystem::path& path, uint32_t mode) {
  return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

common::Result<void> copy_contents(int from, int to) {
  // One mebibyte buffer, reused for every read until end of file.
  std::vector<char> buffer(size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(common::last_os_error());
    }
    if (n == 0) return {};
    if (auto ok = write_all(to, std::string_view(buffer.data(), static_cast<size_t>(n))); !ok) return ok;
  }
}

void remove_file(const std::filesystem::path& path) { ::unlink(path.c_str()); }

}  // namespace platform

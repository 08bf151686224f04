/*
 * Applies a recreated folder's metadata through one open descriptor: open_for_metadata gives the
 * descriptor, and each setter wraps a single system call, turning a nonzero return into the
 * system's error text.
 */
#include "platform/folder_metadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "common/error.hpp"

namespace platform {

// Both the effective user and the effective group must match; a folder owned by this user but
// another group gives false.
bool owned_by_this_process(const FileStatus& st) { return st.owner == ::geteuid() && st.group == ::getegid(); }

common::Result<Fd> open_for_metadata(const std::filesystem::path& folder) {
  // O_NONBLOCK keeps the open from waiting for a writer when a FIFO stands at the path.
  Fd fd(::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(common::last_os_error());
  return fd;
}

common::Result<void> set_owner(int fd, uint32_t owner, uint32_t group) {
  if (::fchown(fd, owner, group) != 0) return std::unexpected(common::last_os_error());
  return {};
}

common::Result<void> set_modified_ns(int fd, uint64_t ns) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // With UTIME_OMIT the kernel ignores tv_sec and leaves the access time alone.
  times[0].tv_nsec = UTIME_OMIT;
  // For example, 1'500'000'000'250 ns splits into 1500 s and 250 ns.
  times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000u);
  times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000u);
  if (::futimens(fd, times) != 0) return std::unexpected(common::last_os_error());
  return {};
}

common::Result<void> set_xattr(int fd, const std::string& name, std::string_view value) {
  // Flags 0 create the attribute or replace its value.
  if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0)
    return std::unexpected(common::last_os_error());
  return {};
}

common::Result<void> set_acl_text(int, const std::string& text) {
  // Empty text succeeds without a system call; any other text fails with EOPNOTSUPP.
  if (text.empty()) return {};
  return std::unexpected(common::os_error(EOPNOTSUPP));
}

}  // namespace platform

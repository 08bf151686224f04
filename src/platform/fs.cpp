#include "platform/fs.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <set>

#include "common/error.hpp"

namespace platform {
namespace {

std::unexpected<std::string> os_fail() { return std::unexpected(common::last_os_error()); }
std::unexpected<std::string> os_fail(int code) { return std::unexpected(common::os_error(code)); }

int rename_noreplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
  // Older C libraries lack the wrapper; the kernel call is the same.
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u));
#endif
}

// The kernel refuses copy_file_range between some pairs of file systems; the
// copy then goes on with plain reads and writes from where it stopped.
bool copy_range_refused(int code) {
  return code == EXDEV || code == EINVAL || code == ENOSYS || code == EOPNOTSUPP;
}

[[nodiscard]] Result<void> write_all(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail();
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return {};
}

[[nodiscard]] Result<void> copy_data(int from, int to, off_t& copied) {
  off_t in = 0, out = 0;
  bool ranges = true;
  while (ranges) {
    ssize_t n = ::copy_file_range(from, &in, to, &out, size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (!copy_range_refused(errno)) return os_fail();
    ranges = false;
  }
  // Some file systems report the end early through copy_file_range; plain
  // reads find the real end, and finish a refused copy.
  std::vector<char> buffer(size_t{1} << 20);
  for (;;) {
    ssize_t n = ::pread(from, buffer.data(), buffer.size(), in);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail();
    }
    if (n == 0) break;
    if (auto w = write_all(to, buffer.data(), static_cast<size_t>(n), out); !w) return w;
    in += n;
    out += n;
  }
  copied = out;
  return {};
}

[[nodiscard]] Result<void> copy_xattrs(int from, int to) {
  auto names = xattr_names(from);
  NORVALE_TRY(names);
  auto present = xattr_names(to);
  NORVALE_TRY(present);
  // The new file may have inherited attributes (a folder's default ACL) that
  // the source does not have; the copy must carry exactly the source's. What
  // cannot be removed is left for the metadata check to judge.
  std::set<std::string> wanted(names->begin(), names->end());
  for (const auto& name : *present) {
    if (!wanted.count(name)) ::fremovexattr(to, name.c_str());
  }
  for (const auto& name : *names) {
    auto value = xattr_value(from, name);
    NORVALE_TRY(value);
    if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) return os_fail();
  }
  return {};
}

}  // namespace

Result<void> rename_exclusive(const char* from, const char* to) {
  if (rename_noreplace(from, to) == 0) return {};
  int code = errno;
  if (code != EINVAL && code != ENOSYS) return os_fail(code);
  // The file system does not know the no-replace flag. A regular file can
  // still move without ever replacing anything: link() refuses an existing
  // name atomically.
  struct stat st {};
  if (::lstat(from, &st) != 0 || !S_ISREG(st.st_mode)) return os_fail(code);
  return move_file_by_link(from, to);
}

Result<void> move_file_by_link(const char* from, const char* to) {
  struct stat st {};
  if (::lstat(from, &st) != 0) return os_fail();
  if (!S_ISREG(st.st_mode)) return os_fail(EINVAL);
  if (::link(from, to) != 0) return os_fail();
  if (::unlink(from) != 0) {
    int code = errno;
    ::unlink(to);  // back to one name: the file stays where it was
    return os_fail(code);
  }
  return {};
}

Result<void> full_sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return os_fail();
  }
  return {};
}

Result<void> copy_file(int from, int to) {
  struct stat st {};
  if (::fstat(from, &st) != 0) return os_fail();
  off_t copied = 0;
  if (auto r = copy_data(from, to, copied); !r) return r;
  // The target is a reserved file that should be empty; whatever it held
  // beyond the source's length is not part of the copy.
  if (::ftruncate(to, copied) != 0) return os_fail();
  if (auto r = copy_xattrs(from, to); !r) return r;
  // Without the privilege to give the file away the owner stays ours; the
  // metadata check afterwards reports the difference rather than this step.
  if (::fchown(to, st.st_uid, st.st_gid) != 0 && errno != EPERM) return os_fail();
  // After fchown, which may clear the set-id bits.
  if (::fchmod(to, st.st_mode & 07777) != 0) return os_fail();
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(to, times) != 0) return os_fail();
  return {};
}

Result<std::vector<std::string>> xattr_names(int fd) {
  ssize_t size = ::flistxattr(fd, nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP) return std::vector<std::string>{};
    return os_fail();
  }
  std::vector<std::string> names;
  if (size == 0) return names;
  std::string buffer(static_cast<size_t>(size), '\0');
  ssize_t got = ::flistxattr(fd, buffer.data(), buffer.size());
  if (got < 0) return os_fail();
  buffer.resize(static_cast<size_t>(got));
  size_t start = 0;
  while (start < buffer.size()) {
    size_t end = buffer.find('\0', start);
    if (end == std::string::npos) end = buffer.size();
    if (end > start) names.push_back(buffer.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

Result<std::string> xattr_value(int fd, const std::string& name) {
  ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
  if (size < 0) return os_fail();
  std::string value(static_cast<size_t>(size), '\0');
  ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
  if (got < 0 && errno != ERANGE) return os_fail();
  if (got != size) return std::unexpected(std::string("Extended metadata changed during copy"));
  return value;
}

Result<std::string> acl_text(int) { return std::string(); }

Result<uint32_t> special_flags(int fd) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    if (errno == ENOTTY || errno == EOPNOTSUPP || errno == ENOTSUP || errno == EINVAL) return 0u;
    return os_fail();
  }
  return static_cast<uint32_t>(flags) & (FS_IMMUTABLE_FL | FS_APPEND_FL);
}

unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 0u;
}

Result<uint64_t> available_space(const std::string& path) {
  struct statvfs fs;
  if (::statvfs(path.c_str(), &fs) != 0) return std::unexpected(common::last_os_error());
  const unsigned __int128 bytes = static_cast<unsigned __int128>(fs.f_bavail) * fs.f_frsize;
  return bytes > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                      : static_cast<uint64_t>(bytes);
}

std::optional<uint64_t> modified_ns(const FileStatus& st) {
  if (st.modified.seconds < 0) return std::nullopt;
  const unsigned __int128 ns = static_cast<unsigned __int128>(st.modified.seconds) * 1'000'000'000u +
                               static_cast<unsigned __int128>(st.modified.nanoseconds);
  if (ns > std::numeric_limits<uint64_t>::max()) return std::nullopt;
  return static_cast<uint64_t>(ns);
}

std::string modified_time_out_of_range(const std::string& path) {
  return "Modification time is out of range: " + path;
}

}  // namespace platform

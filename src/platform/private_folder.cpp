#include "platform/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "common/error.hpp"
#include "platform/data_folder.hpp"

namespace platform {
namespace {

std::unexpected<std::string> os_fail() { return std::unexpected(common::last_os_error()); }
std::unexpected<std::string> os_fail(int code) { return std::unexpected(common::os_error(code)); }

// Owned by us and writable by nobody else: then only we (and root) can put a
// name into it, so a file found there under a name we chose is one we wrote.
bool private_to_us(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string name_text(std::string_view name) { return std::string(name); }

}  // namespace

common::Result<Fd> open_private_folder(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(common::os_error(ec.value()));
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return os_fail();
  // O_NOFOLLOW: a link put in place of the folder is refused, not followed
  // to a folder somebody else chose.
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return os_fail();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_fail();
  if (!private_to_us(st)) return std::unexpected(fmt::format("Helper folder is not private: {}", path.string()));
  return fd;
}

common::Result<std::filesystem::path> private_runtime_folder() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/') {
    struct stat st {};
    if (::lstat(xdg, &st) == 0 && private_to_us(st)) return std::filesystem::path(xdg);
  }
  auto data = application_data_folder();
  NORVALE_TRY(data);
  return *data / "cache";
}

common::Result<Fd> open_in_folder(int folder, std::string_view name) {
  Fd fd(::openat(folder, name_text(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return os_fail();
  return fd;
}

common::Result<bool> exists_in_folder(int folder, std::string_view name) {
  struct stat st {};
  if (::fstatat(folder, name_text(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  return os_fail();
}

common::Result<Fd> create_exclusive_in_folder(int folder, std::string_view name, uint32_t mode) {
  Fd fd(::openat(folder, name_text(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return os_fail();
  return fd;
}

common::Result<void> rename_exclusive_in_folder(int folder, std::string_view from, std::string_view to) {
  std::string a(from), b(to);
#ifdef RENAME_NOREPLACE
  int rc = ::renameat2(folder, a.c_str(), folder, b.c_str(), RENAME_NOREPLACE);
#else
  int rc = static_cast<int>(::syscall(SYS_renameat2, folder, a.c_str(), folder, b.c_str(), 1u));
#endif
  if (rc == 0) return {};
  int code = errno;
  if (code != EINVAL && code != ENOSYS) return os_fail(code);
  // No no-replace flag on this file system: link() refuses an existing name
  // just as atomically.
  struct stat st {};
  if (::fstatat(folder, a.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return os_fail(code);
  if (::linkat(folder, a.c_str(), folder, b.c_str(), 0) != 0) return os_fail();
  ::unlinkat(folder, a.c_str(), 0);
  return {};
}

void remove_in_folder(int folder, std::string_view name) { ::unlinkat(folder, name_text(name).c_str(), 0); }

}  // namespace platform

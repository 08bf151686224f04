// The operations of the move engine that change the disk, and the worker pool.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/fd.hpp"
#include "platform/fs.hpp"
#include "platform/filesystem.hpp"

namespace platform::filesystem {
namespace {

using common::Fd;

std::unexpected<std::string> os_fail() { return std::unexpected(common::last_os_error()); }

// Paths become C strings; one with a NUL byte cannot name a file.
[[nodiscard]] Result<void> no_nul(const Path& path) {
  size_t at = path.native().find('\0');
  if (at != std::string::npos) return std::unexpected(fmt::format("nul byte found in provided data at position: {}", at));
  return {};
}

constexpr unsigned kMaxWorkers = 8;

}  // namespace

Result<void> rename_exclusive(const Path& from, const Path& to) {
  if (auto r = no_nul(from); !r) return r;
  if (auto r = no_nul(to); !r) return r;
  return platform::rename_exclusive(from.c_str(), to.c_str());
}

Result<std::string> copy_exclusive(const Path& source, const Path& temporary) {
  {
    Fd src(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!src) return os_fail();
    Fd tmp(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!tmp) return os_fail();
  }
  if (!temporary.has_relative_path()) return std::unexpected(std::string("Temporary file has no parent"));
  Path parent = temporary.parent_path();
  if (parent.empty()) parent = ".";
  NORVALE_TRY(sync_dir(parent));
  return identity(temporary);
}

Result<void> copy_bytes(const Path& source, const Path& temporary) {
  {
    Fd src(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!src) return os_fail();
    Fd tmp(::open(temporary.c_str(), O_WRONLY | O_CLOEXEC));
    if (!tmp) return os_fail();
    if (auto r = platform::copy_file(src.get(), tmp.get()); !r) return r;
    if (auto r = platform::full_sync(tmp.get()); !r) return r;
    if (auto r = platform::full_sync(tmp.get()); !r) return r;
  }
  return verify_metadata(source, temporary);
}

Result<void> verify_metadata(const Path& a, const Path& b) {
  auto sa = metadata::signature_impl(a, false);
  NORVALE_TRY(sa);
  auto sb = metadata::signature_impl(b, false);
  NORVALE_TRY(sb);
  if (*sa != *sb) return std::unexpected(std::string("Copy metadata differs from source; source retained"));
  return {};
}

Result<void> writable_directory(const Path& path) {
  if (auto r = no_nul(path); !r) return r;
  if (::access(path.c_str(), W_OK | X_OK) != 0) return std::unexpected("Directory is not writable: " + path.string());
  return {};
}

Result<void> sync_dir(const Path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return os_fail();
  return platform::full_sync(fd.get());
}

Result<void> sync_file(const Path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return os_fail();
  if (auto r = platform::full_sync(fd.get()); !r) return r;
  return platform::full_sync(fd.get());
}

std::vector<Result<std::string>> hash_all(const std::vector<Path>& paths) {
  return parallel(paths, [](const Path& p) { return hash(p); });
}

std::vector<Result<void>> sync_data_all(const std::vector<Path>& paths) {
  return parallel(paths, [](const Path& p) -> Result<void> {
    Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return os_fail();
    return platform::full_sync(fd.get());
  });
}

namespace detail {

unsigned worker_count(size_t items) { return workers::count(items, kMaxWorkers, 4); }

}  // namespace detail

}  // namespace platform::filesystem

// The operations of the move engine that change the disk, and the worker pool.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/error.hpp"
#include "platform/fd.hpp"
#include "platform/filesystem.hpp"
#include "platform/fs.hpp"

namespace platform::filesystem {
namespace {

std::unexpected<std::string> os_fail() { return std::unexpected(common::last_os_error()); }

// Paths become C strings; one with a NUL byte cannot name a file.
[[nodiscard]] Result<void> no_nul(const Path& path) {
  size_t at = path.native().find('\0');
  if (at != std::string::npos) return std::unexpected(fmt::format("nul byte found in provided data at position: {}", at));
  return {};
}

constexpr unsigned kMaxWorkers = 8;

// The page-cache counts of the whole file (Linux 6.5's cachestat); the C
// library has no wrapper yet.
struct CacheRange {
  uint64_t offset = 0;
  uint64_t length = 0;  // to the end
};
struct CacheCounts {
  uint64_t cached = 0, dirty = 0, writeback = 0, evicted = 0, recently_evicted = 0;
};
#ifdef SYS_cachestat
constexpr long kCachestat = SYS_cachestat;
#else
constexpr long kCachestat = 451;  // the same number on every architecture
#endif

// Whether every page of the open file has reached the device; none when the
// kernel cannot tell.
std::optional<bool> all_pages_written(int fd) {
  CacheRange range;
  CacheCounts counts;
  if (::syscall(kCachestat, fd, &range, &counts, 0u) != 0) return std::nullopt;
  return counts.dirty == 0 && counts.writeback == 0;
}

// How the files about to be renamed on one volume are made durable.
enum class WriteOut {
  // The file system journals a renamed file's inode (its size, times, mode,
  // owner and block map) with the rename, in one journal that every later
  // flush commits in order: the flush of the folder that makes the rename
  // durable makes the file's metadata durable as well, and a file with every
  // page written needs nothing more. XFS always does; ext4 with its journal.
  Journal,
  // ext4 without its journal (some installations leave it out: no
  // "/proc/fs/jbd2/{device}-{inode}" entry then). A file's own flush would
  // write its pages and inode and then flush the drive's cache, once per
  // file. Writing out the volume once (syncfs) puts every file's pages and
  // inode on the device together, and the folder flushes after the renames
  // flush the drive's cache before anything is recorded.
  Volume,
  // Any other file system: each file's own flush.
  File,
};

WriteOut write_out_kind(int fd, dev_t device) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return WriteOut::File;
  if (fs.f_type == XFS_SUPER_MAGIC) return WriteOut::Journal;
  if (fs.f_type != EXT4_SUPER_MAGIC) return WriteOut::File;
  // An ext4 whose journal cannot be found is written out whole: sound with
  // or without a journal.
  char link[PATH_MAX];
  const std::string block = fmt::format("/sys/dev/block/{}:{}", major(device), minor(device));
  const ssize_t n = ::readlink(block.c_str(), link, sizeof link - 1);
  if (n <= 0) return WriteOut::Volume;
  const std::string_view target(link, static_cast<size_t>(n));
  const std::string prefix = std::string(target.substr(target.rfind('/') + 1)) + "-";
  DIR* journals = ::opendir("/proc/fs/jbd2");
  if (!journals) return WriteOut::Volume;
  bool found = false;
  while (const dirent* entry = ::readdir(journals))
    if (std::string_view(entry->d_name).starts_with(prefix)) found = true;
  ::closedir(journals);
  return found ? WriteOut::Journal : WriteOut::Volume;
}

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

std::vector<Result<void>> write_out_all(const std::vector<Path>& paths) {
  // The check is a few cheap calls, made here in turn; only the files that
  // need a full flush (each costs a drive-cache flush, even with nothing
  // left to write) go to the worker pool.
  std::vector<std::optional<Result<void>>> known(paths.size());
  std::vector<Path> to_flush;
  std::vector<size_t> flushed_at;
  std::map<dev_t, WriteOut> kinds;
  // Per volume written out whole: one of its files, open, and the files it answers for.
  std::map<dev_t, std::pair<Fd, std::vector<size_t>>> volumes;
  for (size_t i = 0; i < paths.size(); ++i) {
    Fd fd(::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
      known[i] = os_fail();
      continue;
    }
    auto [kind, fresh] = kinds.try_emplace(st.st_dev, WriteOut::File);
    if (fresh) kind->second = write_out_kind(fd.get(), st.st_dev);
    if (kind->second == WriteOut::Journal && all_pages_written(fd.get()) == true) {
      known[i] = Result<void>{};
      continue;
    }
    if (kind->second == WriteOut::Volume) {
      auto& [volume_fd, files] = volumes[st.st_dev];
      if (!volume_fd) volume_fd = std::move(fd);
      files.push_back(i);
      continue;
    }
    to_flush.push_back(paths[i]);
    flushed_at.push_back(i);
  }
  auto flushed = sync_data_all(to_flush);
  for (size_t k = 0; k < flushed.size(); ++k) known[flushed_at[k]] = std::move(flushed[k]);
  for (auto& [device, volume] : volumes) {
    Result<void> written;
    if (::syncfs(volume.first.get()) != 0) written = os_fail();
    for (size_t i : volume.second) known[i] = written;
  }
  std::vector<Result<void>> out;
  out.reserve(paths.size());
  for (auto& result : known) out.push_back(std::move(*result));
  return out;
}

namespace detail {

unsigned worker_count(size_t items) { return workers::count(items, kMaxWorkers, 4); }

}  // namespace detail

}  // namespace platform::filesystem

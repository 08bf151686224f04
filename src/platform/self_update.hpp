// Replacing a self-contained install of the program with a verified update.
//
// A self-contained install is a folder unpacked from the program's tarball:
// "<folder>/bin/norvale" beside "<folder>/share/norvale/self-contained". A
// package manager's install or a source install has no such mark and is
// never replaced here. An update package is a gzip-compressed tar of a whole
// such folder.
//
// The swap (replace):
//   1. unpack the package into a fresh folder beside the install (the same
//      file system), never into the install itself;
//   2. check that it is a self-contained install too, and that its program
//      is built for this computer's platform (its ELF machine);
//   3. flush it to stable storage (syncfs);
//   4. exchange the two folders in one atomic rename (RENAME_EXCHANGE) and
//      flush the parent folder: at every instant the install's path holds
//      either the whole old program or the whole new one;
//   5. remove the old folder (now at the fresh folder's path).
// A failure before step 4 removes the fresh folder and leaves the install
// as it was.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/error.hpp"

namespace platform::self_update {

// The install folder of `program` (".../bin/norvale") when it is a
// self-contained install that this user can replace: the folder and the one
// holding it are writable.
[[nodiscard]] std::optional<std::filesystem::path> replaceable_install(const std::filesystem::path& program);
// The same for the running program.
[[nodiscard]] std::optional<std::filesystem::path> running_install();

// A new empty file beside `install`, for the download; removed when dropped.
class Download {
 public:
  [[nodiscard]] static common::Result<Download> beside(const std::filesystem::path& install);
  Download(Download&& o) noexcept;
  Download& operator=(Download&&) = delete;
  Download(const Download&) = delete;
  ~Download();
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  Download(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// Steps 1 to 5 above, with the package file at `package`, for the platform
// "linux-x86_64" or "linux-aarch64" (any other refuses every package).
[[nodiscard]] common::Result<void> replace(const std::filesystem::path& install, const std::filesystem::path& package,
                                           std::string_view platform_key);

// Runs `program` in place of this process, with no arguments. Returns only
// when that fails, with the reason.
[[nodiscard]] std::string restart(const std::filesystem::path& program);

}  // namespace platform::self_update

/*
 * Finds a self-contained install of the running program and swaps an update package into its
 * place. running_install hands /proc/self/exe to replaceable_install, and Download::beside puts
 * the package file in the install's parent. replace unpacks the package with tar into a fresh
 * folder there, checks the mark and the program's ELF header, flushes the folder, and exchanges it
 * with the install in one renameat2. restart runs a program in place of this process.
 */
#include "platform/self_update.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fd.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/served_file.hpp"

namespace platform::self_update {
namespace fs = std::filesystem;
namespace {

constexpr const char* kMark = "share/norvale/self-contained";
constexpr const char* kProgram = "bin/norvale";

// False on any check's error: both paths must be regular files, following links, and bin/norvale
// must be executable by this process.
bool is_self_contained(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / kProgram, ec) && ::access((folder / kProgram).c_str(), X_OK) == 0 &&
         fs::is_regular_file(folder / kMark, ec);
}

// Whether the program at `path` is a 64-bit little-endian ELF executable for
// the platform's machine. A link is not followed.
bool built_for(const fs::path& path, std::string_view platform_key) {
  uint16_t machine = 0;
  // Only these two keys name an ELF machine; any other returns false before a file is opened.
  if (platform_key == "linux-x86_64") {
    machine = EM_X86_64;
  } else if (platform_key == "linux-aarch64") {
    machine = EM_AARCH64;
  } else {
    return false;
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  Elf64_Ehdr header{};
  // A file shorter than the 64-byte header reads short and is refused.
  auto read = read_at(fd.get(), 0, sizeof header);
  if (!read || read->size() != sizeof header) return false;
  std::memcpy(&header, read->data(), sizeof header);
  // ET_DYN is accepted beside ET_EXEC, since a position-independent executable carries ET_DYN.
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
         header.e_ident[EI_DATA] == ELFDATA2LSB && (header.e_type == ET_EXEC || header.e_type == ET_DYN) &&
         header.e_machine == machine;
}

// A folder name beside `install` that nothing uses yet.
[[nodiscard]] common::Result<fs::path> fresh_folder(const fs::path& install) {
  // For /opt/norvale the pattern is /opt/.norvale.update-XXXXXX; mkdtemp replaces the X's in
  // place, so the folder shares the install's parent and file system.
  std::string pattern = (install.parent_path() / ("." + install.filename().string() + ".update-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return common::fail(common::last_os_error());
  return fs::path(pattern);
}

// The caller's flags are added to O_RDONLY; syncfs flushes the whole file system holding the path,
// full_sync only this descriptor, and the descriptor is closed whatever the result.
[[nodiscard]] common::Result<void> sync_path(const fs::path& path, int flags, bool whole_file_system) {
  int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::fail(common::last_os_error() + ": " + path.string());
  common::Result<void> done;
  if (whole_file_system) {
    if (::syncfs(fd) != 0) done = common::fail(common::last_os_error());
  } else {
    done = full_sync(fd);
  }
  ::close(fd);
  return done;
}

}  // namespace

std::optional<fs::path> replaceable_install(const fs::path& program) {
  std::error_code ec;
  fs::path real = fs::canonical(program, ec);
  if (ec || real.filename() != "norvale" || real.parent_path().filename() != "bin") return std::nullopt;
  fs::path install = real.parent_path().parent_path();
  if (install == install.root_path() || !is_self_contained(install)) return std::nullopt;
  // Both the folder and its parent change in the swap.
  if (::access(install.c_str(), W_OK) != 0 || ::access(install.parent_path().c_str(), W_OK) != 0)
    return std::nullopt;
  return install;
}

std::optional<fs::path> running_install() {
  std::error_code ec;
  auto program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return replaceable_install(program);
}

// Same naming as fresh_folder, with .package-XXXXXX; O_CLOEXEC keeps the descriptor from any
// program this process later execs, such as tar.
common::Result<Download> Download::beside(const fs::path& install) {
  std::string pattern = (install.parent_path() / ("." + install.filename().string() + ".package-XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return common::fail(common::last_os_error());
  return Download(fd, fs::path(pattern));
}

Download::Download(Download&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {
  o.path_.clear();
}

Download::~Download() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

common::Result<void> replace(const fs::path& install, const fs::path& package, std::string_view platform_key) {
  if (!is_self_contained(install)) return common::fail("the program's folder is not a self-contained install");
  auto fresh = fresh_folder(install);
  if (!fresh) return common::fail("no folder for the update: " + fresh.error());
  // Every failure once the fresh folder exists goes through here: its contents are removed, errors
  // ignored, and the install stays untouched.
  auto discard = [&](std::string why) {
    std::error_code ignored;
    fs::remove_all(*fresh, ignored);
    return common::fail(std::move(why));
  };
  process::Options tar;
  // The unpacked files belong to this user, with modes under its umask, not the owners and modes
  // the archive records.
  tar.argv = {"tar", "--extract", "--gzip", "--file", package.string(), "--directory", fresh->string(),
              "--no-same-owner", "--no-same-permissions"};
  tar.search_path = true;
  tar.in = process::Stream::Null;
  tar.out = process::Stream::Null;
  auto unpacked = process::run(tar);
  if (!unpacked) return discard("the update could not be unpacked: " + unpacked.error());
  if (!unpacked->status.success())
    return discard("the update could not be unpacked: " + unpacked->status.describe() + " " + unpacked->err);
  // mkdtemp made the folder 0700; the install keeps the usual rights.
  ::chmod(fresh->c_str(), 0755);
  // The package must hold the install layout at its top level; one nested inside a single folder
  // fails here.
  if (!is_self_contained(*fresh)) return discard("the update is not a self-contained install");
  if (!built_for(*fresh / kProgram, platform_key))
    return discard("the update's program is not built for this computer");
  if (auto synced = sync_path(*fresh, O_DIRECTORY, true); !synced)
    return discard("the update could not be written: " + synced.error());
  // Both names exist and share a parent, as RENAME_EXCHANGE needs; afterwards the install's path
  // holds the new folder.
  if (::renameat2(AT_FDCWD, fresh->c_str(), AT_FDCWD, install.c_str(), RENAME_EXCHANGE) != 0)
    return discard("the update could not take the program's place: " + common::last_os_error());
  // The swap is done, so a failed flush of the parent is only reported and the update still
  // succeeds.
  if (auto synced = sync_path(install.parent_path(), O_DIRECTORY, false); !synced)
    std::fprintf(stderr, "update: the folder holding the program could not be flushed: %s\n", synced.error().c_str());
  // The old program now lies at the fresh folder's path.
  std::error_code ec;
  fs::remove_all(*fresh, ec);
  if (ec) std::fprintf(stderr, "update: the old program was left at %s: %s\n", fresh->c_str(), ec.message().c_str());
  return {};
}

std::string restart(const fs::path& program) {
  // execv does not flush stdio buffers, so every output stream is flushed first; argv holds only
  // the program's path, and the error text is returned only when execv fails.
  std::fflush(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  ::execv(path.c_str(), argv);
  return common::last_os_error();
}

}  // namespace platform::self_update

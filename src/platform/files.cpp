/*
 * Answers files.hpp's questions about paths and carries out its actions directly with POSIX calls,
 * turning each failure into the system's error text through common::last_os_error or os_error.
 * Metadata from stat, lstat, fstat and fstatat all passes through file_status, which maps the
 * system record into FileStatus. Folder listings go through the private Listing class, which skips
 * "." and ".." and uses errno to tell the end of a listing from an error. Writes funnel into
 * write_all. Locks are flock locks held by FileLock through an owned Fd, and only try_lock creates
 * one.
 */
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/error.hpp"
#include "platform/posix_status.hpp"

namespace platform {

bool is_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file_not_link(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// access checks with the real user and group ids, so a set-user-id process may get a different
// answer than its own opens would.
bool can_list(const std::filesystem::path& folder) { return ::access(folder.c_str(), R_OK | X_OK) == 0; }

bool something_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

common::Result<FileStatus> status(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(common::last_os_error());
  return file_status(st);
}

bool change_times_kept_by_system(const std::filesystem::path& path) {
  struct statfs fs {};
  // statfs reports the file system's type in f_type. If statfs fails, the answer is false, the
  // same as for an unlisted file system.
  if (::statfs(path.c_str(), &fs) != 0) return false;
  switch (fs.f_type) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

common::Result<FileStatus> link_status(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(common::last_os_error());
  return file_status(st);
}

common::Result<FileStatus> status(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(common::last_os_error());
  return file_status(st);
}

// O_DIRECTORY makes the open fail when the path is not a folder, instead of holding some other
// file.
common::Result<Fd> open_folder(const std::filesystem::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(common::last_os_error());
  return fd;
}

common::Result<FileStatus> link_status_in(const Fd& folder, const std::string& name) {
  struct stat st {};
  // The name is looked up relative to the held descriptor, so a rename of the folder's path after
  // open_folder does not change which folder is asked.
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(common::last_os_error());
  return file_status(st);
}

common::Result<std::optional<FileStatus>> status_if_present(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return file_status(st);
  // errno is read right after stat fails, before any other call can change it. Only ENOENT means
  // absent; EACCES, for example, is returned as an error.
  if (errno == ENOENT) return std::nullopt;
  return std::unexpected(common::last_os_error());
}

common::Result<std::optional<FileStatus>> link_status_if_present(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return file_status(st);
  if (errno == ENOENT) return std::nullopt;
  return std::unexpected(common::last_os_error());
}

common::Result<std::optional<std::string>> resolved_path_if_present(const std::filesystem::path& path) {
  struct stat st {};
  // The stat separates nothing-there from other errors before realpath runs. Something removed
  // between the two calls shows up as realpath's error, not as none.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(common::last_os_error());
  }
  auto resolved = resolved_path(path);
  NORVALE_TRY(resolved);
  return std::string(resolved->native());
}

common::Result<std::filesystem::path> resolved_path(const std::filesystem::path& path) {
  // realpath with a null buffer allocates the result with malloc, hence std::free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(common::last_os_error());
  return std::filesystem::path(resolved.get());
}

common::Result<std::filesystem::path> absolute_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // The error_code's value is the errno the filesystem library saw, so the text matches the other
  // functions here.
  if (ec) return std::unexpected(common::os_error(ec.value()));
  return absolute;
}

namespace {

// Receives only stat modes, so it never yields Unknown, which keeps FileStatus::kind from ever
// being Unknown.
EntryKind kind_of_mode(uint32_t mode) {
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// Some file systems leave d_type as DT_UNKNOWN. Those entries come out as Unknown, for the caller
// to resolve with entry_kind.
EntryKind kind_of_type(unsigned char type) {
  switch (type) {
    case DT_UNKNOWN: return EntryKind::Unknown;
    case DT_DIR: return EntryKind::Directory;
    case DT_REG: return EntryKind::File;
    case DT_LNK: return EntryKind::Link;
    default: return EntryKind::Other;
  }
}

// An open folder listing, closed on every exit path.
class Listing {
 public:
  explicit Listing(const std::filesystem::path& folder) : dir_(::opendir(folder.c_str())) {}
  ~Listing() {
    if (dir_) ::closedir(dir_);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  bool opened() const { return dir_ != nullptr; }
  // The next entry other than "." and ".."; none at the end, with errno set
  // when the end is an error.
  const dirent* next() {
    for (;;) {
      // readdir returns null both at the end and on an error. Clearing errno first lets a caller
      // tell them apart: errno still 0 means the end.
      errno = 0;
      const dirent* e = ::readdir(dir_);
      if (!e) return nullptr;
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) return e;
    }
  }

 private:
  DIR* dir_;
};

}  // namespace

FileStatus file_status(const struct stat& st) {
  FileStatus out;
  out.kind = kind_of_mode(st.st_mode);
  out.size = static_cast<int64_t>(st.st_size);
  out.mode = static_cast<uint32_t>(st.st_mode);
  out.owner = static_cast<uint32_t>(st.st_uid);
  out.group = static_cast<uint32_t>(st.st_gid);
  out.device = static_cast<uint64_t>(st.st_dev);
  out.inode = static_cast<uint64_t>(st.st_ino);
  // The nanoseconds are kept alongside the seconds, so two writes within the same second still
  // give different modified times.
  out.modified = {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
  out.changed = {static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec)};
  return out;
}

common::Result<std::vector<FolderEntry>> folder_entries(const std::filesystem::path& folder) {
  std::vector<FolderEntry> out;
  // NORVALE_TRY returns early on failure, so a partly filled list is discarded and the caller gets
  // only the error.
  NORVALE_TRY(each_folder_entry(folder, [&](std::string_view name, EntryKind kind) {
    out.push_back({std::string(name), kind});
  }));
  return out;
}

common::Result<void> each_folder_entry(const std::filesystem::path& folder,
                                       const std::function<void(std::string_view, EntryKind)>& visit) {
  Listing listing(folder);
  if (!listing.opened()) return std::unexpected(common::last_os_error());
  while (const dirent* e = listing.next()) visit(e->d_name, kind_of_type(e->d_type));
  if (errno != 0) return std::unexpected(common::last_os_error());
  return {};
}

common::Result<EntryKind> entry_kind(const std::filesystem::path& path) {
  auto st = link_status(path);
  NORVALE_TRY(st);
  return st->kind;
}

common::Result<bool> folder_has_entries(const std::filesystem::path& folder,
                                                   std::string_view ignored_prefix) {
  Listing listing(folder);
  if (!listing.opened()) return std::unexpected(common::last_os_error());
  while (const dirent* e = listing.next()) {
    // An empty prefix counts every entry. With prefix "tmp", the entry "tmp1" is skipped and the
    // entry "data" returns true.
    if (ignored_prefix.empty() || !std::string_view(e->d_name).starts_with(ignored_prefix)) return true;
  }
  // Reaching here means no entry counted. A read error gives true because an unread entry might
  // have counted.
  return errno != 0;
}

common::Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path,
                                                                            Links links) {
  // With Refuse, O_NOFOLLOW makes the open fail when the last part of the path is a link. That
  // failure is not ENOENT, so it comes back as an error, not as none.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0)));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(common::last_os_error());
  }
  std::string text;
  // Room for the whole file at once: growing by the read spared copies and
  // fresh pages of every size on the way.
  if (struct stat st{}; ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    text.reserve(static_cast<size_t>(st.st_size));
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(common::last_os_error());
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

common::Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes, uint32_t mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(common::last_os_error());
  auto written = write_all(fd.get(), bytes);
  // The close can report a write error the system held back, so it turns success into failure. A
  // write error already recorded is kept, not replaced.
  if (::close(fd.release()) != 0 && written) written = std::unexpected(common::last_os_error());
  // The file is unlinked on any failure. Because the open used O_NOFOLLOW, the path named the file
  // this call created or emptied, not a link's target.
  if (!written) ::unlink(path.c_str());
  return written;
}

common::Result<void> remove_file_if_present(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(common::last_os_error());
  return {};
}

common::Result<void> set_mode(int fd, uint32_t mode) {
  if (::fchmod(fd, mode) != 0) return std::unexpected(common::last_os_error());
  return {};
}

common::Result<void> remove_existing_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(common::last_os_error());
  return {};
}

common::Result<void> remove_folder(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) != 0) return std::unexpected(common::last_os_error());
  return {};
}

common::Result<void> remove_folder_if_present(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(common::last_os_error());
  return {};
}

common::Result<void> make_folder(const std::filesystem::path& path, uint32_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return std::unexpected(common::last_os_error());
  return {};
}

common::Result<void> make_folders(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(common::os_error(ec.value()));
  return {};
}

common::Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(common::last_os_error());
  return {};
}

common::Result<void> remove_tree_if_present(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return std::unexpected(common::os_error(ec.value()));
  return {};
}

common::Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_APPEND places each write at the current end of the file, even when other writers append in
  // between.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(common::last_os_error());
  auto written = write_all(fd.get(), bytes);
  if (::close(fd.release()) != 0 && written) written = std::unexpected(common::last_os_error());
  return written;
}

common::Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than offered, and the loop resumes after the written part. For
    // example, 10000 bytes may go as 8192, then 1808.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(common::last_os_error());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // release unlocks and closes this lock's file first. Then the other's Fd moves in, leaving the
    // other empty, so its destructor does nothing.
    release();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

// Unlocking before the close also frees the lock where a child forked
// meanwhile still shares the open file until its exec.
void FileLock::release() {
  // After a move or default construction fd_ is empty, so release does nothing. The unlock's
  // result is ignored because the close follows either way.
  if (fd_) (void)::flock(fd_.get(), LOCK_UN);
  fd_ = Fd();
}

std::expected<FileLock, LockFailure> try_lock(const std::filesystem::path& file, LockMode mode) {
  // O_CREAT lets the first locker create the lock file. The mode is applied only when the file is
  // created.
  Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(LockFailure{LockFailure::Kind::Open, common::last_os_error()});
  // LOCK_NB makes a conflicting lock fail at once with EWOULDBLOCK instead of waiting.
  const int operation = (mode == LockMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  int rc;
  do {
    rc = ::flock(fd.get(), operation);
  } while (rc != 0 && errno == EINTR);
  // On success the Fd moves into the FileLock. On failure it goes out of scope here, closing the
  // file.
  if (rc == 0) return FileLock(std::move(fd));
  // errno is saved before os_error and the LockFailure are built, since either could change it.
  const int err = errno;
  return std::unexpected(
      LockFailure{err == EWOULDBLOCK ? LockFailure::Kind::Busy : LockFailure::Kind::Other, common::os_error(err)});
}

}  // namespace platform

// Small questions and actions on files that every layer needs: what kind of
// thing a path names, writing a whole buffer, and advisory locks that nobody
// waits for.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "platform/fd.hpp"

namespace platform {

// Whether the path names a regular file (links followed); false when it
// cannot be read.
bool is_file(const std::filesystem::path& path);
// Whether the path names a folder (links followed); false when it cannot be
// read.
bool is_directory(const std::filesystem::path& path);
// Whether the path itself is a regular file: a link to one is not.
bool is_file_not_link(const std::filesystem::path& path);
// Whether this process may list the folder and open what is in it.
bool can_list(const std::filesystem::path& folder);
// Whether anything is at the path itself, a dangling link too; false when its
// metadata cannot be read.
bool something_at(const std::filesystem::path& path);

enum class EntryKind {
  Unknown,  // the folder listing did not say; ask entry_kind
  Directory,
  File,
  Link,
  Other,  // a pipe, socket or device
};

// A moment as the file system records it: seconds since 1970 (negative
// before) and the nanoseconds within that second.
struct FileTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

// What the system records about a file, in this program's own terms, so the
// layers above never see the system's record.
struct FileStatus {
  EntryKind kind = EntryKind::Other;  // never Unknown
  int64_t size = 0;                   // bytes
  uint32_t mode = 0;                  // the kind and permission bits as the system gives them
  uint32_t owner = 0;                 // user id
  uint32_t group = 0;                 // group id
  uint64_t device = 0;
  uint64_t inode = 0;
  FileTime modified;
  FileTime changed;  // the last change of the metadata or the content

  bool is_file() const { return kind == EntryKind::File; }
  bool is_directory() const { return kind == EntryKind::Directory; }
  bool is_link() const { return kind == EntryKind::Link; }
};

// Which file a status is of and which content it had: the same device,
// inode, size and modification time mean the same file, not written since
// (as far as its writers leave the time alone). Taken when a file is
// trusted, and compared when it is opened again, so that a file swapped in
// at the same path is not taken for it.
struct FileVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  FileTime modified;
  bool operator==(const FileVersion&) const = default;

  static FileVersion of(const FileStatus& st) { return {st.device, st.inode, st.size, st.modified}; }
};

// The metadata of what the path names (links followed), of the path itself
// (a link is not followed), or of an open file; the system's error text.
[[nodiscard]] common::Result<FileStatus> status(const std::filesystem::path& path);
[[nodiscard]] common::Result<FileStatus> link_status(const std::filesystem::path& path);
[[nodiscard]] common::Result<FileStatus> status(int fd);
// A folder held open, and the metadata of one of its entries by name (a
// link is not followed): the system looks up only the name, not each folder
// of a whole path again. The system's error text.
[[nodiscard]] common::Result<Fd> open_folder(const std::filesystem::path& folder);
[[nodiscard]] common::Result<FileStatus> link_status_in(const Fd& folder, const std::string& name);
// Whether the file system holding the path sets every file's change time
// itself on each write of its content or metadata, so that no program can
// put it back: ext2/3/4, XFS, Btrfs, F2FS and tmpfs. False for others (FAT
// and exFAT keep a creation time there, network and FUSE file systems report
// what the server says) and when the system cannot tell.
bool change_times_kept_by_system(const std::filesystem::path& path);
// status and link_status, with none when nothing exists at the path.
[[nodiscard]] common::Result<std::optional<FileStatus>> status_if_present(const std::filesystem::path& path);
[[nodiscard]] common::Result<std::optional<FileStatus>> link_status_if_present(const std::filesystem::path& path);
// The absolute path, free of links, of what the path names; none when
// nothing exists there.
[[nodiscard]] common::Result<std::optional<std::string>> resolved_path_if_present(const std::filesystem::path& path);
// The absolute path, free of links, of what the path names; the system's
// error text when it cannot be resolved (nothing there included).
[[nodiscard]] common::Result<std::filesystem::path> resolved_path(const std::filesystem::path& path);
// The path made absolute against the current folder, by the letters: links
// and "." or ".." stay as written.
[[nodiscard]] common::Result<std::filesystem::path> absolute_path(const std::filesystem::path& path);

struct FolderEntry {
  std::string name;  // the raw bytes of the name
  EntryKind kind = EntryKind::Unknown;
};

// The entries of a folder ("." and ".." left out) in the system's order, each
// with the kind the listing gives for free. The system's error text when the
// folder cannot be opened or read to its end.
[[nodiscard]] common::Result<std::vector<FolderEntry>> folder_entries(const std::filesystem::path& folder);
// The same entries handed to `visit` one at a time, the name valid only
// during the call: a folder of many thousand files without a string of its
// own for each name. Entries before an error have been visited.
[[nodiscard]] common::Result<void> each_folder_entry(const std::filesystem::path& folder,
                                                     const std::function<void(std::string_view, EntryKind)>& visit);
// The kind of the path itself (a link is not followed), for an entry whose
// listing said Unknown.
[[nodiscard]] common::Result<EntryKind> entry_kind(const std::filesystem::path& path);
// Whether listing the folder yields anything: an entry, or an error partway
// (which may hide one). Entries whose names begin with `ignored_prefix` (when
// one is given) do not count. The system's error text when it cannot be
// opened.
[[nodiscard]] common::Result<bool> folder_has_entries(const std::filesystem::path& folder,
                                                                  std::string_view ignored_prefix = {});

enum class Links {
  Follow,  // a link at the path leads to its target
  Refuse,  // a link at the path fails with the system's error
};

// The whole content of a file; none when nothing exists at the path.
[[nodiscard]] common::Result<std::optional<std::string>> read_file_if_present(
    const std::filesystem::path& path, Links links = Links::Follow);

// Creates or empties the file (a link at the path is refused) and writes
// every byte. On failure the file is removed again: nothing half-written
// stays behind.
[[nodiscard]] common::Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                                    uint32_t mode);

// Replaces `target` by a file holding `text` so that a crash leaves either the
// old or the new content: the text goes to `temporary` (same folder),
// reaches the disk, is renamed over the target, and the folder is flushed.
// A failure before the rename leaves the target as it was.
[[nodiscard]] common::Result<void> replace_file_durably(const std::filesystem::path& target,
                                                      const std::filesystem::path& temporary,
                                                      std::string_view text);

// Removes a file; one that is already gone is success.
[[nodiscard]] common::Result<void> remove_file_if_present(const std::filesystem::path& path);
// Removes a file that must be there: one already gone is the system's error.
[[nodiscard]] common::Result<void> remove_existing_file(const std::filesystem::path& path);
// Removes an empty folder; the system's error text otherwise.
[[nodiscard]] common::Result<void> remove_folder(const std::filesystem::path& path);
// remove_folder, where a folder already gone is success.
[[nodiscard]] common::Result<void> remove_folder_if_present(const std::filesystem::path& path);
// Creates a folder with the mode (before the creation mask); anything already
// at the path is the system's error.
[[nodiscard]] common::Result<void> make_folder(const std::filesystem::path& path, uint32_t mode);
// Creates the folder and every missing one above it; a folder already there
// is success.
[[nodiscard]] common::Result<void> make_folders(const std::filesystem::path& path);
// Renames within one file system, replacing what is at `to` in one step: a
// reader of `to` sees the old file or the new one, never none.
[[nodiscard]] common::Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a folder and everything in it; one already gone is success.
[[nodiscard]] common::Result<void> remove_tree_if_present(const std::filesystem::path& path);

// Adds the bytes at the end of the file, created 0600 when missing.
[[nodiscard]] common::Result<void> append_to_file(const std::filesystem::path& path,
                                                              std::string_view bytes);

// Sets the permission bits of an open file.
[[nodiscard]] common::Result<void> set_mode(int fd, uint32_t mode);

// Every byte to the descriptor, at its current position; an interrupted
// write goes on where it stopped. The system's error text on failure.
[[nodiscard]] common::Result<void> write_all(int fd, std::string_view bytes);

enum class LockMode { Shared, Exclusive };

struct LockFailure {
  enum class Kind {
    Open,   // the lock file could not be opened or created
    Busy,   // another holder's lock conflicts
    Other,  // the system refused the lock for another reason
  };
  Kind kind;
  std::string os_text;  // the system's error text
};

// A lock held on an open lock file; dropping it unlocks and closes the file.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  friend std::expected<FileLock, LockFailure> try_lock(const std::filesystem::path& file, LockMode mode);
  explicit FileLock(Fd fd) : fd_(std::move(fd)) {}
  void release();
  Fd fd_;
};

// Takes the lock on `file` (created 0666 before the creation mask when
// missing) without waiting. Locks belong to the open file, which every take
// opens anew: two takes in one process conflict like two processes.
[[nodiscard]] std::expected<FileLock, LockFailure> try_lock(const std::filesystem::path& file, LockMode mode);

}  // namespace platform

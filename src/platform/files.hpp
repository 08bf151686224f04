// Small questions and actions on files that every layer needs: what kind of
// thing a path names, writing a whole buffer, and advisory locks that nobody
// waits for.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "common/fd.hpp"

namespace platform {

// Whether the path names a regular file (links followed); false when it
// cannot be read.
bool is_file(const std::filesystem::path& path);
// Whether the path names a folder (links followed); false when it cannot be
// read.
bool is_directory(const std::filesystem::path& path);
// Whether the path itself is a regular file: a link to one is not.
bool is_file_not_link(const std::filesystem::path& path);

// Every byte to the descriptor, at its current position; an interrupted
// write goes on where it stopped. The system's error text on failure.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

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
  explicit FileLock(common::Fd fd) : fd_(std::move(fd)) {}
  void release();
  common::Fd fd_;
};

// Takes the lock on `file` (created 0666 before the creation mask when
// missing) without waiting. Locks belong to the open file, which every take
// opens anew: two takes in one process conflict like two processes.
std::expected<FileLock, LockFailure> try_lock(const std::filesystem::path& file, LockMode mode);

}  // namespace platform

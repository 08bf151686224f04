// The image-cache lock "image-cache.lock": readers and writers of cached
// thumbnails and previews hold it shared, the removal of a root's cached
// images holds it exclusively. Nobody waits for it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/sqlite.hpp"

namespace sort_session::cache {

// The open lock file; closing it releases the lock.
class Guard {
 public:
  explicit Guard(int fd) : fd_(fd) {}
  Guard(Guard&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Guard& operator=(Guard&& o) noexcept;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard();

 private:
  int fd_ = -1;
};

inline constexpr const char* kCleanupRunning = "Image cache cleanup is running; retry shortly";
inline constexpr const char* kPreviewsRunning = "Image previews are still being generated; retry shortly";

// Shared hold; "Image cache cleanup is running; retry shortly" while an
// exclusive holder exists.
std::expected<Guard, std::string> read(const std::filesystem::path& project);
// Exclusive hold; "Image previews are still being generated; retry shortly"
// while any other holder exists.
std::expected<Guard, std::string> exclusive(const std::filesystem::path& project);

// The cached thumbnails and previews of the media files of one root.
std::expected<std::vector<std::filesystem::path>, std::string> owned_paths(const std::filesystem::path& project,
                                                                          sqlite::Connection& conn,
                                                                          const std::string& root_id);
// Removes the files in order; files already gone are passed over.
std::expected<void, std::string> remove(const std::vector<std::filesystem::path>& paths);

}  // namespace sort_session::cache

// The image-cache lock "image-cache.lock" of a project: readers and makers
// of cached thumbnails and previews hold it shared, the removal of a root's
// cached images holds it exclusively. Nobody waits for it. It lives below
// the review sessions because the scan's thumbnail worker takes it too.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "platform/files.hpp"

namespace store::image_cache_lock {

// The open lock file; closing it releases the lock.
class Guard {
 public:
  explicit Guard(platform::FileLock held) : held_(std::move(held)) {}

 private:
  platform::FileLock held_;
};

inline constexpr const char* kCleanupRunning = "Image cache cleanup is running; retry shortly";
inline constexpr const char* kPreviewsRunning = "Image previews are still being generated; retry shortly";

// Shared hold; "Image cache cleanup is running; retry shortly" while an
// exclusive holder exists.
[[nodiscard]] common::Result<Guard> read(const std::filesystem::path& project);
// Exclusive hold; "Image previews are still being generated; retry shortly"
// while any other holder exists.
[[nodiscard]] common::Result<Guard> exclusive(const std::filesystem::path& project);

}  // namespace store::image_cache_lock

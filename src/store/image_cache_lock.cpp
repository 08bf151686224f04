#include "store/image_cache_lock.hpp"
#include "common/error.hpp"

namespace store::image_cache_lock {
namespace {

// Every take opens the lock file anew: two takes in one process conflict
// like two processes.
[[nodiscard]] common::Result<Guard> take(const std::filesystem::path& project, platform::LockMode mode,
                                         const char* busy) {
  auto held = platform::try_lock(project / "image-cache.lock", mode);
  if (held) return Guard(std::move(*held));
  switch (held.error().kind) {
    case platform::LockFailure::Kind::Open: return std::unexpected(held.error().os_text);
    // Only a conflicting holder is worth retrying; anything else is a real
    // fault that the user should see as it is.
    case platform::LockFailure::Kind::Busy: return std::unexpected(busy);
    case platform::LockFailure::Kind::Other: break;
  }
  return std::unexpected("Could not lock the image cache: " + held.error().os_text);
}

}  // namespace

common::Result<Guard> read(const std::filesystem::path& project) {
  return take(project, platform::LockMode::Shared, kCleanupRunning);
}

common::Result<Guard> exclusive(const std::filesystem::path& project) {
  return take(project, platform::LockMode::Exclusive, kPreviewsRunning);
}

}  // namespace store::image_cache_lock

// The file operations of the move loop and of commit recording, each behind a
// fault point so that a test build can make it fail like the disk would.
#pragma once

#include <expected>
#include <string>

#include "common/error.hpp"
#include "execution/fault_points.hpp"
#include "platform/filesystem.hpp"

namespace execution::checked {

[[nodiscard]] inline common::Result<void> sync_file(const platform::filesystem::Path& path) {
  if (auto r = fault_points::check("flush:file"); !r) return r;
  return platform::filesystem::sync_file(path);
}

[[nodiscard]] inline common::Result<void> sync_dir(const platform::filesystem::Path& path) {
  if (auto r = fault_points::check("flush:folder"); !r) return r;
  return platform::filesystem::sync_dir(path);
}

[[nodiscard]] inline common::Result<void> rename_exclusive(const platform::filesystem::Path& from,
                                                           const platform::filesystem::Path& to) {
  if (auto r = fault_points::check("rename"); !r) return r;
  return platform::filesystem::rename_exclusive(from, to);
}

[[nodiscard]] inline common::Result<void> copy_bytes(const platform::filesystem::Path& source,
                                                     const platform::filesystem::Path& temporary) {
  if (auto r = fault_points::check("copy:bytes"); !r) return r;
  return platform::filesystem::copy_bytes(source, temporary);
}

}  // namespace execution::checked

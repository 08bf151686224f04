// Opening a file that the page may read (previews, originals, videos) so that
// what is opened is exactly the path that was granted: every component is
// walked without following symbolic links, so a link swapped in anywhere on
// the path after the grant is refused instead of leading elsewhere.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "common/error.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"

namespace platform {

struct ServedFile {
  Fd fd;
  uint64_t size = 0;
  FileVersion version;  // of the file opened, to compare with the one granted
};

// `path` must be absolute and canonical (no ".", "..", empty components or
// trailing slash; the caller checks the text). Refuses a symbolic link at any
// component and anything that is not a regular file, with the system's text
// or "not a regular file".
[[nodiscard]] common::Result<ServedFile> open_regular_no_links(const std::string& path);

// Reads up to `length` bytes at `offset`; fewer only at the end of the file.
[[nodiscard]] common::Result<std::string> read_at(int fd, uint64_t offset, uint64_t length);

}  // namespace platform

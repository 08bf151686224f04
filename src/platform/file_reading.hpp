// Reading whole files in chunks, for checks that hash or compare content
// while watching a cancel flag between reads. Errors are the system's texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "common/error.hpp"
#include "platform/fd.hpp"

namespace platform {

// What the path's own metadata says (a symbolic link is not followed).
struct OwnMetadata {
  bool regular = false;
  uint64_t size = 0;
};
[[nodiscard]] common::Result<OwnMetadata> own_metadata(const std::filesystem::path& path);

// The size of the file the path leads to, following symbolic links.
[[nodiscard]] common::Result<uint64_t> size_following_links(const std::filesystem::path& path);

// Opens the file for sequential reading.
[[nodiscard]] common::Result<Fd> open_for_reading(const std::filesystem::path& path);

// Reads up to `size` bytes; 0 at the end of the file. An interrupted read is
// repeated.
[[nodiscard]] common::Result<size_t> read_some(int fd, char* buffer, size_t size);
// The same at `offset`, leaving the file position alone.
[[nodiscard]] common::Result<size_t> read_some_at(int fd, char* buffer, size_t size, uint64_t offset);

}  // namespace platform

// The file calls behind a private copy of a user's file: open the original
// without following a link and without blocking, create the copy as a new
// file, move the bytes, remove a copy again.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"

namespace platform {

struct OpenedFile {
  Fd fd;
  FileStatus st;
};

// Read-only, O_NOFOLLOW and O_NONBLOCK (a FIFO or device answers at once
// instead of blocking), closed on exec; with the opened file's metadata.
[[nodiscard]] common::Result<OpenedFile> open_original(const std::filesystem::path& path);

// A new file for writing: fails when anything exists at the path, never
// follows a link; `mode` before the process's creation mask.
[[nodiscard]] common::Result<OpenedFile> create_new_file(const std::filesystem::path& path, uint32_t mode);

// Every byte from one descriptor's current position to the other's.
[[nodiscard]] common::Result<void> copy_contents(int from, int to);

// Removes a file; failures are ignored.
void remove_file(const std::filesystem::path& path);

}  // namespace platform

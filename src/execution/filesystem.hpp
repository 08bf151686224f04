// File identity, content hash and metadata signature, and the file-system
// operations of the move engine that never overwrite anything.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>

namespace execution::filesystem {

using Path = std::filesystem::path;
template <class T>
using Result = std::expected<T, std::string>;

// "unix:{st_dev}:{st_ino}" of a stat result; st_dev as unsigned 64-bit decimal.
std::string identity_text(const struct stat& st);

// Identity of the path's own metadata; a symbolic link is refused.
Result<std::string> identity(const Path& path);

}  // namespace execution::filesystem

// Writing back the metadata of a recreated folder: owner, permission bits,
// modification time, extended attributes and the access control list.
// Reading them is in platform/fs.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"

namespace platform {

// Whether the metadata names this process's own user and group as owners,
// the only owners a folder can be recreated with.
bool owned_by_this_process(const FileStatus& st);

// Opens a folder for reading and setting its metadata; a FIFO put in its
// place cannot hold the open.
[[nodiscard]] common::Result<Fd> open_for_metadata(const std::filesystem::path& folder);

// Owner and group of the open file.
[[nodiscard]] common::Result<void> set_owner(int fd, uint32_t owner, uint32_t group);

// The modification time of the open file, in nanoseconds since 1970; the
// access time stays as it is.
[[nodiscard]] common::Result<void> set_modified_ns(int fd, uint64_t ns);

// Sets one extended attribute on the open file (created or replaced).
[[nodiscard]] common::Result<void> set_xattr(int fd, const std::string& name, std::string_view value);

// Sets the extended access control list from its text form. POSIX ACLs ride
// with the extended attributes here, so their text form is always empty and
// any other text is refused.
[[nodiscard]] common::Result<void> set_acl_text(int fd, const std::string& text);

}  // namespace platform

// The operating system's file facilities that have no portable form: exclusive
// rename, full flush, metadata-preserving copy, extended attributes, access
// control lists and file flags. Everything above this layer is plain POSIX.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/files.hpp"

namespace platform {

using common::Result;

// Atomic rename that refuses an existing target (the EEXIST text). Where the
// file system does not support the no-replace flag, a regular file is moved
// with link + unlink, which refuses an existing target just as atomically;
// anything else is refused with the system's error.
[[nodiscard]] Result<void> rename_exclusive(const char* from, const char* to);

// Moves a regular file with link() + unlink(): never replaces `to` (the
// EEXIST text) and leaves `from` in place on failure. Used where the file
// system refuses the no-replace rename.
[[nodiscard]] Result<void> move_file_by_link(const char* from, const char* to);

// Flushes the open file (or folder) to stable storage; an interrupted flush
// is repeated.
[[nodiscard]] Result<void> full_sync(int fd);

// Copies the content, extended attributes (POSIX ACLs included), owner,
// group, permission bits and times of `from` into the open file `to`, which
// ends up with exactly the source's bytes. Times are set last so that nothing
// after them can change the modification time.
[[nodiscard]] Result<void> copy_file(int from, int to);

// Names of the extended attributes of the open file, in list order. A file
// system without extended attributes gives an empty list.
[[nodiscard]] Result<std::vector<std::string>> xattr_names(int fd);

// Value of one extended attribute; "Extended metadata changed during copy"
// when it changes size between asking for its size and reading it.
[[nodiscard]] Result<std::string> xattr_value(int fd, const std::string& name);

// The text form of the file's extended access control list, "" for none.
// POSIX ACLs are extended attributes here and are covered by those, so this
// is always "".
[[nodiscard]] Result<std::string> acl_text(int fd);

// The file flags that stop a restore or a removal: immutable and
// append-only. 0 for none, also where the file system has no flags.
[[nodiscard]] Result<uint32_t> special_flags(int fd);

// The modification time of a file status in nanoseconds since 1970; none for
// a time before 1970 or too late for 64 bits (after the year 2554).
std::optional<uint64_t> modified_ns(const FileStatus& st);

// "Modification time is out of range: {path}", for a time modified_ns refuses.
std::string modified_time_out_of_range(const std::string& path);

// Processors this process may run on; 0 when the system cannot tell.
unsigned available_processors();

// Bytes an unprivileged user may still write on the file system that holds
// the path (free blocks for users times the fragment size); the system's
// text when it cannot tell.
[[nodiscard]] Result<uint64_t> available_space(const std::string& path);

}  // namespace platform

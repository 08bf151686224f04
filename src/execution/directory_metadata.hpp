// The metadata of a source folder: captured when the scan records the folder,
// compared before the folder is tidied away, written back when an Undo makes
// the folder again.
#pragma once

#include <expected>
#include <string>

#include "common/error.hpp"
#include "execution/records.hpp"

namespace execution::source_directories::metadata {

// Refuses a folder whose metadata a restore could not write back: another
// owner or group, or the immutable or append-only flag.
[[nodiscard]] common::Result<Metadata> capture(const std::string& folder);

// Owner, extended attributes, ACL, permission bits and modification time, in
// that order; then proves the result by capturing the folder again.
[[nodiscard]] common::Result<void> restore(const std::string& folder, const Metadata& recorded);

// The folder's metadata equals the record in everything but the modification time.
bool unchanged_except_time(const std::string& folder, const Metadata& recorded);

}  // namespace execution::source_directories::metadata

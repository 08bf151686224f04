// The file checks of duplicate detection: evidence of one inventoried file,
// whole-file hashes, byte comparison of files and of whole units, and the
// listing of a folder that holds set members. Each check reads the cancel
// flag before every 128 KiB read, so a scan that is stopped stops here too;
// the re-validation before a move passes a flag that is never set.
//
// Every error is one sentence for the user: the system's text for a failed
// read, or one of the fixed texts below.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "grouping/duplicates_report.hpp"

namespace duplicates {

inline constexpr const char* kCancelled = "Duplicate check cancelled";

// One row of the inventory as the analysis reads it.
struct Candidate {
  std::string file_id;
  std::string unit_id;  // asset group id, or "file:" and the file id
  std::string relative_path;
  std::string absolute_path;
  std::string role;  // "PRIMARY" for a file in no asset group
  uint64_t size_bytes = 0;
  std::string quick_fingerprint;
};

// Hashes one candidate and proves it did not change while it was read:
// identity and metadata signature are taken before and after the hash.
[[nodiscard]] common::Result<grouping::duplicates_report::Evidence> inspect(const Candidate& candidate,
                                                                            const std::atomic<bool>& cancel);

// SHA-256 of the whole file, 64 lowercase hex digits.
[[nodiscard]] common::Result<std::string> read_hash(const std::filesystem::path& path, const std::atomic<bool>& cancel);

// Whether the two files hold the same bytes.
[[nodiscard]] common::Result<bool> bytes_equal(const grouping::duplicates_report::Evidence& a,
                                               const grouping::duplicates_report::Evidence& b,
                                               const std::atomic<bool>& cancel);

// One file's place in a unit key.
struct KeyEntry {
  std::string role;
  uint64_t size = 0;
  std::string sha256;
  auto operator<=>(const KeyEntry&) const = default;
};
using UnitKey = std::vector<KeyEntry>;

// The unit's (role, size, sha256) entries in ascending order.
UnitKey unit_key(const grouping::duplicates_report::Unit& unit);

// Whether two units hold the same files: equal keys, then every pair of files
// (in key order) equal byte for byte.
[[nodiscard]] common::Result<bool> units_equal(const grouping::duplicates_report::Unit& a,
                                               const grouping::duplicates_report::Unit& b,
                                               const std::atomic<bool>& cancel);

// Names of the folder's regular files in ascending byte order, without
// hidden names (a leading ".") and "Thumbs.db".
[[nodiscard]] common::Result<std::vector<std::string>> directory_names(const std::filesystem::path& folder);

}  // namespace duplicates

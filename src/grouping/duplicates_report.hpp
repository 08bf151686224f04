// The duplicates report: byte-identical assets found during a scan, kept as
// compact JSON in the review's scan evidence, carried by the plan and by a
// move's execution record, and checked against the disk before a move. The
// records live beside the grouping records because the plan carries a report;
// the analysis and the checks that make and use it sit in duplicates/.
//
// Reading is strict: every key is required except "membershipDirectories" of
// the report (an empty list when missing), a repeated key or a value of the
// wrong type is refused with the JSON reader's message, unknown keys are
// skipped, and "names" is read as a set.
//
//   auto report = common::json::from_text<grouping::duplicates_report::Report>(stored);  // or the error
//   std::string text = common::json::to_text(*report);
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace grouping::duplicates_report {

// One checked file.
struct Evidence {
  std::string id;  // media file id
  std::string relative_path;
  std::string absolute_path;
  std::string role;  // "PRIMARY" for a file in no companion group
  uint64_t size_bytes = 0;
  std::string sha256;             // lowercase hex
  std::string identity;           // "unix:<device>:<inode>", taken before reading
  std::string metadata_signature;  // taken before reading

  static Evidence read_json(const common::json::In& in);
  common::json::Value to_json() const;
  bool operator==(const Evidence&) const = default;
};

// One logical item of the plan: an asset group, or "file:<media file id>".
struct Unit {
  std::string id;
  std::vector<Evidence> files;

  static Unit read_json(const common::json::In& in);
  common::json::Value to_json() const;
  bool operator==(const Unit&) const = default;
};

struct DuplicateSet {
  Unit retained;
  std::vector<Unit> copies;

  static DuplicateSet read_json(const common::json::In& in);
  common::json::Value to_json() const;
  bool operator==(const DuplicateSet&) const = default;
};

// The listing of a folder that holds a file of a set.
struct DirectoryEvidence {
  std::string path;
  std::vector<std::string> names;  // unique, ascending byte order

  static DirectoryEvidence read_json(const common::json::In& in);
  common::json::Value to_json() const;
  bool operator==(const DirectoryEvidence&) const = default;
};

struct Report {
  std::vector<DuplicateSet> sets;
  std::vector<std::vector<Evidence>> partial_matches;
  uint64_t extra_files = 0;
  uint64_t checked_files = 0;
  std::vector<std::string> issues;
  std::vector<DirectoryEvidence> membership_directories;

  // The plan items that the copies stand for: each copy's unit id without a
  // leading "file:". Retained units are never excluded.
  std::set<std::string> excluded_items() const;

  static Report read_json(const common::json::In& in);
  common::json::Value to_json() const;
  bool operator==(const Report&) const = default;
};

}  // namespace grouping::duplicates_report

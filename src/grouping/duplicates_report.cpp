/*
 * Converts each duplicates-report record to and from JSON through one constexpr field table per
 * type. common::json::read_struct walks a table to read and write_fields walks the same table to
 * write, so each key and its member are named once. Only the folder listing's "names" goes through
 * a coded pair of functions that sort and deduplicate the list on both read and write. The report
 * also derives the set of plan items that its copies exclude.
 */
#include "grouping/duplicates_report.hpp"

#include <algorithm>
#include <tuple>

namespace grouping::duplicates_report {
namespace {

// "names" is a set: unique, in ascending byte order.
std::vector<std::string> as_set(std::vector<std::string> names) {
  // std::unique drops only adjacent repeats, so the sort must come first: {"b","a","b"} sorts to
  // {"a","b","b"}, and the erase then leaves {"a","b"}.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Normalising on read means a stored list that is unsorted or repeats a name compares equal to its
// set once loaded.
std::vector<std::string> read_set(const common::json::In& in) { return as_set(in.as<std::vector<std::string>>()); }

// A record built in memory may hold the names in any order.
common::json::Value write_set(const std::vector<std::string>& names) { return common::json::to_value(as_set(names)); }

using common::json::Field;

// Each Field pairs a stored camelCase key with the member it fills, so renaming a C++ member never
// changes the stored keys.
constexpr auto kEvidenceFields = std::tuple{
    Field{"id", &Evidence::id},
    Field{"relativePath", &Evidence::relative_path},
    Field{"absolutePath", &Evidence::absolute_path},
    Field{"role", &Evidence::role},
    Field{"sizeBytes", &Evidence::size_bytes},
    Field{"sha256", &Evidence::sha256},
    Field{"identity", &Evidence::identity},
    Field{"metadataSignature", &Evidence::metadata_signature},
};

constexpr auto kUnitFields = std::tuple{
    Field{"id", &Unit::id},
    Field{"files", &Unit::files},
};

constexpr auto kDuplicateSetFields = std::tuple{
    Field{"retained", &DuplicateSet::retained},
    Field{"copies", &DuplicateSet::copies},
};

// Coded takes the key, the member, the reader and the writer, so "names" bypasses the plain vector
// conversion in both directions.
constexpr auto kDirectoryEvidenceFields = std::tuple{
    Field{"path", &DirectoryEvidence::path},
    common::json::Coded{"names", &DirectoryEvidence::names, read_set, write_set},
};

constexpr auto kReportFields = std::tuple{
    Field{"sets", &Report::sets},
    Field{"partialMatches", &Report::partial_matches},
    Field{"extraFiles", &Report::extra_files},
    Field{"checkedFiles", &Report::checked_files},
    Field{"issues", &Report::issues},
    Field{"membershipDirectories", &Report::membership_directories, common::json::Presence::Defaulted},
};

}  // namespace

Evidence Evidence::read_json(const common::json::In& in) {
  return common::json::read_struct<Evidence>(in, "Evidence", kEvidenceFields);
}
common::json::Value Evidence::to_json() const { return common::json::write_fields(*this, kEvidenceFields); }

Unit Unit::read_json(const common::json::In& in) { return common::json::read_struct<Unit>(in, "Unit", kUnitFields); }
common::json::Value Unit::to_json() const { return common::json::write_fields(*this, kUnitFields); }

DuplicateSet DuplicateSet::read_json(const common::json::In& in) {
  return common::json::read_struct<DuplicateSet>(in, "DuplicateSet", kDuplicateSetFields);
}
common::json::Value DuplicateSet::to_json() const { return common::json::write_fields(*this, kDuplicateSetFields); }

DirectoryEvidence DirectoryEvidence::read_json(const common::json::In& in) {
  return common::json::read_struct<DirectoryEvidence>(in, "DirectoryEvidence", kDirectoryEvidenceFields);
}
common::json::Value DirectoryEvidence::to_json() const {
  return common::json::write_fields(*this, kDirectoryEvidenceFields);
}

Report Report::read_json(const common::json::In& in) {
  return common::json::read_struct<Report>(in, "Report", kReportFields);
}
common::json::Value Report::to_json() const { return common::json::write_fields(*this, kReportFields); }

// Only copies are gathered. A copy unit "file:abc" contributes "abc", and an asset group id passes
// through unchanged. The std::set merges a unit named by two sets, and the result is empty when
// there are no sets.
std::set<std::string> Report::excluded_items() const {
  constexpr std::string_view kFilePrefix = "file:";
  std::set<std::string> out;
  for (const auto& set : sets)
    for (const auto& copy : set.copies)
      out.insert(copy.id.starts_with(kFilePrefix) ? copy.id.substr(kFilePrefix.size()) : copy.id);
  return out;
}

}  // namespace grouping::duplicates_report

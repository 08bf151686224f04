// The RAW export settings of each review: one JSON record per session,
// changed one change at a time. A stored record that cannot be read counts
// as absent (the defaults), and the next change replaces it.
#pragma once

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "raw_export/types.hpp"

namespace raw_export::settings {

inline constexpr const char* kQualityRange = "Quality must be 1–100.";
inline constexpr const char* kFormatUnavailable = "This export format is unavailable.";
inline constexpr const char* kIdCount = "Choose at least one photo or group (at most 50,000).";
inline constexpr const char* kRepeatedId = "Repeated photo or group ID.";
inline constexpr const char* kGroupChanged = "This group changed. Go back to all groups and try again.";
inline constexpr const char* kNotRawItem = "Choose RAW photos from this review.";
inline constexpr const char* kFinishScanning = "Finish scanning first.";

// The settings of the active review.
[[nodiscard]] common::Result<types::Settings> get(const std::filesystem::path& project);
[[nodiscard]] common::Result<types::Settings> load(common::sqlite::Connection& conn, const std::string& session_id);
[[nodiscard]] common::Result<void> store(common::sqlite::Connection& conn, const std::string& session_id,
                                         const types::Settings& settings);

// The ids as a set; refuses an empty or too long list and a repeated id.
[[nodiscard]] common::Result<std::set<std::string>> unique(const std::vector<std::string>& ids);

// Quality in range; an enabled export needs the renderer with the format.
[[nodiscard]] common::Result<void> validate(const types::Settings& settings);

// Applies the change in memory and validates the result.
[[nodiscard]] common::Result<void> apply_change(const std::filesystem::path& project, types::Settings& settings,
                                                const types::Change& change);

// Removes the rules of the ids, then (with a look) appends one rule per id
// in ascending byte order.
template <class Rule>
void upsert(std::vector<Rule>& rules, const std::set<std::string>& ids, const std::optional<types::Choice>& look);

// The body of the settings command: stores the change and answers the new
// overview.
[[nodiscard]] common::Result<types::Overview> update(const std::filesystem::path& project, const types::Change& change);

// A split group's new group starts with the look of the group it left.
[[nodiscard]] common::Result<void> copy_group_rule(common::sqlite::Connection& conn, const std::string& session_id,
                                                   const std::string& from_anchor, const std::string& to_anchor);

}  // namespace raw_export::settings

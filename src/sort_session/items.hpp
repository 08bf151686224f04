// A group's items a page at a time, each marked with what the user's edits
// did to it. Every page answers from the review as committed before it (the
// plan derived again, or kept while nothing it depends on changed); it takes
// no lock of the project.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "grouping/records.hpp"

namespace sort_session {

struct ItemPage {
  std::vector<grouping::Item> items;  // in the group's own order
  uint64_t total = 0;                 // the group's item ids, whatever the page holds
  uint64_t offset = 0;                // as asked

  // {"items","total","offset"}
  common::json::Value to_json() const;
  std::string body() const { return common::json::write(to_json()); }
};

// Up to `limit` (1 to 500) items of the group, from `offset`. An item is
// `assigned` when the user moved it into another group, `adjusted` when it
// has any placement or a quality decision.
[[nodiscard]] common::Result<ItemPage> group_items(const std::filesystem::path& project, const std::string& group_id,
                                                   uint64_t offset, uint64_t limit);

inline constexpr uint64_t kPageLimit = 500;
inline constexpr const char* kPageSize = "Page size must be 1\u2013500.";
inline constexpr const char* kGroupChanged = "This group changed. Go back to all groups.";

}  // namespace sort_session

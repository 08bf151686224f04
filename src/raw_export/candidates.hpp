// Which RAW files of the reviewed source belong to which item of the plan,
// and the overview of RAW files per group that the page shows.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "grouping/records.hpp"
#include "raw_export/types.hpp"

namespace raw_export {

// Item id → ids of the item's RAW files (by relative path, then id). Items
// without RAW files are not in the map.
using Candidates = std::map<std::string, std::vector<std::string>>;

namespace candidates {

[[nodiscard]] common::Result<Candidates> by_item(const std::filesystem::path& project);

// The verified absolute path of a RAW file of the active review's source.
[[nodiscard]] common::Result<std::filesystem::path> resolve(const std::filesystem::path& project,
                                                            const std::string& media_file_id);

}  // namespace candidates

namespace overview {

// The groups RAW export looks at: the plan's groups, then its special
// groups, without the deleted group.
std::vector<const grouping::Group*> eligible(const grouping::GroupPlan& plan);

// The overview of a plan under the settings.
types::Overview summarize(const grouping::GroupPlan& plan, const types::Settings& settings,
                          const Candidates& candidates);

[[nodiscard]] common::Result<types::Overview> get(const std::filesystem::path& project);

}  // namespace overview

}  // namespace raw_export

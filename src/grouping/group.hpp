// The plan of one review: the items of a source folder cut into events,
// trips and day trips, plus the special folders (WhatsApp by month, Random
// photos, No date, Screenshots, Deleted), every folder named uniquely within
// its parent folder, with the user's edits replayed. A pure computation: the
// same inputs always give the same plan.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "grouping/adjustments.hpp"
#include "store/grouping_config.hpp"
#include "grouping/hooks.hpp"
#include "grouping/records.hpp"
#include "places/places.hpp"

namespace grouping {

// The special folders' texts by folder language.
struct SpecialNames {
  std::string_view random;
  std::string_view no_date;
  std::string_view screenshots;
};
const SpecialNames& special_names(store::grouping_config::FolderLanguage language);

// The minimum group size of the settings, clamped to 2..10.
size_t min_group_size(const store::grouping_config::Settings& settings);

// Entry order: local date-time, then item id in byte order, then where the
// item lies in memory. An item is in a list once, so the order is total; for
// a list made in the items' order it is the order a stable sort by time and
// id gives.
bool entry_before(const Entry& a, const Entry& b);

// `reserved` holds folder paths no group may take ("name" or "year/name");
// with `evidence` the ordinary groups carry their photo quality results.
// Duplicates, the edit flags and the plan's quality summary are left for the
// caller.
GroupPlan group(std::span<const Item> items, const store::grouping_config::Settings& settings,
                std::span<const Adjustment> adjustments, const places::Places& places,
                std::span<const std::string> reserved, const hooks::QualityEvidence* evidence = nullptr);

}  // namespace grouping

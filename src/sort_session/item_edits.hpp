// Edits of chosen photos, and the choices that change a review in other ways.
//
// In the common edit transaction (edit.hpp), recorded for undo when the edit
// list changed:
//   new group        the first photo starts a group, the others move onto it
//   restore items    photos back to their suggested groups
//   keep instead     one photo of a similar set kept in place of another
//   quality override photos kept or set aside against the quality review
//   reset            every edit dropped
//
// With transactions of their own, under the same guards and checks:
//   set preset       changes the stored grouping preset; the state before is
//                    recorded for undo with the edit list
//   keep duplicate   makes another copy of a duplicate the kept one, in the
//                    stored report: not an undo step, but the redo stack is
//                    emptied, since a redo would bring back a plan made
//                    without that choice
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "grouping/records.hpp"
#include "store/grouping_config.hpp"

namespace sort_session {

namespace edits {

enum class Override : bool { SetAside = false, Keep = true };

// The name is trimmed of white space; a blank name counts as none.
[[nodiscard]] common::Result<grouping::GroupPlan> new_group(const std::filesystem::path& project,
                                                            const std::vector<std::string>& item_ids,
                                                            const std::optional<std::string>& name);
[[nodiscard]] common::Result<grouping::GroupPlan> restore_items(const std::filesystem::path& project,
                                                                const std::vector<std::string>& item_ids);
[[nodiscard]] common::Result<grouping::GroupPlan> keep_instead(const std::filesystem::path& project,
                                                               const std::string& item_id);
[[nodiscard]] common::Result<grouping::GroupPlan> quality_override(const std::filesystem::path& project,
                                                                   const std::vector<std::string>& item_ids,
                                                                   Override choice);
// The unit id is matched exactly as given; only a blank one is refused
// before the guards.
[[nodiscard]] common::Result<grouping::GroupPlan> keep_duplicate(const std::filesystem::path& project,
                                                                 const std::string& unit_id);

inline constexpr const char* kAlreadySuggested = "These photos are already in their suggested groups.";
inline constexpr const char* kSimilarPhotosOff = "Turn on Similar photos first.";
inline constexpr const char* kPhotoChanged = "This photo changed. Go back to all groups.";
inline constexpr const char* kNotEligible = "Choose an eligible photo from an event or trip.";
inline constexpr const char* kNotInSimilarSet = "Choose a photo from a set of similar photos.";
inline constexpr const char* kQualityOff = "Turn on the relevant photo quality option first.";
inline constexpr const char* kNothingSetAside = "Choose a photo currently set aside by an enabled photo quality rule.";
inline constexpr const char* kCannotSetAside = "Turn on Bad shots or choose a member of an enabled similar set.";
inline constexpr const char* kChooseCopy = "Choose a copy to keep.";
inline constexpr const char* kNoDuplicates = "This scan has no duplicates. Scan again.";
inline constexpr const char* kCopyChanged = "This copy changed. Go back to all groups.";

}  // namespace edits

[[nodiscard]] common::Result<grouping::GroupPlan> reset_adjustments(const std::filesystem::path& project);

// Needs an active review: without one nothing is stored.
[[nodiscard]] common::Result<grouping::GroupPlan> set_preset(const std::filesystem::path& project,
                                                             store::grouping_config::Preset preset);

}  // namespace sort_session

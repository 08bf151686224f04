// Edits of whole groups and of photos moved between groups. Each runs in the
// common edit transaction (edit.hpp), checks the request against the plan
// derived under the guards, appends plan edits and answers the new plan.
// Nothing moves on disk: the edits only change the plan a later move preview
// freezes.
//
// Groups are named by the id of the plan the page shows; the edit stores the
// change against the group's anchor item, so it survives regrouping. Checks
// that need no plan (the size of a selection, a folder name) run before the
// workspace lock is taken.
//
//   split         one splitBefore; the group's RAW look goes with the new group
//   combine       one combine, from A's anchor to B's last photo not moved there
//   rename        the list rewritten without the group's renames, then at most
//                 one rename at its end; answered from inside the transaction
//   move          one moveToGroup per photo
//   delete        one sendToDeleted per photo of the group (none: no undo step)
//   Random        one sendToRandom per photo, a repeated id repeated
//   Deleted       one sendToDeleted per photo
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "grouping/records.hpp"

namespace sort_session {

using PlanResult = common::Result<grouping::GroupPlan>;

[[nodiscard]] PlanResult split(const std::filesystem::path& project, const std::string& group_id,
                               const std::string& before_item_id);
// B must directly follow A among the plan's ordinary groups.
[[nodiscard]] PlanResult combine(const std::filesystem::path& project, const std::string& group_a,
                                 const std::string& group_b);
// No name gives the group back its automatic name. The name is used exactly
// as given, never trimmed.
[[nodiscard]] PlanResult rename(const std::filesystem::path& project, const std::string& group_id,
                                const std::optional<std::string>& name);
[[nodiscard]] PlanResult move_to_group(const std::filesystem::path& project, const std::vector<std::string>& item_ids,
                                       const std::string& group_id);
// Any group but Deleted, special folders included: all its photos go to Deleted.
[[nodiscard]] PlanResult delete_group(const std::filesystem::path& project, const std::string& group_id);
[[nodiscard]] PlanResult send_to_random(const std::filesystem::path& project, const std::vector<std::string>& item_ids);
[[nodiscard]] PlanResult send_to_deleted(const std::filesystem::path& project, const std::vector<std::string>& item_ids);

// A name the move can give a group folder: a portable folder name that is not
// the name of the two folders put beside the groups ("DUPLICATES",
// "DELETED"), in any letter case or Unicode normal form.
bool valid_folder_name(std::string_view name);

inline constexpr const char* kFolderName =
    "Use a folder name without slashes, reserved characters, or a trailing dot or space.";
inline constexpr const char* kGroupChangedTryAgain = "This group changed. Go back to all groups and try again.";
inline constexpr const char* kSplitPoint = "Choose a photo after the start of this group.";
inline constexpr const char* kSplitAtMovedPhoto = "Choose an automatically grouped photo as the split point.";
inline constexpr const char* kNotNeighbours = "Only neighbouring groups can be combined.";
inline constexpr const char* kCombineOwnGroup =
    "A group you made yourself can't be combined. Select its photos and use Add to Group instead.";
inline constexpr const char* kDestinationChanged = "The destination group changed. Go back to all groups.";
inline constexpr const char* kOutsideDestination = "Choose different photos outside the destination group.";
inline constexpr const char* kOutsideRandom = "Choose photos from a group outside Random photos.";
inline constexpr const char* kOutsideDeleted = "Choose photos outside Deleted.";

}  // namespace sort_session

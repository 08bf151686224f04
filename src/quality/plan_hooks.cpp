/*
 * Plugs the quality review into grouping: install_hooks registers the reserved folder names and a
 * quality step that grouping calls with its groups, settings, handed-on evidence and edits. That
 * step turns the edits into overrides once, then classifies each ordinary group, removes its
 * set-aside items from the device folders and writes the result as JSON into group.quality.
 * plan_summary later reads only that JSON back to total what was set aside across the plan. None
 * of this runs unless install_hooks was called before grouping.
 */
#include "quality/plan_hooks.hpp"

#include <algorithm>
#include <set>

#include "grouping/hooks.hpp"
#include "quality/classify.hpp"
#include "quality/folder_names.hpp"
#include "quality/overrides.hpp"

namespace quality::grouping {
namespace {

using ::grouping::GroupKind;

// The counts of a group's result as this layer wrote it into the plan.
size_t array_size(const common::json::Value& object, const char* key) {
  // A missing key or a value that is not an array counts as zero.
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? it->size() : 0;
}

}  // namespace

bool ordinary(const ::grouping::Group& group) {
  // Only event, trip and day-trip groups are judged; every other kind keeps its folders and
  // quality unchanged.
  return group.kind == GroupKind::Event || group.kind == GroupKind::Trip || group.kind == GroupKind::DayTrip;
}

void apply_group_quality(::grouping::Group& group, const ::store::grouping_config::Settings& settings,
                         const apply::Evidence& evidence, std::span<const apply::QualityOverride> overrides) {
  if (!ordinary(group)) return;
  auto [similar_folder, bad_shots_folder] = folder_names(settings.folder_language);
  // The language's folder names go into the classification input, so the result carries them in
  // the plan's language.
  const apply::GroupInput input{group.item_ids, true, std::move(similar_folder), std::move(bad_shots_folder)};
  const types::GroupQuality result = apply::classify_group(
      input, evidence, {settings.visual_comparison, settings.similar_photos, settings.bad_shots}, overrides);

  // An item is set aside when it sits in a similar set without being kept, or when it is a bad
  // shot. The set merges both, so an item listed in both is removed once.
  std::set<std::string> set_aside;
  for (const auto& set : result.similar_sets)
    for (const auto& id : set.item_ids)
      if (std::find(set.kept_item_ids.begin(), set.kept_item_ids.end(), id) == set.kept_item_ids.end())
        set_aside.insert(id);
  for (const auto& shot : result.bad_shots) set_aside.insert(shot.item_id);
  for (auto& folder : group.device_folders)
    std::erase_if(folder.item_ids, [&](const std::string& id) { return set_aside.contains(id); });
  // Device folders emptied by the removal are dropped from the group.
  std::erase_if(group.device_folders, [](const ::grouping::DeviceFolder& f) { return f.item_ids.empty(); });
  group.quality = result.to_json();
}

types::GroupPlanQuality plan_summary(const ::grouping::GroupPlan& plan, const types::QualityCapabilities& capabilities,
                                     bool visual_comparison) {
  types::GroupPlanQuality summary;
  for (const auto& group : plan.groups) {
    if (!ordinary(group) || !group.quality || !group.quality->is_object()) continue;
    const common::json::Value& q = *group.quality;
    if (auto sets = q.find("similarSets"); sets != q.end() && sets->is_array())
      for (const auto& set : *sets) {
        const size_t members = array_size(set, "itemIds"), kept = array_size(set, "keptItemIds");
        // The guarded subtraction makes a set listing more kept ids than members add 0 instead of
        // wrapping around.
        summary.similar_set_aside += members > kept ? members - kept : 0;
      }
    summary.bad_shots_set_aside += array_size(q, "badShots");
    // Only an unsigned number is added, and the total saturates instead of overflowing.
    if (auto bytes = q.find("setAsideBytes"); bytes != q.end() && bytes->is_number_unsigned())
      summary.set_aside_bytes = saturating_add(summary.set_aside_bytes, bytes->get<uint64_t>());
  }
  // The state follows the setting and the capability, not what was found: Off when the setting is
  // off, otherwise Ready or Unavailable depending on whether visual comparison is possible.
  summary.state = !visual_comparison                  ? types::QualityState::Off
                  : capabilities.visual_comparison ? types::QualityState::Ready
                                                   : types::QualityState::Unavailable;
  summary.capabilities = capabilities;
  return summary;
}

void install_hooks() {
  auto& hooks = ::grouping::hooks::installed();
  hooks.reserved_folder_names = reserved_folder_names;
  hooks.apply_group_quality = [](std::span<::grouping::Group> groups,
                                 const ::store::grouping_config::Settings& settings,
                                 const ::grouping::hooks::QualityEvidence* handed_on,
                                 std::span<const ::grouping::Adjustment> adjustments) {
    // Only this review makes the evidence the grouping hands on.
    const auto* evidence = static_cast<const apply::Evidence*>(handed_on);
    // With no evidence handed on, the hook returns before touching any group.
    if (!evidence) return;
    // Overrides are built once per call and shared by every group.
    const auto overrides = overrides_from_adjustments(adjustments);
    for (auto& group : groups) apply_group_quality(group, settings, *evidence, overrides);
  };
}

}  // namespace quality::grouping

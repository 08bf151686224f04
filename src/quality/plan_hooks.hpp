// Where the quality review meets the plan of groups: each ordinary group
// (event, trip, day trip) is classified while the plan is built and loses
// the photos it sets aside from its device subfolders; the plan-wide summary
// adds those up. The move preview later puts the set-aside photos into the
// group's similar-photos and bad-shots subfolders.
#pragma once

#include <span>

#include "grouping/records.hpp"
#include "quality/types.hpp"
#include "store/grouping_config.hpp"

namespace quality::grouping {

// Only events, trips and day trips get a quality result.
bool ordinary(const ::grouping::Group& group);

// Classifies an ordinary group in place; other groups are left as they are.
void apply_group_quality(::grouping::Group& group, const ::store::grouping_config::Settings& settings,
                         const apply::Evidence& evidence, std::span<const apply::QualityOverride> overrides);

// The plan-wide summary of the ordinary groups' results, without coverage.
types::GroupPlanQuality plan_summary(const ::grouping::GroupPlan& plan, const types::QualityCapabilities& capabilities,
                                     bool visual_comparison);

// Fills the grouping's slots that this review answers. Call once at start-up.
void install_hooks();

}  // namespace quality::grouping

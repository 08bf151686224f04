// The user's keep and set-aside decisions on photos that the quality review
// judged, replayed from the review's edit list.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "grouping/adjustments.hpp"
#include "quality/types.hpp"

namespace quality {

namespace grouping {

// keepPhoto and setAsidePhoto append an override in edit order; restore
// removes every earlier override of its item; other edits are passed over.
// The last override of an item is therefore its latest.
std::vector<apply::QualityOverride> overrides_from_adjustments(std::span<const ::grouping::Adjustment> adjustments);

}  // namespace grouping
}  // namespace quality

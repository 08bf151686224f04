/*
 * Walks the edit list once, trying each edit as a keep, a set-aside and then a restore through
 * get. A restore erases in place, so an item that is kept, restored and then set aside ends with a
 * single SetAside override.
 */
#include "quality/overrides.hpp"

namespace quality::grouping {

namespace edit = ::grouping::adjustment;

std::vector<apply::QualityOverride> overrides_from_adjustments(std::span<const ::grouping::Adjustment> adjustments) {
  using Kind = apply::QualityOverride::Kind;
  std::vector<apply::QualityOverride> out;
  for (const ::grouping::Adjustment& a : adjustments) {
    if (auto keep = a.get<edit::KeepPhoto>()) {
      out.push_back({Kind::Keep, keep->item_id});
    } else if (auto aside = a.get<edit::SetAsidePhoto>()) {
      out.push_back({Kind::SetAside, aside->item_id});
    } else if (auto restore = a.get<edit::Restore>()) {
      std::erase_if(out, [&](const apply::QualityOverride& o) { return o.item_id == restore->item_id; });
    }
  }
  return out;
}

}  // namespace quality::grouping

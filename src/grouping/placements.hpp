// Replaying the user's edits over the automatic grouping.
//
// Placements: the item-placing edits (sendToRandom, sendToDeleted,
// moveToGroup, startGroup, restore) resolved once per plan. Each acting edit
// replaces the item's earlier placement; restore only clears it. A move is
// followed along chains to its final target and dropped when the chain leaves
// the items, reaches a deleted item or runs in a circle; the item then stays
// in its automatic group.
//
// Structural edits: splitBefore and combine cut or join the segments of one
// grouping level, in stored order, each acting on what the earlier ones left.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "grouping/adjustments.hpp"
#include "grouping/records.hpp"

namespace grouping {

// Item id to the item's position in the dated list.
using PositionIndex = std::unordered_map<std::string, size_t>;

namespace placements {

struct Placements {
  std::unordered_map<std::string, std::string> moves;  // item to final target item
  std::unordered_set<std::string> random;
  std::unordered_set<std::string> deleted;
  std::unordered_set<std::string> starts;

  // Moved, sent to Random photos or Deleted, or starting a group.
  bool adjusted(const std::string& item_id) const;
};

// Only the items' ids are read. An item id ends up in at most one of the four.
Placements resolve(std::span<const Item> items, std::span<const Adjustment> adjustments);

}  // namespace placements

namespace adjustments {

// The segments with the splitBefore and combine edits applied; edits naming
// items absent from the index change nothing.
std::vector<Segment> apply(std::vector<Segment> segments, std::span<const Adjustment> adjustments,
                           const PositionIndex& positions);

}  // namespace adjustments
}  // namespace grouping

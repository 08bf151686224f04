/*
 * Resolves the item-placing edits into per-item sets and replays splitBefore and combine over one
 * level's segments. resolve folds the edits in stored order and keeps moves as raw targets until a
 * second pass checks them against the item ids. apply edits the segment vector one edit at a time,
 * so each edit sees the cuts and joins of the earlier ones.
 */
#include "grouping/placements.hpp"

#include <algorithm>

namespace grouping {
namespace placements {

bool Placements::adjusted(const std::string& item_id) const {
  return moves.contains(item_id) || random.contains(item_id) || deleted.contains(item_id) ||
         starts.contains(item_id);
}

Placements resolve(std::span<const Item> items, std::span<const Adjustment> adjustments) {
  Placements out;
  std::unordered_map<std::string, std::string> recorded;
  // Moves stay in recorded until the walk below, so clearing them there also cancels an earlier
  // move of the item.
  auto clear = [&](const std::string& id) {
    recorded.erase(id);
    out.random.erase(id);
    out.deleted.erase(id);
    out.starts.erase(id);
  };
  for (const Adjustment& a : adjustments) {
    if (auto e = a.get<adjustment::SendToRandom>()) {
      clear(e->item_id);
      out.random.insert(e->item_id);
    } else if (auto e = a.get<adjustment::SendToDeleted>()) {
      clear(e->item_id);
      out.deleted.insert(e->item_id);
    } else if (auto e = a.get<adjustment::MoveToGroup>()) {
      clear(e->item_id);
      recorded[e->item_id] = e->target_item_id;
    } else if (auto e = a.get<adjustment::StartGroup>()) {
      clear(e->item_id);
      out.starts.insert(e->item_id);
    } else if (auto e = a.get<adjustment::Restore>()) {
      clear(e->item_id);
    }
  }

  // Only moves and starts name an item that must still be there.
  if (recorded.empty() && out.starts.empty()) return out;
  // Random and deleted ids are kept even when no item has them; only move targets and starts are
  // checked against the items.
  std::unordered_set<std::string_view> known;
  known.reserve(items.size());
  for (const Item& item : items) known.insert(item.id);

  // Each move is walked on its own with its own visited set, so a chain costs
  // its length and a cycle ends as soon as it closes.
  for (const auto& [item, target] : recorded) {
    std::unordered_set<std::string> visited{item};
    const std::string* current = &target;
    bool dropped = false;
    for (;;) {
      // With A→B, B→C and C unmoved, A resolves to C. With A→B and B→A, A's walk comes back to A,
      // which seeded the visited set, so the move is dropped.
      if (!known.contains(*current) || out.deleted.contains(*current) || !visited.insert(*current).second) {
        dropped = true;
        break;
      }
      auto next = recorded.find(*current);
      if (next == recorded.end()) break;
      current = &next->second;
    }
    if (!dropped) out.moves.emplace(item, *current);
  }

  std::erase_if(out.starts, [&](const std::string& id) { return !known.contains(id); });
  return out;
}

}  // namespace placements

namespace adjustments {
namespace {

// Only a segment holding p strictly inside is cut, so a p on a boundary changes nothing. For
// example, [3,8) cut at 5 gives [3,5) and [5,8), and both keep the trip flag.
void split_before(std::vector<Segment>& segments, size_t p) {
  auto it = std::find_if(segments.begin(), segments.end(), [&](const Segment& s) { return s.start < p && p < s.end; });
  if (it == segments.end()) return;
  const Segment tail{p, it->end, it->trip};
  it->end = p;
  segments.insert(it + 1, tail);
}

// Take [0,3), [3,5), [5,9) with positions 4 and 1: first is [0,3), last is [3,5), and the list
// becomes [0,5), [5,9). The result is a trip if any joined segment was one. Two positions in the
// same segment change nothing.
void combine(std::vector<Segment>& segments, size_t a, size_t b) {
  const size_t lo = std::min(a, b), hi = std::max(a, b);
  auto first = std::find_if(segments.begin(), segments.end(), [&](const Segment& s) { return s.end > lo; });
  auto last_rev = std::find_if(segments.rbegin(), segments.rend(), [&](const Segment& s) { return s.start <= hi; });
  if (first == segments.end() || last_rev == segments.rend()) return;
  auto last = std::prev(last_rev.base());
  if (first >= last) return;
  Segment joined{first->start, last->end, false};
  for (auto it = first; it <= last; ++it) joined.trip = joined.trip || it->trip;
  *first = joined;
  segments.erase(first + 1, last + 1);
}

}  // namespace

std::vector<Segment> apply(std::vector<Segment> segments, std::span<const Adjustment> adjustments,
                           const PositionIndex& positions) {
  for (const Adjustment& a : adjustments) {
    if (auto e = a.get<adjustment::SplitBefore>()) {
      auto p = positions.find(e->item_id);
      if (p != positions.end()) split_before(segments, p->second);
    } else if (auto e = a.get<adjustment::Combine>()) {
      auto first = positions.find(e->first_item_id);
      auto last = positions.find(e->last_item_id);
      if (first != positions.end() && last != positions.end()) combine(segments, first->second, last->second);
    }
  }
  return segments;
}

}  // namespace adjustments
}  // namespace grouping

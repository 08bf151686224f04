/*
 * Answers one page of a group's items from the members the plan keeper holds or derives anew,
 * reading the session's edit list separately over a fresh connection. The group is looked up by id
 * among the ordinary groups first, then the special ones. Each item on the page is a copy, marked
 * from the resolved placements and quality overrides, and given the UTC offset the grouping used.
 */
#include "sort_session/items.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <unordered_set>

#include "grouping/placements.hpp"
#include "quality/overrides.hpp"
#include "sort_session/edit_list.hpp"
#include "sort_session/kept_plan.hpp"
#include "store/connection.hpp"

namespace sort_session {

common::json::Value ItemPage::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["items"] = common::json::to_value(items);
  v["total"] = total;
  v["offset"] = offset;
  return v;
}

common::Result<ItemPage> group_items(const std::filesystem::path& project, const std::string& group_id, uint64_t offset,
                                     uint64_t limit) {
  if (limit == 0 || limit > kPageLimit) return std::unexpected(kPageSize);
  // The shared pointer keeps these members alive while the page is built, even if the keeper
  // replaces what it holds.
  auto review = plan::members(project);
  NORVALE_TRY(review);
  const plan::Members& derived = **review;
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  auto edits = adjustments(*conn, derived.session.id);
  NORVALE_TRY(edits);

  const auto& items = derived.items;
  const auto placements = grouping::placements::resolve(items, *edits);
  std::unordered_set<std::string> overridden;
  for (const auto& decision : quality::grouping::overrides_from_adjustments(*edits)) overridden.insert(decision.item_id);

  const grouping::Group* group = nullptr;
  for (const auto* list : {&derived.groups, &derived.special}) {
    // The ordinary groups are searched before the special ones; the first group with a matching id
    // wins.
    auto found = std::find_if(list->begin(), list->end(), [&](const auto& g) { return g.id == group_id; });
    if (found != list->end()) {
      group = &*found;
      break;
    }
  }
  if (!group) return std::unexpected(kGroupChanged);

  ItemPage page;
  page.total = group->item_ids.size();
  page.offset = offset;
  // Offset and limit are clamped to the group. For example, with 10 ids, offset 8 and limit 5, the
  // page holds ids 8 and 9; with offset 20, the page is empty and total is still 10.
  const size_t first = std::min<uint64_t>(offset, group->item_ids.size());
  const size_t last = first + std::min<uint64_t>(limit, group->item_ids.size() - first);
  for (size_t i = first; i < last; ++i) {
    const std::string& id = group->item_ids[i];
    // The items come ascending by id: found by halving, where a page of a
    // large group looked through every item once per photo.
    auto item = std::lower_bound(items.begin(), items.end(), id,
                                 [](const grouping::Item& it, const std::string& key) { return it.id < key; });
    // An id with no matching item is skipped, so a page can hold fewer items than the limit even
    // when the group has more.
    if (item == items.end() || item->id != id) continue;
    grouping::Item copy = *item;
    // Assigned marks only a user move; adjusted also covers any other placement and any quality
    // decision.
    copy.assigned = placements.moves.contains(id);
    copy.adjusted = placements.adjusted(id) || overridden.contains(id);
    // A UTC time carries the offset the grouping put it at, so the page
    // shows it on the day it was grouped by.
    if (copy.time && copy.time->kind == grouping::CaptureTime::Kind::Utc)
      if (auto used = derived.utc_offsets.find(id); used != derived.utc_offsets.end())
        copy.time->offset_minutes = used->second;
    page.items.push_back(std::move(copy));
  }
  return page;
}

}  // namespace sort_session

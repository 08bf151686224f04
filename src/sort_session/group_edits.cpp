/*
 * Implements the group edits: each public function passes edit() a lambda that finds the named
 * group in the derived plan, checks the request, and appends adjustments on the transaction's
 * connection. Groups are found by the page's group id, but every stored edit names an anchor or
 * photo id. Split and combine also resolve the edit list as it stands inside the transaction
 * (placements_now) to tell photos the user moved from photos the grouping placed. Selection size
 * and folder name are checked before edit() is called, so those refusals never take the guards.
 */
#include "sort_session/group_edits.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <unordered_set>

#include "grouping/placements.hpp"
#include "sort_session/edit.hpp"
#include "sort_session/hooks.hpp"
#include "sort_session/items.hpp"
#include "store/portable_paths.hpp"

namespace sort_session {

namespace fs = std::filesystem;
namespace adj = grouping::adjustment;

namespace {

using Done = common::Result<void>;

// Only plan.groups is searched, so the id of a special folder, or an id no longer in the plan,
// gives null and the caller's "group changed" answer.
const grouping::Group* ordinary_group(const plan::Derived& derived, const std::string& id) {
  auto found = std::ranges::find(derived.plan.groups, id, &grouping::Group::id);
  return found == derived.plan.groups.end() ? nullptr : &*found;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) { return std::ranges::find(ids, id) != ids.end(); }

// The placements of the edits as they stand in the open transaction.
[[nodiscard]] common::Result<grouping::placements::Placements> placements_now(const plan::Derived& derived,
                                                                              common::sqlite::Connection& conn) {
  auto list = adjustments(conn, derived.session.id);
  NORVALE_TRY(list);
  // The list is read through conn, so edits already appended in this transaction are part of the
  // placements.
  return grouping::placements::resolve(derived.source.items, *list);
}

// The ids of the photos of every group, ordinary or special, whose kind is
// not `left_out`.
std::unordered_set<std::string> photos_outside(const grouping::GroupPlan& plan, grouping::GroupKind left_out) {
  std::unordered_set<std::string> ids;
  // A photo is collected only when it sits in a group of a different kind. With left_out Random,
  // photos in Random are excluded but photos in Deleted are included.
  for (const auto* list : {&plan.groups, &plan.special})
    for (const auto& group : *list)
      if (group.kind != left_out) ids.insert(group.item_ids.begin(), group.item_ids.end());
  return ids;
}

bool selection_size_fits(const std::vector<std::string>& item_ids) {
  // An empty selection is refused, 50,000 ids fit and 50,001 do not. Repeated ids are not checked
  // here.
  return !item_ids.empty() && item_ids.size() <= edits::kSelectionLimit;
}

// One edit of the given kind per id, in the order given.
template <class Kind>
Done append_each(common::sqlite::Connection& conn, const std::string& session_id,
                 const std::vector<std::string>& item_ids) {
  // The loop stops at the first failed append and returns its error. Appends made before it are
  // discarded by the rollback in edit().
  for (const auto& id : item_ids)
    if (auto added = append(conn, session_id, {Kind{id}}); !added) return added;
  return {};
}

}  // namespace

bool valid_folder_name(std::string_view name) {
  // The two reserved keys are computed once, on the first call. Comparing collision keys refuses
  // every spelling that collides with the reserved names, not just the exact text.
  static const std::string duplicates = store::portable_paths::collision_key("DUPLICATES");
  static const std::string deleted = store::portable_paths::collision_key("DELETED");
  if (!store::portable_paths::valid_component(name)) return false;
  const std::string key = store::portable_paths::collision_key(name);
  return key != duplicates && key != deleted;
}

PlanResult split(const fs::path& project, const std::string& group_id, const std::string& before_item_id) {
  return edit(project, [&](const plan::Derived& derived, common::sqlite::Connection& conn) -> Done {
    const grouping::Group* group = ordinary_group(derived, group_id);
    if (!group) return std::unexpected(kGroupChangedTryAgain);
    // Refuses a split at the group's anchor and a split at a photo that is not a member of this
    // group.
    if (before_item_id == group->anchor_item_id || !contains(group->item_ids, before_item_id))
      return std::unexpected(kSplitPoint);
    auto placed = placements_now(derived, conn);
    NORVALE_TRY(placed);
    // A photo placed by the user's own move edit cannot be a split point.
    if (placed->moves.contains(before_item_id)) return std::unexpected(kSplitAtMovedPhoto);
    if (auto added = append(conn, derived.session.id, {adj::SplitBefore{before_item_id}}); !added) return added;
    // The copied look is not part of the undo step: it stays when the split
    // is undone.
    return hooks::installed().copy_group_rule(conn, derived.session.id, group->anchor_item_id, before_item_id);
  });
}

PlanResult combine(const fs::path& project, const std::string& group_a, const std::string& group_b) {
  return edit(project, [&](const plan::Derived& derived, common::sqlite::Connection& conn) -> Done {
    const grouping::Group* a = ordinary_group(derived, group_a);
    if (!a) return std::unexpected(kGroupChangedTryAgain);
    const grouping::Group* b = ordinary_group(derived, group_b);
    if (!b) return std::unexpected(kGroupChangedTryAgain);
    // Both pointers point into plan.groups, so b == a + 1 holds only when B is the very next
    // ordinary group. Passing B before A is refused.
    if (b != a + 1) return std::unexpected(kNotNeighbours);
    auto placed = placements_now(derived, conn);
    NORVALE_TRY(placed);
    // If the anchor of either group is a start recorded in the placements, the combine is refused.
    if (placed->starts.contains(a->anchor_item_id) || placed->starts.contains(b->anchor_item_id))
      return std::unexpected(kCombineOwnGroup);
    // The combine reaches the last photo the grouping itself put in B: a
    // photo the user moved there may leave again.
    auto last = std::ranges::find_if(b->item_ids.rbegin(), b->item_ids.rend(),
                                     [&](const std::string& id) { return !placed->moves.contains(id); });
    // For example, with B = [p1, p2, p3] where p3 was moved in by the user, last is p2 and the
    // edit is Combine{A's anchor, p2}. If every photo of B was moved in, there is nothing to
    // reach.
    if (last == b->item_ids.rend()) return std::unexpected(kDestinationChanged);
    return append(conn, derived.session.id, {adj::Combine{a->anchor_item_id, *last}});
  });
}

PlanResult rename(const fs::path& project, const std::string& group_id, const std::optional<std::string>& name) {
  // A missing name skips this check: it means clearing the name.
  if (name && !valid_folder_name(*name)) return std::unexpected(kFolderName);
  auto change = [&](const plan::Derived& derived, common::sqlite::Connection& conn) -> Done {
    const grouping::Group* group = ordinary_group(derived, group_id);
    if (!group) return std::unexpected(kGroupChangedTryAgain);
    // Dropping the group's renames before appending leaves at most one rename for this anchor, at
    // the end of the list. Clearing a name that was never set writes nothing.
    if (auto rewritten = drop_renames(conn, derived.session.id, group->anchor_item_id); !rewritten) return rewritten;
    if (!name) return {};
    return append(conn, derived.session.id, {adj::Rename{group->anchor_item_id, *name}});
  };
  // A rename changes no membership, so the plan is regrouped from the items
  // already read rather than derived again.
  auto regrouped = [](plan::Derived&& derived, common::sqlite::Connection& conn) {
    return std::move(derived).renamed_plan(conn);
  };
  return edit(project, change, regrouped);
}

PlanResult move_to_group(const fs::path& project, const std::vector<std::string>& item_ids,
                         const std::string& group_id) {
  // Refused before the guards are taken, so an oversized selection costs no lock.
  if (!selection_size_fits(item_ids)) return std::unexpected(edits::kSelection);
  return edit(project, [&](const plan::Derived& derived, common::sqlite::Connection& conn) -> Done {
    const grouping::Group* destination = ordinary_group(derived, group_id);
    if (!destination) return std::unexpected(kGroupChangedTryAgain);
    std::unordered_set<std::string> known;
    for (const auto& item : derived.source.items) known.insert(item.id);
    // Unknown ids, repeated ids and photos already in the destination are all refused with the
    // same message. Every id is checked before the first append.
    const std::unordered_set<std::string> inside(destination->item_ids.begin(), destination->item_ids.end());
    std::unordered_set<std::string> seen;
    for (const auto& id : item_ids)
      if (!seen.insert(id).second || !known.contains(id) || inside.contains(id))
        return std::unexpected(kOutsideDestination);
    for (const auto& id : item_ids)
      if (auto added = append(conn, derived.session.id, {adj::MoveToGroup{id, destination->anchor_item_id}}); !added)
        return added;
    return {};
  });
}

PlanResult delete_group(const fs::path& project, const std::string& group_id) {
  return edit(project, [&](const plan::Derived& derived, common::sqlite::Connection& conn) -> Done {
    const grouping::Group* group = nullptr;
    // Ordinary groups are searched before special ones. A group of kind Deleted is skipped, so
    // asking to delete Deleted answers "group changed".
    for (const auto* list : {&derived.plan.groups, &derived.plan.special}) {
      auto found = std::ranges::find_if(*list, [&](const grouping::Group& g) {
        return g.id == group_id && g.kind != grouping::GroupKind::Deleted;
      });
      if (found != list->end()) {
        group = &*found;
        break;
      }
    }
    if (!group) return std::unexpected(kGroupChanged);
    // A group with no photos appends nothing.
    return append_each<adj::SendToDeleted>(conn, derived.session.id, group->item_ids);
  });
}

PlanResult send_to_random(const fs::path& project, const std::vector<std::string>& item_ids) {
  if (!selection_size_fits(item_ids)) return std::unexpected(edits::kSelection);
  return edit(project, [&](const plan::Derived& derived, common::sqlite::Connection& conn) -> Done {
    // An id that is in Random or in no group at all is refused. Repeats are not refused here, so
    // an id given twice appends two sendToRandom edits.
    const auto outside = photos_outside(derived.plan, grouping::GroupKind::Random);
    if (!std::ranges::all_of(item_ids, [&](const std::string& id) { return outside.contains(id); }))
      return std::unexpected(kOutsideRandom);
    return append_each<adj::SendToRandom>(conn, derived.session.id, item_ids);
  });
}

PlanResult send_to_deleted(const fs::path& project, const std::vector<std::string>& item_ids) {
  if (!selection_size_fits(item_ids)) return std::unexpected(edits::kSelection);
  return edit(project, [&](const plan::Derived& derived, common::sqlite::Connection& conn) -> Done {
    const auto outside = photos_outside(derived.plan, grouping::GroupKind::Deleted);
    std::unordered_set<std::string> seen;
    // Unlike send_to_random, a repeated id is refused here, before anything is appended.
    for (const auto& id : item_ids)
      if (!seen.insert(id).second || !outside.contains(id)) return std::unexpected(kOutsideDeleted);
    return append_each<adj::SendToDeleted>(conn, derived.session.id, item_ids);
  });
}

}  // namespace sort_session

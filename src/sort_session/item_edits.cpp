/*
 * Carries out the item-level edits of a review and the preset and duplicate choices. Each public
 * function checks what it can before any guard is taken, then hands a lambda to edit() or
 * change_session(), which supplies the derived plan or the session together with a connection.
 * Inside, the lambda either appends adjustments to the session's edit list or rewrites stored
 * rows, returning at the first failed step. The helpers in the anonymous namespace only read the
 * derived plan: the ids it was made from, the quality findings of a group, and whether a photo may
 * take a quality edit.
 */
#include "sort_session/item_edits.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "common/error.hpp"
#include "common/text.hpp"
#include "duplicates/load.hpp"
#include "grouping/placements.hpp"
#include "quality/overrides.hpp"
#include "sort_session/edit.hpp"
#include "sort_session/group_edits.hpp"
#include "store/review_settings.hpp"

namespace sort_session {

namespace fs = std::filesystem;
namespace adj = grouping::adjustment;

using common::Result;
using Done = Result<void>;

namespace {

// The ids of the items the plan was derived from, against which every selection is checked;
// reserving first avoids rehashing on a large review.
std::unordered_set<std::string> known_ids(const plan::Derived& derived) {
  std::unordered_set<std::string> known;
  known.reserve(derived.source.items.size());
  for (const auto& item : derived.source.items) known.insert(item.id);
  return known;
}

// What the quality review found in one group, as far as the edits ask.
struct GroupFindings {
  // One entry per element of the quality JSON's similarSets array, in that array's order.
  std::vector<std::vector<std::string>> similar_sets;  // the members of each set, in the group's order
  std::unordered_set<std::string> bad_shots;

  // Anything missing, null or of the wrong type in group.quality yields empty findings rather than
  // an error, so a group without a quality review has no sets and no bad shots.
  static GroupFindings of(const grouping::Group& group) {
    GroupFindings out;
    if (!group.quality || !group.quality->is_object()) return out;
    const common::json::Value& quality = *group.quality;
    if (auto sets = quality.find("similarSets"); sets != quality.end() && sets->is_array())
      for (const auto& set : *sets) {
        // Emplaced before its ids are read, so a set whose itemIds is missing or not an array
        // still takes its place as an empty member list; non-string ids are skipped.
        auto& members = out.similar_sets.emplace_back();
        if (auto ids = set.find("itemIds"); ids != set.end() && ids->is_array())
          for (const auto& id : *ids)
            if (id.is_string()) members.push_back(id.get<std::string>());
      }
    if (auto shots = quality.find("badShots"); shots != quality.end() && shots->is_array())
      for (const auto& shot : *shots)
        if (auto id = shot.find("itemId"); id != shot.end() && id->is_string()) out.bad_shots.insert(id->get<std::string>());
    return out;
  }

  // The first similar set holding the photo.
  const std::vector<std::string>* set_of(const std::string& item_id) const {
    // A linear search over every set's members; the returned pointer points into similar_sets and
    // is valid only while this GroupFindings lives.
    auto found = std::ranges::find_if(similar_sets, [&](const auto& members) {
      return std::ranges::find(members, item_id) != members.end();
    });
    return found == similar_sets.end() ? nullptr : &*found;
  }
};

// The group of a photo the quality edits may act on: a photo, not a
// screenshot nor from WhatsApp, in an event, a trip or a day trip. None when
// the photo is not eligible.
const grouping::Group* eligible_group(const plan::Derived& derived, const std::string& item_id) {
  // The item is looked up by id among the source items, then the first group in plan.groups
  // listing it is taken; a photo found only in plan.special is not eligible.
  auto item = std::ranges::find(derived.source.items, item_id, &grouping::Item::id);
  if (item == derived.source.items.end() || item->kind != grouping::MediaKind::Photo || item->screenshot ||
      item->origin == grouping::MediaOrigin::WhatsApp)
    return nullptr;
  auto group = std::ranges::find_if(derived.plan.groups, [&](const grouping::Group& g) {
    return std::ranges::find(g.item_ids, item_id) != g.item_ids.end();
  });
  if (group == derived.plan.groups.end()) return nullptr;
  using grouping::GroupKind;
  if (group->kind != GroupKind::Event && group->kind != GroupKind::Trip && group->kind != GroupKind::DayTrip)
    return nullptr;
  return &*group;
}

}  // namespace

namespace edits {

Result<grouping::GroupPlan> new_group(const fs::path& project, const std::vector<std::string>& item_ids,
                                      const std::optional<std::string>& name) {
  // Trimming happens before edit(), so a bad name is refused without taking any guard: "  Paris  "
  // becomes "Paris", while "   " counts as no name.
  std::optional<std::string> trimmed;
  if (name) {
    const std::string_view text = common::trim_white_space(*name);
    if (!text.empty()) trimmed = std::string(text);
  }
  if (trimmed && !valid_folder_name(*trimmed)) return std::unexpected(kFolderName);
  return edit(project, [&](const plan::Derived& derived, common::sqlite::Connection& conn) -> Done {
    if (auto fits = check_selection(item_ids, known_ids(derived)); !fits) return fits;
    // The first chosen photo anchors the group. For example, the selection [a, b, c] with the name
    // "Paris" appends StartGroup{a}, MoveToGroup{b, a}, MoveToGroup{c, a}, then Rename{a,
    // "Paris"}.
    const std::string& anchor = item_ids.front();
    const std::string& session_id = derived.session.id;
    if (auto rewritten = drop_renames(conn, session_id, anchor); !rewritten) return rewritten;
    if (auto started = append(conn, session_id, {adj::StartGroup{anchor}}); !started) return started;
    for (size_t i = 1; i < item_ids.size(); ++i)
      if (auto moved = append(conn, session_id, {adj::MoveToGroup{item_ids[i], anchor}}); !moved) return moved;
    if (!trimmed) return {};
    return append(conn, session_id, {adj::Rename{anchor, *trimmed}});
  });
}

Result<grouping::GroupPlan> restore_items(const fs::path& project, const std::vector<std::string>& item_ids) {
  return edit(project, [&](const plan::Derived& derived, common::sqlite::Connection& conn) -> Done {
    if (auto fits = check_selection(item_ids, known_ids(derived)); !fits) return fits;
    auto list = adjustments(conn, derived.session.id);
    NORVALE_TRY(list);
    // Placements are resolved from the edit list as it stands in this transaction, so a photo
    // moved earlier in the same session counts as adjusted.
    const auto placed = grouping::placements::resolve(derived.source.items, *list);
    std::unordered_set<std::string> overridden;
    for (const auto& o : quality::grouping::overrides_from_adjustments(*list)) overridden.insert(o.item_id);
    std::vector<std::string> restored;
    // Photos that are neither placed nor overridden are skipped silently. For example, selecting
    // [a, b] where only b was moved appends Restore{b} alone; if none qualifies, nothing is
    // appended and kAlreadySuggested is returned.
    for (const auto& id : item_ids)
      if (placed.adjusted(id) || overridden.contains(id)) restored.push_back(id);
    if (restored.empty()) return std::unexpected(kAlreadySuggested);
    for (const auto& id : restored)
      if (auto added = append(conn, derived.session.id, {adj::Restore{id}}); !added) return added;
    return {};
  });
}

Result<grouping::GroupPlan> keep_instead(const fs::path& project, const std::string& item_id) {
  return edit(project, [&](const plan::Derived& derived, common::sqlite::Connection& conn) -> Done {
    const auto& settings = derived.session.settings;
    // Both settings must be on, because the similar sets only count when visual comparison and
    // similar photos are enabled.
    if (!settings.visual_comparison || !settings.similar_photos) return std::unexpected(kSimilarPhotosOff);
    if (!known_ids(derived).contains(item_id)) return std::unexpected(kPhotoChanged);
    const grouping::Group* group = eligible_group(derived, item_id);
    if (!group) return std::unexpected(kNotEligible);
    const GroupFindings findings = GroupFindings::of(*group);
    const std::vector<std::string>* set = findings.set_of(item_id);
    if (!set) return std::unexpected(kNotInSimilarSet);

    auto list = adjustments(conn, derived.session.id);
    NORVALE_TRY(list);
    // Later overrides in the list replace earlier ones for the same photo, so each member ends
    // with its latest quality decision.
    std::map<std::string, quality::apply::QualityOverride::Kind> last;
    for (const auto& o : quality::grouping::overrides_from_adjustments(*list)) last[o.item_id] = o.kind;
    // The decisions were read before this KeepPhoto is appended, and the kept photo itself is
    // skipped below, so its new decision never sets it aside.
    if (auto kept = append(conn, derived.session.id, {adj::KeepPhoto{item_id}}); !kept) return kept;
    // Only members the user kept themselves make way; the review's own
    // choice among the others already follows from the kept photo.
    for (const auto& member : *set) {
      auto decision = last.find(member);
      if (member == item_id || decision == last.end() || decision->second != quality::apply::QualityOverride::Kind::Keep)
        continue;
      // For example, keeping c in the set [a, b, c], where the user earlier kept b and never
      // decided on a, appends KeepPhoto{c} and then SetAsidePhoto{b}.
      if (auto aside = append(conn, derived.session.id, {adj::SetAsidePhoto{member}}); !aside) return aside;
    }
    return {};
  });
}

Result<grouping::GroupPlan> quality_override(const fs::path& project, const std::vector<std::string>& item_ids,
                                             Override choice) {
  return edit(project, [&](const plan::Derived& derived, common::sqlite::Connection& conn) -> Done {
    if (auto fits = check_selection(item_ids, known_ids(derived)); !fits) return fits;
    const auto& settings = derived.session.settings;
    if (!settings.visual_comparison) return std::unexpected(kQualityOff);
    // Every photo is checked in this first pass before anything is appended, so one ineligible
    // photo refuses the whole selection and leaves no partial edit.
    for (const auto& id : item_ids) {
      const grouping::Group* group = eligible_group(derived, id);
      if (!group) return std::unexpected(kNotEligible);
      const GroupFindings findings = GroupFindings::of(*group);
      // A finding only counts when its own setting is on; with similar photos off, set membership
      // is ignored.
      const bool in_similar_set = settings.similar_photos && findings.set_of(id);
      const bool bad_shot = settings.bad_shots && findings.bad_shots.contains(id);
      // Keep needs something to undo: for example, an eligible photo in no similar set and not a
      // bad shot, or a bad shot while bad shots is off, is refused.
      if (choice == Override::Keep && !in_similar_set && !bad_shot) return std::unexpected(kNothingSetAside);
      // Set aside is allowed for a member of an enabled similar set, or for any eligible photo
      // while bad shots is on; with bad shots off and the photo in no set, it is refused.
      if (choice == Override::SetAside && !in_similar_set && !settings.bad_shots)
        return std::unexpected(kCannotSetAside);
    }
    for (const auto& id : item_ids) {
      grouping::Adjustment decision =
          choice == Override::Keep ? grouping::Adjustment{adj::KeepPhoto{id}} : grouping::Adjustment{adj::SetAsidePhoto{id}};
      if (auto added = append(conn, derived.session.id, std::move(decision)); !added) return added;
    }
    return {};
  });
}

Result<grouping::GroupPlan> keep_duplicate(const fs::path& project, const std::string& unit_id) {
  // Refused before change_session, so a blank id takes no guard; any other id is matched only
  // against the stored report.
  if (common::is_blank(unit_id)) return std::unexpected(kChooseCopy);
  return change_session(project, [&](const Session& session, common::sqlite::Connection& conn) -> Done {
    // The swap is made in the stored report, not in the view the plan shows:
    // the view may leave out copies (WhatsApp "Sent" files), and writing it
    // back would lose them for good.
    auto report = duplicates::load_stored(conn, session.id);
    NORVALE_TRY(report);
    // An empty stored report means the scan recorded no duplicates.
    if (!*report) return std::unexpected(kNoDuplicates);
    // keep_copy answers false when the unit id is not one of the report's copies, and the report
    // is not written back.
    if (!(*report)->keep_copy(unit_id)) return std::unexpected(kCopyChanged);
    if (auto emptied = conn.execute("DELETE FROM sort_edit_redo_history WHERE session_id=?1", {session.id}); !emptied)
      return std::unexpected(emptied.error().message);
    // The whole stored report, with the swap made in it, replaces report_json for the session.
    auto stored = conn.execute("UPDATE sort_scan_evidence SET report_json=?2 WHERE session_id=?1",
                               {session.id, common::json::to_text((*report)->stored)});
    if (!stored) return std::unexpected(stored.error().message);
    return invalidate_previews(conn);
  });
}

}  // namespace edits

Result<grouping::GroupPlan> reset_adjustments(const fs::path& project) {
  return edit(project, [](const plan::Derived& derived, common::sqlite::Connection& conn) -> Done {
    // A single statement removes every placement and quality decision of the session, since both
    // are read back from this one list.
    auto cleared = conn.execute("DELETE FROM sort_adjustments WHERE session_id=?1", {derived.session.id});
    if (!cleared) return std::unexpected(cleared.error().message);
    return {};
  });
}

Result<grouping::GroupPlan> set_preset(const fs::path& project, store::grouping_config::Preset preset) {
  // Without an active review there is nothing to regroup and nothing to
  // answer: the frame refuses before the preset is stored.
  return edits::change_session(project, [&](const Session& session, common::sqlite::Connection& conn) -> Done {
    // Choosing the preset already in force succeeds with nothing remembered or stored, so no empty
    // undo step is left behind.
    if (session.settings.preset == preset) return {};
    auto list = adjustments(conn, session.id);
    NORVALE_TRY(list);
    // This must run before store_settings: it records the edit list together with the preset still
    // held in session.settings.
    if (auto kept = edits::remember(conn, session.id, {std::move(*list), session.settings.preset}); !kept) return kept;
    // The rest of the session's settings are copied unchanged; only the preset differs.
    store::grouping_config::Settings settings = session.settings;
    settings.preset = preset;
    if (auto stored = store::review_settings::store_settings(conn, settings); !stored) return stored;
    return edits::invalidate_previews(conn);
  });
}

}  // namespace sort_session

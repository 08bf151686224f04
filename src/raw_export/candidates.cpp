/*
 * Reads from the store which RAW files of the active review's source belong to which plan item,
 * resolves one RAW file id to a checked path, and summarises per group how many RAW files there
 * are and how many will be exported. `by_item` and `resolve` both open the active review and
 * accept only rows of its root that are RAW and not missing, leaving out files inside the output
 * folder. `summarize` walks the eligible groups and decides each item by its own item rule, else
 * by whether the quality review set it aside, else by the group's look or the default look. `get`
 * loads settings, plan and candidates in that order and stops at the first failure.
 */
#include "raw_export/candidates.hpp"
#include "common/error.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "preparation/media.hpp"
#include "raw_export/services.hpp"
#include "raw_export/settings.hpp"
#include "store/connection.hpp"
#include "store/grouping_input.hpp"
#include "store/portable_paths.hpp"

namespace raw_export {

namespace fs = std::filesystem;

namespace candidates {

common::Result<Candidates> by_item(const fs::path& project) {
  auto opened = open_review(project);
  NORVALE_TRY(opened);
  // The LEFT JOIN keeps RAW files that belong to no group; the ORDER BY gives each item's list in
  // relative-path, then id, order.
  auto st = opened->conn.prepare(
      "SELECT m.id,a.asset_group_id,m.relative_path FROM media_files m LEFT JOIN asset_group_members a ON "
      "a.media_file_id=m.id WHERE m.root_id=?1 AND m.media_kind=?2 AND m.missing=0 ORDER BY m.relative_path,m.id");
  if (!st) return std::unexpected(st.error().message);
  st->bind(1, opened->review.rootId).bind(2, preparation::inventory::stored(preparation::inventory::MediaKind::Raw));
  Candidates out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) break;
    // RAW files an earlier move already sorted are not the review's.
    if (store::grouping_input::in_output_folder(st->text(2))) continue;
    std::string file = st->text(0);
    // A file with a group id is filed under that id, one without under its own id: "m1" in group
    // "g7" goes to out["g7"], an ungrouped "m2" to out["m2"].
    std::string item = st->is_null(1) ? file : st->text(1);
    out[item].push_back(std::move(file));
  }
  return out;
}

namespace {

constexpr const char* kUnavailable = "Select an available RAW from the reviewed source.";
constexpr const char* kChanged = "RAW source changed. Scan again.";

}  // namespace

common::Result<fs::path> resolve(const fs::path& project, const std::string& media_file_id) {
  auto opened = open_review(project);
  NORVALE_TRY(opened);
  const ActiveReview& review = opened->review;
  auto path = opened->conn.query_text(
      "SELECT absolute_path FROM media_files WHERE id=?1 AND root_id=?2 AND media_kind=?3 AND missing=0",
      {media_file_id, review.rootId, preparation::inventory::stored(preparation::inventory::MediaKind::Raw)});
  if (!path) return std::unexpected(path.error().message);
  // No matching row and an empty stored path both mean the id is not a usable RAW of this source;
  // the checks after this instead report that the disk no longer matches and ask for a new scan.
  if (!*path || (*path)->empty()) return std::unexpected(std::string(kUnavailable));
  const fs::path file(**path);
  NORVALE_TRY(platform::filesystem::no_symlinks(file));
  if (!platform::is_file_not_link(file)) return std::unexpected(std::string(kChanged));
  // The file must lie below the review's source folder; a failed or empty relative path counts as
  // a changed source.
  auto below = store::portable_paths::relative_to(file, fs::path(review.sourcePath));
  if (!below || below->empty()) return std::unexpected(std::string(kChanged));
  // Any path component that matches the output folder name, in any ASCII case and at any depth,
  // rejects the file.
  for (const auto& part : *below) {
    if (common::equal_ignoring_ascii_case(part.string(), store::grouping_input::OUTPUT_FOLDER))
      return std::unexpected(std::string(kChanged));
  }
  return file;
}

}  // namespace candidates

namespace overview {

namespace {

// Linear search; when several rules name the same anchor, the first wins.
const types::GroupRule* group_rule(const types::Settings& settings, const std::string& anchor) {
  for (const auto& rule : settings.groups)
    if (rule.anchorItemId == anchor) return &rule;
  return nullptr;
}

// Linear search; when several rules name the same item, the first wins.
const types::ItemRule* item_rule(const types::Settings& settings, const std::string& item) {
  for (const auto& rule : settings.items)
    if (rule.itemId == item) return &rule;
  return nullptr;
}

// A non-array list contains nothing; non-string entries are skipped.
bool contains(const common::json::Value& list, const std::string& id) {
  if (!list.is_array()) return false;
  return std::ranges::any_of(
      list, [&](const common::json::Value& v) { return v.is_string() && v.get_ref<const std::string&>() == id; });
}

// Whether the photo-quality review sets the item aside in this group: in a
// similar set without being kept, or a bad shot.
bool set_aside(const grouping::Group& group, const std::string& item) {
  // Without a quality object the group sets nothing aside.
  if (!group.quality || !group.quality->is_object()) return false;
  const common::json::Value& q = *group.quality;
  if (auto sets = q.find("similarSets"); sets != q.end() && sets->is_array()) {
    for (const auto& set : *sets) {
      if (!set.is_object()) continue;
      auto ids = set.find("itemIds");
      auto kept = set.find("keptItemIds");
      // A set without "keptItemIds" counts every member as set aside.
      if (ids != set.end() && contains(*ids, item) && (kept == set.end() || !contains(*kept, item))) return true;
    }
  }
  if (auto bad = q.find("badShots"); bad != q.end() && bad->is_array()) {
    for (const auto& shot : *bad) {
      if (!shot.is_object()) continue;
      auto id = shot.find("itemId");
      if (id != shot.end() && id->is_string() && id->get_ref<const std::string&>() == item) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<const grouping::Group*> eligible(const grouping::GroupPlan& plan) {
  std::vector<const grouping::Group*> out;
  // Plain groups come first, then special ones; the deleted kind is skipped in both lists.
  for (const auto* list : {&plan.groups, &plan.special})
    for (const auto& group : *list)
      if (group.kind != grouping::GroupKind::Deleted) out.push_back(&group);
  return out;
}

types::Overview summarize(const grouping::GroupPlan& plan, const types::Settings& settings,
                          const Candidates& candidates) {
  types::Overview o;
  o.enabled = settings.enabled;
  o.format = settings.format;
  o.quality = settings.quality;
  o.defaultLook = settings.defaultLook;
  for (const grouping::Group* group : eligible(plan)) {
    types::GroupSummary summary;
    summary.groupId = group->id;
    const types::GroupRule* own = group_rule(settings, group->anchor_item_id);
    if (own) summary.look = own->look;
    // Items without their own rule follow the group's rule look, or the default look when the
    // group has no rule.
    const types::Choice group_look = own ? own->look : settings.defaultLook;
    for (const auto& item : group->item_ids) {
      auto found = candidates.find(item);
      // Items without RAW files add nothing and do not appear in `rawItems`.
      if (found == candidates.end() || found->second.empty()) continue;
      const uint64_t n = found->second.size();
      summary.rawCount += n;
      const types::ItemRule* rule = item_rule(settings, item);
      bool exported = false;
      // An item rule decides alone, even for an item the quality review set aside; without one, a
      // set-aside item is never exported. Example: group look on, item in a similar set but not
      // kept, no item rule: its 2 RAW files add 2 to rawCount and 0 to exportCount.
      if (rule) {
        exported = !rule->look.is_off();
      } else if (!set_aside(*group, item)) {
        exported = !group_look.is_off();
      }
      if (exported) summary.exportCount += n;
      summary.rawItems.push_back({item, n, rule ? std::optional(rule->look) : std::nullopt});
    }
    // A group with no RAW files is left out, so it counts neither in the totals nor in
    // `customizedGroups`.
    if (summary.rawCount == 0) continue;
    o.rawCount += summary.rawCount;
    o.exportCount += summary.exportCount;
    if (summary.look) ++o.customizedGroups;
    o.groups.push_back(std::move(summary));
  }
  return o;
}

// Settings, plan and candidates are read separately, so the overview reflects each as it was when
// read.
common::Result<types::Overview> get(const fs::path& project) {
  auto settings = settings::get(project);
  NORVALE_TRY(settings);
  auto plan = services().review_plan(project);
  NORVALE_TRY(plan);
  auto raw = candidates::by_item(project);
  NORVALE_TRY(raw);
  return summarize(*plan, *settings, *raw);
}

}  // namespace overview

}  // namespace raw_export

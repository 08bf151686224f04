/*
 * Reads, changes and stores the RAW export settings of a project's active review. update() takes
 * the workspace, applies one change to the stored settings, validates them and saves them, then
 * returns a fresh overview. Group rules are keyed by a group's anchor item id, and item rules by
 * the item id; `upsert` replaces the rules for a set of such ids. copy_group_rule moves a group's
 * rule to a new anchor using a connection the caller already holds.
 */
#include "raw_export/settings.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <type_traits>

#include "preparation/run.hpp"
#include "raw_export/candidates.hpp"
#include "raw_export/services.hpp"
#include "store/connection.hpp"
#include "store/job_slot.hpp"

namespace raw_export::settings {

namespace fs = std::filesystem;
using types::Settings;

namespace {

const std::string& rule_id(const types::GroupRule& rule) { return rule.anchorItemId; }
const std::string& rule_id(const types::ItemRule& rule) { return rule.itemId; }

}  // namespace

// Example: rules {a→x, b→y}, ids {b, c} and look z give {a→x, b→z, c→z}. With no look, the result
// is {a→x}, so an empty look clears the rules for those ids.
template <class Rule>
void upsert(std::vector<Rule>& rules, const std::set<std::string>& ids, const std::optional<types::Choice>& look) {
  std::erase_if(rules, [&](const Rule& rule) { return ids.contains(rule_id(rule)); });
  if (!look) return;
  for (const auto& id : ids) rules.push_back({id, *look});  // a std::set iterates in byte order
}
template void upsert(std::vector<types::GroupRule>&, const std::set<std::string>&, const std::optional<types::Choice>&);
template void upsert(std::vector<types::ItemRule>&, const std::set<std::string>&, const std::optional<types::Choice>&);

common::Result<Settings> load(common::sqlite::Connection& conn, const std::string& session_id) {
  auto text = conn.query_text("SELECT settings_json FROM raw_export_settings WHERE session_id=?1", {session_id});
  if (!text) return std::unexpected(text.error().message);
  if (!*text) return Settings{};
  auto settings = common::json::from_text<Settings>(**text);
  // Settings text that cannot be parsed also falls back to the defaults, just like a missing row.
  return settings ? *settings : Settings{};
}

common::Result<void> store(common::sqlite::Connection& conn, const std::string& session_id, const Settings& settings) {
  auto r = conn.execute(
      "INSERT INTO raw_export_settings(session_id,settings_json) VALUES(?1,?2) ON CONFLICT(session_id) DO UPDATE SET "
      "settings_json=excluded.settings_json",
      {session_id, common::json::to_text(settings)});
  if (!r) return std::unexpected(r.error().message);
  return {};
}

common::Result<Settings> get(const fs::path& project) {
  auto opened = open_review(project);
  NORVALE_TRY(opened);
  return load(opened->conn, opened->review.id);
}

common::Result<std::set<std::string>> unique(const std::vector<std::string>& ids) {
  // The list must hold between 1 and 50000 ids. One repeated id rejects the whole list.
  if (ids.empty() || ids.size() > 50000) return std::unexpected(std::string(kIdCount));
  std::set<std::string> out;
  for (const auto& id : ids)
    if (!out.insert(id).second) return std::unexpected(std::string(kRepeatedId));
  return out;
}

common::Result<void> validate(const Settings& settings) {
  // Quality is checked even when export is off. The helper is run for its capabilities only when
  // export is enabled.
  if (settings.quality < 1 || settings.quality > 100) return std::unexpected(std::string(kQualityRange));
  if (!settings.enabled) return {};
  const types::Capabilities caps = capabilities();
  if (caps.available && std::ranges::find(caps.formats, settings.format) != caps.formats.end()) return {};
  return std::unexpected(caps.reason.value_or(kFormatUnavailable));
}

common::Result<void> apply_change(const fs::path& project, Settings& settings, const types::Change& change) {
  auto applied = std::visit(
      [&](const auto& c) -> common::Result<void> {
        using C = std::decay_t<decltype(c)>;
        // Only the fields present in the change are set, and the others keep their values.
        if constexpr (std::is_same_v<C, types::GlobalChange>) {
          if (c.enabled) settings.enabled = *c.enabled;
          if (c.format) settings.format = *c.format;
          if (c.quality) settings.quality = *c.quality;
          if (c.defaultLook) settings.defaultLook = *c.defaultLook;
        } else if constexpr (std::is_same_v<C, types::GroupsChange>) {
          auto ids = unique(c.groupIds);
          NORVALE_TRY(ids);
          auto plan = services().review_plan(project);
          NORVALE_TRY(plan);
          std::set<std::string> anchors;
          for (const grouping::Group* group : overview::eligible(*plan))
            if (ids->contains(group->id)) anchors.insert(group->anchor_item_id);
          // Each requested group must be eligible and map to its own anchor. Example: three ids
          // that yield two anchors fail with kGroupChanged.
          if (anchors.size() != ids->size()) return std::unexpected(std::string(kGroupChanged));
          upsert(settings.groups, anchors, c.look);
        } else if constexpr (std::is_same_v<C, types::ItemsChange>) {
          auto ids = unique(c.itemIds);
          NORVALE_TRY(ids);
          auto raw = candidates::by_item(project);
          NORVALE_TRY(raw);
          auto plan = services().review_plan(project);
          NORVALE_TRY(plan);
          std::set<std::string> eligible_items;
          for (const grouping::Group* group : overview::eligible(*plan))
            for (const auto& item : group->item_ids)
              if (auto found = raw->find(item); found != raw->end() && !found->second.empty())
                eligible_items.insert(item);
          for (const auto& id : *ids)
            if (!eligible_items.contains(id)) return std::unexpected(std::string(kNotRawItem));
          upsert(settings.items, *ids, c.look);
        } else {
          // The remaining kind of change removes every group rule.
          settings.groups.clear();
        }
        return {};
      },
      change.kind);
  if (!applied) return applied;
  // The whole result is validated, not just the changed fields.
  return validate(settings);
}

common::Result<types::Overview> update(const fs::path& project, const types::Change& change) {
  {
    auto held = hold(project);
    NORVALE_TRY(held);
    common::sqlite::Connection* conn = &held->conn;
    NORVALE_TRY(store::ensure_reviewable(*conn));
    auto run = preparation::get(project);
    NORVALE_TRY(run);
    // Changes are refused while a preparation run is live.
    if (*run && preparation::live((*run)->state)) return std::unexpected(std::string(kFinishScanning));
    auto review = active_review(*conn);
    NORVALE_TRY(review);
    auto settings = load(*conn, review->id);
    NORVALE_TRY(settings);
    NORVALE_TRY(apply_change(project, *settings, change));
    // The lock and slot are released when this block ends, before the overview is read.
    NORVALE_TRY(store(*conn, review->id, *settings));
  }
  // Read afresh after the lock and the slot are free, so the answer also
  // shows what another command changed in between.
  return overview::get(project);
}

common::Result<void> copy_group_rule(common::sqlite::Connection& conn, const std::string& session_id,
                                     const std::string& from_anchor, const std::string& to_anchor) {
  auto settings = load(conn, session_id);
  NORVALE_TRY(settings);
  auto found = std::ranges::find(settings->groups, from_anchor, &types::GroupRule::anchorItemId);
  // If the source anchor has no rule, nothing is changed or stored.
  if (found == settings->groups.end()) return {};
  const types::Choice look = found->look;
  // Any rule already on the target is replaced. The source rule stays as it is.
  std::erase_if(settings->groups, [&](const types::GroupRule& r) { return r.anchorItemId == to_anchor; });
  settings->groups.push_back({to_anchor, look});
  return store(conn, session_id, *settings);
}

}  // namespace raw_export::settings

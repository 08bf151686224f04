/*
 * Derives the review plan from the project's database and the output folder. available_session
 * restores the active session and refuses it unless its root is listed as Available; assemble then
 * loads the root's grouping input, drops the duplicate copies, collects the taken output names,
 * reads the edit list and, with visual comparison on, the stored quality evidence, and hands all
 * of it to the grouping. The resulting plan gets the duplicates report, the edit flags and the
 * quality summary. derive runs both halves on a connection of its own, while renamed_plan groups a
 * derived review again after a rename.
 */
#include "sort_session/plan.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include "common/error.hpp"
#include "common/text.hpp"
#include "duplicates/load.hpp"
#include "grouping/group.hpp"
#include "places/places.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "quality/evidence.hpp"
#include "quality/plan_hooks.hpp"
#include "quality/stage.hpp"
#include "quality/types.hpp"
#include "quality/vision.hpp"
#include "sort_session/edit_list.hpp"
#include "sort_session/hooks.hpp"
#include "sort_session/kept_plan.hpp"
#include "store/connection.hpp"
#include "store/grouping_input.hpp"

namespace sort_session {

namespace fs = std::filesystem;

using common::Result;

// Each of the four bytes must lie in '0'..'9': "2021" passes, while "202a" and "20210" do not, and
// neither does any non-ASCII digit.
bool is_year_folder(std::string_view name) {
  return name.size() == 4 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace plan {

// A listing that fails is turned into an empty list only when the folder is known to be absent;
// every name must be valid UTF-8 or the whole listing is refused.
Result<std::vector<std::string>> folder_names(const fs::path& folder) {
  auto listed = platform::folder_entries(folder);
  if (!listed) {
    // No folder yet: nothing in it is taken.
    auto there = platform::status_if_present(folder);
    // When the presence check itself fails, or finds the folder present, the listing's own error
    // is returned, not the check's.
    if (there && !*there) return std::vector<std::string>{};
    return std::unexpected(listed.error());
  }
  std::vector<std::string> names;
  for (auto& entry : *listed) {
    if (!common::is_valid_utf8(entry.name)) return std::unexpected(kDestinationEncoding);
    names.push_back(std::move(entry.name));
  }
  return names;
}

// Lists the output folder inside the session's source path after no_symlinks has passed, then,
// with year folders on, appends "year/name" for each entry of each four-digit folder.
Result<std::vector<std::string>> output_names(const Session& session) {
  const fs::path output = fs::path(session.source_path) / store::grouping_input::OUTPUT_FOLDER;
  NORVALE_TRY(platform::filesystem::no_symlinks(output));
  auto names = folder_names(output);
  NORVALE_TRY(names);
  if (!session.settings.year_folders) return names;
  // The loop is bounded by the top-level count because the "year/name" entries are appended to the
  // same vector and must not be visited as years.
  const size_t top = names->size();
  for (size_t i = 0; i < top; ++i) {
    // Copied rather than referenced: push_back below may reallocate the vector and leave a
    // reference dangling.
    const std::string year = (*names)[i];
    // Only four-digit names that are directories are entered. A file called "2021" stays a plain
    // taken name, so a folder holding directory "2021" (with "Trip") and "notes.txt" gives "2021",
    // "notes.txt", "2021/Trip".
    if (!is_year_folder(year) || !platform::is_directory(output / year)) continue;
    auto inside = folder_names(output / year);
    NORVALE_TRY(inside);
    for (const auto& name : *inside) names->push_back(year + "/" + name);
  }
  return names;
}

}  // namespace plan

namespace {

// Evidence goes to the grouping; coverage is filled only for Scope::Review and stays
// default-constructed otherwise.
struct QualityInputs {
  quality::apply::Evidence evidence;
  quality::types::QualityCoverage coverage;
};

// How much of the eligible photos' stored evidence is usable: each file must
// still be the one analysed.
[[nodiscard]] Result<quality::types::QualityCoverage> coverage_of(common::sqlite::Connection& conn,
                                                                 const std::string& root_id,
                                                                 const std::vector<grouping::Item>& items,
                                                                 const store::grouping_config::Settings& settings,
                                                                 std::span<const grouping::Adjustment> edits) {
  // Each candidate counts once: skipped when its file no longer matches or no pixel evidence is
  // stored, analyzed when the evidence is Ready, failed otherwise. For example, three candidates,
  // one changed file, one Ready and one other state, give 1 skipped, 1 analyzed, 1 failed.
  quality::types::QualityCoverage coverage;
  const std::set<std::string> eligible = quality::stage::eligible_ids(items, settings, edits);
  auto candidates = quality::evidence::candidates(conn, root_id, eligible);
  NORVALE_TRY(candidates);
  for (const auto& candidate : *candidates) {
    if (!quality::evidence::source_matches(candidate)) {
      ++coverage.skipped;
      continue;
    }
    auto stored = quality::evidence::cached(conn, candidate, quality::evidence::Kind::Pixel);
    NORVALE_TRY(stored);
    if (!*stored) {
      ++coverage.skipped;
      continue;
    }
    const common::json::Value& value = **stored;
    if (quality::evidence::state_of(value) == quality::evidence::EvidenceState::Ready)
      ++coverage.analyzed;
    else
      ++coverage.failed;
  }
  return coverage;
}

// The stored evidence of the photos, how much of it is usable (for the whole
// review only), and a placeholder for each photo the user set aside that was
// never analysed.
[[nodiscard]] Result<QualityInputs> quality_inputs(common::sqlite::Connection& conn, const std::string& root_id,
                                                   const std::vector<grouping::Item>& items,
                                                   const store::grouping_config::Settings& settings,
                                                   std::span<const grouping::Adjustment> edits, plan::Scope scope) {
  QualityInputs out;
  auto evidence = quality::evidence::load_for_items(conn, root_id, items, quality::evidence::Kind::Pixel);
  NORVALE_TRY(evidence);
  out.evidence = std::move(*evidence);
  // Only the whole review pays for coverage_of, which checks each eligible file and reads its
  // evidence again.
  if (scope == plan::Scope::Review) {
    auto coverage = coverage_of(conn, root_id, items, settings, edits);
    NORVALE_TRY(coverage);
    out.coverage = *coverage;
  }

  // Set-aside photos with no loaded evidence get a placeholder whose state is Unavailable, so the
  // grouping still has an entry for them.
  std::set<std::string> set_aside;
  for (const auto& edit : edits)
    if (auto* aside = edit.get<grouping::adjustment::SetAsidePhoto>())
      if (!out.evidence.find(aside->item_id)) set_aside.insert(aside->item_id);
  if (set_aside.empty()) return out;
  auto files = quality::evidence::candidates(conn, root_id, set_aside);
  NORVALE_TRY(files);
  for (const auto& candidate : *files) {
    // The search runs over the items handed in (the source items, with duplicate copies already
    // left out), so a candidate that is not among them gets no placeholder.
    auto item = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.id == candidate.item_id; });
    if (item == items.end()) continue;
    quality::apply::PhotoEvidence placeholder;
    placeholder.item_id = item->id;
    placeholder.device_label = item->device;
    placeholder.raw_only = item->raw_only;
    placeholder.evidence = common::json::Value::object();
    placeholder.evidence["state"] = std::string(quality::evidence::word(quality::evidence::EvidenceState::Unavailable));
    placeholder.item_bytes = candidate.item_bytes;
    out.evidence.insert(std::move(placeholder));
  }
  return out;
}

// The edit flags of a plan, read through the given connection.
[[nodiscard]] Result<void> complete_flags(grouping::GroupPlan& plan, common::sqlite::Connection& conn,
                                          const std::string& session_id, std::span<const grouping::Adjustment> edits) {
  // Shared by assemble and renamed_plan so both set the flags the same way: adjustments from a
  // non-empty edit list, undo and redo from whether each history stack holds anything for the
  // session.
  plan.has_adjustments = !edits.empty();
  auto undo = edits::has_history(conn, session_id, edits::Stack::Undo);
  NORVALE_TRY(undo);
  auto redo = edits::has_history(conn, session_id, edits::Stack::Redo);
  NORVALE_TRY(redo);
  plan.can_undo_edit = *undo;
  plan.can_redo_edit = *redo;
  return {};
}

}  // namespace

namespace plan {

// Refuses with kNoSession when nothing is restored, and with kFolderUnavailable when the session's
// root is not among the stamped roots or its health is not Available. Listing the roots through
// stamped_roots also writes their last-seen stamp.
Result<Session> available_session(const fs::path& project) {
  auto restored = restore(project);
  NORVALE_TRY(restored);
  if (!*restored) return std::unexpected(kNoSession);
  auto roots = stamped_roots(project);
  NORVALE_TRY(roots);
  auto root = std::find_if(roots->begin(), roots->end(), [&](const auto& r) { return r.id == (*restored)->root_id; });
  if (root == roots->end() || root->health != store::roots::RootHealth::Available)
    return std::unexpected(kFolderUnavailable);
  return std::move(**restored);
}

Result<Derived> derive(const fs::path& project, Scope scope) {
  auto session = available_session(project);
  NORVALE_TRY(session);
  // The connection is opened only after the session is accepted, and is closed when it goes out of
  // scope on return.
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  return assemble(*conn, std::move(*session), scope);
}

Result<Derived> assemble(common::sqlite::Connection& conn, Session session, Scope scope) {
  auto inventory = grouping::input::load(conn, session.root_id, places::Places::bundled());
  NORVALE_TRY(inventory);
  // The hook may change the loaded inventory's items before grouping; a failure of the hook
  // refuses the derivation.
  if (auto restored_items = hooks::installed().restore_review_items(conn, session.id, inventory->items);
      !restored_items)
    return std::unexpected(restored_items.error());
  return assemble(conn, std::move(session), std::move(*inventory), scope);
}

Result<Derived> assemble(common::sqlite::Connection& conn, Session session, grouping::input::SourceItems inventory,
                         Scope scope) {
  const places::Places& places = places::Places::bundled();
  auto report = duplicates::load(conn, session.id);
  NORVALE_TRY(report);
  // A copy of the input only where the duplicate copies leave some of it
  // out: at 100,000 items a copy costs about as much as the grouping.
  std::optional<grouping::input::SourceItems> before;
  grouping::input::SourceItems source;
  // No stored report means nothing is excluded, and the inventory is moved in whole without a
  // copy.
  const std::set<std::string> excluded = *report ? (*report)->excluded_items() : std::set<std::string>{};
  if (excluded.empty()) {
    source = std::move(inventory);
  } else {
    // The skip counts are carried over so the filtered input reports the same skips as the full
    // one.
    source.skipped_without_media = inventory.skipped_without_media;
    source.skipped_metadata_errors = inventory.skipped_metadata_errors;
    source.items.reserve(inventory.items.size());
    for (const grouping::Item& item : inventory.items)
      if (!excluded.contains(item.id)) source.items.push_back(item);
    // Moved only after the loop, which still reads inventory.items; Derived.inventory stays empty
    // when nothing was excluded.
    before = std::move(inventory);
  }

  auto reserved = output_names(session);
  NORVALE_TRY(reserved);
  // The raw listing is copied before the hook is handed the reserved list, so output_names records
  // what the folder held as read.
  std::vector<std::string> listed = *reserved;
  NORVALE_TRY(hooks::installed().reserve_owned_names(conn, session.id, *reserved));
  // Added after the hook, as the last reserved name.
  reserved->push_back("DUPLICATES");

  auto edits = adjustments(conn, session.id);
  NORVALE_TRY(edits);

  std::optional<QualityInputs> quality;
  if (session.settings.visual_comparison) {
    auto inputs = quality_inputs(conn, session.root_id, source.items, session.settings, *edits, scope);
    NORVALE_TRY(inputs);
    quality = std::move(*inputs);
  }

  // Grouping sees only the items left after the duplicate copies, and gets evidence only with
  // visual comparison on.
  grouping::GroupPlan plan = grouping::group(source.items, session.settings, *edits, places, *reserved,
                                             quality ? &quality->evidence : nullptr);
  plan.duplicates = std::move(*report);
  NORVALE_TRY(complete_flags(plan, conn, session.id, *edits));
  // The summary is made even with visual comparison off; its coverage is replaced only when
  // quality inputs were read, so a Members derivation keeps the default.
  auto summary = quality::grouping::plan_summary(plan, quality::vision::capabilities(), session.settings.visual_comparison);
  if (quality) summary.coverage = quality->coverage;
  plan.quality = summary.to_json();
  Derived derived{std::move(plan), std::move(session), std::move(source), std::move(*reserved), std::move(before)};
  derived.output_names = std::move(listed);
  // True only when evidence was read and that evidence reports reading a file.
  derived.read_files = quality && quality->evidence.read_files();
  return derived;
}

// Rvalue-qualified because it moves the plan's duplicates, quality and group results out. Groups
// are compared by position: the same count, and at each index the same id and item_ids. Before
// [A:{1,2}, B:{3}] and after [A:{1,2}, B:{3}] under new names pass, whereas [B, A] is refused with
// kMembershipChanged.
Result<grouping::GroupPlan> Derived::renamed_plan(common::sqlite::Connection& conn) && {
  auto edits = adjustments(conn, session.id);
  NORVALE_TRY(edits);
  // No evidence is passed, so the per-group quality is carried over from the earlier plan rather
  // than computed again.
  grouping::GroupPlan renamed =
      grouping::group(source.items, session.settings, *edits, places::Places::bundled(), reserved_names, nullptr);

  auto same_members = [](std::vector<grouping::Group>& now, std::vector<grouping::Group>& before) {
    if (now.size() != before.size()) return false;
    for (size_t i = 0; i < now.size(); ++i)
      if (now[i].id != before[i].id || now[i].item_ids != before[i].item_ids) return false;
    return true;
  };
  if (!same_members(renamed.groups, plan.groups) || !same_members(renamed.special, plan.special))
    return std::unexpected(kMembershipChanged);
  // Safe to pair by index only because same_members has already proved that both lists match
  // position by position.
  auto carry = [](std::vector<grouping::Group>& now, std::vector<grouping::Group>& before) {
    for (size_t i = 0; i < now.size(); ++i) {
      now[i].quality = std::move(before[i].quality);
      now[i].device_folders = std::move(before[i].device_folders);
    }
  };
  carry(renamed.groups, plan.groups);
  carry(renamed.special, plan.special);
  renamed.duplicates = std::move(plan.duplicates);
  renamed.quality = std::move(plan.quality);
  // Flags are read again through the caller's connection, so they reflect the edit history inside
  // its open transaction.
  NORVALE_TRY(complete_flags(renamed, conn, session.id, *edits));
  return renamed;
}

}  // namespace plan

// A full derivation whose groups and items are kept for the pages that follow; only the plan is
// returned.
Result<grouping::GroupPlan> groups(const fs::path& project) {
  auto derived = plan::derive_and_keep(project);
  NORVALE_TRY(derived);
  return std::move(derived->plan);
}

}  // namespace sort_session

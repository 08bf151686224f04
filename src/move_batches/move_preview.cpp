/*
 * Produces the move preview reply for a review. move_preview holds the workspace lock and the job
 * slot throughout. It first asks continue_reserved for the remainder of an unchanged, partly moved
 * review and returns that when there is one. Otherwise it derives the session plan and converts it
 * into a MovePlan through move_plan, move_item and read_quality. It narrows that plan to pending
 * items, builds the preview execution, and freezes the full plan with it; if freezing fails, the
 * preview is invalidated. move_preview_result turns an execution and its metadata into the reply,
 * deduplicating conflicts and adding a free-space warning for RAW exports.
 */
#include "move_batches/move_preview.hpp"
#include "common/error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "common/text.hpp"
#include "execution/apply.hpp"
#include "execution/hooks.hpp"
#include "execution/paths.hpp"
#include "execution/states.hpp"
#include "move_batches/batches.hpp"
#include "move_batches/preview_builder.hpp"
#include "move_batches/review.hpp"
#include "platform/fs.hpp"
#include "sort_session/plan.hpp"
#include "sort_session/session.hpp"
#include "store/connection.hpp"
#include "store/grouping_input.hpp"
#include "store/job_slot.hpp"

namespace move_batches {

namespace {

namespace fs = std::filesystem;
using common::Result;

constexpr uint64_t kSpareBytes = 536'870'912;  // 512 MiB beside the exports

// A value that is not an array gives an empty list, and entries that are not strings are skipped.
std::vector<std::string> texts(const common::json::Value& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& v : list)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// The result is none when the key is absent or its value is not a string.
std::optional<std::string> text_at(const common::json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The parts of a group's quality result (as the quality review writes it)
// that decide where its photos go.
std::optional<quality::types::GroupQuality> read_quality(const std::optional<common::json::Value>& value) {
  // A value that is missing or not an object means no quality result. Missing id lists read as
  // empty arrays, and each bad shot keeps only its itemId.
  if (!value || !value->is_object()) return std::nullopt;
  quality::types::GroupQuality q;
  if (auto sets = value->find("similarSets"); sets != value->end() && sets->is_array())
    for (const auto& set : *sets) {
      if (!set.is_object()) continue;
      quality::types::SimilarSet s;
      s.item_ids = texts(set.value("itemIds", common::json::Value::array()));
      s.kept_item_ids = texts(set.value("keptItemIds", common::json::Value::array()));
      q.similar_sets.push_back(std::move(s));
    }
  if (auto shots = value->find("badShots"); shots != value->end() && shots->is_array())
    for (const auto& shot : *shots)
      if (shot.is_object())
        if (auto id = text_at(shot, "itemId")) q.bad_shots.push_back({*id, {}});
  q.similar_folder = text_at(*value, "similarFolder");
  q.bad_shots_folder = text_at(*value, "badShotsFolder");
  return q;
}

std::string lossy(const fs::path& path) { return common::utf8_lossy(path.native()); }

// The move item of one plan item: an asset group is moved as itself, a file
// outside any group as "file:<id>". A failed lookup fails the preview: a
// unit named wrongly would move as the wrong item.
[[nodiscard]] Result<execution::MoveItem> move_item(common::sqlite::Connection& conn, const grouping::Group& group,
                                                    const std::optional<quality::types::GroupQuality>& quality,
                                                    const std::string& item_id) {
  // A query failure fails the preview. A grouped item keeps its id, and any other item gets the
  // prefix "file:".
  auto grouped = conn.query_int("SELECT EXISTS(SELECT 1 FROM asset_groups WHERE id=?1)", {item_id});
  if (!grouped) return std::unexpected(grouped.error().message);
  execution::MoveItem item;
  item.assetGroupId = grouped->value_or(0) != 0 ? item_id : "file:" + item_id;
  // The quality folder takes precedence. Only when it gives nothing is the first device folder
  // that lists the item used.
  if (quality) item.subfolder = quality_folder_for(*quality, item_id);
  if (!item.subfolder)
    for (const auto& device : group.device_folders)
      if (std::ranges::find(device.item_ids, item_id) != device.item_ids.end()) {
        item.subfolder = device.folder_name;
        break;
      }
  return item;
}

[[nodiscard]] Result<execution::MovePlan> move_plan(common::sqlite::Connection& conn,
                                                    const sort_session::plan::Derived& derived) {
  execution::MovePlan out;
  const auto& groups = derived.plan.groups;
  const auto& special = derived.plan.special;
  // Every group except Deleted ones, from both the regular and special lists, records its anchor
  // item for RAW export.
  for (const auto* list : {&groups, &special})
    for (const auto& group : *list)
      if (group.kind != grouping::GroupKind::Deleted) out.rawExportAnchors[group.id] = group.anchor_item_id;
  out.id = derived.session.id;
  // A group's folder is built as output, then the optional parent folder, then the folder name.
  // For example, parent 2020 and name Trip give <source>/<OUTPUT_FOLDER>/2020/Trip.
  const fs::path output = fs::path(derived.session.source_path) / store::grouping_input::OUTPUT_FOLDER;
  for (const auto* list : {&groups, &special})
    for (const auto& group : *list) {
      execution::MoveGroup g;
      g.id = group.id;
      g.name = group.folder_name;
      fs::path folder = output;
      if (group.parent_folder) folder /= *group.parent_folder;
      g.folder = lossy(folder / group.folder_name);
      const auto quality = read_quality(group.quality);
      for (const auto& id : group.item_ids) {
        auto item = move_item(conn, group, quality, id);
        NORVALE_TRY(item);
        g.items.push_back(std::move(*item));
      }
      out.groups.push_back(std::move(g));
    }
  // The DUPLICATES group appears only when a report exists with at least one extra file. Each copy
  // of each set is added as an item without a subfolder.
  if (const auto& report = derived.plan.duplicates; report && report->extra_files > 0) {
    execution::MoveGroup g;
    g.id = "duplicates";
    g.name = "DUPLICATES";
    g.folder = lossy(output / "DUPLICATES");
    for (const auto& set : report->sets)
      for (const auto& copy : set.copies) g.items.push_back({copy.id, std::nullopt});
    out.groups.push_back(std::move(g));
  }
  return out;
}

// A preview that could not be frozen must not be applied as if it were.
void invalidate(const fs::path& project, const std::string& execution_id) {
  // This is best effort: a failed connection or update is ignored, and only a row still in Preview
  // status changes.
  auto conn = store::connect(project);
  if (!conn) return;
  (void)conn->execute(
      "UPDATE execution_snapshots SET status=?2 WHERE id=?1 AND status=?3",
      {execution_id, execution::stored(execution::Status::Invalidated), execution::stored(execution::Status::Preview)});
}

// Counts operations whose file name differs between source and destination; a move that keeps the
// name is not counted.
uint64_t renamed_files(const execution::Execution& e) {
  uint64_t n = 0;
  for (const auto& op : e.operations)
    if (execution::paths::file_name(op.source) != execution::paths::file_name(op.destination)) ++n;
  return n;
}

}  // namespace

common::json::Value MovePreview::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["blueprintId"] = blueprintId;
  v["pendingItemIds"] = pendingItemIds;
  v["completedItemIds"] = completedItemIds;
  v["selectedItemIds"] = selectedItemIds;
  v["execution"] = execution.to_json();
  v["renamedFiles"] = renamedFiles;
  v["problems"] = problems;
  // A missing plan is written as JSON null, so the key is always present in the reply.
  v["rawExportPlan"] = rawExportPlan ? *rawExportPlan : common::json::Value(nullptr);
  return v;
}

std::optional<std::string> quality_folder_for(const quality::types::GroupQuality& quality, const std::string& item_id) {
  // An item goes to the similar folder when it is in a similar set but not among that set's kept
  // items. For example, with set {a,b,c} keeping {a}, items b and c go there, while a falls
  // through to the bad-shots check.
  if (quality.similar_folder)
    for (const auto& set : quality.similar_sets)
      if (std::ranges::find(set.item_ids, item_id) != set.item_ids.end() &&
          std::ranges::find(set.kept_item_ids, item_id) == set.kept_item_ids.end())
        return quality.similar_folder;
  if (quality.bad_shots_folder)
    for (const auto& shot : quality.bad_shots)
      if (shot.item_id == item_id) return quality.bad_shots_folder;
  return std::nullopt;
}

uint64_t raw_export_space_needed(uint64_t raw_bytes, std::string_view format) {
  // The estimate is the RAW size times 0.35 for heic or 0.6 for any other format, truncated, plus
  // 512 MiB. For example, 10,000,000,000 RAW bytes as jpg give 6,000,000,000 + 536,870,912 =
  // 6,536,870,912.
  const double factor = format == "heic" ? 0.35 : 0.6;
  return static_cast<uint64_t>(static_cast<double>(raw_bytes) * factor) + kSpareBytes;
}

std::string not_enough_space(uint64_t needed, uint64_t available) {
  // Sizes are shown in decimal gigabytes with one decimal place, so 6,536,870,912 bytes reads as
  // 6.5 GB.
  return fmt::format(
      "There isn't enough free space for the RAW exports: about {:.1f} GB needed, {:.1f} GB free. Free up space or "
      "turn off RAW export.",
      static_cast<double>(needed) / 1e9, static_cast<double>(available) / 1e9);
}

Result<MovePreview> move_preview_result(const fs::path& project, const execution::Execution& execution,
                                        const move_batches::Metadata& metadata) {
  auto session = sort_session::restore(project);
  NORVALE_TRY(session);
  // An active session is required, because its source path is where free space is measured.
  if (!*session) return std::unexpected(sort_session::kNoSession);
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  auto raw = execution::hooks::installed().stored_raw_export_plan(*conn, execution.id);
  NORVALE_TRY(raw);

  MovePreview out;
  out.blueprintId = metadata.blueprint_id;
  out.pendingItemIds = metadata.pending_item_ids;
  out.completedItemIds = metadata.completed_item_ids;
  out.selectedItemIds = metadata.selected_item_ids;
  out.renamedFiles = renamed_files(execution);
  // The set deduplicates conflicts that share the same plain wording and sorts them. The space
  // warning is appended later, after the sorted list.
  std::set<std::string> problems;
  for (const auto& conflict : execution.conflicts) problems.insert(execution::plain_problem(conflict));
  out.problems.assign(problems.begin(), problems.end());

  if (*raw) {
    const common::json::Value& plan = **raw;
    std::unordered_set<std::string> exported;
    if (auto files = plan.find("files"); files != plan.end() && files->is_array())
      for (const auto& file : *files)
        if (auto id = file.is_object() ? text_at(file, "mediaFileId") : std::nullopt) exported.insert(*id);
    // Only operations whose media file appears in the plan's files count toward the RAW size, and
    // a plan with no format is costed as jpg.
    uint64_t raw_bytes = 0;
    for (const auto& op : execution.operations)
      if (exported.contains(op.mediaFileId)) raw_bytes += op.sizeBytes;
    const uint64_t needed = raw_export_space_needed(raw_bytes, text_at(plan, "format").value_or("jpg"));
    // Without an answer from the file system there is nothing to warn about.
    if (auto available = platform::available_space((*session)->source_path); available && *available < needed)
      out.problems.push_back(not_enough_space(needed, *available));
  }
  out.execution = execution;
  out.rawExportPlan = std::move(*raw);
  return out;
}

Result<MovePreview> move_preview(const fs::path& project) {
  // The lock and job slot are held for the whole call, which is what continue_reserved and
  // preview_impl with kHeldByCaller rely on.
  auto lock = store::lock(project);
  NORVALE_TRY(lock);
  auto job = store::job_slot::begin(project);
  NORVALE_TRY(job);
  auto session = sort_session::restore(project);
  NORVALE_TRY(session);
  if (!*session) return std::unexpected(sort_session::kNoSession);
  // Part of an unchanged review is moved already: the rest of its blueprint
  // is the preview, and no new plan is derived or frozen.
  auto continued = move_batches::continue_reserved(project, (*session)->id);
  NORVALE_TRY(continued);
  if (*continued) return move_preview_result(project, (*continued)->execution, (*continued)->metadata);

  auto derived = sort_session::plan::derive(project);
  NORVALE_TRY(derived);
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  auto full = move_plan(*conn, *derived);
  NORVALE_TRY(full);
  // The preview covers only items not yet moved, while freeze receives the full plan, so the
  // blueprint still describes the whole review.
  auto pending = move_batches::review::pending_plan(*conn, *full);
  NORVALE_TRY(pending);
  auto preview =
      preview::preview_impl(project, *pending, fs::path(derived->session.source_path), preview::Guards::kHeldByCaller);
  NORVALE_TRY(preview);
  auto frozen = move_batches::freeze(project, *full, *preview, derived->source.items);
  if (!frozen) {
    // The unfrozen preview is marked invalid before the freeze error is returned, so it cannot be
    // applied without a blueprint.
    invalidate(project, preview->id);
    return std::unexpected(frozen.error());
  }
  return move_preview_result(project, frozen->execution, frozen->metadata);
}

}  // namespace move_batches

/*
 * Builds, names and stores the RAW export plan of a move preview. build walks the execution's
 * operations in order. It keeps the RAW files of an anchored group other than duplicates, and
 * takes the look from the item's rule, the group's rule or the default. Each file gets a free name
 * in a "RAW Export" folder beside the group's RAW folder. available and collision test names by
 * collision key against both the names this plan already gave out and the entries already on disk.
 * load, exists and insert read and write raw_export_plans.
 */
#include "raw_export/plan.hpp"
#include "common/error.hpp"

#include <fmt/format.h>

#include <set>

#include "common/sha256.hpp"
#include "common/text.hpp"
#include "execution/paths.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "quality/folder_names.hpp"
#include "raw_export/candidates.hpp"
#include "raw_export/settings.hpp"
#include "store/portable_paths.hpp"

namespace raw_export::plan {

namespace fs = std::filesystem;
namespace paths = execution::paths;
using store::grouping_config::FolderLanguage;

namespace {

// Every set-aside folder name of every folder language: a plan made in one
// language must recognise a folder named in another.
const std::set<std::string>& set_aside_names() {
  // Filled once, on first use, from every folder language; a name shared by two languages is held
  // once.
  static const std::set<std::string> names = [] {
    std::set<std::string> out;
    // Each index of kFolderLanguageWords is taken as a FolderLanguage value.
    for (size_t i = 0; i < store::grouping_config::kFolderLanguageWords.size(); ++i) {
      auto [similar, bad] = quality::grouping::folder_names(static_cast<FolderLanguage>(i));
      out.insert(similar);
      out.insert(bad);
    }
    return out;
  }();
  return names;
}

const execution::PreviewGroup* group_of(const execution::Execution& execution, uint64_t ordinal) {
  for (const auto& group : execution.previewGroups) {
    // Operations found only in the duplicates group get no group and so are never exported.
    if (group.groupId == "duplicates") continue;
    // The first non-duplicates group holding the ordinal wins.
    if (std::ranges::find(group.operationOrdinals, ordinal) != group.operationOrdinals.end()) return &group;
  }
  return nullptr;
}

// {group folder}/{set-aside folder}/RAW/{file}: the folder two above the
// file is one of the set-aside names and the group folder is three above.
bool is_set_aside(const std::string& destination, const std::string& group_folder) {
  // For "G/X/RAW/a.cr2" the parents are "G/X/RAW", "G/X" and "G"; the file is set aside when "G"
  // equals the group folder component by component and "X" is a set-aside name.
  auto raw = paths::parent(destination);
  if (!raw) return false;
  auto aside = paths::parent(*raw);
  if (!aside) return false;
  auto group = paths::parent(*aside);
  if (!group || paths::components(*group) != paths::components(group_folder)) return false;
  auto name = paths::file_name(*aside);
  return name && set_aside_names().contains(*name);
}

template <class Rule>
const Rule* rule_for(const std::vector<Rule>& rules, const std::string& id) {
  for (const auto& rule : rules) {
    // Group rules match on the anchor item id, item rules on the item id; the first match is used.
    if constexpr (std::is_same_v<Rule, types::GroupRule>) {
      if (rule.anchorItemId == id) return &rule;
    } else {
      if (rule.itemId == id) return &rule;
    }
  }
  return nullptr;
}

std::string lossy(const fs::path& p) { return common::utf8_lossy(p.native()); }

}  // namespace

std::string key(const fs::path& path) { return store::portable_paths::collision_key(lossy(path)); }

common::Result<bool> collision(const fs::path& path, const Reserved& reserved) {
  const std::string wanted = key(path);
  // A name reserved by this plan counts as taken without touching the disk.
  if (reserved.contains(wanted)) return true;
  if (!path.has_parent_path()) return false;
  const fs::path folder = path.parent_path();
  auto present = platform::filesystem::exists(folder);
  // An error from the existence check is treated like a missing folder: no collision.
  if (!present || !*present) return false;  // the folder does not exist yet
  // The folder must hold no symbolic link before its entries are listed and compared.
  NORVALE_TRY(platform::filesystem::no_symlinks(folder));
  auto listed = platform::folder_entries(folder);
  if (!listed) return std::unexpected(fmt::format("{}: {}", lossy(folder), listed.error()));
  for (const auto& entry : *listed) {
    // Each entry is compared by collision key, not by exact name.
    if (key(folder / entry.name) == wanted) return true;
  }
  return false;
}

common::Result<fs::path> available(const fs::path& candidate, const Reserved& reserved) {
  NORVALE_TRY(platform::filesystem::no_symlinks(candidate));
  const std::string stem = candidate.stem().native();
  std::string ext = candidate.extension().native();
  if (!common::is_valid_utf8(stem)) return std::unexpected(std::string("Invalid RAW filename"));
  // The extension includes its dot, so fewer than two characters means no usable extension; ".jpg"
  // becomes "jpg".
  if (ext.size() < 2 || !common::is_valid_utf8(ext)) return std::unexpected(std::string("Invalid format"));
  ext.erase(0, 1);
  auto taken = collision(candidate, reserved);
  NORVALE_TRY(taken);
  if (!*taken) return candidate;
  // With "a.jpg" and "a (1).jpg" taken, "a (2).jpg" is returned; the disk is listed again for each
  // try, up to 9999.
  for (int n = 1; n <= 9999; ++n) {
    fs::path numbered = candidate.parent_path() / fmt::format("{} ({}).{}", stem, n, ext);
    auto used = collision(numbered, reserved);
    NORVALE_TRY(used);
    if (!*used) return numbered;
  }
  return std::unexpected(std::string(kTooManyCollisions));
}

common::Result<std::optional<types::Plan>> build(const fs::path& project, const Anchors& anchors,
                                                 execution::Execution& execution) {
  auto settings = settings::get(project);
  NORVALE_TRY(settings);
  // A disabled export returns no plan before its settings are validated.
  if (!settings->enabled) return std::nullopt;
  NORVALE_TRY(settings::validate(*settings));
  auto raw = candidates::by_item(project);
  NORVALE_TRY(raw);
  std::set<std::string> raw_files;
  // The union of all RAW file ids across every item.
  for (const auto& [item, files] : *raw) raw_files.insert(files.begin(), files.end());

  types::Plan plan;
  plan.moveExecutionId = execution.id;
  plan.format = settings->format;
  plan.quality = settings->quality;
  Reserved reserved;
  // Set once any file qualifies, even if its look is off; it tells no plan apart from a plan whose
  // every file is off.
  bool reached = false;
  for (const auto& op : execution.operations) {
    if (!raw_files.contains(op.mediaFileId)) continue;
    const execution::PreviewGroup* group = group_of(execution, op.ordinal);
    if (!group) continue;
    auto anchor = anchors.find(group->groupId);
    // A group without an anchor is skipped.
    if (anchor == anchors.end()) continue;
    std::string item = op.itemId;
    // Item rules are matched without the "file:" prefix.
    if (item.starts_with("file:")) item.erase(0, 5);
    const types::ItemRule* item_rule = rule_for(settings->items, item);
    const bool kept = !is_set_aside(op.destination, group->destinationPath);
    // A kept file always qualifies; a set-aside one only when its item rule chooses a look that is
    // not off.
    if (!(kept || (item_rule && !item_rule->look.is_off()))) continue;
    reached = true;
    // The look chosen: the item's rule first, then the rule of the group's anchor, then the
    // default.
    types::Choice choice = settings->defaultLook;
    if (item_rule) {
      choice = item_rule->look;
    } else if (const auto* group_rule = rule_for(settings->groups, anchor->second)) {
      choice = group_rule->look;
    }
    if (choice.is_off()) continue;

    auto raw_folder = paths::parent(op.destination);
    // The destination's parent folder must be named "RAW", or the plan is refused.
    if (!raw_folder || paths::file_name(*raw_folder) != std::optional<std::string>("RAW"))
      return std::unexpected(std::string("Selected RAW destination is unavailable. Rescan."));
    auto group_folder = paths::parent(*raw_folder);
    if (!group_folder) return std::unexpected(std::string("Missing group folder"));
    auto file = paths::file_name(op.destination);
    if (!file) return std::unexpected(std::string("Missing RAW filename"));
    // For ".../G/RAW/a.cr2" the candidate is ".../G/RAW Export/a.cr2" with its extension replaced
    // by the format's name.
    fs::path candidate = fs::path(paths::join(*group_folder, kExportFolder)) / *file;
    candidate.replace_extension(types::name(settings->format));
    auto output = available(candidate, reserved);
    NORVALE_TRY(output);
    // Reserved so that a later file of the same plan cannot be given the same name.
    reserved.insert(key(*output));
    plan.files.push_back({op.mediaFileId, group->groupId, op.destination, lossy(*output), *choice.look});
  }
  if (!reached) return std::nullopt;
  if (plan.files.empty()) return std::unexpected(std::string(kNothingToExport));
  // The old signature, the recipe version and the plan's JSON are hashed together, so the same
  // moves with another plan sign differently.
  execution.planSignature = common::sha256_hex(
      fmt::format("{}:{}:{}", execution.planSignature, types::kRecipeVersion, common::json::to_text(plan)));
  return plan;
}

common::Result<std::optional<types::Plan>> load(common::sqlite::Connection& conn, const std::string& execution_id) {
  auto st = conn.prepare("SELECT plan_json,recipe_version FROM raw_export_plans WHERE execution_id=?1");
  if (!st) return std::unexpected(st.error().message);
  st->bind(1, execution_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error().message);
  if (!*row) return std::nullopt;
  // A plan made for another recipe is an error, not an absent plan.
  if (st->text(1) != types::kRecipeVersion) return std::unexpected(std::string(kRecipeChanged));
  auto plan = common::json::from_text<types::Plan>(st->text(0));
  NORVALE_TRY(plan);
  return std::optional(std::move(*plan));
}

common::Result<bool> exists(common::sqlite::Connection& conn, const std::string& execution_id) {
  auto found = conn.query_int("SELECT EXISTS(SELECT 1 FROM raw_export_plans WHERE execution_id=?1)", {execution_id});
  if (!found) return std::unexpected(found.error().message);
  // A row-less answer counts as 0, meaning no plan.
  return found->value_or(0) != 0;
}

common::Result<void> insert(common::sqlite::Connection& conn, const types::Plan& plan) {
  auto r = conn.execute("INSERT INTO raw_export_plans(execution_id,plan_json,recipe_version) VALUES(?1,?2,?3)",
                        {plan.moveExecutionId, common::json::to_text(plan), std::string(types::kRecipeVersion)});
  if (!r) return std::unexpected(r.error().message);
  return {};
}

}  // namespace raw_export::plan

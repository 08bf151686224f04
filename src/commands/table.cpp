/*
 * Lists every command the page can call and matches a called name to its row. Each row runs its
 * body on the blocking pool except scan_status and scan_cancel, which run on the status thread.
 * The place search also runs on the pool, but answers an empty list when its body fails
 * abnormally.
 */
#include "commands/table.hpp"

#include <array>

#include <fmt/format.h>

#include "commands/bodies.hpp"
#include "commands/raw_export.hpp"
#include "commands/updates.hpp"
#include "places/places.hpp"
#include "places/search.hpp"

namespace commands {
namespace {

// The search trims the query itself and cannot fail.
Answer places_search(Call& call) {
  // There is no blank check, unlike the other bodies: a blank query goes to the bundled list as it
  // is.
  auto query = call.args.text("query");
  return places::search::to_json(places::Places::bundled().search(query));
}

// The short aliases keep each row on one line. A row with three fields takes the default
// PageUse::kMethod, so only rows marked kNoMethod lack a method in the page's client.
constexpr Runs B = Runs::kBlocking;
constexpr PageUse kNoMethod = PageUse::kNoMethod;
namespace rx = raw_export_commands;

// The array's length is deduced from its rows, so a new row needs no other change here.
// scan_status and scan_cancel must answer while session_choose_source holds a blocking thread for
// its whole scan. Only then can the page follow or stop that scan.
constexpr std::array kCommands = {
    // Moves, Undo and recovery
    Command{"move_preview", B, move_preview},
    Command{"move_batch_preview", B, move_batch_preview, kNoMethod},
    Command{"move_remainder_preview", B, move_remainder_preview, kNoMethod},
    Command{"move_apply", B, move_apply},
    Command{"move_resume", B, move_resume},
    Command{"move_recover", B, move_recover},
    Command{"undo_preview", B, undo_preview},
    Command{"undo_apply", B, undo_apply},
    Command{"redo_preview", B, redo_preview},
    Command{"last_move", B, last_move},
    Command{"last_redo", B, last_redo},
    // Workspaces and saved reviews
    Command{"session_choose_source", B, session_choose_source},
    Command{"session_resume", B, session_resume},
    Command{"session_delete_history", B, session_delete_history},
    Command{"session_forget", B, session_forget},
    Command{"sessions_recent", B, sessions_recent},
    Command{"session_restore", B, session_restore},
    Command{"source_pick_folder", B, source_pick_folder},
    Command{"restore_workspace", B, restore_workspace},
    Command{"open_default_workspace", B, open_default_workspace, kNoMethod},
    Command{"reveal_in_file_manager", B, reveal_in_file_manager},
    // The review plan and its edits
    Command{"groups_get", B, groups_get},
    Command{"group_items", B, group_items},
    Command{"groups_set_preset", B, groups_set_preset},
    Command{"groups_split", B, groups_split},
    Command{"groups_combine", B, groups_combine},
    Command{"groups_rename", B, groups_rename},
    Command{"groups_move_to_group", B, groups_move_to_group},
    Command{"groups_new_group", B, groups_new_group},
    Command{"groups_delete", B, groups_delete},
    Command{"groups_send_to_random", B, groups_send_to_random},
    Command{"groups_send_to_deleted", B, groups_send_to_deleted},
    Command{"groups_restore_items", B, groups_restore_items},
    Command{"groups_reset_adjustments", B, groups_reset_adjustments},
    Command{"groups_undo_edit", B, groups_undo_edit},
    Command{"groups_redo_edit", B, groups_redo_edit},
    Command{"keep_photo", B, keep_photo},
    Command{"set_aside_photo", B, set_aside_photo},
    Command{"keep_instead", B, keep_instead},
    Command{"duplicates_keep", B, duplicates_keep},
    // Settings, places and quality
    Command{"settings_get", B, settings_get},
    Command{"settings_set", B, settings_set},
    Command{"places_search", Runs::kBlockingEmptyOnFailure, places_search},
    Command{"quality_capabilities", B, quality_capabilities},
    // Media
    Command{"asset_thumbnail", B, asset_thumbnail},
    Command{"asset_thumbnail_result", B, asset_thumbnail_result},
    Command{"asset_preview", B, asset_preview},
    Command{"asset_original", B, asset_original},
    Command{"asset_video_url", B, asset_video_url},
    // RAW export
    Command{"raw_export_start", B, rx::raw_export_start},
    Command{"raw_export_resume", B, rx::raw_export_resume},
    Command{"raw_export_cancel", B, rx::raw_export_cancel},
    Command{"raw_export_restore", B, rx::raw_export_restore},
    Command{"raw_export_status", B, rx::raw_export_status},
    Command{"raw_export_preview", B, rx::raw_export_preview},
    Command{"raw_export_update", B, rx::raw_export_update},
    Command{"raw_export_overview", B, rx::raw_export_overview},
    Command{"raw_export_capabilities", B, rx::raw_export_capabilities},
    // Updates and web pages
    Command{"update_check", B, updates::update_check},
    Command{"update_install", B, updates::update_install},
    Command{"release_notes_open", B, updates::release_notes_open},
    Command{"support_open", B, updates::support_open},
    // Scans
    Command{"scan_start", B, scan_start, kNoMethod},
    Command{"scan_status", Runs::kStatusThread, scan_status},
    Command{"scan_cancel", Runs::kStatusThread, scan_cancel},
};

}  // namespace

// The span views the static array, so it stays valid for the whole run.
std::span<const Command> command_table() { return kCommands; }

// A linear scan that stops at the first equal name, so a duplicated name would leave its later row
// unreachable. An unknown name gives null, which the caller must check.
const Command* find_command(std::string_view name) {
  for (const auto& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

// Every unbuilt command answers with the same wording, naming itself.
std::string not_built(std::string_view name) {
  return fmt::format("The command {} is not available in this build of Norvale yet.", name);
}

}  // namespace commands

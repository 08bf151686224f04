// The bodies of the page's commands, by family; table.cpp lists them.
//
// Every body that names a project takes `projectPath` first, makes its blank
// checks, then lets existing_project (projects.hpp) turn the path into the
// canonical folder of an existing workspace before any other work, so no
// command but the folder choice creates or migrates a project.
#pragma once

#include "commands/table.hpp"
#include "preparation/run.hpp"

namespace commands {

// Sends every record of a scan to every page as "scan-progress"; a page
// that cannot take one misses it and the scan goes on.
preparation::Emitter scan_progress(App& app);

// Scans: the whole scan as one call, its run record, a stop request.
Answer scan_start(Call& call);
Answer scan_status(Call& call);
Answer scan_cancel(Call& call);

// Settings and what the photo quality checks can do here.
Answer settings_get(Call& call);
Answer settings_set(Call& call);
Answer quality_capabilities(Call& call);

// Pictures and videos of an asset.
Answer asset_thumbnail(Call& call);
Answer asset_thumbnail_result(Call& call);
Answer asset_preview(Call& call);
Answer asset_original(Call& call);
Answer asset_video_url(Call& call);

// Moves, Undo, Redo and recovery.
Answer move_preview(Call& call);
Answer move_batch_preview(Call& call);
Answer move_remainder_preview(Call& call);
Answer move_apply(Call& call);
Answer undo_apply(Call& call);
Answer move_resume(Call& call);
Answer move_recover(Call& call);
Answer undo_preview(Call& call);
Answer redo_preview(Call& call);
Answer last_move(Call& call);
Answer last_redo(Call& call);

// Workspaces of the data folder, the folder panel and the file manager.
Answer open_default_workspace(Call& call);
Answer restore_workspace(Call& call);
Answer source_pick_folder(Call& call);
Answer reveal_in_file_manager(Call& call);

// The folder choice and saved reviews.
Answer session_choose_source(Call& call);
Answer session_restore(Call& call);
Answer session_resume(Call& call);
Answer session_forget(Call& call);
Answer session_delete_history(Call& call);
Answer sessions_recent(Call& call);

// The review plan and its edits.
Answer groups_get(Call& call);
Answer group_items(Call& call);
Answer groups_set_preset(Call& call);
Answer groups_split(Call& call);
Answer groups_combine(Call& call);
Answer groups_rename(Call& call);
Answer groups_move_to_group(Call& call);
Answer groups_new_group(Call& call);
Answer groups_delete(Call& call);
Answer groups_send_to_random(Call& call);
Answer groups_send_to_deleted(Call& call);
Answer groups_restore_items(Call& call);
Answer groups_reset_adjustments(Call& call);
Answer groups_undo_edit(Call& call);
Answer groups_redo_edit(Call& call);
Answer keep_photo(Call& call);
Answer set_aside_photo(Call& call);
Answer keep_instead(Call& call);
Answer duplicates_keep(Call& call);

}  // namespace commands

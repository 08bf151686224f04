// One scan of a project, the preparation that must finish before a review:
//
//   set-up    project, job slot, workspace lock, roots (only the active
//             session's root when there is one); failures here store no run
//   "scan"    the inventory walk of each root in its own transaction, then
//             the asset groups of the whole project
//   "duplicates"  when the active session checks duplicates
//   "visual"  when the session's settings ask for visual comparison
//   "group"   the session's source folders and the evidence of this scan
//
// The run record is saved and sent at every change of state, stage or root,
// with file counts in between. The run ends "completed", "partial" (with
// issues) or "cancelled". Cancelling rolls back only the root being walked:
// earlier roots stay committed, and the session has no scan evidence until a
// later run completes. A failure after set-up returns its text and leaves the
// stored record "running", which later reads as "interrupted".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "common/error.hpp"
#include "preparation/run.hpp"

namespace preparation {

// Runs the scan; the final record or the text of a failure. The caller holds
// the activity state's scan guard.
[[nodiscard]] common::Result<PreparationRun> start(const std::filesystem::path& project, const Emitter& emit);

// The files a walk of the folder will find, counted before it starts: every
// regular file that the walk's skip rules let through. Unreadable folders
// and entries count nothing; the count never fails.
uint64_t count_files(const std::filesystem::path& folder, bool include_subfolders);

inline constexpr const char* kNoRoot = "Choose a photo folder before scanning";
inline constexpr const char* kRootUnavailable = "A photo folder is unavailable or changed. Reconnect and retry.";

}  // namespace preparation

// Saved reviews: every session of a project that is not active. Each keeps
// its grouping settings in its own row (grouping_settings_json) and its
// edits and history in the project, so a review can be listed, made active
// again, or hidden from the list.
//
// last_opened is an opening counter, not a time: every opening sets it to one
// more than the largest in the table, and 0 hides the session. The recent
// list holds, for each root, only its newest session, and only when that one
// is above 0, newest first, at most five:
//
//   choose / resume   the session gets MAX(last_opened)+1, so it is listed
//   another opening   the older session of the same root stays hidden behind
//                     the newer one even though its counter is above 0
//   forget            every session of the root gets 0, the active one too,
//                     which stays active; the history is kept
//
// Resume and forget take, without waiting, the workspace lock, the job slot
// and a connection with BEGIN IMMEDIATE; forget then takes the exclusive
// image-cache guard too, because it removes the root's cached images. Any
// failure after BEGIN rolls back, so the database is as it was; images that
// forget already removed are made again on demand.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "sort_session/session.hpp"
#include "store/workspaces.hpp"

namespace sort_session::history {

inline constexpr size_t kRecentLimit = 5;

// The project's recent reviews, newest first, at most five. Takes no lock.
[[nodiscard]] common::Result<std::vector<Session>> recent(const std::filesystem::path& project);

// Makes the saved review the active one again, with the grouping settings it
// was left with, and answers it.
[[nodiscard]] common::Result<Session> resume(const std::filesystem::path& project, const std::string& session_id);

// Hides every review of the session's folder from the recent list and drops
// the folder's cached images; the reviews and their history stay.
[[nodiscard]] common::Result<void> forget_recent(const std::filesystem::path& project, const std::string& session_id);

inline constexpr const char* kSessionRequired = "Session ID is required";
inline constexpr const char* kSessionUnavailable = store::workspaces::kSessionUnavailable;
inline constexpr const char* kFolderChanged = "The photo folder is unavailable or changed. Reconnect it and retry.";

}  // namespace sort_session::history

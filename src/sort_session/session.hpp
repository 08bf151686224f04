// The review session: the user's review of one source folder inside that
// folder's project. A project keeps any number of sessions, each bound to a
// library root of kind 'UNSORTED'; at most one is active (a unique partial
// index of the schema). Choosing a folder always makes a new active session;
// the one it replaces keeps its grouping settings in its own row and stays as
// a saved review of the same root.
//
// Guard order of every change of a review: the workspace lock, the project's
// job slot, then a connection with "BEGIN IMMEDIATE"; each refuses at once
// except SQLite's busy timeout. A failure after BEGIN rolls back before the
// guards are released.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/sqlite.hpp"
#include "store/connection.hpp"
#include "store/grouping_config.hpp"
#include "store/job_slot.hpp"
#include "store/roots.hpp"
#include "store/settings.hpp"

namespace sort_session {

struct Session {
  std::string id;
  std::string project_path;  // canonical, UTF-8
  std::string root_id;
  std::string source_path;  // the root's path exactly as stored
  bool check_duplicates = true;
  store::grouping_config::Settings settings;
  std::optional<std::string> created_at;
  std::optional<std::string> cloud_provider;

  // {"id","projectPath","rootId","sourcePath","checkDuplicates","settings",
  // "createdAt","cloudProvider"}; absent values are null, never left out.
  common::json::Value to_json() const;
  // The reply of the session commands.
  std::string body() const { return common::json::write(to_json()); }
  bool operator==(const Session&) const = default;
};

// Checks a folder chosen as a source and returns its canonical path. Reads
// only the file system: no folder of the path may be a symbolic link, every
// folder of the path must have a UTF-8 name and be neither the output folder
// nor a Photos library, and the folder must be listable and writable. A link
// is refused with a plain sentence, a line feed, "Details: " and the
// technical text.
[[nodiscard]] common::Result<std::filesystem::path> validate_source(const std::filesystem::path& folder);

// The folder the user just chose, with the folders above it resolved once:
// a home reached through /home -> /var/home, or a folder inside a Pictures
// folder linked to another disk, becomes the place it really is. The folder
// itself is not followed, and every later check of the source (a saved
// review, a preview, a move) still refuses any link on its path. Then
// validate_source.
[[nodiscard]] common::Result<std::filesystem::path> validate_choice(const std::filesystem::path& folder);

// Makes the folder (as validate_choice leaves it) the source of a new
// active session of the project, under
// the workspace lock and the job slot. Settings are written only when
// first-run choices or a visual comparison choice come with it.
[[nodiscard]] common::Result<Session> choose_source_with_defaults(
    const std::filesystem::path& project, const std::filesystem::path& source, bool check_duplicates,
    std::optional<bool> visual_comparison, const std::optional<store::settings::SetupDefaults>& choices);

// The first two guards of a change of a review: the workspace lock, then the
// job slot (its cancel flag dropped), both taken without waiting; released in
// the reverse order.
struct ReviewGuards {
  store::ExecutionLock lock;
  store::job_slot::JobGuard slot;
};
[[nodiscard]] common::Result<ReviewGuards> hold_review(const std::filesystem::path& project);

// The active session; none when there is none. Takes no lock.
[[nodiscard]] common::Result<std::optional<Session>> restore(const std::filesystem::path& project);

// Media access for the page serves videos only from the active review's
// folder; this fills its question with `restore`. Call once at start-up.
void install_media_review();

// Error-to-text helpers: each gives the error's own message.
std::string e(const store::roots::RootError& error);
std::string e(const common::sqlite::Error& error);

namespace history {

// Copies the grouping settings now in force (as last committed) into the row
// of the active session, through the caller's connection and transaction.
[[nodiscard]] common::Result<void> save_active_settings(common::sqlite::Connection& conn,
                                                                    const std::filesystem::path& project);

}  // namespace history

inline constexpr const char* kUnavailable = "This folder is unavailable or can't be read.";
inline constexpr const char* kLinkedFolder = "This folder is a link to another folder. Choose the folder it leads to.";
inline constexpr const char* kLinkedPath =
    "A folder on the way to this folder is now a link to another place. Reconnect the original folder.";
inline constexpr const char* kInvalidUtf8 = "Folder paths must use valid UTF-8.";
inline constexpr const char* kOutputFolder = "This is where Norvale puts sorted photos. Choose the folder above it.";
inline constexpr const char* kPhotosLibrary = "This is your Photos library. Export the photos to a folder first.";
inline constexpr const char* kUnlistable = "This folder can't be read.";
inline constexpr const char* kNotWritable = "Norvale can't create folders here.";
inline constexpr const char* kOverlap = "Choose a photo folder separate from Norvale's app data.";
inline constexpr const char* kReplaced = "This photo folder was replaced. Reconnect the original folder.";
inline constexpr const char* kNotSaved = "Session wasn't saved";
inline constexpr const char* kWorkspaceEncoding = "Invalid workspace encoding";

}  // namespace sort_session

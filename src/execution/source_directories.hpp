// The subfolders of a source folder: recorded at scan time, tidied away once
// a move has emptied them, and given back their metadata after an Undo has
// made them again. Every step of the cleanup is recorded so that an
// interruption at any point can be finished or undone.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "execution/records.hpp"

namespace execution::source_directories {

using common::Result;

// Every subfolder below the root outside "NORVALE", deepest first; nothing
// when subfolders are not included in the review.
[[nodiscard]] Result<std::vector<Directory>> capture(const std::string& root, bool include_subfolders);

// The paths of the folder's system files (.ds_store, desktop.ini in any
// letter case, regular files only), or none when it holds anything else.
[[nodiscard]] Result<std::optional<std::vector<std::string>>> system_files(const std::string& folder);

// The captured folders that an Undo of this project has made again since
// they were captured take the identity the Undo gave them: those are the
// same folders, put back by the program itself. Any other folder keeps the
// captured identity, so the cleanup still tells that it changed.
[[nodiscard]] Result<void> adopt_remade(common::sqlite::Connection& conn, std::vector<Directory>& folders);

// One PREPARED row per recorded source folder of the execution.
[[nodiscard]] Result<void> prepare(common::sqlite::Connection& conn, const Execution& execution);

[[nodiscard]] Result<void> set(common::sqlite::Connection& conn, const std::string& execution_id,
                               const std::string& path, SourceFolderState state,
                               const std::optional<std::string>& error);

// Removes the recorded folders that hold only system files; continues from
// the recorded states after an interruption. Does nothing for an Undo.
[[nodiscard]] Result<void> cleanup(common::sqlite::Connection& conn, const Execution& execution);

// The folders the execution removed.
[[nodiscard]] Result<std::vector<Directory>> removed(common::sqlite::Connection& conn, const std::string& execution_id);

// The Undo's restored folders with the identities the Undo gave them, as the
// Redo's source folders.
[[nodiscard]] Result<std::vector<Directory>> restored_for_redo(common::sqlite::Connection& conn, const Execution& undo);

// Gives the folders the execution made again their recorded metadata.
[[nodiscard]] Result<void> restore_metadata(common::sqlite::Connection& conn, const Execution& execution);

// ".norvale-{execution id}-directory-{position}", beside the folder.
std::string claim_name(const std::string& execution_id, size_t position);

}  // namespace execution::source_directories

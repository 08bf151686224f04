// The move history: which move Undo reverses next and which Undo Redo
// reverses next, the Undo status of a move, and the checks Undo relies on.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "execution/records.hpp"

namespace execution::history {

// The execution Undo (redo false) or Redo (redo true) would reverse next, with
// its live state, or none.
[[nodiscard]] common::Result<std::optional<Execution>> head(common::sqlite::Connection& conn, bool redo);
// That head when id names it and it is fully committed.
[[nodiscard]] common::Result<Execution> validate(common::sqlite::Connection& conn, const std::string& id, bool redo);
// The move whose history the execution is the latest of (the move itself,
// its Undo, or its Redo), or none.
[[nodiscard]] common::Result<std::optional<std::string>> move_of(common::sqlite::Connection& conn,
                                                                 const std::string& current_id);
// Records an execution that has just become APPLIED; runs inside mark_applied's transaction.
[[nodiscard]] common::Result<void> complete(common::sqlite::Connection& conn, const Execution& execution);
// The root's identity now, when it equals the recorded one or the root is a
// folder that an Undo removed and the applied Redo made again.
[[nodiscard]] common::Result<std::string> root_identity(common::sqlite::Connection& conn, const std::string& root,
                                                        const std::string& recorded);

}  // namespace execution::history

namespace execution::undo {

// How far the Undo of the execution went; none when it has no Undo.
[[nodiscard]] common::Result<std::optional<UndoStatus>> status(common::sqlite::Connection& conn, const std::string& id);
// The inventory still holds the media file at that path.
[[nodiscard]] common::Result<void> validate_inventory(common::sqlite::Connection& conn,
                                                      const std::string& media_file_id, const std::string& path);

}  // namespace execution::undo

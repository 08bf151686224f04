// Where a review's edits live: the ordered edit list of each session and its
// two stacks of edit snapshots (undo and redo). Every function works on the
// caller's connection and never begins or ends a transaction, so inside an
// open transaction it sees that transaction's own rows.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "grouping/adjustments.hpp"

namespace sort_session {

// The session's edits in stored order; a row the reader refuses fails the
// whole read with the reader's message.
[[nodiscard]] common::Result<std::vector<grouping::Adjustment>> adjustments(common::sqlite::Connection& conn,
                                                                            const std::string& session_id);

// Stores the edit after every earlier one of the session.
[[nodiscard]] common::Result<void> append(common::sqlite::Connection& conn, const std::string& session_id,
                                          grouping::Adjustment adjustment);

// Writes the session's edit list again in its order, without the renames of
// the group anchored at `anchor` (the rename and the new group replace them).
// Without such a rename the list is left alone.
[[nodiscard]] common::Result<void> drop_renames(common::sqlite::Connection& conn, const std::string& session_id,
                                                const std::string& anchor);

namespace edits {

enum class Stack : bool { Undo = false, Redo = true };

// The table of a stack: "sort_edit_history" or "sort_edit_redo_history".
const char* table(Stack stack);

// Whether the session's stack holds at least one snapshot.
[[nodiscard]] common::Result<bool> has_history(common::sqlite::Connection& conn, const std::string& session_id,
                                               Stack stack);

}  // namespace edits
}  // namespace sort_session

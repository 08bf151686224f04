/*
 * Reads and writes a session's edit list in the sort_adjustments table, and answers whether an
 * undo or redo stack holds any snapshot, all through the caller's connection. The list is always
 * read back in ordinal order, and append never sets an ordinal, so the table alone decides the
 * order of rows. drop_renames reads the whole list first and writes only when a matching rename
 * exists. It then deletes every row of the session and appends the remaining edits in the order
 * they were read.
 */
#include "sort_session/edit_list.hpp"
#include "common/error.hpp"

#include <algorithm>

namespace sort_session {

common::Result<std::vector<grouping::Adjustment>> adjustments(common::sqlite::Connection& conn,
                                                              const std::string& session_id) {
  auto st = conn.prepare("SELECT adjustment_json FROM sort_adjustments WHERE session_id=?1 ORDER BY ordinal");
  if (!st) return std::unexpected(st.error().message);
  st->bind(1, session_id);
  std::vector<grouping::Adjustment> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error().message);
    // A step that answers false means there are no more rows, so a session without edits gives an
    // empty list rather than an error.
    if (!*row) break;
    auto edit = grouping::read_adjustment(st->text(0));
    NORVALE_TRY(edit);
    out.push_back(std::move(*edit));
  }
  return out;
}

common::Result<void> append(common::sqlite::Connection& conn, const std::string& session_id,
                            grouping::Adjustment adjustment) {
  auto added = conn.execute("INSERT INTO sort_adjustments(session_id,adjustment_json) VALUES(?1,?2)",
                            {session_id, adjustment.text()});
  if (!added) return std::unexpected(added.error().message);
  return {};
}

common::Result<void> drop_renames(common::sqlite::Connection& conn, const std::string& session_id,
                                  const std::string& anchor) {
  auto list = adjustments(conn, session_id);
  NORVALE_TRY(list);
  auto names_anchor = [&](const grouping::Adjustment& edit) {
    auto* rename = edit.get<grouping::adjustment::Rename>();
    return rename && rename->first_item_id == anchor;
  };
  // Rewriting an unchanged list would still fire the tables' invalidation
  // triggers and mark a valid move preview stale.
  if (std::ranges::none_of(*list, names_anchor)) return {};
  // Deleting and re-appending keeps the survivors in their old relative order. For example, [Split
  // X, Rename A, Move Y] with anchor A becomes [Split X, Move Y].
  auto cleared = conn.execute("DELETE FROM sort_adjustments WHERE session_id=?1", {session_id});
  if (!cleared) return std::unexpected(cleared.error().message);
  for (auto& edit : *list)
    if (!names_anchor(edit))
      if (auto added = append(conn, session_id, std::move(edit)); !added) return added;
  return {};
}

namespace edits {

// Only Redo selects the redo table. The name is spliced into the SQL text because a table name
// cannot be a bound parameter.
const char* table(Stack stack) { return stack == Stack::Redo ? "sort_edit_redo_history" : "sort_edit_history"; }

common::Result<bool> has_history(common::sqlite::Connection& conn, const std::string& session_id, Stack stack) {
  auto found = conn.query_int(std::string("SELECT EXISTS(SELECT 1 FROM ") + table(stack) + " WHERE session_id=?1)",
                              {session_id});
  if (!found) return std::unexpected(found.error().message);
  // A query that yields no value counts as no history.
  return found->value_or(0) != 0;
}

}  // namespace edits
}  // namespace sort_session

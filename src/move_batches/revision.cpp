/*
 * Computes a session's review revision by reading the global grouping settings row, the session's
 * RAW export settings, its scan evidence row and its edit list. It packs them into one JSON array
 * and returns the SHA-256 hex digest of the written text, so a missing row and a NULL column both
 * enter as JSON null.
 */
#include "move_batches/revision.hpp"
#include "common/error.hpp"

#include <optional>
#include <vector>

#include "common/json.hpp"
#include "common/sha256.hpp"
#include "sort_session/edit_list.hpp"

namespace move_batches {
namespace {

// A stored text as a JSON string, or null when the row is missing or the
// column holds NULL.
common::json::Value stored(const std::optional<std::string>& text) {
  return text ? common::json::Value(*text) : common::json::Value(nullptr);
}

// The first column of the first row, or an empty optional when the query yields no row; any later
// rows are ignored.
[[nodiscard]] common::Result<std::optional<std::string>> single_text(common::sqlite::Connection& conn, const char* sql,
                                                                     const std::vector<common::sqlite::Param>& params) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error().message);
  st->bind_all(params);
  auto row = st->step();
  if (!row) return std::unexpected(row.error().message);
  if (!*row) return std::optional<std::string>{};
  return st->opt_text(0);
}

}  // namespace

common::Result<std::string> revision(common::sqlite::Connection& conn, const std::string& session_id) {
  // The grouping settings are the single row with id 1, not a per-session row, so changing them
  // changes the revision of every session.
  auto settings = single_text(conn, "SELECT settings_json FROM sort_settings WHERE id=1", {});
  NORVALE_TRY(settings);
  auto raw_settings = single_text(conn, "SELECT settings_json FROM raw_export_settings WHERE session_id=?1", {session_id});
  NORVALE_TRY(raw_settings);

  auto st = conn.prepare("SELECT run_id,report_json,directories_json FROM sort_scan_evidence WHERE session_id=?1");
  if (!st) return std::unexpected(st.error().message);
  st->bind_all({session_id});
  auto row = st->step();
  if (!row) return std::unexpected(row.error().message);
  common::json::Value evidence(nullptr);
  // The run id and directories are read as plain text, while the report may be NULL and then
  // enters as null.
  if (*row) evidence = common::json::Value::array({st->text(0), stored(st->opt_text(1)), st->text(2)});

  auto edits = sort_session::adjustments(conn, session_id);
  NORVALE_TRY(edits);
  common::json::Value edit_list = common::json::Value::array();
  for (const auto& edit : *edits) edit_list.push_back(edit.to_json());

  // The writer escapes exactly the way the stored revisions were made:
  // quote, backslash and the control characters, nothing else.
  const common::json::Value inputs =
      common::json::Value::array({stored(*settings), stored(*raw_settings), evidence, edit_list});
  return common::sha256_hex(common::json::write(inputs));
}

}  // namespace move_batches

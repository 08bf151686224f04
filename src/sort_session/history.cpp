/*
 * Lists the recently opened reviews, resumes one of them, and hides a folder's reviews from that
 * list. The last_opened column orders the reviews: kOpenedNow sets it one above the largest value
 * in the table, and zero keeps a review out of recent. resume and forget_recent take the review
 * guards and a connection through hold_for and do all their work in one immediate transaction.
 * Only after COMMIT do they end the media window of each review they closed. On switching reviews,
 * resume saves the outgoing review's settings and writes the resumed review's saved grouping
 * settings into row 1.
 */
#include "sort_session/history.hpp"

#include <system_error>

#include "common/error.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "preparation/file_status.hpp"
#include "preparation/media_access.hpp"
#include "sort_session/cache.hpp"
#include "sort_session/purge.hpp"
#include "sort_session/settings.hpp"
#include "store/connection.hpp"
#include "store/job_slot.hpp"
#include "store/portable_paths.hpp"
#include "store/settings.hpp"

namespace sort_session::history {

namespace fs = std::filesystem;

using common::Result;

namespace {

// Only the newest-opened review of each root passes the NOT EXISTS, with ties on last_opened
// broken by rowid. Rows with last_opened 0 are left out, and at most five rows come back. For
// example, a root with reviews opened at 7 and 9 lists only the one at 9.
constexpr const char* kRecent =
    "SELECT s.id,s.root_id,r.path,s.check_duplicates,s.grouping_settings_json,s.active,s.created_at\n"
    "         FROM sort_sessions s JOIN library_roots r ON r.id=s.root_id\n"
    "         WHERE s.last_opened > 0 AND NOT EXISTS(SELECT 1 FROM sort_sessions newer WHERE newer.root_id=s.root_id\n"
    "           AND (newer.last_opened>s.last_opened OR (newer.last_opened=s.last_opened AND "
    "newer.rowid>s.rowid)))\n"
    "         ORDER BY s.last_opened DESC,s.rowid DESC LIMIT 5";

// With a largest value of 9 this gives 10. In an empty table COALESCE turns the missing maximum
// into 0, giving 1.
constexpr const char* kOpenedNow = "last_opened=(SELECT COALESCE(MAX(last_opened),0)+1 FROM sort_sessions)";

[[nodiscard]] Result<std::string> project_text(const fs::path& project) {
  auto canonical = platform::resolved_path(project);
  NORVALE_TRY(canonical);
  // The resolved path, not the given one, must be valid UTF-8.
  if (!common::is_valid_utf8(canonical->native())) return std::unexpected(kWorkspaceEncoding);
  return canonical->string();
}

// Puts the saved grouping settings of the resumed review into row 1, as a
// whole record, inside the caller's transaction.
[[nodiscard]] Result<void> bring_back_settings(common::sqlite::Connection& conn, const fs::path& project,
                                               const std::string& saved_text) {
  // The saved text is parsed and validated before anything is written, so bad saved settings make
  // the whole resume fail and roll back.
  auto saved = common::json::from_text<store::grouping_config::Settings>(saved_text);
  NORVALE_TRY(saved);
  NORVALE_TRY(store::review_settings::validate_settings(*saved));
  // Only the grouping part of the record is replaced; every other field is written back as it was
  // read.
  auto record = store::settings::get(project);
  NORVALE_TRY(record);
  record->grouping = std::move(*saved);
  auto stored = conn.execute(store::review_settings::kUpsertSettings, {record->body()});
  if (!stored) return std::unexpected(stored.error().message);
  return {};
}

// A change of a saved review: the id's blank check, the guards, then the
// connection.
struct Held {
  // Declared before conn, so it is destroyed after it: the connection is closed before the guards
  // are released.
  ReviewGuards guards;
  common::sqlite::Connection conn;
};

[[nodiscard]] Result<Held> hold_for(const fs::path& project, const std::string& session_id) {
  // A blank id is refused before any guard is taken.
  if (common::is_blank(session_id)) return std::unexpected(kSessionRequired);
  auto guards = hold_review(project);
  NORVALE_TRY(guards);
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  return Held{std::move(*guards), std::move(*conn)};
}

}  // namespace

Result<std::vector<Session>> recent(const fs::path& project) {
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  auto project_path = project_text(project);
  NORVALE_TRY(project_path);
  // Used for the active review and for any review with no saved settings.
  auto current = settings_get(project);
  NORVALE_TRY(current);

  auto st = conn->prepare(kRecent);
  if (!st) return std::unexpected(st.error().message);
  std::vector<Session> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) break;
    Session s;
    s.id = st->text(0);
    s.root_id = st->text(1);
    s.source_path = st->text(2);
    s.check_duplicates = st->int64(3) != 0;
    s.created_at = st->opt_text(6);
    s.project_path = *project_path;
    s.cloud_provider = store::cloud_sync::provider(s.source_path);
    // What the review was left with, shown as stored: bounds are checked
    // only when it is resumed.
    auto saved = st->opt_text(4);
    // An active review shows the settings now in force rather than its stored copy.
    if (st->int64(5) == 1 || !saved) {
      s.settings = current->clone();
    } else {
      auto read = common::json::from_text<store::grouping_config::Settings>(*saved);
      NORVALE_TRY(read);
      s.settings = std::move(*read);
    }
    out.push_back(std::move(s));
  }
  return out;
}

Result<Session> resume(const fs::path& project, const std::string& session_id) {
  auto held = hold_for(project, session_id);
  NORVALE_TRY(held);
  auto* conn = &held->conn;

  std::optional<std::string> replaced;
  {
    // The transaction lives in this block, so it has ended by the time a media window is closed or
    // the session is read again.
    auto tx = common::sqlite::Transaction::immediate(*conn);
    if (!tx) return std::unexpected(tx.error().message);
    // Refuses to resume while a move is unfinished.
    NORVALE_TRY(store::ensure_reviewable(*conn));

    auto st = conn->prepare(
        "SELECT s.root_id,r.path,s.grouping_settings_json FROM sort_sessions s JOIN library_roots r ON "
        "r.id=s.root_id WHERE s.id=?1");
    if (!st) return std::unexpected(st.error().message);
    st->bind(1, session_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) return std::unexpected(kSessionUnavailable);
    const std::string root_id = st->text(0);
    const std::string source = st->text(1);
    const std::optional<std::string> saved = st->opt_text(2);
    // Replacing the statement ends the read before the writes that follow on the same connection.
    st = common::sqlite::Statement{};

    NORVALE_TRY(validate_source(source));
    auto stored_identity = conn->query_text("SELECT filesystem_identity FROM library_roots WHERE id=?1", {root_id});
    if (!stored_identity) return std::unexpected(stored_identity.error().message);
    // The identity is compared only when one was stored. If the folder's current identity cannot
    // be read, or differs, the answer is kFolderChanged.
    if (*stored_identity) {
      auto identity = platform::filesystem::identity(source);
      if (!identity || *identity != **stored_identity) return std::unexpected(kFolderChanged);
    }

    auto active = restore(project);
    NORVALE_TRY(active);
    // Resuming the review that is already active only raises its last_opened.
    if (*active && (*active)->id == session_id) {
      auto raised = conn->execute(std::string("UPDATE sort_sessions SET ") + kOpenedNow + " WHERE id=?1", {session_id});
      if (!raised) return std::unexpected(raised.error().message);
    } else {
      // The outgoing review's settings are saved before every row is set inactive.
      NORVALE_TRY(save_active_settings(*conn, project));
      auto off = conn->execute("UPDATE sort_sessions SET active=0 WHERE active=1");
      if (!off) return std::unexpected(off.error().message);
      // A review that never stopped being active saved nothing: it takes
      // over the settings now in force.
      if (saved) NORVALE_TRY(bring_back_settings(*conn, project, *saved));
      auto on = conn->execute(std::string("UPDATE sort_sessions SET active=1,") + kOpenedNow + " WHERE id=?1",
                              {session_id});
      if (!on) return std::unexpected(on.error().message);
      // Kept so that the replaced review's media window is ended only after the commit succeeds.
      if (*active) replaced = (*active)->id;
    }
    if (auto done = tx->commit(); !done) return std::unexpected(done.error().message);
  }
  if (replaced) preparation::media::window_scope().end_review(*replaced);

  auto session = restore(project);
  NORVALE_TRY(session);
  // The session is read again after the commit; if no active review is found, the answer is
  // kNotSaved.
  if (!*session) return std::unexpected(kNotSaved);
  return std::move(**session);
}

Result<void> forget_recent(const fs::path& project, const std::string& session_id) {
  auto held = hold_for(project, session_id);
  NORVALE_TRY(held);
  auto* conn = &held->conn;
  auto tx = common::sqlite::Transaction::immediate(*conn);
  if (!tx) return std::unexpected(tx.error().message);
  // Let go before the rollback or right after the commit.
  auto images = store::image_cache_lock::exclusive(project);
  NORVALE_TRY(images);

  auto root = conn->query_text("SELECT root_id FROM sort_sessions WHERE id=?1", {session_id});
  if (!root) return std::unexpected(root.error().message);
  if (!*root) return std::unexpected(kSessionUnavailable);
  const std::string root_id = **root;
  // Refused unless the root is idle, before any cache file is touched.
  if (auto idle = purge::ensure_idle(*conn, root_id); !idle) return idle;
  // Hiding a review is no change of any plan: move previews stay valid.
  auto definitions = purge::suspend_triggers(*conn, purge::Protective::Keep);
  NORVALE_TRY(definitions);
  auto cached = cache::owned_paths(project, *conn, root_id);
  NORVALE_TRY(cached);
  // Cache files are removed before the commit, while the pending state set next is still
  // uncommitted.
  if (auto removed = cache::remove(*cached); !removed) return removed;
  auto pending = conn->execute(
      "UPDATE media_files SET thumbnail_status=?2,thumbnail_token=NULL,thumbnail_priority=0 WHERE root_id=?1",
      {root_id, preparation::inventory::stored(preparation::inventory::ThumbnailStatus::Pending)});
  if (!pending) return std::unexpected(pending.error().message);
  // The ids of every review of the root are collected before they are hidden, so their windows can
  // be ended after the commit.
  auto closed = purge::strings(*conn, "SELECT id FROM sort_sessions WHERE root_id=?1", root_id);
  NORVALE_TRY(closed);
  // Hides every review of the root, not only the one named, because recent shows one review per
  // root.
  auto hidden = conn->execute("UPDATE sort_sessions SET last_opened=0 WHERE root_id=?1", {root_id});
  if (!hidden) return std::unexpected(hidden.error().message);
  // The triggers are restored before COMMIT, so the committed schema keeps them.
  if (auto back = purge::restore_triggers(*conn, *definitions); !back) return back;
  auto done = tx->commit();
  if (!done) return std::unexpected(done.error().message);
  for (const auto& id : *closed) preparation::media::window_scope().end_review(id);
  return {};
}

}  // namespace sort_session::history

/*
 * Validates a folder chosen as a review source, turns it into a new active session, and reads the
 * active session back. validate_choice resolves the folders above the choice once and hands over
 * to validate_source, which refuses links, refused names and folders that cannot be listed or
 * written. choose_source_with_defaults takes the workspace lock and job slot through hold_review.
 * It then runs one immediate transaction that finds or creates the library root, saves the
 * outgoing session's settings, seeds new settings and moves the active flag to a fresh row. After
 * the commit it ends the replaced review's media scope and answers a fresh read from restore.
 */
#include "sort_session/session.hpp"

#include <system_error>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "preparation/media_access.hpp"
#include "sort_session/settings.hpp"
#include "store/connection.hpp"
#include "store/job_slot.hpp"
#include "store/portable_paths.hpp"
#include "store/root_kind.hpp"

namespace sort_session {

namespace fs = std::filesystem;

namespace {

using common::Result;

// The checks on one folder name of the chosen path; none when it passes.
std::optional<std::string> refuse_name(const std::string& name) {
  // Checked first, so the lowercasing and suffix test below only ever see valid UTF-8.
  if (!common::is_valid_utf8(name)) return kInvalidUtf8;
  // An exact, case-sensitive match on the output folder's name; the same letters in another case
  // pass.
  if (name == "NORVALE") return kOutputFolder;
  constexpr std::string_view kLibrary = ".photoslibrary";
  const std::string lower = common::ascii_lowercase(name);
  // Compared in ASCII lowercase, so "Trip.PhotosLibrary" is refused as well as
  // "trip.photoslibrary".
  if (lower.size() >= kLibrary.size() && lower.ends_with(kLibrary)) return kPhotosLibrary;
  return std::nullopt;
}

// Both directions are tried, so a source inside the project and a project inside the source are
// both caught.
bool overlaps(const fs::path& a, const fs::path& b) {
  return store::portable_paths::relative_to(a, b).has_value() || store::portable_paths::relative_to(b, a).has_value();
}

}  // namespace

common::json::Value Session::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["id"] = id;
  v["projectPath"] = project_path;
  v["rootId"] = root_id;
  v["sourcePath"] = source_path;
  v["checkDuplicates"] = check_duplicates;
  v["settings"] = settings.to_json();
  v["createdAt"] = common::json::to_value(created_at);
  v["cloudProvider"] = common::json::to_value(cloud_provider);
  return v;
}

// Each media request that asks for the active review runs restore, which opens its own connection
// and takes no lock.
void install_media_review() {
  preparation::media::set_active_review([](const fs::path& project) -> preparation::media::Result<std::optional<preparation::media::ReviewFolder>> {
    auto session = restore(project);
    NORVALE_TRY(session);
    // No active session is an empty answer, not an error.
    if (!*session) return std::optional<preparation::media::ReviewFolder>{};
    return preparation::media::ReviewFolder{(*session)->id, (*session)->root_id, (*session)->source_path};
  });
}

std::string e(const store::roots::RootError& error) { return error.text(); }
std::string e(const common::sqlite::Error& error) { return error.message; }

Result<fs::path> validate_source(const fs::path& folder) {
  if (!platform::is_directory(folder)) return std::unexpected(kUnavailable);
  // Run on the path as given, before resolved_path, so a link is reported rather than silently
  // followed.
  if (auto plain = platform::filesystem::no_symlinks(folder); !plain) {
    // Tell the folder that is a link from a folder above it that became
    // one; the technical text names the link either way.
    std::string link = folder.native();
    while (link.size() > 1 && link.back() == '/') link.pop_back();
    // Trailing slashes are stripped, keeping a lone "/", so "/a/b/" compares as "/a/b". An error
    // equal to kLinkInPath plus "/a/b" means the folder itself is the link; any other text means a
    // folder above it is.
    const bool itself = plain.error() == std::string(platform::filesystem::kLinkInPath) + link;
    return std::unexpected(fmt::format("{}\nDetails: {}", itself ? kLinkedFolder : kLinkedPath, plain.error()));
  }
  // The name checks and the listing below work on this canonical path, not on the path as typed.
  auto resolved = platform::resolved_path(folder);
  NORVALE_TRY(resolved);
  const fs::path canonical = *resolved;

  // The folder itself and every folder above it.
  for (fs::path at = canonical; at.has_filename(); at = at.parent_path())
    if (auto refusal = refuse_name(at.filename().string())) return std::unexpected(*refusal);

  // Runs only after every name on the path has passed.
  if (!platform::folder_has_entries(canonical)) return std::unexpected(kUnlistable);
  if (!platform::filesystem::writable_directory(canonical)) return std::unexpected(kNotWritable);
  return canonical;
}

Result<fs::path> validate_choice(const fs::path& folder) {
  auto absolute = platform::absolute_path(folder);
  NORVALE_TRY(absolute);
  fs::path chosen = *absolute;
  // For example "/a/b/" has an empty filename and becomes "/a/b".
  if (!chosen.has_filename()) chosen = chosen.parent_path();  // a trailing separator
  // The root, or a folder whose parent does not exist: nothing to resolve,
  // and validate_source says what is wrong.
  const auto parent = platform::resolved_path(chosen.parent_path());
  // A missing parent or the root goes straight to validate_source, which then reports the folder
  // unavailable.
  if (!parent || !chosen.has_filename()) return validate_source(chosen);
  // Against a parent without links, "." and ".." resolve by the letters.
  fs::path resolved = (*parent / chosen.filename()).lexically_normal();
  // Drops that trailing separator ("/var/home/" becomes "/var/home"), but leaves "/" alone because
  // it has no relative part.
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return validate_source(resolved);
}

namespace history {

// settings_get uses its own connection, so this copies the last committed settings, not anything
// the caller's transaction has written. With no active row, the update changes nothing.
Result<void> save_active_settings(common::sqlite::Connection& conn, const fs::path& project) {
  auto current = settings_get(project);
  NORVALE_TRY(current);
  auto saved = conn.execute("UPDATE sort_sessions SET grouping_settings_json=?1 WHERE active=1",
                            {common::json::write(current->to_json())});
  if (!saved) return std::unexpected(e(saved.error()));
  return {};
}

}  // namespace history

namespace {

// The root of the canonical source: the existing one after its identity
// check, or a new one.
[[nodiscard]] Result<std::string> source_root(common::sqlite::Connection& conn, const fs::path& source) {
  // Roots are matched by the exact path string, so the canonical path must be passed in.
  const std::string path = source.string();
  auto existing = conn.query_text("SELECT id FROM library_roots WHERE path=?1", {path});
  if (!existing) return std::unexpected(e(existing.error()));
  if (!*existing) {
    // A new root records the folder's file system identity now, so that a later choice of the same
    // path can detect a replaced folder. The kind is bound as ?4, out of order.
    std::string id = common::uuid::v4();
    auto identity = platform::filesystem::identity(source);
    NORVALE_TRY(identity);
    auto added = conn.execute(
        "INSERT INTO library_roots(id,path,kind,created_at,last_seen_at,filesystem_identity) "
        "VALUES(?1,?2,?4,datetime('now'),datetime('now'),?3)",
        {id, path, *identity, store::roots::stored(store::roots::RootKind::Unsorted)});
    if (!added) return std::unexpected(e(added.error()));
    return id;
  }
  auto stored = conn.query_text("SELECT filesystem_identity FROM library_roots WHERE id=?1", {**existing});
  if (!stored) return std::unexpected(e(stored.error()));
  // A root stored without an identity skips the comparison.
  if (*stored) {
    auto identity = platform::filesystem::identity(source);
    // Failing to read the identity is reported as a replaced folder too.
    if (!identity || *identity != **stored) return std::unexpected(kReplaced);
  }
  return **existing;
}

// The settings step of a choice, only when something was chosen.
[[nodiscard]] Result<void> seed_settings(common::sqlite::Connection& conn, const fs::path& project, std::optional<bool> visual_comparison,
                           const std::optional<store::settings::SetupDefaults>& choices) {
  // Nothing chosen means no read and no write.
  if (!choices && !visual_comparison) return {};
  auto record = settings_get(project);
  NORVALE_TRY(record);
  if (choices && choices->preferences) {
    // Chosen preferences replace the whole grouping record before the individual choices are
    // applied to it.
    NORVALE_TRY(store::review_settings::validate_settings(choices->preferences->grouping));
    *record = choices->preferences->grouping.clone();
    auto stored = conn.execute(store::review_settings::kUpsertSettings, {choices->preferences->body()});
    if (!stored) return std::unexpected(e(stored.error()));
  }
  if (choices) choices->apply(*record);
  // Applied after choices, so an explicit visual comparison choice overrides theirs; the result is
  // validated once more as a whole.
  if (visual_comparison) record->visual_comparison = *visual_comparison;
  NORVALE_TRY(store::review_settings::validate_settings(*record));
  return store::review_settings::store_settings(conn, *record);
}

}  // namespace

Result<Session> choose_source_with_defaults(const fs::path& project, const fs::path& source, bool check_duplicates,
                                            std::optional<bool> visual_comparison,
                                            const std::optional<store::settings::SetupDefaults>& choices) {
  auto canonical_source = validate_choice(source);
  NORVALE_TRY(canonical_source);
  auto resolved_project = platform::resolved_path(project);
  NORVALE_TRY(resolved_project);
  const fs::path canonical_project = *resolved_project;
  // Checked before any lock is taken, so a refusal never waits on the guards.
  if (overlaps(*canonical_source, canonical_project)) return std::unexpected(kOverlap);

  // The guards live until the function returns, after the transaction's block has ended, so any
  // rollback happens while they are still held.
  auto guards = hold_review(project);
  NORVALE_TRY(guards);
  auto conn = store::connect(project);
  NORVALE_TRY(conn);

  std::optional<std::string> replaced;
  {
    auto tx = common::sqlite::Transaction::immediate(*conn);
    if (!tx) return std::unexpected(e(tx.error()));
    NORVALE_TRY(store::ensure_reviewable(*conn));
    auto root_id = source_root(*conn, *canonical_source);
    NORVALE_TRY(root_id);
    // Must run before the active flag is cleared below, because it writes to the row WHERE
    // active=1.
    NORVALE_TRY(history::save_active_settings(*conn, project));
    NORVALE_TRY(seed_settings(*conn, project, visual_comparison, choices));
    auto active = conn->query_text("SELECT id FROM sort_sessions WHERE active=1");
    if (!active) return std::unexpected(e(active.error()));
    replaced = *active;
    // Clearing the old active row before the insert keeps at most one session active.
    if (auto off = conn->execute("UPDATE sort_sessions SET active=0 WHERE active=1"); !off)
      return std::unexpected(e(off.error()));
    auto added = conn->execute(
        "INSERT INTO sort_sessions(id,root_id,active,check_duplicates,last_opened) VALUES(?1,?2,1,?3,"
        "(SELECT COALESCE(MAX(last_opened),0)+1 FROM sort_sessions))",
        {common::uuid::v4(), *root_id, int64_t{check_duplicates}});
    if (!added) return std::unexpected(e(added.error()));
    // Every early return above leaves without committing, so nothing of the choice is kept.
    if (auto done = tx->commit(); !done) return std::unexpected(e(done.error()));
  }
  // Runs only after a successful commit, outside the transaction.
  if (replaced) preparation::media::window_scope().end_review(*replaced);

  auto session = restore(project);
  NORVALE_TRY(session);
  // The answer is read back on a new connection; a missing active row here becomes kNotSaved.
  if (!*session) return std::unexpected(kNotSaved);
  return std::move(**session);
}

// The lock is taken before the slot; if the slot is refused, the lock is released as the function
// returns.
Result<ReviewGuards> hold_review(const fs::path& project) {
  auto lock = store::lock(project);
  NORVALE_TRY(lock);
  auto slot = store::job_slot::reserve(project);
  NORVALE_TRY(slot);
  return ReviewGuards{std::move(*lock), std::move(*slot)};
}

Result<std::optional<Session>> restore(const fs::path& project) {
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  auto st = conn->prepare(
      "SELECT s.id,s.root_id,r.path,s.check_duplicates,s.created_at FROM sort_sessions s "
      "JOIN library_roots r ON r.id=s.root_id WHERE s.active=1");
  if (!st) return std::unexpected(e(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(e(row.error()));
  // No active row gives an empty answer rather than an error.
  if (!*row) return std::optional<Session>{};
  Session s;
  s.id = st->text(0);
  s.root_id = st->text(1);
  s.source_path = st->text(2);
  s.check_duplicates = st->int64(3) != 0;
  s.created_at = st->opt_text(4);
  s.cloud_provider = store::cloud_sync::provider(s.source_path);

  auto canonical = platform::resolved_path(project);
  NORVALE_TRY(canonical);
  s.project_path = canonical->string();
  // The project path is refused when its canonical form is not UTF-8, since the session answers it
  // as text.
  if (!common::is_valid_utf8(s.project_path)) return std::unexpected(kWorkspaceEncoding);
  auto settings = settings_get(project);
  NORVALE_TRY(settings);
  s.settings = std::move(*settings);
  return s;
}

}  // namespace sort_session

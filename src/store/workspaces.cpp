/*
 * Finds or creates the project (workspace) that serves a chosen photo folder, and lists and
 * remembers the workspaces kept under the storage folder. session_workspaces gathers candidates in
 * a fixed order: the workspace named in the recent file, the default folder, then the per-source
 * folders sorted by path. It keeps only folders holding project.sqlite, each canonicalised once.
 * default_workspace builds on that list: it refuses overlapping folders, checks every workspace
 * under its lock, then looks the source path up in each workspace's library_roots table. Every
 * failure becomes a WorkspaceError, whose Kind chooses the text that text() gives.
 */
#include "store/workspaces.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <tuple>

#include "common/error.hpp"
#include "common/paths.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "store/connection.hpp"
#include "store/settings.hpp"

namespace store::workspaces {

// Overlap and SourceUnavailable carry no detail and give fixed sentences; Message gives its detail
// alone; the other kinds put a prefix before the detail.
std::string WorkspaceError::text() const {
  switch (kind_) {
    case Kind::Overlap:
      return "Choose a photo folder separate from Norvale storage";
    case Kind::SourceUnavailable:
      return "Selected photo folder is unavailable";
    case Kind::Project:
      return "Workspace is unavailable: " + detail_;
    case Kind::Json:
      return "Workspace settings could not be read: " + detail_;
    case Kind::Filesystem:
      return "Filesystem error: " + detail_;
    case Kind::Message:
      return detail_;
    case Kind::Database:
      return "database error: " + detail_;
  }
  return detail_;
}

namespace {

// Kept directly in the storage folder; restore_workspace reads it and remember_workspace replaces
// it.
constexpr const char* kRecentFile = "recent-workspace.json";

// The form given by platform::resolved_path, so that the overlap checks and the duplicate check in
// session_workspaces compare one spelling of each folder; a failure becomes a Filesystem error.
[[nodiscard]] Result<Path> canonical_of(const Path& p) {
  auto c = platform::resolved_path(p);
  if (!c) return std::unexpected(WorkspaceError::filesystem(c.error()));
  return *c;
}

// Checked in both directions, so either folder lying inside the other counts: source /home/u and
// storage /home/u/.local/share/app overlap, and so do the same two paths swapped.
bool overlaps(const Path& a, const Path& b) {
  return common::paths::within(a.native(), b.native()) || common::paths::within(b.native(), a.native());
}

// Turns db::open_project's error into a Project error carrying its text.
[[nodiscard]] Result<db::Project> open(const Path& folder) {
  auto p = db::open_project(folder);
  if (!p) return std::unexpected(WorkspaceError::project(p.error().text()));
  return std::move(*p);
}

// Turns db::connect's error into a Database error carrying its message.
[[nodiscard]] Result<common::sqlite::Connection> connect(const Path& folder) {
  auto c = db::connect(folder);
  if (!c) return std::unexpected(WorkspaceError::database(c.error().message));
  return std::move(*c);
}

// A record that cannot serve any more (unreadable, not JSON, or naming a
// folder without a project) is passed over so that it cannot block every
// later choice; the next remembered workspace replaces it.
void ignore_recent(const Path& file, const std::string& why) {
  // Only reports the problem on stderr; the file itself is left on disk as it is.
  std::fprintf(stderr, "ignoring %s: %s\n", file.c_str(), why.c_str());
}

// The file's one key, "path", bound to RecentWorkspace::path; read_json and to_json share this
// table, so reading and writing use the same key.
constexpr auto kRecentFields = std::tuple{common::json::Field{"path", &RecentWorkspace::path}};

}  // namespace

RecentWorkspace RecentWorkspace::read_json(const common::json::In& in) {
  RecentWorkspace recent;
  common::json::read_fields(in, recent, kRecentFields);
  return recent;
}

common::json::Value RecentWorkspace::to_json() const { return common::json::write_fields(*this, kRecentFields); }

// An existing path returns its canonical form at once. Otherwise the last name is split off, the
// parent is resolved by recursion, and the name is appended. For example, /x/app where /x exists
// gives canonical(/x)/app. An empty path, or a last name that is empty (trailing slash), "." or
// "..", gives EINVAL, because appending it would not name a new folder.
Result<Path> absolute_with_existing_parent(const Path& path) {
  if (platform::status(path)) return canonical_of(path);
  Path name = path.filename();
  Path parent = path.parent_path();
  if (path.empty() || name.empty() || name == "." || name == ".." )
    return std::unexpected(WorkspaceError::filesystem(common::os_error(EINVAL)));
  // A bare relative name has no parent part; "." makes the recursion resolve the current folder
  // instead.
  if (parent.empty()) parent = ".";
  auto abs = absolute_with_existing_parent(parent);
  if (!abs) return abs;
  return *abs / name;
}

// The zero byte keeps the path and the identity apart, so path "/a" with identity "bc" hashes
// differently from "/ab" with "c". The hex digest becomes the folder name under
// workspaces/sources, so the same path and identity always name the same folder.
std::string identity_name(const Path& canonical_source, const std::string& identity) {
  common::Sha256 h;
  h.update(canonical_source.native());
  h.update(std::string_view("\0", 1));
  h.update(identity);
  return h.hex_digest();
}

// A missing file quietly gives none. An unreadable file, text that is not JSON, or a path without
// project.sqlite is reported and also gives none. Only a failure to open the named project is
// returned as an error.
Result<std::optional<db::Project>> restore_workspace(const Path& storage) {
  const Path file = storage / kRecentFile;
  auto text = platform::read_file_if_present(file);
  if (!text) ignore_recent(file, text.error());
  // Covers both a read failure, already reported above, and an absent file, which
  // read_file_if_present gives as an empty optional.
  if (!text || !*text) return std::optional<db::Project>{};
  auto recent = common::json::from_text<RecentWorkspace>(**text);
  if (!recent) {
    ignore_recent(file, WorkspaceError::json(recent.error()).text());
    return std::optional<db::Project>{};
  }
  // Checked before open, so only a folder that already holds project.sqlite is opened from this
  // record.
  if (!platform::is_file(Path(recent->path) / "project.sqlite")) {
    ignore_recent(file, recent->path + " is no longer a Norvale workspace");
    return std::optional<db::Project>{};
  }
  auto project = open(recent->path);
  NORVALE_TRY(project);
  return std::optional<db::Project>(std::move(*project));
}

// The storage folder is made first, because the temporary file and the record both live in it. A
// path that is not UTF-8 is refused, since it cannot be written as JSON text. The UUID in the
// temporary name keeps two calls from writing the same temporary file.
Result<void> remember_workspace(const Path& storage, const Path& workspace) {
  if (auto made = platform::make_folders(storage); !made)
    return std::unexpected(WorkspaceError::filesystem(made.error()));
  if (!common::is_valid_utf8(workspace.native()))
    return std::unexpected(WorkspaceError::json("path is not valid UTF-8"));
  const std::string text = common::json::to_text(RecentWorkspace{workspace.native()});
  const Path temporary = storage / (".recent-" + common::uuid::v4() + ".tmp");
  if (auto replaced = platform::replace_file_durably(storage / kRecentFile, temporary, text); !replaced)
    return std::unexpected(WorkspaceError::filesystem(replaced.error()));
  return {};
}

// A failure to restore, list, resolve or open any candidate fails the whole list; a candidate
// without project.sqlite is only skipped.
Result<std::vector<db::Project>> session_workspaces(const Path& storage) {
  std::vector<Path> candidates;
  auto remembered = restore_workspace(storage);
  NORVALE_TRY(remembered);
  if (*remembered) candidates.push_back((*remembered)->path);
  candidates.push_back(storage / "workspaces" / "default");
  const Path sources = storage / "workspaces" / "sources";
  if (platform::is_directory(sources)) {
    std::vector<Path> entries;
    auto listed = platform::folder_entries(sources);
    if (!listed) return std::unexpected(WorkspaceError::filesystem(listed.error()));
    for (const auto& entry : *listed) entries.push_back(sources / entry.name);
    // Sorted by full path, so the per-source workspaces come in the same order on every call.
    std::sort(entries.begin(), entries.end());
    candidates.insert(candidates.end(), entries.begin(), entries.end());
  }
  std::vector<db::Project> out;
  for (const auto& c : candidates) {
    if (!platform::is_file(c / "project.sqlite")) continue;
    auto path = canonical_of(c);
    NORVALE_TRY(path);
    // Duplicates are found by canonical path: the remembered workspace is often the default too,
    // and it then appears once, in first place.
    if (std::any_of(out.begin(), out.end(), [&](const db::Project& p) { return p.path == *path; })) continue;
    auto project = open(*path);
    NORVALE_TRY(project);
    out.push_back(std::move(*project));
  }
  return out;
}

// The source must already be a directory. The storage folder may not exist yet, which is why it is
// resolved through absolute_with_existing_parent rather than canonical_of.
Result<db::Project> default_workspace(const Path& storage_in, const Path& source_in) {
  if (!platform::is_directory(source_in)) return std::unexpected(WorkspaceError::source_unavailable());
  auto source = canonical_of(source_in);
  NORVALE_TRY(source);
  auto storage = absolute_with_existing_parent(storage_in);
  NORVALE_TRY(storage);
  const Path default_folder = *storage / "workspaces" / "default";
  // A source that holds, or lies inside, the storage or default folder is refused before anything
  // is opened or locked.
  if (overlaps(*source, *storage) || overlaps(*source, default_folder))
    return std::unexpected(WorkspaceError::overlap());

  // Opened before the list is gathered, since session_workspaces includes the default folder only
  // when project.sqlite is there.
  auto fallback = open(default_folder);
  NORVALE_TRY(fallback);
  auto known = session_workspaces(*storage);
  NORVALE_TRY(known);

  // No source may be chosen while any workspace is busy or holds an
  // unfinished move; each lock is held only for its own check.
  for (const auto& w : *known) {
    auto lock = store::lock(w.path);
    if (!lock) return std::unexpected(WorkspaceError::message(lock.error()));
    auto conn = connect(w.path);
    NORVALE_TRY(conn);
    if (auto ok = store::ensure_reviewable(*conn); !ok) return std::unexpected(WorkspaceError::message(ok.error()));
  }

  // Read once and compared with the identity stored in each workspace's library_roots row for this
  // path.
  auto identity = platform::filesystem::identity(*source);
  if (!identity) return std::unexpected(WorkspaceError::message(identity.error()));

  bool default_knows_other = false;
  for (const auto& w : *known) {
    auto conn = connect(w.path);
    NORVALE_TRY(conn);
    // Refused before the path is bound as SQL text; being inside the loop, the check runs only
    // when at least one workspace is known.
    if (!common::is_valid_utf8(source->native())) return std::unexpected(WorkspaceError::message(kInvalidUtf8));
    auto st = conn->prepare("SELECT filesystem_identity FROM library_roots WHERE path=?1");
    if (!st) return std::unexpected(WorkspaceError::database(st.error().message));
    st->bind(1, source->native());
    auto row = st->step();
    if (!row) return std::unexpected(WorkspaceError::database(row.error().message));
    // No row means this workspace has never seen the path.
    if (!*row) continue;
    auto stored = st->opt_text(0);
    // A row with a null identity, or one equal to the source's, counts as the same folder. The
    // first such workspace in list order serves it, so the remembered workspace wins over the
    // default and the per-source ones.
    if (!stored || *stored == *identity) return open(w.path);
    // A differing identity in another workspace is just passed over; only the default holding it
    // forces a workspace of its own below.
    if (w.path == fallback->path) default_knows_other = true;
  }

  // No workspace knew the path, or only non-default ones knew it under another identity: the
  // default serves it.
  if (!default_knows_other) return fallback;

  // The default workspace knows this path as another folder: the new folder
  // gets a workspace of its own, seeded once with the default's settings.
  const Path own_folder = *storage / "workspaces" / "sources" / identity_name(*source, *identity);
  auto own = open(own_folder);
  NORVALE_TRY(own);
  auto defaults = settings::get(fallback->path);
  if (!defaults) return std::unexpected(WorkspaceError::message(defaults.error()));
  const std::string text = common::json::write(defaults->to_json());
  auto conn = connect(own->path);
  NORVALE_TRY(conn);
  // OR IGNORE keeps a row 1 that is already there, so a reused own workspace keeps its settings
  // and the default's settings are copied only on the first seeding.
  auto seeded = conn->execute("INSERT OR IGNORE INTO sort_settings(id,settings_json) VALUES(1,?1)", {text});
  if (!seeded) return std::unexpected(WorkspaceError::database(seeded.error().message));
  return own;
}

// Workspaces are asked in session_workspaces' order, and the first whose sort_sessions holds the
// id wins. If none holds it, the result is the Message error kSessionUnavailable.
Result<db::Project> session_workspace(const Path& storage, const std::string& session_id) {
  auto known = session_workspaces(storage);
  NORVALE_TRY(known);
  for (auto& w : *known) {
    auto conn = connect(w.path);
    NORVALE_TRY(conn);
    auto found = conn->query_int("SELECT EXISTS(SELECT 1 FROM sort_sessions WHERE id=?1)", {session_id});
    if (!found) return std::unexpected(WorkspaceError::database(found.error().message));
    // An empty answer and a zero both mean not found. The project is moved out of the list, which
    // is dropped on return.
    if (*found && **found != 0) return std::move(w);
  }
  return std::unexpected(WorkspaceError::message(kSessionUnavailable));
}

}  // namespace store::workspaces

/*
 * Lists a project's library roots and works out the health of each root's folder. All rows are
 * read first, and then each folder is checked. A folder still matching its recorded identity is
 * marked available and stamped with the time it was seen. A folder whose identity differs is
 * marked changed, and a missing one stays unavailable.
 */
#include "store/roots.hpp"
#include "common/error.hpp"

#include <optional>

#include "platform/files.hpp"
#include "platform/filesystem.hpp"

namespace store::roots {

const char* health_text(RootHealth h) {
  switch (h) {
    case RootHealth::Available: return "AVAILABLE";
    case RootHealth::Unavailable: return "UNAVAILABLE";
    case RootHealth::Changed: return "CHANGED";
  }
  // Reached only for a value outside the three enumerators.
  return "UNAVAILABLE";
}

common::json::Value LibraryRoot::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["id"] = id;
  v["path"] = path;
  v["createdAt"] = created_at;
  v["lastSeenAt"] = last_seen_at;
  v["health"] = health_text(health);
  return v;
}

std::string RootError::text() const {
  switch (kind_) {
    case Kind::ProjectNotOpen: return "project must be opened before managing roots";
    case Kind::ProjectFailure: return "project error: " + detail_;
    case Kind::Sqlite: return "database error: " + detail_;
  }
  return {};
}

Result<db::Project> existing_project(const std::filesystem::path& dir) {
  // Without project.sqlite the call fails with ProjectNotOpen before open_project is reached.
  if (!platform::is_file(dir / "project.sqlite")) return std::unexpected(RootError::project_not_open());
  auto p = db::open_project(dir);
  if (!p) return std::unexpected(RootError::project_failure(p.error()));
  return *p;
}

Result<std::vector<LibraryRoot>> list_roots(const std::filesystem::path& dir) {
  auto project = existing_project(dir);
  NORVALE_TRY(project);
  auto c = db::connect(project->path);
  if (!c) return std::unexpected(RootError::sqlite(c.error()));
  return list_roots(*c);
}

Result<std::vector<LibraryRoot>> list_roots(common::sqlite::Connection& c) {
  std::vector<LibraryRoot> out;
  std::vector<std::optional<std::string>> recorded;
  {
    // The statement lives in this block so it is finished before the loop below writes to
    // library_roots. recorded holds each row's identity at the same index as out.
    auto st = c.prepare(
        "SELECT id, path, created_at, last_seen_at, filesystem_identity FROM library_roots ORDER BY created_at, rowid");
    if (!st) return std::unexpected(RootError::sqlite(st.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(RootError::sqlite(row.error()));
      if (!*row) break;
      out.push_back({st->text(0), st->text(1), st->text(2), st->text(3), RootHealth::Unavailable});
      recorded.push_back(st->opt_text(4));
    }
  }

  for (size_t i = 0; i < out.size(); ++i) {
    auto& root = out[i];
    // Follows symbolic links: a root reached through a link is the folder it names.
    auto st = platform::status(root.path);
    // A path that cannot be read or is not a folder keeps Unavailable and is not stamped.
    if (!st || !st->is_directory()) continue;
    std::string current = platform::filesystem::identity_text(*st);
    // A root with no recorded identity is accepted and takes the current one through the COALESCE
    // below. A changed root is neither stamped nor given the new identity.
    if (recorded[i] && *recorded[i] != current) {
      root.health = RootHealth::Changed;
      continue;
    }
    root.health = RootHealth::Available;
    auto up = c.execute(
        "UPDATE library_roots SET filesystem_identity = COALESCE(filesystem_identity, ?2), "
        "last_seen_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = ?1",
        {root.id, current});
    if (!up) return std::unexpected(RootError::sqlite(up.error()));
    // Read back so that the returned stamp is the exact text the database stored.
    auto seen = c.query_text("SELECT last_seen_at FROM library_roots WHERE id = ?1", {root.id});
    if (!seen) return std::unexpected(RootError::sqlite(seen.error()));
    if (*seen) root.last_seen_at = **seen;
  }
  return out;
}

}  // namespace store::roots

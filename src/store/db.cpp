#include "store/db.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <system_error>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/uuid.hpp"
#include "platform/data_folder.hpp"
#include "platform/files.hpp"
#include "store/migrations.hpp"

namespace db {

namespace fs = std::filesystem;

std::string ProjectError::text() const {
  switch (kind_) {
    case Kind::NotDirectory: return "project path is not a directory";
    case Kind::NotProject: return "choose an empty directory or an existing Norvale project";
    case Kind::Io: return fmt::format("filesystem error: {}", detail_);
    case Kind::Sqlite: return fmt::format("database error: {}", detail_);
    case Kind::NewerSchema: return fmt::format("project schema {} is newer than this app supports", version_);
    case Kind::IncompatibleDestinationSignature:
      return "destination_signature has an incompatible schema; project was not migrated";
  }
  return {};
}

namespace {

constexpr const char* kDatabaseName = "project.sqlite";
constexpr const char* kHasProjectInfo =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'project_info')";

ProjectError io_error(const std::error_code& ec) { return ProjectError::io(common::os_error(ec.value())); }

// Opens with the project flags, sets the busy timeout and turns foreign keys
// on before any transaction can start (the library here ships with them off).
sqlite::Result<sqlite::Connection> open_read_write(const fs::path& file) {
  auto c = sqlite::Connection::open(file.string(), kOpenFlags);
  if (!c) return c;
  if (auto r = c->busy_timeout(kBusyTimeoutMs); !r) return std::unexpected(r.error());
  if (auto r = c->exec("PRAGMA foreign_keys=ON"); !r) return std::unexpected(r.error());
  return c;
}

Result<int64_t> user_version(sqlite::Connection& c) {
  auto v = c.query_int("PRAGMA user_version");
  if (!v) return std::unexpected(ProjectError::sqlite(v.error()));
  return v->value_or(0);
}

// Whether the database at `file` holds a project. An empty database (no
// schema at all, version 0) counts as a new one: it is what another opener
// of the same new folder leaves visible until its migration commits, and it
// holds nothing that could be lost.
bool probe(const fs::path& file) {
  auto c = sqlite::Connection::open(file.string(), SQLITE_OPEN_READONLY);
  if (!c) return false;
  // Without a timeout a probe that meets another opener's commit or its
  // switch to write-ahead logging would call the folder foreign.
  if (!c->busy_timeout(kBusyTimeoutMs)) return false;
  auto has = c->query_int(kHasProjectInfo);
  if (!has) return false;
  if (has->value_or(0) != 0) return true;
  auto objects = c->query_int("SELECT count(*) FROM sqlite_master");
  auto version = c->query_int("PRAGMA user_version");
  return objects && version && objects->value_or(1) == 0 && version->value_or(1) == 0;
}

// Switching to write-ahead logging needs the exclusive lock; SQLite refuses
// at once instead of calling the busy handler when another connection is
// between reading and writing, so wait here as the busy timeout would.
Result<void> enable_wal(sqlite::Connection& c) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    auto st = c.prepare("PRAGMA journal_mode=WAL");
    if (!st) return std::unexpected(ProjectError::sqlite(st.error()));
    auto r = st->run();
    if (r) return {};
    if (!sqlite::is_busy(r.error()) || std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(ProjectError::sqlite(r.error()));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The identifier row. A single-row read when it exists; otherwise read and
// insert under the write lock, so that two first openers agree on one id.
Result<std::string> ensure_project_id(sqlite::Connection& c) {
  auto id = c.query_text("SELECT id FROM project_info LIMIT 1");
  if (!id) return std::unexpected(ProjectError::sqlite(id.error()));
  if (*id) return **id;
  auto tx = sqlite::Transaction::immediate(c);
  if (!tx) return std::unexpected(ProjectError::sqlite(tx.error()));
  id = c.query_text("SELECT id FROM project_info LIMIT 1");
  if (!id) return std::unexpected(ProjectError::sqlite(id.error()));
  if (*id) {
    if (auto r = tx->commit(); !r) return std::unexpected(ProjectError::sqlite(r.error()));
    return **id;
  }
  std::string fresh = common::uuid::v4();
  if (auto r = c.execute("INSERT INTO project_info (id) VALUES (?1)", {fresh}); !r)
    return std::unexpected(ProjectError::sqlite(r.error()));
  if (auto r = tx->commit(); !r) return std::unexpected(ProjectError::sqlite(r.error()));
  return fresh;
}

}  // namespace

sqlite::Result<sqlite::Connection> connect(const fs::path& dir) {
  // The connection accepts URI names; an absolute path can never be read as
  // one, whatever the folder is called.
  std::error_code ec;
  fs::path absolute = fs::absolute(dir, ec);
  return open_read_write((ec ? dir : absolute) / kDatabaseName);
}

Result<void> migrate_to(sqlite::Connection& c, int64_t target) {
  if (target > kSchemaVersion) target = kSchemaVersion;
  auto tx = sqlite::Transaction::immediate(c);
  if (!tx) return std::unexpected(ProjectError::sqlite(tx.error()));
  // Every failure below drops the transaction, which rolls it back.
  // Another opener may have migrated while this one waited for the lock.
  auto version = user_version(c);
  if (!version) return std::unexpected(version.error());
  if (*version > kSchemaVersion) return std::unexpected(ProjectError::newer_schema(*version));
  for (int64_t n = std::max<int64_t>(*version, 0) + 1; n <= target; ++n) {
    std::optional<sqlite::Savepoint> savepoint;
    if (n <= 36) {
      auto begun = sqlite::Savepoint::begin(c, "migration_step");
      if (!begun) return std::unexpected(ProjectError::sqlite(begun.error()));
      savepoint.emplace(std::move(*begun));
    }
    if (auto step = migrations::run_step(c, static_cast<int>(n)); !step) return std::unexpected(step.error());
    if (auto r = c.exec(fmt::format("PRAGMA user_version = {}", n)); !r)
      return std::unexpected(ProjectError::sqlite(r.error()));
    if (savepoint)
      if (auto r = savepoint->release(); !r) return std::unexpected(ProjectError::sqlite(r.error()));
  }
  if (auto r = tx->commit(); !r) return std::unexpected(ProjectError::sqlite(r.error()));
  return {};
}

Result<Project> open_project(const fs::path& dir) {
  // 1-2: refuse a file, or a non-empty folder that holds no project database.
  if (auto st = platform::status(dir)) {
    if (!S_ISDIR(st->st_mode)) return std::unexpected(ProjectError::not_directory());
    if (!platform::is_file(dir / kDatabaseName)) {
      auto any = platform::folder_has_entries(dir);
      if (!any) return std::unexpected(ProjectError::io(any.error()));
      // The entries may be those of another caller creating this very project.
      if (*any && !platform::is_file(dir / kDatabaseName)) return std::unexpected(ProjectError::not_project());
    }
  }

  // 3-4
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error(ec));
  fs::path root = fs::canonical(dir, ec);
  if (ec) return std::unexpected(io_error(ec));
  const fs::path file = root / kDatabaseName;

  // 5
  if (platform::status(file)) {
    if (!probe(file)) return std::unexpected(ProjectError::not_project());
  }

  // 6-8
  auto c = open_read_write(file);
  if (!c) return std::unexpected(ProjectError::sqlite(c.error()));
  auto version = user_version(*c);
  if (!version) return std::unexpected(version.error());
  if (*version > kSchemaVersion) return std::unexpected(ProjectError::newer_schema(*version));
  if (*version < kSchemaVersion)
    if (auto r = migrate_to(*c, kSchemaVersion); !r) return std::unexpected(r.error());

  // 9
  if (auto r = enable_wal(*c); !r) return std::unexpected(r.error());

  // 10
  auto id = ensure_project_id(*c);
  if (!id) return std::unexpected(id.error());

  // 11
  for (const char* sub : {"cache/thumbnails", "cache/embeddings", "cache/previews", "journals", "logs"}) {
    fs::create_directories(root / sub, ec);
    if (ec) return std::unexpected(io_error(ec));
  }
  // Backup tools skip what the tag marks: everything in "cache" is made
  // again from the photos. The tag only saves space in a backup, so a
  // project opens without it.
  if (auto tagged = platform::tag_cache_folder(root / "cache"); !tagged)
    std::fprintf(stderr, "the project's cache folder stays untagged: %s\n", tagged.error().c_str());
  return Project{*id, root, kSchemaVersion};
}

}  // namespace db

#include "store/db.hpp"

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/sqlite_page_memory.hpp"
#include "common/uuid.hpp"
#include "platform/data_folder.hpp"
#include "platform/file_reading.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "platform/fs.hpp"
#include "platform/memory.hpp"
#include "store/migrations.hpp"

namespace store::db {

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
// A new database is built under this name plus a fresh UUID before it takes
// its real name (see create_database).
constexpr std::string_view kNewDatabasePrefix = ".norvale-new-project-";
constexpr const char* kHasProjectInfo =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'project_info')";

// Room for the cache pages of the walk's connection at its largest and of
// the connections beside it; pages beyond come from the heap.
constexpr size_t kPageMemoryBytes = size_t{256} << 20;

// Opens with the project flags, sets the busy timeout and turns foreign keys
// on before any transaction can start (the library here ships with them off).
[[nodiscard]] common::sqlite::Result<common::sqlite::Connection> open_read_write(const fs::path& file) {
  prepare_sqlite();
  auto c = common::sqlite::Connection::open(file.string(), kOpenFlags);
  if (!c) return c;
  NORVALE_TRY(c->busy_timeout(kBusyTimeoutMs));
  NORVALE_TRY(c->exec("PRAGMA foreign_keys=ON"));
  return c;
}

[[nodiscard]] Result<int64_t> user_version(common::sqlite::Connection& c) {
  auto v = c.query_int("PRAGMA user_version");
  if (!v) return std::unexpected(ProjectError::sqlite(v.error()));
  return v->value_or(0);
}

// Whether the file begins like a database and is as long as its own header
// says. A file cut short is refused here, before the database library opens
// it: for a database in write-ahead-log mode even a read-only open leaves a
// shared-memory file beside it.
bool whole_database_file(const fs::path& file) {
  auto start = common::sqlite::read_file_start(file.string(), 100);
  if (!start) return false;
  const std::vector<unsigned char>& header = start->bytes;
  if (header.size() < 100 || std::memcmp(header.data(), "SQLite format 3", 16) != 0) return false;
  auto number = [&](size_t at) {
    return uint32_t{header[at]} << 24 | uint32_t{header[at + 1]} << 16 | uint32_t{header[at + 2]} << 8 |
           uint32_t{header[at + 3]};
  };
  uint32_t page_size = uint32_t{header[16]} << 8 | header[17];
  if (page_size == 1) page_size = 65536;
  if (page_size < 512 || (page_size & (page_size - 1)) != 0) return false;
  // The page count is kept only while the change counter and the number
  // written with it agree; the size is read after the header. While the
  // write-ahead log holds pages, a checkpoint writes the first page (with
  // the new count) before the pages that lengthen the file, so the count
  // may run ahead of a sound database's size: it is compared only when the
  // log is empty or gone.
  const uint32_t pages = number(28);
  const auto log = platform::status(fs::path(file.string() + "-wal"));
  const bool logged = log && log->is_file() && log->size > 0;
  if (!logged && pages != 0 && number(24) == number(92) &&
      static_cast<uint64_t>(start->length) < uint64_t{pages} * page_size)
    return false;
  return true;
}

// Whether the database at `file` holds a project. Anything else is refused
// as it is: an empty file too, which is what a project cut short or emptied
// by accident looks like, never a project being created (create_database).
// A database that SQLite finds damaged (its schema cannot be read) is a
// project of ours all the same, and is answered as damaged, not foreign: the
// user must not be sent to look for another folder.
common::sqlite::Result<bool> probe(const fs::path& file) {
  prepare_sqlite();
  if (!whole_database_file(file)) return false;
  auto c = common::sqlite::Connection::open(file.string(), SQLITE_OPEN_READONLY);
  if (!c) return false;
  // Without a timeout a probe that meets another opener's switch to
  // write-ahead logging would call the folder foreign.
  if (!c->busy_timeout(kBusyTimeoutMs)) return false;
  auto has = c->query_int(kHasProjectInfo);
  if (!has && common::sqlite::is_damage(has.error())) return std::unexpected(has.error());
  return has && has->value_or(0) != 0;
}

// Switching to write-ahead logging needs the exclusive lock; SQLite refuses
// at once instead of calling the busy handler when another connection is
// between reading and writing, so wait here as the busy timeout would.
[[nodiscard]] Result<void> enable_wal(common::sqlite::Connection& c) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    auto st = c.prepare("PRAGMA journal_mode=WAL");
    if (!st) return std::unexpected(ProjectError::sqlite(st.error()));
    auto r = st->run();
    if (r) return {};
    if (!common::sqlite::is_busy(r.error()) || std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(ProjectError::sqlite(r.error()));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The identifier row. A single-row read when it exists; otherwise read and
// insert under the write lock, so that two first openers agree on one id.
[[nodiscard]] Result<std::string> ensure_project_id(common::sqlite::Connection& c) {
  auto id = c.query_text("SELECT id FROM project_info LIMIT 1");
  if (!id) return std::unexpected(ProjectError::sqlite(id.error()));
  if (*id) return **id;
  auto tx = common::sqlite::Transaction::immediate(c);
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

// Builds the new project's database whole under a hidden temporary name and
// gives it its real name by a rename that never replaces. So a
// "project.sqlite" exists only once it holds a project: one that does not is
// never mistaken for another opener's creation in progress and is refused
// untouched. Of several first openers of one folder the first rename wins;
// the others drop their copies and open the winner's.
[[nodiscard]] Result<void> create_database(const fs::path& root) {
  const fs::path temporary = root / (std::string(kNewDatabasePrefix) + common::uuid::v4() + ".sqlite");
  auto discard = [&] {
    (void)platform::remove_file_if_present(temporary);
    (void)platform::remove_file_if_present(temporary.string() + "-journal");
  };
  {
    auto c = open_read_write(temporary);
    if (!c) {
      discard();
      return std::unexpected(ProjectError::sqlite(c.error()));
    }
    if (auto r = migrate_to(*c, kSchemaVersion); !r) {
      discard();
      return r;
    }
  }
  const fs::path file = root / kDatabaseName;
  if (auto renamed = platform::rename_exclusive(temporary.c_str(), file.c_str()); !renamed) {
    discard();
    if (platform::is_file(file)) return {};
    return std::unexpected(ProjectError::io(renamed.error()));
  }
  if (auto synced = platform::filesystem::sync_dir(root); !synced)
    return std::unexpected(ProjectError::io(synced.error()));
  return {};
}

}  // namespace

void prepare_sqlite() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto range = platform::memory::reserve_large_pages(kPageMemoryBytes);
    if (!common::sqlite::use_page_memory(range)) platform::memory::release(range);
  });
}

void give_back_memory() {
  common::sqlite::give_back_page_memory(platform::memory::discard);
  platform::memory::give_back_free_heap();
}

common::sqlite::Result<common::sqlite::Connection> connect(const fs::path& dir) {
  // The connection accepts URI names; an absolute path can never be read as
  // one, whatever the folder is called.
  auto absolute = platform::absolute_path(dir);
  return open_read_write((absolute ? *absolute : dir) / kDatabaseName);
}

fs::path database_file(const fs::path& dir) { return dir / kDatabaseName; }

Result<void> migrate_to(common::sqlite::Connection& c, int64_t target) {
  if (target > kSchemaVersion) target = kSchemaVersion;
  auto tx = common::sqlite::Transaction::immediate(c);
  if (!tx) return std::unexpected(ProjectError::sqlite(tx.error()));
  // Every failure below drops the transaction, which rolls it back.
  // Another opener may have migrated while this one waited for the lock.
  auto version = user_version(c);
  NORVALE_TRY(version);
  if (*version > kSchemaVersion) return std::unexpected(ProjectError::newer_schema(*version));
  for (int64_t n = std::max<int64_t>(*version, 0) + 1; n <= target; ++n) {
    std::optional<common::sqlite::Savepoint> savepoint;
    if (n <= 36) {
      auto begun = common::sqlite::Savepoint::begin(c, "migration_step");
      if (!begun) return std::unexpected(ProjectError::sqlite(begun.error()));
      savepoint.emplace(std::move(*begun));
    }
    NORVALE_TRY(migrations::run_step(c, static_cast<int>(n)));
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
    if (!st->is_directory()) return std::unexpected(ProjectError::not_directory());
    if (!platform::is_file(dir / kDatabaseName)) {
      // Another caller creating this very project leaves only its temporary
      // copy here until the database has its name (and the working folders
      // come after that).
      auto any = platform::folder_has_entries(dir, kNewDatabasePrefix);
      if (!any) return std::unexpected(ProjectError::io(any.error()));
      if (*any && !platform::is_file(dir / kDatabaseName)) return std::unexpected(ProjectError::not_project());
    }
  }

  // 3-4
  if (auto made = platform::make_folders(dir); !made) return std::unexpected(ProjectError::io(made.error()));
  auto resolved = platform::resolved_path(dir);
  if (!resolved) return std::unexpected(ProjectError::io(resolved.error()));
  const fs::path root = *resolved;
  const fs::path file = root / kDatabaseName;

  // 5
  if (platform::status(file)) {
    auto project = probe(file);
    if (!project) return std::unexpected(ProjectError::sqlite(project.error()));
    if (!*project) return std::unexpected(ProjectError::not_project());
  } else if (auto created = create_database(root); !created) {
    return std::unexpected(created.error());
  }

  // 6-8
  auto c = open_read_write(file);
  if (!c) return std::unexpected(ProjectError::sqlite(c.error()));
  auto version = user_version(*c);
  NORVALE_TRY(version);
  if (*version > kSchemaVersion) return std::unexpected(ProjectError::newer_schema(*version));
  if (*version < kSchemaVersion) NORVALE_TRY(migrate_to(*c, kSchemaVersion));

  // 9
  NORVALE_TRY(enable_wal(*c));

  // 10
  auto id = ensure_project_id(*c);
  NORVALE_TRY(id);

  // 11
  for (const char* sub : {"cache/thumbnails", "cache/embeddings", "cache/previews", "journals", "logs"}) {
    if (auto made = platform::make_folders(root / sub); !made) return std::unexpected(ProjectError::io(made.error()));
  }
  // Backup tools skip what the tag marks: everything in "cache" is made
  // again from the photos. The tag only saves space in a backup, so a
  // project opens without it.
  if (auto tagged = platform::tag_cache_folder(root / "cache"); !tagged)
    std::fprintf(stderr, "the project's cache folder stays untagged: %s\n", tagged.error().c_str());
  return Project{*id, root, kSchemaVersion};
}

}  // namespace store::db

// Opening project folders: what is accepted, what is refused and left alone,
// and several openers at once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "common/uuid.hpp"
#include "store/db.hpp"
#include "support/temp_dir.hpp"
#include "db_support.hpp"

namespace {

namespace fs = std::filesystem;
using db_test::count;
using db_test::text;

// Every entry below dir with its content, so "untouched" can be compared.
std::vector<std::string> snapshot(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string line = e.path().string();
    if (e.is_regular_file()) line += "=" + test_support::read_file(e.path());
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DbOpenProject, NewFolderWithParentsBecomesProject) {
  test_support::TempDir tmp;
  auto p = store::db::open_project(tmp / "a/b/project");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->schema_version, 44);
  EXPECT_EQ(p->path, fs::canonical(tmp / "a/b/project"));
  EXPECT_EQ(common::uuid::parse(p->id), p->id);
  for (const char* sub : {"cache/thumbnails", "cache/embeddings", "cache/previews", "journals", "logs"})
    EXPECT_TRUE(fs::is_directory(p->path / sub)) << sub;
  auto c = db_test::reconnect(p->path);
  EXPECT_EQ(count(c, "SELECT count(*) FROM project_info"), 1);
  EXPECT_EQ(count(c, "PRAGMA user_version"), 44);
  // Backup tools skip the cache: its tag starts with the fixed signature.
  const std::string tag = test_support::read_file(p->path / "cache" / "CACHEDIR.TAG");
  EXPECT_TRUE(tag.starts_with("Signature: 8a477f597d28d172789f06886806bc55\n")) << tag;

  // Opening again keeps a tag already there as it is.
  std::ofstream(p->path / "cache" / "CACHEDIR.TAG") << "Signature: 8a477f597d28d172789f06886806bc55\nmine\n";
  auto again = store::db::open_project(tmp / "a/b/project");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, p->id);
  EXPECT_EQ(test_support::read_file(p->path / "cache" / "CACHEDIR.TAG"),
            "Signature: 8a477f597d28d172789f06886806bc55\nmine\n");
}

TEST(DbOpenProject, CanonicalPathThroughRelativePathAndLink) {
  test_support::TempDir tmp;
  fs::create_directories(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  auto p = store::db::open_project(tmp / "link/./project");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->path, fs::canonical(tmp / "real/project"));

  auto cwd = fs::current_path();
  fs::current_path(tmp / "link");
  auto rel = store::db::open_project("project");
  fs::current_path(cwd);
  ASSERT_TRUE(rel) << rel.error().text();
  EXPECT_EQ(rel->path, p->path);
  EXPECT_EQ(rel->id, p->id);
}

TEST(DbOpenProject, RefusalsLeaveEverythingAsItWas) {
  struct Case {
    const char* name;
    std::function<fs::path(const test_support::TempDir&)> make;
    const char* text;
  };
  const Case cases[] = {
      {"regular file", [](auto& t) { return t.write("file.txt", "hello"); }, "project path is not a directory"},
      {"folder with an unrelated file",
       [](auto& t) {
         t.write("photos/a.jpg", "x");
         return t / "photos";
       },
       "choose an empty directory or an existing Norvale project"},
      {"project.sqlite that is text",
       [](auto& t) {
         t.write("p/project.sqlite", "not a database\n");
         return t / "p";
       },
       "choose an empty directory or an existing Norvale project"},
      {"project.sqlite that is a folder",
       [](auto& t) {
         fs::create_directories(t / "p/project.sqlite");
         return t / "p";
       },
       "choose an empty directory or an existing Norvale project"},
      {"database without project_info",
       [](auto& t) {
         fs::create_directories(t / "p");
         auto c = common::sqlite::Connection::open((t / "p/project.sqlite").string());
         EXPECT_TRUE(c->exec("CREATE TABLE other(x)"));
         return t / "p";
       },
       "choose an empty directory or an existing Norvale project"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    test_support::TempDir tmp;
    fs::path dir = tc.make(tmp);
    auto before = snapshot(tmp.path());
    auto p = store::db::open_project(dir);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text(), tc.text);
    EXPECT_EQ(snapshot(tmp.path()), before);
  }
}

// A project.sqlite that holds no project is refused and left byte for byte
// as it was, however it came to be: emptied, cut short, never a database, a
// database without our tables. Nothing else appears beside it.
TEST(DbOpenProject, DatabaseFilesWithoutAProjectAreRefusedUntouched) {
  test_support::TempDir made;
  auto real = store::db::open_project(made / "p");
  ASSERT_TRUE(real);
  { auto c = db_test::reconnect(real->path); ASSERT_TRUE(c.exec("PRAGMA wal_checkpoint(TRUNCATE)")); }
  const std::string whole = test_support::read_file(real->path / "project.sqlite");
  ASSERT_GT(whole.size(), 8192u);

  auto database = [](const std::string& bytes) {
    return [bytes](const test_support::TempDir& t) { t.write("p/project.sqlite", bytes); };
  };
  struct Case {
    const char* name;
    std::function<void(const test_support::TempDir&)> make;
  };
  const Case cases[] = {
      {"zero length", database("")},
      {"garbage", database(std::string(5000, '\x5a'))},
      {"first half of a project", database(whole.substr(0, whole.size() / 2 / 4096 * 4096))},
      {"first page of a project", database(whole.substr(0, 4096))},
      {"a database with no tables",
       [](const test_support::TempDir& t) {
         fs::create_directories(t / "p");
         auto c = common::sqlite::Connection::open((t / "p/project.sqlite").string());
         ASSERT_TRUE(c->exec("CREATE TABLE t(x); DROP TABLE t;"));
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    test_support::TempDir tmp;
    tc.make(tmp);
    auto before = snapshot(tmp.path());
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto p = store::db::open_project(tmp / "p");
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().kind(), store::db::ProjectError::Kind::NotProject);
      EXPECT_EQ(snapshot(tmp.path()), before);
    }
  }
}

// While the write-ahead log holds pages, a checkpoint writes the first page
// (with the new page count) before the pages that lengthen the file. A
// project caught in that moment is still a project, not a file cut short.
TEST(DbOpenProject, AProjectInTheMiddleOfACheckpointOpens) {
  test_support::TempDir tmp;
  auto made = store::db::open_project(tmp / "p");
  ASSERT_TRUE(made) << made.error().text();
  // A writer that keeps its pages in the log.
  auto writer = db_test::reconnect(made->path);
  ASSERT_TRUE(
      writer.exec("PRAGMA wal_autocheckpoint=0; CREATE TABLE scratch(x); "
                  "INSERT INTO scratch VALUES (randomblob(200000));"));
  const fs::path file = made->path / "project.sqlite";
  ASSERT_GT(fs::file_size(file.string() + "-wal"), 0u);
  // The first page as the checkpoint has just written it: a count of pages
  // the file does not reach yet.
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    const uint32_t pages = static_cast<uint32_t>(fs::file_size(file) / 4096 + 40);
    const char count[4] = {static_cast<char>(pages >> 24), static_cast<char>(pages >> 16),
                           static_cast<char>(pages >> 8), static_cast<char>(pages)};
    f.seekp(28);
    f.write(count, 4);
  }
  auto again = store::db::open_project(tmp / "p");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->id, made->id);
}

// A new database gets its name only once it is whole; the temporary copy of
// a creation that never finished (the process was killed) is no reason to
// refuse the folder, and the new project is made beside it.
TEST(DbOpenProject, ANewProjectAppearsWholeAndLeftoverCopiesDoNotBlockIt) {
  test_support::TempDir tmp;
  tmp.write("p/.norvale-new-project-0b1e4c9e-54c3-4f5c-9f0e-6a1f3c2d9b7a.sqlite", "half a database");
  tmp.write("p/.norvale-new-project-0b1e4c9e-54c3-4f5c-9f0e-6a1f3c2d9b7a.sqlite-journal", "x");
  auto p = store::db::open_project(tmp / "p");
  ASSERT_TRUE(p) << p.error().text();
  auto c = db_test::reconnect(p->path);
  EXPECT_EQ(count(c, "PRAGMA user_version"), 44);
  EXPECT_EQ(count(c, "SELECT count(*) FROM project_info"), 1);
  size_t temporaries = 0;
  for (const auto& e : fs::directory_iterator(p->path))
    if (e.path().filename().string().starts_with(".norvale-new-project-")) ++temporaries;
  EXPECT_EQ(temporaries, 2u) << "only the leftovers, none of this opener's";

  // Any other entry still makes the folder foreign.
  tmp.write("q/.norvale-other", "x");
  auto foreign = store::db::open_project(tmp / "q");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind(), store::db::ProjectError::Kind::NotProject);
}

TEST(DbOpenProject, NewerSchemaIsRefusedAndUntouched) {
  test_support::TempDir tmp;
  auto p = store::db::open_project(tmp / "p");
  ASSERT_TRUE(p);
  {
    auto c = db_test::reconnect(p->path);
    ASSERT_TRUE(c.exec("PRAGMA user_version=45; PRAGMA wal_checkpoint(TRUNCATE);"));
  }
  auto before = snapshot(tmp.path());
  auto again = store::db::open_project(tmp / "p");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), store::db::ProjectError::Kind::NewerSchema);
  EXPECT_EQ(again.error().text(), "project schema 45 is newer than this app supports");
  EXPECT_EQ(snapshot(tmp.path()), before);
  auto c = db_test::reconnect(p->path);
  EXPECT_EQ(count(c, "PRAGMA user_version"), 45);
}

TEST(DbOpenProject, MissingIdentifierRowIsCreatedOnce) {
  test_support::TempDir tmp;
  auto p = store::db::open_project(tmp / "p");
  ASSERT_TRUE(p);
  {
    auto c = db_test::reconnect(p->path);
    ASSERT_TRUE(c.exec("DELETE FROM project_info"));
  }
  auto a = store::db::open_project(tmp / "p");
  ASSERT_TRUE(a);
  EXPECT_NE(a->id, p->id);
  auto b = store::db::open_project(tmp / "p");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->id, a->id);
  auto c = db_test::reconnect(p->path);
  EXPECT_EQ(count(c, "SELECT count(*) FROM project_info"), 1);
}

TEST(DbOpenProject, MissingWorkingFoldersAreCreatedAgain) {
  test_support::TempDir tmp;
  auto p = store::db::open_project(tmp / "p");
  ASSERT_TRUE(p);
  fs::remove_all(p->path / "cache");
  fs::remove_all(p->path / "logs");
  ASSERT_TRUE(store::db::open_project(tmp / "p"));
  EXPECT_TRUE(fs::is_directory(p->path / "cache/previews"));
  EXPECT_TRUE(fs::is_directory(p->path / "logs"));
}

// A current project is opened without a write transaction: a writer holding
// the database lock does not make it fail.
TEST(DbOpenProject, CurrentProjectOpensWithoutTransaction) {
  test_support::TempDir tmp;
  auto p = store::db::open_project(tmp / "p");
  ASSERT_TRUE(p);
  auto writer = db_test::reconnect(p->path);
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(writer.exec("INSERT INTO preparation_runs(id,state,stage,updated_at) VALUES('r','x','y','z')"));
  auto again = store::db::open_project(tmp / "p");
  ASSERT_TRUE(again) << again.error().text();
  ASSERT_TRUE(writer.exec("ROLLBACK"));
}

TEST(DbOpenProject, ThreadsOpeningANewFolderAgree) {
  test_support::TempDir tmp;
  constexpr int kThreads = 8;
  std::vector<store::db::Result<store::db::Project>> results(kThreads, std::unexpected(store::db::ProjectError::not_project()));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { results[i] = store::db::open_project(tmp / "p"); });
  for (auto& t : threads) t.join();
  std::set<std::string> ids;
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().text();
    ids.insert(r->id);
  }
  EXPECT_EQ(ids.size(), 1u);
  auto c = db_test::reconnect(tmp / "p");
  EXPECT_EQ(count(c, "SELECT count(*) FROM project_info"), 1);
  EXPECT_EQ(count(c, "PRAGMA user_version"), 44);
}

TEST(DbOpenProject, ProcessesOpeningANewFolderAgree) {
  test_support::TempDir tmp;
  constexpr int kProcesses = 4;
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto r = store::db::open_project(tmp / "p");
      if (!r) ::_exit(1);
      // Each child leaves its identifier for the parent to compare.
      std::ofstream(tmp / ("id-" + std::to_string(i))) << r->id;
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> ids;
  for (int i = 0; i < kProcesses; ++i) ids.insert(test_support::read_file(tmp / ("id-" + std::to_string(i))));
  EXPECT_EQ(ids.size(), 1u);
  auto c = db_test::reconnect(tmp / "p");
  EXPECT_EQ(count(c, "SELECT count(*) FROM project_info"), 1);
  EXPECT_EQ(text(c, "SELECT id FROM project_info"), *ids.begin());
}

// Opening the project again, as every request does, leaves the record locks
// of the connections already open: another process that closes its own
// connection must not take the database for unused and remove its log.
TEST(DbOpenProject, OpeningAgainKeepsTheLocksOfOpenConnections) {
  test_support::TempDir tmp;
  auto project = store::db::open_project(tmp / "p");
  ASSERT_TRUE(project);
  auto held = store::db::connect(project->path);
  ASSERT_TRUE(held);
  EXPECT_EQ(count(*held, "SELECT count(*) FROM project_info"), 1);
  ASSERT_TRUE(store::db::open_project(tmp / "p"));
  const std::string file = (project->path / "project.sqlite").string();
  ASSERT_EQ(std::system(("command -p sqlite3 '" + file + "' 'CREATE TABLE other_process(x)'").c_str()), 0);
  EXPECT_TRUE(fs::exists(file + "-wal"));
  EXPECT_TRUE(fs::exists(file + "-shm"));
  EXPECT_EQ(count(*held, "SELECT count(*) FROM sqlite_master WHERE name='other_process'"), 1);
}

TEST(DbConnect, PlainConnectionSettings) {
  test_support::TempDir tmp;
  auto c = store::db::connect(tmp.path());
  ASSERT_TRUE(c);
  EXPECT_TRUE(fs::exists(tmp / "project.sqlite"));
  EXPECT_EQ(count(*c, "PRAGMA busy_timeout"), 10000);
  EXPECT_EQ(count(*c, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(count(*c, "PRAGMA user_version"), 0);

  // A relative folder named like a URI is still a folder.
  auto cwd = fs::current_path();
  fs::current_path(tmp.path());
  fs::create_directories("file:x?mode=memory");
  auto uri_like = store::db::connect("file:x?mode=memory");
  fs::current_path(cwd);
  ASSERT_TRUE(uri_like);
  ASSERT_TRUE(uri_like->exec("CREATE TABLE t(x)"));
  EXPECT_TRUE(fs::is_regular_file(tmp / "file:x?mode=memory/project.sqlite"));

  auto missing = store::db::connect(tmp / "no/such/folder");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().message.empty());
}

}  // namespace

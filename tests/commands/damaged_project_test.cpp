// A project database that SQLite finds damaged: every command that meets the
// damage answers that the database is broken and the photos are not, with
// SQLite's text under Details, and nothing writes to the file from then on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "command_harness.hpp"
#include "commands/handler.hpp"
#include "store/connection.hpp"
#include "support/sidecar_media.hpp"

namespace {

namespace fs = std::filesystem;
using command_test::args;
using command_test::value_of;
using commands::Outcome;

enum class Damage { SchemaPage, DataPage, IndexPage };

// The page number of a table's or index's root, read before the damage.
int64_t root_page(const fs::path& project, const std::string& name) {
  auto conn = store::connect(project);
  EXPECT_TRUE(conn) << (conn ? "" : conn.error());
  auto page = conn->query_int("SELECT rootpage FROM sqlite_master WHERE name=?1", {name});
  EXPECT_TRUE(page && *page) << name;
  return page && *page ? **page : 0;
}

// Everything the log holds is copied into the file and the log emptied, so
// that the file alone is the database.
void checkpoint(const fs::path& project) {
  auto conn = store::connect(project);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(conn->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
}

// Makes the b-tree page `page` unreadable: its type byte names no kind of
// page (page 1 carries the file header before it).
void break_page(const fs::path& file, int64_t page) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(16);
  unsigned char size[2];
  f.read(reinterpret_cast<char*>(size), 2);
  const int64_t page_size = size[0] << 8 | size[1];
  f.seekp((page - 1) * page_size + (page == 1 ? 100 : 0));
  f.put('\x07');
  ASSERT_TRUE(f.good());
}

struct DamagedProject : command_test::RealScan {
  fs::path photos = data.dir() / "Camera Roll";
  fs::path project;

  // A scanned folder of photos, its review ready to be moved.
  void scanned() {
    fs::create_directories(photos);
    const std::string picture = test_support::read_file(test_support::sidecar_media() / "IMG_20191224_234846.jpg");
    for (int i = 0; i < 24; ++i) {
      char name[40];
      std::snprintf(name, sizeof name, "IMG_20240601_14%02d00.jpg", 10 + i);
      std::ofstream(photos / name, std::ios::binary) << picture << "frame " << i;
    }
    auto session =
        value_of(h.call(handler, "session_choose_source", common::json::write(common::json::Value{{"path", photos}})));
    project = std::string(session["projectPath"]);
  }

  std::string database() const { return test_support::read_file(project / "project.sqlite"); }
  std::string log() const {
    const fs::path log = project / "project.sqlite-wal";
    return fs::exists(log) ? test_support::read_file(log) : "";
  }
};

struct Call {
  const char* command;
  std::string arguments;
  bool damaged;  // answered with the damaged-database sentence
};

TEST(DamagedProject, EveryCommandThatMeetsTheDamageSaysSoAndNothingIsWritten) {
  struct Case {
    Damage damage;
    std::string broken;  // the table or index whose root page breaks, or "" for the schema
    bool reads_go_on;    // settings and the move history still read
  };
  const Case cases[] = {
      {Damage::SchemaPage, "", false},
      {Damage::DataPage, "media_files", true},
      // The unique index on a file's place in its root, which the plan reads.
      {Damage::IndexPage, "sqlite_autoindex_media_files_2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.damage));
    SCOPED_TRACE(c.broken);
    DamagedProject scene;
    ASSERT_NO_FATAL_FAILURE(scene.scanned());
    checkpoint(scene.project);
    const int64_t page = c.broken.empty() ? 1 : root_page(scene.project, c.broken);
    ASSERT_GT(page, 1 - static_cast<int>(c.broken.empty()));
    break_page(scene.project / "project.sqlite", page);
    std::string before = scene.database();
    const std::string p = scene.project.string();
    std::optional<std::string> log;

    // A read of the damaged part comes first; every later write is refused,
    // and a read of what is intact still answers.
    const std::vector<Call> calls = {
        {"groups_get", args(p), true},          {"settings_get", args(p), !c.reads_go_on},
        {"last_move", args(p), !c.reads_go_on}, {"settings_set", args(p, {{"patch", {{"theme", "dark"}}}}), true},
        {"move_preview", args(p), true},        {"groups_get", args(p), true},
    };
    for (const auto& call : calls) {
      SCOPED_TRACE(call.command);
      auto reply = scene.h.call(scene.handler, call.command, call.arguments);
      if (call.damaged) {
        EXPECT_EQ(reply.outcome, Outcome::kError);
        EXPECT_TRUE(reply.text.starts_with(std::string(commands::kDamagedProject) + "\nDetails: ")) << reply.text;
        EXPECT_EQ(reply.text.find("choose an empty directory"), std::string::npos) << reply.text;
      } else {
        EXPECT_EQ(reply.outcome, Outcome::kValue) << reply.text;
      }
      // A command that wrote before it met the damage (a rescan's time on
      // the folder) may have written; from the damage on nothing is.
      if (&call == &calls.front() && !c.broken.empty()) before = scene.database();
      EXPECT_TRUE(scene.database() == before) << "the damaged file was written";
      if (log) {
        EXPECT_TRUE(scene.log() == *log) << "written after the damage was found";
      }
      log = scene.log();
    }
  }
}

}  // namespace

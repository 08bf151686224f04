// A project with photo folders as library roots, for the tests of the scan.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/sqlite.hpp"
#include "common/uuid.hpp"
#include "preparation/inventory.hpp"
#include "preparation/run.hpp"
#include "preparation/sidecar.hpp"
#include "store/connection.hpp"
#include "support/sidecar_media.hpp"
#include "support/temp_dir.hpp"

namespace scan_test {

namespace fs = std::filesystem;

// Rows of a query as "a|b|c" lines, NULL for null values.
inline std::vector<std::string> rows(common::sqlite::Connection& c, const std::string& sql,
                                     const std::vector<common::sqlite::Param>& params = {}) {
  std::vector<std::string> out;
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << sql << ": " << (st ? "" : st.error().message);
  if (!st) return out;
  st->bind_all(params);
  for (;;) {
    auto row = st->step();
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    if (!row || !*row) break;
    std::string line;
    for (int i = 0; i < st->columns(); ++i) {
      if (i) line += "|";
      line += st->is_null(i) ? "NULL" : st->text(i);
    }
    out.push_back(line);
  }
  return out;
}

inline std::string one(common::sqlite::Connection& c, const std::string& sql,
                       const std::vector<common::sqlite::Param>& params = {}) {
  auto r = rows(c, sql, params);
  return r.empty() ? "(no row)" : r[0];
}

// Runs the real sidecar program for as long as it lives.
struct RealSidecar {
  RealSidecar() {
    preparation::sidecar::testing::set_program(NORVALE_REAL_SIDECAR);
    test_support::sidecar_media();
  }
  ~RealSidecar() { preparation::sidecar::testing::set_program(std::nullopt); }
};

class Project {
 public:
  Project() : project_(dir_ / "project") {
    auto c = store::connect(project_);
    EXPECT_TRUE(c) << (c ? "" : c.error());
    if (c) conn_ = std::move(*c);
  }

  const fs::path& path() const { return project_; }
  fs::path folder(const std::string& name) const { return dir_ / name; }
  common::sqlite::Connection& conn() { return conn_; }

  // A library root on a new folder of the temporary directory.
  std::string add_root(const std::string& name) {
    fs::create_directories(folder(name));
    std::string id = common::uuid::v4();
    auto r = conn_.execute(
        "INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) VALUES(?1,?2,'UNSORTED',"
        "strftime('%Y-%m-%dT%H:%M:%fZ','now'),strftime('%Y-%m-%dT%H:%M:%fZ','now'))",
        {id, folder(name).string()});
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return id;
  }

  // Copies a fixture file into a root folder under a path of the test's choice.
  fs::path put(const std::string& root, const std::string& rel, const std::string& fixture) {
    fs::path to = folder(root) / rel;
    fs::create_directories(to.parent_path());
    fs::copy_file(test_support::sidecar_media() / fixture, to, fs::copy_options::overwrite_existing);
    return to;
  }
  fs::path write(const std::string& root, const std::string& rel, const std::string& content) {
    return dir_.write(root + "/" + rel, content);
  }

  void set_setting(const std::string& key, const std::string& json_value) {
    auto r = conn_.execute(
        "INSERT INTO sort_settings(id,settings_json) VALUES(1,json_object(?1,json(?2))) "
        "ON CONFLICT(id) DO UPDATE SET settings_json=json_set(settings_json,'$.'||?1,json(?2))",
        {key, json_value});
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
  }

  // The media rows of a root as "relative_path|column…" lines, by path.
  std::vector<std::string> media(const std::string& root_id, const std::string& columns) {
    return rows(conn_, "SELECT relative_path," + columns + " FROM media_files WHERE root_id=?1 ORDER BY relative_path",
                {root_id});
  }
  std::string id_of(const std::string& root_id, const std::string& relative) {
    return one(conn_, "SELECT id FROM media_files WHERE root_id=?1 AND relative_path=?2", {root_id, relative});
  }

 private:
  test_support::TempDir dir_;
  fs::path project_;
  common::sqlite::Connection conn_;
};

// A walk of one root as the scan runs it, with every sent record kept.
struct Walker {
  preparation::PreparationRun run;
  std::vector<preparation::PreparationRun> sent;
  store::job_slot::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  // Called with each sent record; may raise the flag.
  std::function<void(const preparation::PreparationRun&)> on_send;
  preparation::Progress progress{run,
                                 [this](const preparation::PreparationRun& r) {
                                   sent.push_back(r);
                                   if (on_send) on_send(r);
                                 },
                                 cancel};

  preparation::inventory::Result<preparation::inventory::WalkCounts> walk(const Project& p,
                                                                          const std::string& root_id) {
    progress.begin_root();
    return preparation::inventory::scan_root_with_execution_lock(p.path(), root_id, cancel, progress);
  }
};

}  // namespace scan_test

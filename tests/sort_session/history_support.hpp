// A project that remembers two photo folders, "a" and "b", with everything a
// review and its moves leave in the database: sessions with edits, edit
// history, scan evidence and RAW settings, scan runs, media files with cached
// thumbnails and previews, and moves with their journal, directories, undo
// links, move history and RAW export plans, jobs and outputs. Rows are written
// straight into a real project database, so each test states exactly which
// records exist.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/sqlite.hpp"
#include "execution/records.hpp"
#include "raw_export/types.hpp"
#include "store/connection.hpp"
#include "support/inventory.hpp"
#include "support/temp_dir.hpp"

namespace history_test {

namespace fs = std::filesystem;

class Remembered {
 public:
  Remembered() {
    fs::create_directories(a_path);
    fs::create_directories(b_path);
    conn = must_connect();
    test_support::Inventory inventory(conn);
    inventory.add_root("a", a_path.string());
    inventory.add_root("b", b_path.string());
    for (const char* id : {"a-one", "a-two"}) inventory.add("a", {.id = id, .relative_path = std::string(id) + ".jpg"});
    inventory.add("b", {.id = "b-one", .relative_path = "b-one.jpg"});
    // The folders' cached images: a thumbnail and a preview of each file.
    for (const char* id : {"a-one", "a-two", "b-one"}) {
      dir.write("project/cache/thumbnails/" + std::string(id) + ".jpg", "thumb");
      dir.write("project/cache/previews/" + std::string(id) + "-1600.jpg", "preview");
    }
    run("UPDATE media_files SET thumbnail_status='READY',thumbnail_token='t',thumbnail_priority=3");
  }

  test_support::TempDir dir;
  fs::path project = dir / "project";
  fs::path a_path = dir / "a";
  fs::path b_path = dir / "b";
  common::sqlite::Connection conn;

  common::sqlite::Connection must_connect() {
    auto c = store::connect(project);
    EXPECT_TRUE(c) << (c ? "" : c.error());
    return c ? std::move(*c) : common::sqlite::Connection{};
  }

  void run(const std::string& sql, const std::vector<common::sqlite::Param>& params = {}) {
    auto done = conn.execute(sql, params);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }

  // A session of the root with one row in every table that hangs on it.
  void session(const std::string& id, const std::string& root, bool active, int64_t last_opened) {
    run("INSERT INTO sort_sessions(id,root_id,active,last_opened) VALUES(?1,?2,?3,?4)",
        {id, root, int64_t{active}, last_opened});
    run("INSERT INTO sort_adjustments(session_id,adjustment_json) VALUES(?1,'{}')", {id});
    run("INSERT INTO sort_edit_history(session_id,snapshot_json) VALUES(?1,'{}')", {id});
    run("INSERT INTO sort_edit_redo_history(session_id,snapshot_json) VALUES(?1,'{}')", {id});
    run("INSERT INTO sort_scan_evidence(session_id,run_id,directories_json) VALUES(?1,'run','[]')", {id});
    run("INSERT INTO raw_export_settings(session_id,settings_json) VALUES(?1,'{}')", {id});
  }

  void scan_run(const std::string& id, const std::string& root) {
    run("INSERT INTO preparation_runs(id,state,stage,root_id,updated_at) VALUES(?1,'completed','done',?2,'t')",
        {id, root});
  }

  // A stored move, Undo or Redo of the given plan whose operations move the
  // given media files out of the given folder.
  void execution(const std::string& id, const std::string& plan_id, const std::string& status,
                 const std::vector<std::pair<std::string, std::string>>& media_and_root = {}) {
    execution::Execution e;
    e.id = id;
    e.planId = plan_id;
    e.planSignature = "signature";
    e.status = execution::parse<execution::Status>(status).value();
    uint64_t ordinal = 0;
    for (const auto& [media, root] : media_and_root) {
      execution::Operation op;
      op.ordinal = ordinal++;
      op.itemId = media;
      op.mediaFileId = media;
      op.source = root + "/" + media + ".jpg";
      op.destination = root + "/NORVALE/" + media + ".jpg";
      op.sourceRoot = root;
      op.destinationRoot = root;
      e.operations.push_back(op);
    }
    run("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES(?1,?2,?3,?4)",
        {id, plan_id, common::json::to_text(e), status});
  }

  // Every row that may refer to an applied move.
  void move_rows(const std::string& id) {
    run("INSERT INTO execution_journal(execution_id,ordinal) VALUES(?1,0)", {id});
    run("INSERT INTO execution_directories(execution_id,path) VALUES(?1,'/out')", {id});
    run("INSERT INTO execution_source_directories(execution_id,path,record_json) VALUES(?1,'/src','{}')", {id});
    run("INSERT INTO execution_move_history(move_id,current_id,state) VALUES(?1,?1,'APPLIED')", {id});
    run("INSERT INTO raw_export_plans(execution_id,plan_json,recipe_version) VALUES(?1,'{}','v')", {id});
  }

  void raw_job(const std::string& execution_id, raw_export::types::State state) {
    raw_export::types::Job job;
    job.id = "job-" + execution_id;
    job.moveExecutionId = execution_id;
    job.state = state;
    run("INSERT INTO raw_export_jobs(id,execution_id,job_json) VALUES(?1,?2,?3)",
        {job.id, execution_id, common::json::to_text(job)});
    run("INSERT INTO raw_export_outputs(job_id,media_file_id,temp_path,output_path,sha256,identity,source_identity) "
        "VALUES(?1,'a-one','t','o','s','i','si')",
        {job.id});
  }

  void undo_link(const std::string& original, const std::string& undo) {
    run("INSERT INTO execution_undo_links(original_id,undo_id) VALUES(?1,?2)", {original, undo});
  }

  std::string status(const std::string& execution_id) {
    auto s = conn.query_text("SELECT status FROM execution_snapshots WHERE id=?1", {execution_id});
    return s && *s ? **s : "(none)";
  }

  int64_t count(const std::string& sql, const std::vector<common::sqlite::Param>& params = {}) {
    auto n = conn.query_int(sql, params);
    EXPECT_TRUE(n) << sql;
    return n && *n ? **n : -1;
  }

  // Every trigger of the schema: name -> creation text.
  std::map<std::string, std::string> triggers() {
    std::map<std::string, std::string> out;
    auto st = conn.prepare("SELECT name,sql FROM sqlite_master WHERE type='trigger'");
    EXPECT_TRUE(st);
    while (st && st->step().value_or(false)) out[st->text(0)] = st->text(1);
    return out;
  }

  // Every row of every table, as text: equal before and after means nothing
  // in the database changed.
  std::map<std::string, std::vector<std::string>> contents() {
    std::map<std::string, std::vector<std::string>> out;
    std::vector<std::string> tables;
    {
      auto st = conn.prepare("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
      EXPECT_TRUE(st);
      while (st && st->step().value_or(false)) tables.push_back(st->text(0));
    }
    for (const auto& table : tables) {
      auto st = conn.prepare("SELECT * FROM \"" + table + "\"");
      EXPECT_TRUE(st);
      auto& rows = out[table];
      while (st && st->step().value_or(false)) {
        std::string row;
        for (int c = 0; c < st->columns(); ++c) row += (st->is_null(c) ? "NULL" : st->text(c)) + "|";
        rows.push_back(row);
      }
      std::sort(rows.begin(), rows.end());
    }
    return out;
  }

  // The cached image files of the project, by name.
  std::vector<std::string> cached() const {
    std::vector<std::string> out;
    for (const char* folder : {"thumbnails", "previews"})
      for (const auto& entry : fs::directory_iterator(project / "cache" / folder))
        out.push_back(std::string(folder) + "/" + entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace history_test

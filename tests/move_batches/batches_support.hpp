// A real project database with the rows that moves in batches leave behind:
// review sessions, blueprints, bindings, the moves' history and the folders
// their executions created.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/sqlite.hpp"
#include "move_batches/records.hpp"
#include "store/connection.hpp"
#include "support/temp_dir.hpp"

namespace batches_test {

// Records a failed result against the running test and prints its message. A fatal assertion in a
// helper only returns from the helper, so the calling test goes on after a failed write.
template <class R>
void must(const R& r) {
  ASSERT_TRUE(r) << r.error().message;
}

// Both the plan and the preview execution take the session id as their plan id. The execution id
// is "preview-" plus the blueprint id, so id "bp" gives "preview-bp".
inline move_batches::Blueprint blueprint(const std::string& id, const std::string& session,
                                         std::vector<execution::Operation> operations) {
  move_batches::Blueprint b;
  b.id = id;
  b.session_id = session;
  b.revision = std::string(64, 'a');
  b.plan.id = session;
  b.execution.id = "preview-" + id;
  b.execution.planId = session;
  b.execution.operations = std::move(operations);
  return b;
}

// Owns a temporary directory and a project database opened inside it. Each member inserts one kind
// of row through must, so a rejected insert fails the test.
struct Db {
  test_support::TempDir dir;
  common::sqlite::Connection conn;

  Db() {
    auto c = store::connect(dir / "project");
    EXPECT_TRUE(c) << (c ? "" : c.error());
    if (c) conn = std::move(*c);
    // Registers root 'root' at dir/source. session() refers to it by that id, so this row must
    // exist before any session row.
    must(conn.execute("INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) "
                      "VALUES('root',?1,'UNSORTED','2024-01-01T00:00:00.000Z','2024-01-01T00:00:00.000Z')",
                      {(dir / "source").string()}));
  }

  void session(const std::string& id) {
    must(conn.execute("INSERT INTO sort_sessions(id,root_id,active) VALUES(?1,'root',0)", {id}));
  }
  void snapshot(const std::string& id) {
    // INSERT OR IGNORE lets bind, history and created_directory name the same execution again
    // without a constraint failure. It also lets history pass one id as both move and current.
    must(conn.execute("INSERT OR IGNORE INTO execution_snapshots(id,plan_id,snapshot_json,status) "
                      "VALUES(?1,'plan','{}','APPLIED')",
                      {id}));
  }
  void store(const move_batches::Blueprint& b) {
    must(conn.execute("INSERT INTO move_blueprints(id,session_id,revision,blueprint_json) VALUES(?1,?2,?3,?4)",
                      {b.id, b.session_id, b.revision, common::json::to_text(b)}));
  }
  // Makes sure the execution has a snapshot row first. The stored binding fills only the selected
  // ids and the execution id.
  void bind(const std::string& execution_id, const std::string& blueprint_id, std::vector<std::string> items) {
    snapshot(execution_id);
    move_batches::Binding binding;
    binding.selected_item_ids = std::move(items);
    binding.execution.id = execution_id;
    must(conn.execute("INSERT INTO move_batch_bindings(execution_id,blueprint_id,binding_json) VALUES(?1,?2,?3)",
                      {execution_id, blueprint_id, common::json::to_text(binding)}));
  }
  // Both ends of the history row get a snapshot row before the link is written.
  void history(const std::string& move_id, const std::string& current_id, const std::string& state) {
    snapshot(move_id);
    snapshot(current_id);
    must(conn.execute("INSERT INTO execution_move_history(move_id,current_id,state) VALUES(?1,?2,?3)",
                      {move_id, current_id, state}));
  }
  // Records the folder as CREATED by the execution, together with its identity.
  void created_directory(const std::string& execution_id, const std::string& path, const std::string& identity) {
    snapshot(execution_id);
    must(conn.execute("INSERT INTO execution_directories(execution_id,path,state,identity) VALUES(?1,?2,'CREATED',?3)",
                      {execution_id, path, identity}));
  }
};

}  // namespace batches_test

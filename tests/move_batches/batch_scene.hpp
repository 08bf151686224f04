// A real project with a frozen review of three photos in two folders, and
// batch previews of it stored as the batch builder stores them: real files
// in a real source folder, the review's session, its blueprint under the
// review's current revision, and each batch's PREVIEW execution with its
// binding. The move engine applies these batches like any other preview.
//
//   item-a  a.jpg -> NORVALE/Trip/a.jpg
//   item-b  b.jpg -> NORVALE/Trip/b.jpg
//   item-c  c.jpg -> NORVALE/Party/c.jpg
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/sqlite.hpp"
#include "common/uuid.hpp"
#include "execution/apply.hpp"
#include "execution/executions.hpp"
#include "execution/inverse_preview.hpp"
#include "execution/move_test_support.hpp"
#include "execution/paths.hpp"
#include "execution/preview.hpp"
#include "move_batches/records.hpp"
#include "move_batches/revision.hpp"
#include "move_batches/validation.hpp"
#include "raw_export/jobs.hpp"
#include "support/temp_dir.hpp"

namespace batch_scene {

namespace fs = std::filesystem;

template <class R>
void must(const R& r) {
  ASSERT_TRUE(r) << r.error();
}

struct Planned {
  std::string item;
  std::string source;       // relative to the source folder
  std::string destination;  // relative to the source folder
};

inline const std::vector<Planned> kReview = {
    {"item-a", "a.jpg", "NORVALE/Trip/a.jpg"},
    {"item-b", "b.jpg", "NORVALE/Trip/b.jpg"},
    {"item-c", "c.jpg", "NORVALE/Party/c.jpg"},
};

struct Scene {
  test_support::TempDir tmp;
  common::sqlite::Connection conn;
  std::string src;   // the source folder
  std::string out;   // its output folder
  std::string trip;  // two planned group folders
  std::string party;
  std::string root_id = "root";
  move_batches::Blueprint blueprint;

  Scene() {
    raw_export::jobs::install_hooks();
    move_batches::install_apply_checks();
    auto c = store::connect(project());
    if (!c) {
      ADD_FAILURE() << c.error();
      return;
    }
    conn = std::move(*c);
    fs::create_directories(tmp / "photos");
    src = fs::canonical(tmp / "photos").string();
    out = src + "/NORVALE";
    trip = out + "/Trip";
    party = out + "/Party";
    for (const auto& p : kReview) std::ofstream(src + "/" + p.source, std::ios::binary) << "photo " << p.item;
    auto identity = platform::filesystem::identity(src);
    EXPECT_TRUE(identity) << identity.error();
    run("INSERT INTO library_roots(id,path,kind,created_at,last_seen_at,filesystem_identity) "
        "VALUES('root',?1,'UNSORTED','t','t',?2)",
        {src, identity.value_or("")});
    run("INSERT INTO sort_sessions(id,root_id,active) VALUES('s','root',1)");
    run("INSERT INTO sort_sessions(id,root_id,active) VALUES('t','root',0)");
    for (const auto& p : kReview) media(p.item, p.item + "-file", src + "/" + p.source);
    freeze();
  }

  fs::path project() const { return tmp / "project"; }

  void run(const std::string& sql, const std::vector<common::sqlite::Param>& params = {}) {
    auto r = conn.execute(sql, params);
    ASSERT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
  }

  // A media file in the inventory, member of the asset group `item`.
  void media(const std::string& item, const std::string& id, const std::string& path) {
    run("INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
        "modified_ns,quick_fingerprint,last_seen_at) VALUES(?1,'root',?2,?2,?2,'jpg','PHOTO',1,0,'q','t')",
        {id, path});
    run("INSERT OR IGNORE INTO asset_groups(id,primary_media_file_id,asset_type,confidence,reason,last_resolved_token) "
        "VALUES(?1,?2,'RAW_PAIR',1.0,'same name','t')",
        {item, id});
    run("INSERT INTO asset_group_members(asset_group_id,media_file_id,role) VALUES(?1,?2,'PRIMARY')", {item, id});
  }

  // The execution of the planned moves as the builder makes it now: folders
  // that do not exist yet are planned, the nearest existing one is the root.
  execution::Execution plan(const std::vector<Planned>& moves) {
    execution::Execution e;
    e.id = common::uuid::v4();
    e.planId = "s";
    e.planSignature = std::string(64, '0');
    e.logicalItems = e.physicalFiles = moves.size();
    for (size_t k = 0; k < moves.size(); ++k) {
      const std::string destination = src + "/" + moves[k].destination;
      const std::string parent = *execution::paths::parent(destination);
      auto root = execution::preview::nearest_existing(parent);
      EXPECT_TRUE(root) << root.error();
      execution::Operation op;
      if (fs::exists(src + "/" + moves[k].source)) {
        op = move_test::plan(e.id, k, src, src + "/" + moves[k].source, root.value_or(src), destination);
      } else {
        // Moved already: the batch carries the frozen fingerprints.
        for (const auto& frozen : blueprint.execution.operations)
          if (frozen.itemId == moves[k].item) op = frozen;
        op.ordinal = k;
      }
      op.itemId = moves[k].item;
      op.mediaFileId = moves[k].item + "-file";
      std::vector<std::string> missing;
      for (auto at = std::optional<std::string>(parent); at && !fs::exists(*at); at = execution::paths::parent(*at))
        missing.insert(missing.begin(), *at);
      for (const auto& d : missing)
        if (std::find(e.directories.begin(), e.directories.end(), d) == e.directories.end()) e.directories.push_back(d);
      e.operations.push_back(std::move(op));
    }
    return e;
  }

  // The blueprint of the whole review under the review's current revision;
  // `shape` may fill in what the builder would freeze beyond the operations.
  void freeze(const std::function<void(move_batches::Blueprint&)>& shape = {}) {
    blueprint = {};
    blueprint.id = common::uuid::v4();
    blueprint.session_id = "s";
    auto revision = move_batches::revision(conn, "s");
    ASSERT_TRUE(revision) << revision.error();
    blueprint.revision = *revision;
    blueprint.plan.id = "s";
    blueprint.execution = plan(kReview);
    if (shape) shape(blueprint);
    run("INSERT INTO move_blueprints(id,session_id,revision,blueprint_json) VALUES(?1,?2,?3,?4)",
        {blueprint.id, blueprint.session_id, blueprint.revision, common::json::to_text(blueprint)});
  }

  // Stores a PREVIEW of `items` bound to the blueprint. The binding carries
  // the execution as `bound` makes it (unchanged by default), and each
  // operation's destination root as a folder the batch inherits.
  execution::Execution batch(const std::vector<std::string>& items,
                             const std::function<void(move_batches::Binding&)>& bound = {}) {
    std::vector<Planned> moves;
    for (const auto& p : kReview)
      if (std::find(items.begin(), items.end(), p.item) != items.end()) moves.push_back(p);
    execution::Execution e = plan(moves);
    run("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES(?1,?2,?3,'PREVIEW')",
        {e.id, e.planId, common::json::to_text(e)});
    move_batches::Binding binding;
    binding.selected_item_ids = items;
    binding.execution = e;
    for (const auto& op : e.operations)
      binding.inherited_directories.push_back({op.destinationRoot, op.destinationRootIdentity});
    std::sort(binding.inherited_directories.begin(), binding.inherited_directories.end());
    binding.inherited_directories.erase(
        std::unique(binding.inherited_directories.begin(), binding.inherited_directories.end()),
        binding.inherited_directories.end());
    if (bound) bound(binding);
    run("INSERT INTO move_batch_bindings(execution_id,blueprint_id,binding_json) VALUES(?1,?2,?3)",
        {e.id, blueprint.id, common::json::to_text(binding)});
    return e;
  }

  // The engine's check of the stored execution as the engine reads it.
  common::Result<void> validate(const std::string& id) {
    auto live = execution::load(conn, id);
    NORVALE_TRY(live);
    return move_batches::validate_execution_conn(conn, *live);
  }

  common::Result<execution::Execution> apply(const std::string& id) {
    return execution::apply_with_progress(project(), id, {});
  }

  bool present(const std::string& relative) const {
    struct stat st;
    return ::lstat((src + "/" + relative).c_str(), &st) == 0;
  }
};

}  // namespace batch_scene

// Reading executions back with their live state, and the folders they created.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "execution/executions.hpp"
#include "execution/snapshot.hpp"
#include "move_test_support.hpp"

namespace {

using execution::Execution;
using move_test::record;

// A PREVIEW snapshot with no live rows comes back exactly as stored from all three readers.
TEST(ExecutionsLoad, PreviewKeepsItsStoredValues) {
  move_test::Project p;
  Execution e = record("e", 2);
  e.directories = {"/src/NORVALE/x"};
  p.insert(e);
  auto intent = execution::read_intent(p.conn, "e");
  ASSERT_TRUE(intent) << intent.error();
  // read_intent returns the stored JSON text next to the parsed execution, and that text must
  // equal the execution's serialisation byte for byte.
  EXPECT_EQ(intent->text, common::json::to_text(e));
  EXPECT_EQ(intent->execution, e);
  auto alone = execution::read_stored(p.conn, "e");
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(*alone, e);
  auto loaded = execution::load(p.conn, "e");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, e);
  // With nothing laid over, status stays PREVIEW and the derived cleanup fields keep their empty
  // defaults.
  EXPECT_EQ(execution::to_text(loaded->status), "PREVIEW");
  EXPECT_EQ(loaded->removedSourceFolders, 0u);
  EXPECT_TRUE(loaded->cleanupWarnings.empty());
  EXPECT_FALSE(loaded->undoStatus);
}

TEST(ExecutionsLoad, LiveStateIsLaidOverTheSnapshot) {
  move_test::Project p;
  Execution e = record("e", 3);
  // Three spellings name two folders: the trailing-slash and double-slash forms both refer to
  // /src/NORVALE/x.
  e.directories = {"/src/NORVALE/x/", "/src/NORVALE/y", "/src/NORVALE//x"};
  e.sourceDirectories = {{"/src/a", "unix:1:1", std::nullopt, std::nullopt},
                         {"/src/b", "unix:1:2", std::nullopt, std::nullopt},
                         {"/src/c", "unix:1:3", std::nullopt, std::nullopt},
                         {"/src/d", "unix:1:4", std::nullopt, std::nullopt}};
  // Inserted as APPLYING, then the row's status and error columns are changed; the snapshot JSON
  // itself still says PREVIEW.
  p.insert(e, "APPLYING");
  p.run("UPDATE execution_snapshots SET status='RECOVERY_REQUIRED',error='disk full' WHERE id='e'");
  // Journal rows exist for ordinals 0 and 1 only, so operation 2 keeps the phase and state stored
  // in the snapshot.
  p.run("INSERT INTO execution_journal(execution_id,ordinal,phase,state) VALUES('e',0,'COMMITTED','COMMITTED')");
  p.run("INSERT INTO execution_journal(execution_id,ordinal,phase,state,error) VALUES('e',1,'COPIED','CONFLICTED','odd')");
  // Only the double-slash spelling is recorded as CREATED, which decides which spelling of x
  // survives below.
  p.run("INSERT INTO execution_directories(execution_id,path,state,identity) VALUES('e','/src/NORVALE//x','CREATED','i')");
  // One source folder removed and three skipped; of the skips only /src/c yields a cleanup
  // warning, while /src/b's text and /src/d's absent error do not.
  for (const auto& [path, state, error] :
       {std::tuple{"/src/a", "REMOVED", ""}, std::tuple{"/src/b", "SKIPPED", "Folder still contains files"},
        std::tuple{"/src/c", "SKIPPED", "Source folder metadata changed"}, std::tuple{"/src/d", "SKIPPED", ""}}) {
    p.run(
        "INSERT INTO execution_source_directories(execution_id,path,record_json,state,error) VALUES('e',?1,'{}',?2,?3)",
        {std::string(path), std::string(state),
         *error ? common::sqlite::Param(std::string(error)) : common::sqlite::Param(common::sqlite::Null{})});
  }

  auto loaded = execution::load(p.conn, "e");
  ASSERT_TRUE(loaded) << loaded.error();
  // Status and error come from the row's columns, not from the snapshot JSON.
  EXPECT_EQ(execution::to_text(loaded->status), "RECOVERY_REQUIRED");
  EXPECT_EQ(loaded->error, "disk full");
  EXPECT_EQ(execution::to_text(loaded->operations[0].phase), "COMMITTED");
  EXPECT_EQ(execution::to_text(loaded->operations[0].state), "COMMITTED");
  EXPECT_EQ(execution::to_text(loaded->operations[1].phase), "COPIED");
  EXPECT_EQ(execution::to_text(loaded->operations[1].state), "CONFLICTED");
  EXPECT_EQ(loaded->operations[1].error, "odd");
  EXPECT_EQ(execution::to_text(loaded->operations[2].phase), "PREPARED");  // no journal row: the stored values stay
  EXPECT_EQ(execution::to_text(loaded->operations[2].state), "NOT_COMMITTED");
  // One entry per folder; the created spelling wins.
  EXPECT_EQ(loaded->directories, (std::vector<std::string>{"/src/NORVALE//x", "/src/NORVALE/y"}));
  // Only /src/a, in state REMOVED, is counted.
  EXPECT_EQ(loaded->removedSourceFolders, 1u);
  EXPECT_EQ(loaded->cleanupWarnings, std::vector<std::string>{"/src/c: Source folder metadata changed"});

  // The stored text never changes.
  EXPECT_EQ(p.text("SELECT json_extract(snapshot_json,'$.status') FROM execution_snapshots WHERE id='e'"), "PREVIEW");
}

TEST(ExecutionsLoad, Refusals) {
  move_test::Project p;
  auto missing = execution::load(p.conn, "nope");
  ASSERT_FALSE(missing);
  // A missing id is reported as NO_ROWS both by load and by load_state.
  EXPECT_EQ(missing.error(), execution::NO_ROWS);
  auto state = execution::snapshot::load_state(p.conn, "nope", record("nope"));
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), execution::NO_ROWS);

  // 'bad' holds JSON without the required fields; 'alias' is stored under its own id but holds the
  // serialised execution whose id is 'other'.
  p.run("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES('bad','p','{\"id\":\"bad\"}','PREVIEW')");
  Execution other = record("other");
  p.run("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES('alias','p',?1,'PREVIEW')",
        {common::json::to_text(other)});
  // The execution alone is refused as the execution with its text is.
  for (const char* id : {"bad", "alias", "nope"}) {
    SCOPED_TRACE(id);
    auto with_text = execution::read_intent(p.conn, id);
    auto alone = execution::read_stored(p.conn, id);
    ASSERT_FALSE(with_text);
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error(), with_text.error());
  }
  auto bad = execution::read_stored(p.conn, "bad");
  // rfind with position 0 only checks that the message starts with this prefix; the parser may add
  // any detail after it.
  EXPECT_EQ(bad.error().rfind("missing field `planId`", 0), 0u) << bad.error();
  EXPECT_EQ(execution::read_stored(p.conn, "alias").error(), "Execution snapshot alias holds another execution");
}

TEST(ExecutionsPending, UnfinishedOnlyOldestFirst) {
  move_test::Project p;
  const char* states[] = {"INTERRUPTED", "APPLIED", "APPLYING", "PREVIEW", "RECOVERY_REQUIRED", "INVALIDATED"};
  // e0 to e5 receive the six statuses in order, so the unfinished ones are e0, e2 and e4.
  for (int i = 0; i < 6; ++i) p.insert(record("e" + std::to_string(i)), states[i]);
  // An older creation time sorts first whatever the row order.
  p.run("UPDATE execution_snapshots SET created_at='2000-01-01 00:00:00' WHERE id='e4'");
  auto ids = execution::pending_ids(p.conn);
  ASSERT_TRUE(ids) << ids.error();
  // PREVIEW, APPLIED and INVALIDATED rows are left out; the backdated e4 leads, followed by e0 and
  // then e2.
  EXPECT_EQ(*ids, (std::vector<std::string>{"e4", "e0", "e2"}));
}

TEST(ExecutionsDirectories, DistinctKeepsTheCreatedSpelling) {
  move_test::Project p;
  p.insert(record("e"));
  // Records a failure and falls back to an empty list so the comparisons still run.
  auto distinct = [&](std::vector<std::string> folders) {
    auto r = execution::distinct_directories(p.conn, "e", folders);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(std::vector<std::string>{});
  };
  // With no CREATED row, the first spelling of each folder wins, and /a/./b folds into /a/b as
  // well.
  EXPECT_EQ(distinct({"/a/b/", "/a/b", "/a/c", "/a/./b"}), (std::vector<std::string>{"/a/b/", "/a/c"}));
  // Once /a/b is recorded as CREATED, that spelling replaces /a/b/ even though /a/b/ comes first
  // in the input.
  p.run("INSERT INTO execution_directories(execution_id,path,state,identity) VALUES('e','/a/b','CREATED','i')");
  EXPECT_EQ(distinct({"/a/b/", "/a/b", "/a/c"}), (std::vector<std::string>{"/a/b", "/a/c"}));
  EXPECT_EQ(distinct({"/a/b", "/a/b/"}), (std::vector<std::string>{"/a/b"}));
  // Letter case is not folded.
  EXPECT_EQ(distinct({"/a/B", "/a/b"}), (std::vector<std::string>{"/a/B", "/a/b"}));
}

TEST(ExecutionsDirectories, CreatedFoldersMustKeepTheirIdentity) {
  move_test::Project p;
  p.insert(record("e"));
  const std::string top = (p.tmp / "out/Trip").string();
  const std::string deep = top + "/RAW";
  std::filesystem::create_directories(deep);
  // This row has no state or identity, so it is not CREATED; only the two CREATED rows, Trip and
  // RAW, are returned.
  p.run("INSERT INTO execution_directories(execution_id,path) VALUES('e',?1)", {(p.tmp / "out").string()});
  p.run("INSERT INTO execution_directories(execution_id,path,state,identity) VALUES('e',?1,'CREATED',?2)",
        {top, move_test::must(platform::filesystem::identity(top))});
  p.run("INSERT INTO execution_directories(execution_id,path,state,identity) VALUES('e',?1,'CREATED',?2)",
        {deep, move_test::must(platform::filesystem::identity(deep))});
  auto created = execution::created_directories(p.conn, "e");
  ASSERT_TRUE(created) << created.error();
  ASSERT_EQ(created->size(), 2u);

  // A file under RAW passes while both folders are intact; TripX merely shares a string prefix
  // with Trip, so no created folder applies to it.
  EXPECT_TRUE(execution::check_created(*created, deep + "/a.cr2"));
  EXPECT_TRUE(execution::check_created(*created, (p.tmp / "out/TripX/a.jpg").string()));
  // The deeper folder was replaced: every matching folder is tested, not only the first.
  std::filesystem::rename(deep, top + "/RAW-old");
  std::filesystem::create_directories(deep);
  // RAW now has a new identity, so the check fails even though Trip, which also contains the path,
  // is still intact.
  auto r = execution::check_created(*created, deep + "/a.cr2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Created destination directory changed before operation");
  // A file directly under Trip is checked against Trip only, which is unchanged.
  EXPECT_TRUE(execution::check_created(*created, top + "/a.jpg"));
  std::filesystem::remove_all(top);
  // With Trip removed, reading its identity fails and the OS error text is passed on.
  auto gone = execution::check_created(*created, top + "/a.jpg");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
}

}  // namespace

// Folder ownership and companion membership of moves in batches, on real
// folders and a real project database.
#include <gtest/gtest.h>

#include <filesystem>

#include "batches_support.hpp"
#include "move_batches/selection.hpp"
#include "platform/filesystem.hpp"

namespace {

namespace fs = std::filesystem;
using namespace batches_test;
namespace selection = move_batches::selection;

// On failure a test failure is recorded and an empty string returned, so the comparisons that
// follow fail instead of stopping the test.
std::string identity_of(const fs::path& p) {
  auto id = platform::filesystem::identity(p);
  EXPECT_TRUE(id) << id.error();
  return id ? *id : "";
}

// The exact sentence the selection functions return for a folder the review does not own; the
// tests compare whole strings.
std::string not_owned(const fs::path& p) {
  return "Destination folder ownership changed: " + p.string() + ". Undo the sample before re-planning.";
}

// A review "s" whose applied batch (move-1, now current as redo-1) created
// NORVALE/Trip inside the source folder.
struct Moved : Db {
  fs::path source = dir / "source";
  // The output folder lies inside the source folder, and Trip sits two levels below source.
  fs::path output = source / "NORVALE";
  fs::path trip = output / "Trip";

  // Trip must exist on disk before created_directory records its identity. The records chain
  // blueprint bp of session s to move-1 with item g1, move-1 to history redo-1 in state APPLIED,
  // and redo-1 to Trip's identity.
  Moved() {
    fs::create_directories(trip);
    session("s");
    session("other");
    store(blueprint("bp", "s", {}));
    bind("move-1", "bp", {"g1"});
    history("move-1", "redo-1", "APPLIED");
    created_directory("redo-1", trip.string(), identity_of(trip));
  }

  // Only the fields the selection checks in this file read are filled: item, media file, source
  // root and destination.
  execution::Operation op(const std::string& item, const std::string& file, const fs::path& destination) {
    execution::Operation o;
    o.itemId = item;
    o.mediaFileId = file;
    o.sourceRoot = source.string();
    o.destination = destination.string();
    return o;
  }

  // A media_files row whose missing flag is stored as 0 or 1; an empty group leaves the file in no
  // group.
  void media(const std::string& id, const std::string& group, bool missing = false) {
    must(conn.execute("INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,"
                      "size_bytes,modified_ns,quick_fingerprint,metadata_status,missing,last_seen_at,content_category) "
                      "VALUES(?1,'root','/a/'||?1,?1,?1,'jpg','PHOTO',1,0,'f','EXTRACTED',?2,'2024','GALLERY')",
                      {id, int64_t{missing}}));
    if (group.empty()) return;
    // INSERT OR IGNORE lets a second file of the same group reuse the existing group row, which
    // keeps the first file as its primary.
    must(conn.execute("INSERT OR IGNORE INTO asset_groups(id,primary_media_file_id,asset_type,confidence,reason,"
                      "last_resolved_token) VALUES(?1,?2,'RAW_PAIR',1.0,'same name','t')",
                      {group, id}));
    must(conn.execute("INSERT INTO asset_group_members(asset_group_id,media_file_id,role) VALUES(?1,?2,'PRIMARY')",
                      {group, id}));
  }
};

TEST(Ownership, OnlyTheFolderAnAppliedBatchOfThisReviewCreated) {
  Moved m;
  // On success the identity returned is the one recorded when the batch created Trip.
  auto owned = selection::owned(m.conn, "s", m.trip.string());
  ASSERT_TRUE(owned) << owned.error();
  EXPECT_EQ(*owned, identity_of(m.trip));

  // Session other has no applied batch that created Trip, so it gets the ownership refusal for the
  // same path.
  auto elsewhere = selection::owned(m.conn, "other", m.trip.string());
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), not_owned(m.trip));

  // The same name on a folder made again is not the folder the batch made.
  fs::path keep = m.dir / "kept";
  // The original Trip is moved aside so a new directory can take its path with a different
  // identity, then put back so the later checks see the recorded folder again.
  fs::rename(m.trip, keep);
  fs::create_directories(m.trip);
  auto remade = selection::owned(m.conn, "s", m.trip.string());
  ASSERT_FALSE(remade);
  EXPECT_EQ(remade.error(), not_owned(m.trip));
  fs::remove(m.trip);
  fs::rename(keep, m.trip);

  // Every history row becomes UNDONE, so no applied batch of s claims Trip any longer.
  ASSERT_TRUE(m.conn.execute("UPDATE execution_move_history SET state='UNDONE'"));
  auto undone = selection::owned(m.conn, "s", m.trip.string());
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error(), not_owned(m.trip));

  // A link pointing at the owned Trip is refused for being a link, with its own sentence, not with
  // the ownership one.
  fs::create_directory_symlink(m.trip, m.output / "Link");
  auto link = selection::owned(m.conn, "s", (m.output / "Link").string());
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "Symbolic link in execution path: " + (m.output / "Link").string());
}

TEST(Ownership, PlannedFoldersOfABatch) {
  Moved m;
  fs::path beach = m.output / "Beach";
  auto bp = blueprint("bp2", "s", {m.op("g1", "f1", m.trip / "a.jpg"), m.op("g2", "f2", beach / "b.jpg")});
  bp.execution.directories = {m.trip.string(), beach.string()};
  bp.plan.groups = {{"t", "Trip", m.trip.string(), {}}, {"b", "Beach", beach.string(), {}}};

  // Trip is owned; Beach does not exist yet: the batch will make it.
  auto fine = selection::validate_directories(m.conn, bp, bp.execution.operations);
  EXPECT_TRUE(fine) << fine.error();
  auto names = selection::owned_folder_names(m.conn, bp);
  ASSERT_TRUE(names) << names.error();
  // Only Trip is named; Beach, not yet on disk, owns nothing.
  EXPECT_EQ(*names, std::set<std::string>{"Trip"});

  // A Beach that appeared since is nobody's.
  fs::create_directories(beach);
  // Beach now exists without any record of this review creating it, so it is refused.
  auto beach_refused = selection::validate_directories(m.conn, bp, bp.execution.operations);
  ASSERT_FALSE(beach_refused);
  EXPECT_EQ(beach_refused.error(), not_owned(beach));
  // With only the Trip operation passed, Beach is not checked, so only folders holding the given
  // operations' destinations count.
  EXPECT_TRUE(selection::validate_directories(m.conn, bp, {bp.execution.operations[0]}));
  // owned_folder_names looks at every planned folder, not a chosen subset of operations, so Beach
  // refuses it too.
  auto beach_named = selection::owned_folder_names(m.conn, bp);
  ASSERT_FALSE(beach_named);
  EXPECT_EQ(beach_named.error(), not_owned(beach));

  // A planned folder holds a destination at any depth below it.
  bp.execution.directories = {m.output.string()};
  auto output_refused = selection::validate_directories(m.conn, bp, {bp.execution.operations[0]});
  ASSERT_FALSE(output_refused);
  EXPECT_EQ(output_refused.error(), not_owned(m.output));

  bp.execution.directories = {m.trip.string()};
  bp.execution.operations.clear();
  // With no operations the call fails with "Empty blueprint" even though a planned folder is still
  // listed.
  auto empty = selection::owned_folder_names(m.conn, bp);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Empty blueprint");
}

TEST(Membership, AnItemsPresentFilesMustBeTheFilesItMoves) {
  constexpr const char* kChanged =
      "Companion membership changed. Scan and review again before moving this logical item.";
  struct Case {
    const char* name;
    std::function<void(Moved&)> change;
    bool holds;
  };
  // Each case builds its own Moved, so a change made by one case never reaches the next.
  for (const auto& c : std::vector<Case>{
           {"unchanged", [](Moved&) {}, true},
           {"a file joined the group", [](Moved& m) { m.media("f3", "g1"); }, false},
           {"a file of the group is missing",
            [](Moved& m) { ASSERT_TRUE(m.conn.execute("UPDATE media_files SET missing=1 WHERE id='f2'")); }, false},
           {"the lone file joined a group",
            [](Moved& m) {
              // f8 creates group g9, and f7, moved as the lone item file:f7, is then added to g9
              // as a RAW member.
              m.media("f8", "g9");
              ASSERT_TRUE(m.conn.execute(
                  "INSERT INTO asset_group_members(asset_group_id,media_file_id,role) VALUES('g9','f7','RAW')"));
            },
            false},
       }) {
    SCOPED_TRACE(c.name);
    Moved m;
    // Baseline: g1 holds f1 and f2, and f7 belongs to no group, matching the three operations
    // passed below.
    m.media("f1", "g1");
    m.media("f2", "g1");
    m.media("f7", "");
    c.change(m);
    auto r = selection::validate_membership(
        m.conn, {m.op("g1", "f1", m.trip / "1.jpg"), m.op("g1", "f2", m.trip / "2.jpg"),
                 m.op("file:f7", "f7", m.trip / "7.jpg")});
    // On an unexpected pass the comparison sees "holds", so the failure message still shows what
    // came back.
    if (c.holds)
      EXPECT_TRUE(r) << r.error();
    else
      EXPECT_EQ(r ? "holds" : r.error(), kChanged);
  }
}

}  // namespace

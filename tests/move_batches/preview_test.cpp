// The move preview builder on a source folder scanned for real: where every
// file is planned to go, under which names, which folders must be made, and
// which problems are recorded instead of failing the preview.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "common/sha256.hpp"
#include "execution/preview.hpp"
#include "move_batches/preview_builder.hpp"
#include "preview_support.hpp"
#include "platform/filesystem.hpp"

namespace {

using namespace preview_test;
using move_batches::preview::Guards;

// Braced initialisation evaluates left to right, so the folder's last component (for
// "/x/NORVALE/Trip", "Trip") is taken as the second member before the folder string is moved into
// the third.
execution::MoveGroup group(std::string id, std::string folder, std::vector<execution::MoveItem> items) {
  return {id, fs::path(folder).filename().string(), std::move(folder), std::move(items)};
}

// Each test gets its own ScannedFolder, so every case starts from a fresh temporary project and
// source folder.
class Preview : public ::testing::Test {
 protected:
  ScannedFolder f;

  // The plan belongs to the current session; its third member is left empty.
  execution::MovePlan plan(std::vector<execution::MoveGroup> groups) {
    return {f.session.id, std::move(groups), {}};
  }
  // Builds with Guards::kTake. On failure it records a non-fatal failure and returns an empty
  // Execution, so the expectations that follow fail instead of dereferencing an error.
  execution::Execution build(const execution::MovePlan& p) {
    auto e = move_batches::preview::preview_impl(f.project, p, fs::path(f.session.source_path), Guards::kTake);
    EXPECT_TRUE(e) << (e ? "" : e.error());
    return e ? std::move(*e) : execution::Execution{};
  }
  // destination relative to NORVALE, by source relative to the source folder
  std::map<std::string, std::string> destinations(const execution::Execution& e) {
    // Both prefixes end in "/" so that the stripped keys and values have no leading slash. An
    // operation outside either root is still inserted, with an unstripped remainder. The map is
    // keyed by source, so two operations on one source would keep only the last destination.
    std::map<std::string, std::string> out;
    const std::string src = f.canonical_source() + "/";
    const std::string output = f.output() + "/";
    for (const auto& op : e.operations) {
      EXPECT_TRUE(op.source.starts_with(src)) << op.source;
      EXPECT_TRUE(op.destination.starts_with(output)) << op.destination;
      out[op.source.substr(src.size())] = op.destination.substr(output.size());
    }
    return out;
  }
  // Reads the stored status of one execution snapshot. The tests use it to tell the newest preview
  // ("PREVIEW") from one made stale ("INVALIDATED").
  std::string status_of(const std::string& id) {
    auto c = f.conn();
    return scan_test::one(c, "SELECT status FROM execution_snapshots WHERE id=?1", {id});
  }
};

TEST_F(Preview, CompanionsShareOneNameNumberAndTheXmpFollowsItsRaw) {
  // put_unique appends distinct bytes, so these photos are never taken as duplicates of each
  // other.
  f.put_unique("a/IMG_1.JPG", "photo.jpg");
  // A JPEG and a RAW with the same stem in one folder. The scan pairs them into one item, which
  // the assertion below checks before any preview is built.
  f.put("b/IMG_1.JPG", "raw-mate.jpg");
  f.put("b/IMG_1.CR2", "raw.dng");
  f.write("b/IMG_1.xmp", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  f.put_unique("c/IMG_2.JPG", "photo.jpg");
  f.write("c/IMG_2.xmp", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  f.put_unique("d/left.jpg", "photo.jpg");
  // A file already inside NORVALE. It is not counted among the untouched files, while d/left.jpg,
  // which no group names, is.
  f.put_unique("NORVALE/Old/moved.jpg", "photo.jpg");
  f.choose_and_scan();
  const std::string trip = f.output() + "/Trip";
  const auto p = plan({group("g1", trip, {{f.item_of("a/IMG_1.JPG"), {}}, {f.item_of("b/IMG_1.JPG"), {}},
                                          {f.item_of("c/IMG_2.JPG"), {}}})});
  ASSERT_EQ(f.item_of("b/IMG_1.JPG"), f.item_of("b/IMG_1.CR2")) << "the scan pairs the RAW with its JPEG";
  // The same plan is built twice. The second build marks the first snapshot INVALIDATED, and only
  // the second stays a PREVIEW.
  const auto first = build(p);
  const auto e = build(p);
  EXPECT_EQ(status_of(first.id), "INVALIDATED") << "a newer preview makes the older one stale";
  EXPECT_EQ(status_of(e.id), "PREVIEW");

  EXPECT_TRUE(e.conflicts.empty()) << common::json::write(common::json::to_value(e.conflicts));
  // a/IMG_1.JPG takes the name first. b/IMG_1.JPG collides, so it becomes "IMG_1 (2)", and its CR2
  // and XMP share that number inside RAW. The XMP of c, which has no RAW, stays beside its JPEG.
  EXPECT_EQ(destinations(e), (std::map<std::string, std::string>{
                                 {"a/IMG_1.JPG", "Trip/IMG_1.JPG"},
                                 {"b/IMG_1.JPG", "Trip/IMG_1 (2).JPG"},
                                 {"b/IMG_1.CR2", "Trip/RAW/IMG_1 (2).CR2"},
                                 {"b/IMG_1.xmp", "Trip/RAW/IMG_1 (2).xmp"},
                                 {"c/IMG_2.JPG", "Trip/IMG_2.JPG"},
                                 {"c/IMG_2.xmp", "Trip/IMG_2.xmp"},
                             }));
  EXPECT_EQ(e.logicalItems, 3u);
  // Six files from three items: 1 from a, 3 from b, 2 from c.
  EXPECT_EQ(e.physicalFiles, 6u);
  // NORVALE already exists because NORVALE/Old was written, so only Trip and then Trip/RAW are
  // listed.
  EXPECT_EQ(e.directories, (std::vector<std::string>{trip, trip + "/RAW"})) << "NORVALE exists; parents first";
  EXPECT_EQ(e.planId, f.session.id);
  EXPECT_EQ(e.planSignature, *execution::preview::signature(p));
  EXPECT_EQ(e.untouchedFiles, 1u) << "files already in NORVALE are not counted";
  EXPECT_EQ(e.untouchedItems, 1u);
  EXPECT_EQ(e.untouchedPaths, std::vector<std::string>{f.canonical_source() + "/d/left.jpg"});

  ASSERT_EQ(e.previewGroups.size(), 1u);
  // One group holds every operation, so it lists ordinals 0 to 5 in order.
  EXPECT_EQ(e.previewGroups[0].operationOrdinals, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(e.previewGroups[0].logicalItems, 3u);
  EXPECT_EQ(e.previewGroups[0].sourceSubfolders, std::vector<std::string>{trip + "/RAW"});
  auto c = f.conn();
  for (const auto& op : e.operations) {
    // Each operation's ordinal equals its index in the operations vector.
    EXPECT_EQ(op.ordinal, static_cast<uint64_t>(&op - e.operations.data()));
    EXPECT_EQ(op.sha256, *platform::filesystem::hash(op.source));
    // The temporary file lies beside the destination. For destination .../Trip/IMG_1.JPG, ordinal
    // 0 and id X, it is .../Trip/.norvale-X-0.partial. The source recovery name below lies beside
    // the source in the same form.
    EXPECT_EQ(op.temporary, fs::path(op.destination).parent_path().string() + "/.norvale-" + e.id + "-" +
                                std::to_string(op.ordinal) + ".partial");
    EXPECT_EQ(op.sourceRecovery, fs::path(op.source).parent_path().string() + "/.norvale-" + e.id + "-" +
                                     std::to_string(op.ordinal) + ".source");
    EXPECT_EQ(execution::to_text(op.semantics), "SAME_VOLUME_MOVE");
    EXPECT_EQ(op.sourceRoot, f.session.source_path);
    EXPECT_EQ(op.destinationRoot, f.output());
    EXPECT_FALSE(op.preserveDestinationPath);
  }
  // What is stored is what was returned.
  auto stored = common::json::from_text<execution::Execution>(
      scan_test::one(c, "SELECT snapshot_json FROM execution_snapshots WHERE id=?1", {e.id}));
  ASSERT_TRUE(stored) << stored.error();
  // The snapshot read back from the database must equal the returned Execution field for field.
  EXPECT_EQ(*stored, e);
}

// Problems of single files are recorded and the preview is still stored.
TEST_F(Preview, ProblemsOfSingleFilesAreRecordedAsConflicts) {
  f.put_unique("one.jpg", "photo.jpg");
  f.put_unique("two.jpg", "photo.jpg");
  f.put_unique("three.jpg", "photo.jpg");
  // NORVALE/Taken exists on disk, but no batch of this review made it. A group aimed at it is
  // refused.
  fs::create_directories(f.source / "NORVALE/Taken");
  f.choose_and_scan();
  const std::string out = f.output();
  const std::string one = f.item_of("one.jpg");
  const std::string src = f.canonical_source();
  // Builds the conflict text "from → to: why" that is used for per-file problems.
  auto arrow = [](const std::string& from, const std::string& to, const std::string& why) {
    return from + " \u2192 " + to + ": " + why;
  };
  struct Case {
    std::string name;
    std::vector<execution::MoveGroup> groups;
    // Runs just before its case is built. The cases share one scanned folder and run in order, so
    // the append to one.jpg persists. That is why every later case uses two.jpg or three.jpg.
    std::function<void()> before;
    std::vector<std::string> conflicts;
    // The expected logicalItems. An invalid device folder yields 0, an item named twice counts 2,
    // and an item without files still counts 1.
    uint64_t items;
  };
  // One refusal message covers both a folder nested below a group folder and an existing folder
  // that no batch made. A year folder above the group folder is accepted without conflict.
  const std::string refused = move_batches::preview::kGroupFolderRefused;
  std::vector<Case> cases = {
      {"empty plan", {}, {}, {"No files to move"}, 0},
      {"changed since the scan",
       {group("g", out + "/Trip", {{one, {}}})},
       [&] { std::ofstream(f.source / "one.jpg", std::ios::app) << "more"; },
       {arrow(src + "/one.jpg", out + "/Trip/one.jpg", "Source changed since scanning; scan and review again")},
       1},
      {"device folder that is no name",
       {group("g", out + "/Trip", {{f.item_of("two.jpg"), std::string("a/b")}})},
       {},
       {"Trip: invalid device folder name a/b"},
       0},
      {"a folder below a folder",
       {group("g", out + "/Trip/Day 1", {{f.item_of("two.jpg"), {}}})},
       {},
       {arrow(src + "/two.jpg", out + "/Trip/Day 1/two.jpg", refused)},
       1},
      {"a year folder above the folder",
       {group("g", out + "/2023/Trip", {{f.item_of("two.jpg"), {}}})},
       {},
       {},
       1},
      {"an existing folder no batch made",
       {group("g", out + "/Taken", {{f.item_of("two.jpg"), {}}})},
       {},
       {arrow(src + "/two.jpg", out + "/Taken/two.jpg", refused)},
       1},
      {"outside NORVALE",
       {group("g", src + "/Elsewhere", {{f.item_of("two.jpg"), {}}})},
       {},
       {arrow(src + "/two.jpg", src + "/Elsewhere/two.jpg", "Photos must move into NORVALE inside the chosen folder.")},
       1},
      {"one file named twice",
       {group("g", out + "/Trip", {{f.item_of("three.jpg"), {}}, {f.item_of("three.jpg"), {}}})},
       {},
       {arrow(src + "/three.jpg", out + "/Trip/three (2).jpg", "A source file appears in multiple operations")},
       2},
      {"an item without files",
       {group("g", out + "/Trip", {{"file:nothing", {}}})},
       {},
       {"file:nothing has no available source files"},
       1},
  };
  // Each build is stored as the newest snapshot. Its status is checked at once, before the next
  // case's build replaces it, and it is PREVIEW even when conflicts were recorded.
  for (auto& c : cases) {
    if (c.before) c.before();
    const auto e = build(plan(c.groups));
    EXPECT_EQ(e.conflicts, c.conflicts) << c.name;
    EXPECT_EQ(e.logicalItems, c.items) << c.name;
    EXPECT_EQ(status_of(e.id), "PREVIEW") << c.name;
  }
}

// A DUPLICATES group keeps each file's path relative to the source folder below DUPLICATES, and
// every such operation preserves that path.
TEST_F(Preview, DuplicatesKeepTheirFoldersBelowDuplicates) {
  f.put_unique("top.jpg", "photo.jpg");
  f.put_unique("Trips/Rome/copy.jpg", "photo.jpg");
  f.put_unique("trips/other.jpg", "photo.jpg");
  f.choose_and_scan();
  const std::string dup = f.output() + "/DUPLICATES";
  const auto e = build(plan({group("duplicates", dup,
                                   {{f.item_of("top.jpg"), {}},
                                    {f.item_of("Trips/Rome/copy.jpg"), {}},
                                    {f.item_of("trips/other.jpg"), {}}})}));
  EXPECT_EQ(destinations(e), (std::map<std::string, std::string>{{"top.jpg", "DUPLICATES/top.jpg"},
                                                                  {"Trips/Rome/copy.jpg", "DUPLICATES/Trips/Rome/copy.jpg"}}));
  for (const auto& op : e.operations) EXPECT_TRUE(op.preserveDestinationPath);
  // "trips" and "Trips" differ only by case. The second mirrored folder conflicts, and its file
  // gets no operation.
  EXPECT_EQ(e.conflicts, std::vector<std::string>{f.canonical_source() + "/trips/other.jpg \u2192 " + dup +
                                                  "/trips/other.jpg: Mirrored duplicate folders conflict (including "
                                                  "case or Unicode)"});
  // No file was written under NORVALE here, so NORVALE itself is listed first, followed by each
  // mirrored folder, parents before children.
  EXPECT_EQ(e.directories, (std::vector<std::string>{f.output(), dup, dup + "/Trips", dup + "/Trips/Rome"}));
}

// The plan mixes a quote, a newline, a non-ASCII id, an absent and a present device, and a
// third-member pair. The fixed digest pins the exact serialised form, so any change in field order
// or escaping changes it.
TEST(PreviewSignature, IsTheHashOfTheCompactPlan) {
  const execution::MovePlan plan{"session-1",
                                 {{"g1",
                                   "Trip \"Oslo\"\n",
                                   "/photos/NORVALE/2023/Trip",
                                   {{"file:7", std::nullopt}, {"a\u00e9", std::string("Canon")}}}},
                                 {{"g1", "a"}}};
  EXPECT_EQ(*execution::preview::signature(plan), "eb7d76de6e1a3456bd11c0cd394193fc0e76d39787b50b6953060f1ff88ba5c7");
}

TEST_F(Preview, AnAppliedPlanIsNotPreviewedAgain) {
  f.put_unique("one.jpg", "photo.jpg");
  f.choose_and_scan();
  const auto p = plan({group("g", f.output() + "/Trip", {{f.item_of("one.jpg"), {}}})});
  const auto e = build(p);
  auto c = f.conn();
  // Marks the preview as applied directly in the database, without running it.
  ASSERT_TRUE(c.execute("UPDATE execution_snapshots SET status='APPLIED' WHERE id=?1", {e.id}));
  auto again = move_batches::preview::preview_impl(f.project, p, fs::path(f.session.source_path), Guards::kTake);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), move_batches::preview::kAlreadyApplied);
  // The refused preview inserts nothing, so the count stays at the one row from the first build.
  EXPECT_EQ(scan_test::one(c, "SELECT count(*) FROM execution_snapshots"), "1") << "a failed preview leaves no row";
}

}  // namespace

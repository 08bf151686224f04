// Checking and storing the sidecar's metadata answers, and the batches the
// walk sends, against the scripted sidecar.
#include <gtest/gtest.h>

#include "preparation/metadata.hpp"
#include "preparation/thumbnails.hpp"
#include "scan_support.hpp"
#include "support/fake_sidecar.hpp"

namespace {

using scan_test::one;
using scan_test::rows;

// Unwraps the parse result directly; every literal in these tests is well-formed JSON.
common::json::Value parse(const std::string& text) { return common::json::parse(text).value(); }

// An element is accepted only if all of these hold. Its metadata is an object. Its status is the
// string EXTRACTED, UNSUPPORTED or ERROR, in upper case. capture_times is an array. geo is present
// and is null or an object. Unknown keys and odd entries inside capture_times still pass here;
// entries are filtered when stored.
TEST(MetadataAnswer, ElementsThatAreRefused) {
  struct Case {
    const char* element;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"id":"a","metadata":{"status":"EXTRACTED","capture_times":[],"geo":null}})", true},
      {R"({"id":"a","metadata":{"status":"UNSUPPORTED","capture_times":[],"geo":{}}})", true},
      {R"({"id":"a","metadata":{"status":"ERROR","capture_times":[{"x":1}],"geo":null,"extra":1}})", true},
      {R"({"id":"a","metadata":{"status":"DONE","capture_times":[],"geo":null}})", false},
      // Pending is the inventory's own word for a file not handled yet.
      {R"({"id":"a","metadata":{"status":"PENDING","capture_times":[],"geo":null}})", false},
      {R"({"id":"a","metadata":{"status":"extracted","capture_times":[],"geo":null}})", false},
      {R"({"id":"a","metadata":{"status":1,"capture_times":[],"geo":null}})", false},
      {R"({"id":"a","metadata":{"status":"EXTRACTED","geo":null}})", false},
      {R"({"id":"a","metadata":{"status":"EXTRACTED","capture_times":{},"geo":null}})", false},
      {R"({"id":"a","metadata":{"status":"EXTRACTED","capture_times":[]}})", false},
      {R"({"id":"a","metadata":{"status":"EXTRACTED","capture_times":[],"geo":[1,2]}})", false},
      {R"({"id":"a","metadata":"EXTRACTED"})", false},
      {R"({"id":"a"})", false},
      {R"([1])", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(preparation::inventory::validated_metadata(parse(c.element)).has_value(), c.accepted) << c.element;
}

class MetadataStore : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so p exists before root calls add_root on it.
  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
  scan_test::Project p;
  std::string root = p.add_root("photos");

  // Inserts a media row directly, without a walk. ?4 fills both relative_path and filename. The id
  // is "file-" plus the name, so tests can write the sidecar's reply ids by hand. metadata_status
  // is left to the table default, which the cancel test reads back as PENDING.
  std::string add_file(const std::string& name) {
    std::string id = "file-" + name;
    auto r = p.conn().execute(
        "INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
        "modified_ns,quick_fingerprint,last_seen_at) VALUES(?1,?2,?3,?4,?4,'jpg','PHOTO',1,1,'f','t')",
        {id, root, (p.folder("photos") / name).string(), name});
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return id;
  }
};

TEST_F(MetadataStore, KeepsOnlyUsableValues) {
  std::string id = add_file("a.jpg");
  // Each value is kept only when its JSON type fits. width 4032.0 is not an integer, so it is
  // dropped. duration_ms, the largest unsigned 64-bit value, does not fit a signed column.
  // camera_model 7 is not a string. A capture entry without raw_value, or with a numeric source,
  // is skipped. A timezone_known that is not true is stored as 0. An integer latitude is stored as
  // the real 48.0, and a missing altitude as NULL.
  auto stored = preparation::inventory::persist_metadata(p.conn(), id, parse(R"({
    "status":"EXTRACTED","width":4032.0,"height":3024,"duration_ms":18446744073709551615,
    "camera_make":"Apple","camera_model":7,"content_identifier":"ABC",
    "capture_times":[
      {"source":"EXIF_ORIGINAL","value_utc_or_local":"2021:07:04 10:30:00+02:00","raw_value":"r","timezone_known":true,"strength":"STRONG"},
      {"source":"EXIF_DIGITIZED","value_utc_or_local":"2021:07:04 10:30:01","raw_value":"r","timezone_known":"yes","strength":"MEDIUM"},
      {"source":"NO_RAW","value_utc_or_local":"2021:07:04 10:30:01","strength":"WEAK"},
      {"source":1,"value_utc_or_local":"x","raw_value":"r","strength":"WEAK"}],
    "geo":{"latitude":48,"longitude":2.2945,"source":"EXIF_GPS"}})"));
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(one(p.conn(), "SELECT metadata_status,width,height,duration_ms,camera_make,camera_model,content_identifier "
                          "FROM media_files WHERE id=?1",
                {id}),
            "EXTRACTED|NULL|3024|NULL|Apple|NULL|ABC");
  EXPECT_EQ(rows(p.conn(), "SELECT source,value_utc_or_local,timezone_known,strength FROM capture_time_evidence "
                           "WHERE media_file_id=?1 ORDER BY rowid",
                 {id}),
            (std::vector<std::string>{"EXIF_ORIGINAL|2021:07:04 10:30:00+02:00|1|STRONG",
                                      "EXIF_DIGITIZED|2021:07:04 10:30:01|0|MEDIUM"}));
  EXPECT_EQ(one(p.conn(), "SELECT latitude,longitude,altitude,source FROM geo_evidence WHERE media_file_id=?1", {id}),
            "48.0|2.2945|NULL|EXIF_GPS");
}

TEST_F(MetadataStore, PositionNeedsNumbersAndASource) {
  // Four positions that must not be stored: null, a latitude written as a string, no source, and
  // no longitude. persist_metadata still succeeds for each.
  const char* geos[] = {R"(null)", R"({"latitude":"48","longitude":2,"source":"X"})",
                        R"({"latitude":48,"longitude":2})", R"({"latitude":48,"source":"X"})"};
  for (const char* geo : geos) {
    // The name comes from a hash of the geo text, so each case gets its own file row.
    std::string id = add_file(std::string("g") + std::to_string(std::hash<std::string>{}(geo)));
    auto m = parse(std::string(R"({"status":"EXTRACTED","capture_times":[],"geo":)") + geo + "}");
    ASSERT_TRUE(preparation::inventory::persist_metadata(p.conn(), id, m));
    EXPECT_EQ(one(p.conn(), "SELECT count(*) FROM geo_evidence WHERE media_file_id=?1", {id}), "0") << geo;
  }
}

// A reply shaped by hand for three jobs of known ids.
TEST_F(MetadataStore, AnElementCountsOnlyAtItsOwnPosition) {
  std::vector<preparation::inventory::MetadataJob> jobs;
  // Four jobs, each holding the inserted id and the relative path.
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) jobs.push_back({add_file(n), n});
  // The smallest metadata that validated_metadata accepts, reused for every element.
  const std::string ok = R"("metadata":{"status":"EXTRACTED","capture_times":[],"geo":null})";
  // b and c swapped, d missing: only a is stored.
  test_support::FakeSidecar fake({"ok {\"items\":[{\"id\":\"file-a.jpg\"," + ok + "},{\"id\":\"file-c.jpg\"," + ok +
                                  "},{\"id\":\"file-b.jpg\"," + ok + "}]}"});
  preparation::PreparationRun run;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  preparation::Progress progress(run, {}, cancel);
  // The call succeeds although three files fail. An element is taken only when its id matches the
  // job at the same position. The swapped pair and the missing fourth element leave those jobs
  // marked ERROR, not a failed batch call.
  ASSERT_TRUE(preparation::inventory::process_metadata_jobs(p.conn(), jobs, cancel, progress, 4));
  EXPECT_EQ(rows(p.conn(), "SELECT relative_path,metadata_status FROM media_files ORDER BY relative_path"),
            (std::vector<std::string>{"a.jpg|EXTRACTED", "b.jpg|ERROR", "c.jpg|ERROR", "d.jpg|ERROR"}));
}

TEST_F(MetadataStore, ReplyWithoutItemsMarksTheBatch) {
  std::vector<preparation::inventory::MetadataJob> jobs{{add_file("a.jpg"), "a.jpg"}};
  // The reply is "ok" but has no "items" key. The whole batch is marked ERROR and the call still
  // succeeds.
  test_support::FakeSidecar fake({R"(ok {"files":[]})"});
  preparation::PreparationRun run;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  preparation::Progress progress(run, {}, cancel);
  ASSERT_TRUE(preparation::inventory::process_metadata_jobs(p.conn(), jobs, cancel, progress, 1));
  EXPECT_EQ(one(p.conn(), "SELECT metadata_status FROM media_files"), "ERROR");
}

TEST_F(MetadataStore, CancelledBeforeABatchSendsNothing) {
  std::vector<preparation::inventory::MetadataJob> jobs{{add_file("a.jpg"), "a.jpg"}};
  test_support::FakeSidecar fake({"echo EXTRACTED"});
  preparation::PreparationRun run;
  // The flag is already set, so the run stops before the first batch. The fake's log stays empty
  // and the row keeps its PENDING status.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  preparation::Progress progress(run, {}, cancel);
  auto r = preparation::inventory::process_metadata_jobs(p.conn(), jobs, cancel, progress, 1);
  ASSERT_FALSE(r);
  // The error's text is compared exactly, as the pipeline tests also expect for a cancelled walk.
  EXPECT_EQ(r.error().text(), "scan cancelled");
  EXPECT_TRUE(fake.log().empty());
  EXPECT_EQ(one(p.conn(), "SELECT metadata_status FROM media_files"), "PENDING");
}

// The walk's batches on 17 new files.
class MetadataBatches : public ::testing::Test {
 protected:
  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
  scan_test::Project p;
  std::string root = p.add_root("photos");

  void seventeen_files() {
    // Writes img100.jpg to img116.jpg. Three-digit numbers keep the names in the same order sorted
    // as by index.
    for (int i = 0; i < 17; ++i) p.write("photos", "img" + std::to_string(100 + i) + ".jpg", "picture " + std::to_string(i));
  }
  // Parses each request line the fake received and counts its params.items, giving one size per
  // request.
  static std::vector<size_t> batch_sizes(const test_support::FakeSidecar& fake) {
    std::vector<size_t> sizes;
    for (const auto& l : fake.log()) sizes.push_back(common::json::parse(l.line).value()["params"]["items"].size());
    return sizes;
  }
};

// With batches of at most 8, 17 files go as 8, 8 and 1. There is one scripted reply per batch.
TEST_F(MetadataBatches, SeventeenFilesGoAsEightEightAndOne) {
  seventeen_files();
  test_support::FakeSidecar fake({"echo EXTRACTED", "echo EXTRACTED", "echo EXTRACTED"});
  scan_test::Walker w;
  auto r = w.walk(p, root);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(batch_sizes(fake), (std::vector<size_t>{8, 8, 1}));
  EXPECT_EQ(one(p.conn(), "SELECT group_concat(DISTINCT metadata_status) FROM media_files"), "EXTRACTED");
  // The page sees the count before each batch: 8 and 16 files recorded.
  std::vector<uint64_t> counts;
  // w.sent holds each record the page was sent. Records with 8 and 16 found must appear among
  // them, and the last must show 17.
  for (const auto& s : w.sent) counts.push_back(s.files_found);
  EXPECT_NE(std::ranges::find(counts, 8u), counts.end());
  EXPECT_NE(std::ranges::find(counts, 16u), counts.end());
  EXPECT_EQ(counts.back(), 17u);
}

TEST_F(MetadataBatches, SidecarThatDiesMidBatchCostsOnlyThatBatch) {
  seventeen_files();
  // The second reply is "exit", so the sidecar child ends in the middle of batch two.
  test_support::FakeSidecar fake({"echo EXTRACTED", "exit", "echo EXTRACTED"});
  scan_test::Walker w;
  // Stderr is captured to count the per-file failure lines the walk logs.
  testing::internal::CaptureStderr();
  auto r = w.walk(p, root);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().text();
  // The walk still succeeds and records all 17 files; only metadata is lost.
  EXPECT_EQ(r->files_found, 17u);
  EXPECT_EQ(rows(p.conn(), "SELECT metadata_status,count(*) FROM media_files GROUP BY 1 ORDER BY 1"),
            (std::vector<std::string>{"ERROR|8", "EXTRACTED|9"}));
  // The second batch is the one lost: files 108 to 115 in walk order.
  EXPECT_EQ(one(p.conn(), "SELECT min(relative_path)||'|'||max(relative_path) FROM media_files WHERE "
                          "metadata_status='ERROR'"),
            "img108.jpg|img115.jpg");
  auto pids = fake.pids();
  ASSERT_EQ(pids.size(), 3u);
  // Three process ids: a new child was started for the third batch after the second one died.
  EXPECT_NE(pids[2], pids[1]);  // a fresh child for the last batch
  size_t lines = 0;
  // Counts occurrences of the failure line. There is one per file of the lost batch, so 8.
  for (size_t at = 0; (at = err.find("metadata batch failed file_id=", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 8u);
  EXPECT_NE(err.find(": failed to start or communicate with analysis sidecar: analysis sidecar closed stdout"),
            std::string::npos)
      << err;
  // The next scan asks again for the files without metadata, and only for them.
  test_support::FakeSidecar again({"echo EXTRACTED"});
  scan_test::Walker w2;
  ASSERT_TRUE(w2.walk(p, root));
  // Only the 8 files left at ERROR are sent, in one batch of 8.
  EXPECT_EQ(batch_sizes(again), (std::vector<size_t>{8}));
  EXPECT_EQ(one(p.conn(), "SELECT group_concat(DISTINCT metadata_status) FROM media_files"), "EXTRACTED");
}

}  // namespace

// The thumbnail queue: its schedule, one root's work against the real and the
// scripted sidecar, the page's requests and the dispatcher's pauses.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "preparation/media_access.hpp"
#include "preparation/thumbnails.hpp"
#include "scan_support.hpp"
#include "store/image_cache_lock.hpp"
#include "support/fake_sidecar.hpp"

namespace {

namespace fs = std::filesystem;
using preparation::inventory::ThumbnailScheduleState;
using scan_test::one;
using scan_test::rows;

TEST(ThumbnailSchedule, AKeyIsQueuedOnceAndRunsAgainWhenAskedMeanwhile) {
  preparation::inventory::ThumbnailSchedule s;
  const preparation::inventory::ThumbnailKey a{"/p", "a"}, b{"/p", "b"};
  EXPECT_TRUE(s.request(a));
  EXPECT_FALSE(s.request(a));  // already queued
  EXPECT_TRUE(s.request(b));
  EXPECT_EQ(s.take_next(), a);
  EXPECT_EQ(s.state(a), ThumbnailScheduleState::Running);
  EXPECT_FALSE(s.request(a));
  EXPECT_EQ(s.state(a), ThumbnailScheduleState::RunAgain);
  // Asked for while it ran: back in the queue, behind b, whatever the worker says.
  EXPECT_TRUE(s.finish(a, false));
  EXPECT_EQ(s.take_next(), b);
  EXPECT_FALSE(s.finish(b, false));
  EXPECT_EQ(s.state(b), std::nullopt);
  EXPECT_EQ(s.take_next(), a);
  EXPECT_TRUE(s.finish(a, true));  // work left: requeued
  EXPECT_EQ(s.take_next(), a);
  EXPECT_FALSE(s.finish(a, false));
  EXPECT_TRUE(s.idle());
  EXPECT_EQ(s.take_next(), std::nullopt);
}

TEST(ThumbnailSchedule, APausedKeyLeavesUntilAskedAgain) {
  preparation::inventory::ThumbnailSchedule s;
  const preparation::inventory::ThumbnailKey a{"/p", "a"}, b{"/p", "b"};
  s.request(a), s.request(b);
  s.pause(b);  // queued: out at once
  EXPECT_EQ(s.state(b), std::nullopt);
  EXPECT_EQ(s.take_next(), a);
  s.pause(a);  // worked on: left after its batches, work left or not
  EXPECT_EQ(s.state(a), ThumbnailScheduleState::Stopping);
  EXPECT_FALSE(s.finish(a, true));
  EXPECT_TRUE(s.idle());
  EXPECT_EQ(s.take_next(), std::nullopt);
  // Asked for again while it stops: it runs again.
  s.request(a);
  EXPECT_EQ(s.take_next(), a);
  s.pause(a);
  EXPECT_FALSE(s.request(a));
  EXPECT_EQ(s.state(a), ThumbnailScheduleState::RunAgain);
  EXPECT_TRUE(s.finish(a, false));
  s.pause(b);  // not scheduled: nothing
  EXPECT_EQ(s.state(b), std::nullopt);
}

TEST(ThumbnailBackoff, ThreeRetriesThenAPause) {
  using std::chrono::milliseconds;
  preparation::inventory::ThumbnailBackoff backoff;
  const preparation::inventory::ThumbnailKey a{"/p", "a"}, b{"/p", "b"};
  EXPECT_EQ(backoff.failed(a), milliseconds(200));
  EXPECT_EQ(backoff.failed(b), milliseconds(200));  // counted per root
  EXPECT_EQ(backoff.failed(a), milliseconds(400));
  EXPECT_EQ(backoff.failed(a), milliseconds(800));
  EXPECT_EQ(backoff.failed(a), std::nullopt);
  EXPECT_EQ(backoff.failed(a), milliseconds(200));  // the pause forgot the count
  backoff.succeeded(b);
  EXPECT_EQ(backoff.failed(b), milliseconds(200));
}

class Thumbnails : public ::testing::Test {
 protected:
  // Roots that earlier tests of this program left queued (their projects
  // already gone) finish or pause first, so that what the worker logs here
  // is this test's own.
  void SetUp() override { preparation::inventory::thumbnail_dispatcher::testing::wait_until_idle(); }

  scan_test::Project p;
  std::string root = p.add_root("photos");
  preparation::inventory::ThumbnailKey key() const { return {p.path().string(), root}; }
  fs::path thumbs() const { return p.path() / "cache/thumbnails"; }

  void walk() {
    scan_test::Walker w;
    auto r = w.walk(p, root);
    ASSERT_TRUE(r) << r.error().text();
  }
  std::vector<std::string> cache_files() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(thumbs())) out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
  }
  std::string state(const std::string& relative) {
    return one(p.conn(), "SELECT thumbnail_status||'|'||coalesce(thumbnail_token,'-')||'|'||thumbnail_priority FROM "
                         "media_files WHERE relative_path=?1",
               {relative});
  }
};

TEST_F(Thumbnails, RealSidecarMakesJpegsUnderTheFinalNames) {
  scan_test::RealSidecar sidecar;
  {
    preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
    p.put("photos", "photo.jpg", "photo.jpg");
    p.put("photos", "clip.mp4", "clip.mp4");
    p.put("photos", "raw.dng", "raw.dng");
    p.put("photos", "corrupt.jpg", "corrupt.jpg");
    p.write("photos", "notes.txt", "x");
    walk();
    EXPECT_EQ(preparation::inventory::thumbnail_dispatcher::scheduled(key()), ThumbnailScheduleState::Queued);
  }
  preparation::inventory::thumbnail_dispatcher::testing::wait_until_idle();
  EXPECT_EQ(p.media(root, "thumbnail_status,thumbnail_priority"),
            (std::vector<std::string>{"clip.mp4|READY|0", "corrupt.jpg|ERROR|0", "notes.txt|UNSUPPORTED|0",
                                      "photo.jpg|READY|0", "raw.dng|UNSUPPORTED|0"}));
  // Only the final files remain, and they are JPEGs.
  std::vector<std::string> want{p.id_of(root, "clip.mp4") + ".jpg", p.id_of(root, "photo.jpg") + ".jpg"};
  std::ranges::sort(want);
  EXPECT_EQ(cache_files(), want);
  for (const auto& f : want) EXPECT_TRUE(test_support::read_file(thumbs() / f).starts_with("\xff\xd8")) << f;
}

TEST_F(Thumbnails, BatchesOfEightPriorityFirstThenByPath) {
  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
  {
    test_support::FakeSidecar metadata({"echo EXTRACTED", "echo EXTRACTED", "echo EXTRACTED"});
    for (int i = 0; i < 17; ++i) p.write("photos", "img" + std::to_string(100 + i) + ".jpg", std::to_string(i));
    walk();
  }
  ASSERT_TRUE(preparation::inventory::prioritize_pending_thumbnail(p.path(), p.id_of(root, "img116.jpg")));
  test_support::FakeSidecar fake({"echo READY", "echo READY", "echo READY"});
  EXPECT_TRUE(preparation::inventory::process_thumbnail_batch(key()));
  std::vector<std::vector<std::string>> batches;
  for (const auto& l : fake.log()) {
    auto request = common::json::parse(l.line).value();
    EXPECT_EQ(request["method"], "generate_thumbnails");
    batches.emplace_back();
    for (const auto& item : request["params"]["items"]) {
      batches.back().push_back(one(p.conn(), "SELECT relative_path FROM media_files WHERE id=?1", {item["id"].get<std::string>()}));
      EXPECT_TRUE(item["thumbnail_path"].get<std::string>().ends_with(".pending.jpg"));
    }
  }
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 8u);
  EXPECT_EQ(batches[1].size(), 8u);
  EXPECT_EQ(batches[2], (std::vector<std::string>{"img115.jpg"}));
  EXPECT_EQ(batches[0][0], "img116.jpg");
  EXPECT_EQ(batches[0][1], "img100.jpg");
  EXPECT_EQ(one(p.conn(), "SELECT group_concat(DISTINCT thumbnail_status||thumbnail_priority) FROM media_files"), "READY0");
  EXPECT_EQ(cache_files().size(), 17u);
}

// The sidecar answers only once the test has changed something under the
// batch it is working on.
class ThumbnailRaces : public Thumbnails {
 protected:
  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
  std::string a, b;
  size_t requests = 0;

  void SetUp() override {
    test_support::FakeSidecar metadata({"echo EXTRACTED"});
    p.write("photos", "a.jpg", "a");
    p.write("photos", "b.jpg", "b");
    walk();
    a = p.id_of(root, "a.jpg");
    b = p.id_of(root, "b.jpg");
  }

  // Runs one root's work; `change` runs while the sidecar holds the batch.
  bool work_while(const std::function<void()>& change, const std::string& next_answer = "echo READY") {
    fs::path go = p.folder("go");
    test_support::FakeSidecar fake({"await " + go.string() + " echo READY", next_answer});
    bool ok = false;
    std::thread worker([&] { ok = preparation::inventory::process_thumbnail_batch(key()); });
    while (fake.log().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    change();
    std::ofstream(go) << "";
    worker.join();
    requests = fake.log().size();
    return ok;
  }
};

TEST_F(ThumbnailRaces, AnAnswerForAnOlderRequestIsDropped) {
  std::string old_token = one(p.conn(), "SELECT thumbnail_token FROM media_files WHERE id=?1", {a});
  std::string new_token;
  ASSERT_TRUE(work_while([&] {
    // The page asks again: a new token, which the old answer must not satisfy.
    ASSERT_TRUE(p.conn().execute("UPDATE media_files SET thumbnail_status='ERROR' WHERE id=?1", {a}));
    auto r = preparation::inventory::thumbnail_requests::request_thumbnail(p.path(), a);
    ASSERT_TRUE(r && *r);
    new_token = one(p.conn(), "SELECT thumbnail_token FROM media_files WHERE id=?1", {a});
  }, "echo ERROR"));
  ASSERT_NE(new_token, old_token);
  // The old answer wrote nothing for a and its pending file is gone; a's new
  // request went out in a batch of its own, whose answer counts. b went through.
  EXPECT_EQ(requests, 2u);
  EXPECT_EQ(state("a.jpg"), "ERROR|" + new_token + "|0");
  EXPECT_EQ(state("b.jpg").substr(0, 6), "READY|");
  EXPECT_EQ(cache_files(), (std::vector<std::string>{b + ".jpg"}));
}

TEST_F(ThumbnailRaces, AFileChangedMeanwhileGetsNoThumbnail) {
  std::string token = one(p.conn(), "SELECT thumbnail_token FROM media_files WHERE id=?1", {a});
  ASSERT_TRUE(work_while([&] { std::ofstream(p.folder("photos") / "a.jpg", std::ios::app) << " edited"; }));
  EXPECT_EQ(state("a.jpg"), "ERROR|" + token + "|0");
  EXPECT_EQ(cache_files(), (std::vector<std::string>{b + ".jpg"}));
}

TEST_F(ThumbnailRaces, AFailedRenameLeavesNoPendingFileAndTheRestWaiting) {
  // A folder in the way of a's final name: the rename fails.
  fs::create_directories(thumbs() / (a + ".jpg") / "x");
  testing::internal::CaptureStderr();
  bool ok = work_while([] {});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("thumbnail completion failed file_id=" + a + ": filesystem error: "), std::string::npos) << err;
  EXPECT_EQ(state("a.jpg").substr(0, 6), "ERROR|");
  EXPECT_EQ(state("b.jpg").substr(0, 8), "PENDING|");  // after the failure in its batch
  // No pending file is left behind, b's included.
  EXPECT_EQ(cache_files(), (std::vector<std::string>{a + ".jpg"}));
}

// The next batch is already with the sidecar when the last one's answer
// cannot be kept: its answer is awaited, its files removed, and it waits as
// the rest of the failed batch does.
TEST_F(Thumbnails, AFailureLeavesTheBatchAlreadySentPendingAndNoFileBehind) {
  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
  {
    test_support::FakeSidecar metadata({"echo EXTRACTED", "echo EXTRACTED"});
    for (char c = 'a'; c <= 'i'; ++c) p.write("photos", std::string(1, c) + ".jpg", std::string(1, c));
    walk();
  }
  const std::string a = p.id_of(root, "a.jpg");
  // A folder in the way of a's final name: its rename fails.
  fs::create_directories(thumbs() / (a + ".jpg") / "x");
  test_support::FakeSidecar fake({"echo READY", "echo READY"});
  testing::internal::CaptureStderr();
  bool ok = preparation::inventory::process_thumbnail_batch(key());
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  ASSERT_EQ(fake.log().size(), 2u);
  EXPECT_EQ(common::json::parse(fake.log()[1].line).value()["params"]["items"][0]["id"], p.id_of(root, "i.jpg"));
  EXPECT_EQ(state("a.jpg").substr(0, 6), "ERROR|");
  for (const char* name : {"b.jpg", "h.jpg", "i.jpg"}) EXPECT_EQ(state(name).substr(0, 8), "PENDING|") << name;
  EXPECT_EQ(cache_files(), (std::vector<std::string>{a + ".jpg"}));
}

TEST_F(Thumbnails, RequestsFromThePage) {
  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
  {
    test_support::FakeSidecar metadata({"echo EXTRACTED"});
    for (const char* f : {"ready.jpg", "gone.jpg", "pending.jpg", "untoken.jpg", "raw.dng", "rawtoken.dng",
                          "error.jpg", "notes.txt"})
      p.write("photos", f, f);
    walk();
  }
  auto set = [&](const char* relative, const char* status, const char* token) {
    ASSERT_TRUE(p.conn().execute(
        "UPDATE media_files SET thumbnail_status=?2, thumbnail_token=?3 WHERE relative_path=?1",
        {std::string(relative), std::string(status), token ? common::sqlite::Param(std::string(token)) : common::sqlite::Param(common::sqlite::Null{})}));
  };
  set("ready.jpg", "READY", "t1");
  std::ofstream(thumbs() / (p.id_of(root, "ready.jpg") + ".jpg")) << "jpeg";
  set("gone.jpg", "READY", "t2");
  set("pending.jpg", "PENDING", "t3");
  set("untoken.jpg", "PENDING", nullptr);
  set("rawtoken.dng", "UNSUPPORTED", "t4");
  set("error.jpg", "ERROR", "t5");

  struct Case {
    const char* relative;
    bool queued;
    const char* after;  // status|token|priority, "new" for a fresh token
  };
  const Case cases[] = {
      {"ready.jpg", false, "READY|t1|0"},       {"gone.jpg", true, "PENDING|new|1"},
      {"pending.jpg", true, "PENDING|t3|0"},    {"untoken.jpg", true, "PENDING|new|1"},
      {"raw.dng", true, "PENDING|new|1"},       {"rawtoken.dng", false, "UNSUPPORTED|t4|0"},
      {"error.jpg", true, "PENDING|new|1"},     {"notes.txt", false, "UNSUPPORTED|-|0"},
  };
  for (const auto& c : cases) {
    std::string id = p.id_of(root, c.relative);
    std::string before = state(c.relative);
    auto r = preparation::inventory::thumbnail_requests::request_thumbnail(p.path(), id);
    ASSERT_TRUE(r) << c.relative << ": " << r.error();
    EXPECT_EQ(*r, c.queued) << c.relative;
    std::string after = state(c.relative);
    if (std::string(c.after).find("|new|") != std::string::npos) {
      EXPECT_TRUE(after.starts_with("PENDING|") && after.ends_with("|1")) << c.relative << ": " << after;
      EXPECT_NE(after, before) << c.relative;
      EXPECT_EQ(after.size(), std::string("PENDING||1").size() + 36) << c.relative << ": " << after;
    } else {
      EXPECT_EQ(after, c.after) << c.relative;
    }
  }
  EXPECT_EQ(preparation::inventory::thumbnail_dispatcher::scheduled(key()), ThumbnailScheduleState::Queued);
  auto unknown = preparation::inventory::thumbnail_requests::request_thumbnail(p.path(), "no-such-file");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);

  // A root whose saved review was never opened is left alone.
  ASSERT_TRUE(p.conn().execute("INSERT INTO sort_sessions(id,root_id,active,last_opened) VALUES('s',?1,0,0)", {root}));
  auto closed = preparation::inventory::thumbnail_requests::request_thumbnail(p.path(), p.id_of(root, "error.jpg"));
  ASSERT_TRUE(closed);
  EXPECT_FALSE(*closed);
}

TEST_F(Thumbnails, RaisingPriorityGivesWayToABusyDatabase) {
  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
  {
    test_support::FakeSidecar metadata({"echo EXTRACTED"});
    p.write("photos", "a.jpg", "a");
    walk();
  }
  std::string a = p.id_of(root, "a.jpg");
  {
    auto tx = common::sqlite::Transaction::immediate(p.conn());
    ASSERT_TRUE(tx);
    EXPECT_TRUE(preparation::inventory::prioritize_pending_thumbnail(p.path(), a));
  }
  EXPECT_EQ(state("a.jpg").substr(state("a.jpg").size() - 2), "|0");
  EXPECT_TRUE(preparation::inventory::prioritize_pending_thumbnail(p.path(), a));
  EXPECT_EQ(state("a.jpg").substr(state("a.jpg").size() - 2), "|1");
  auto missing = preparation::inventory::prioritize_pending_thumbnail(p.path() / "nowhere", a);
  EXPECT_FALSE(missing);
}

// A root that keeps failing is paused after four tries and taken up again
// when the page asks for one of its files.
TEST_F(Thumbnails, RepeatedFailuresPauseTheRootUntilTheNextRequest) {
  std::string a;
  // The cache clean-up holds the image cache: every try fails.
  std::optional<store::image_cache_lock::Guard> cleanup;
  {
    auto taken = store::image_cache_lock::exclusive(p.path());
    ASSERT_TRUE(taken);
    cleanup.emplace(std::move(*taken));
  }
  testing::internal::CaptureStderr();
  {
    preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
    test_support::FakeSidecar metadata({"echo EXTRACTED"});
    p.write("photos", "a.jpg", "a");
    walk();
    a = p.id_of(root, "a.jpg");
  }
  test_support::FakeSidecar fake({"echo READY"});
  {
    preparation::inventory::thumbnail_dispatcher::testing::wait_until_idle();
    std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "thumbnail worker paused after repeated failures; preview requests can retry";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line), err.rfind(line));  // once
  }
  cleanup.reset();
  EXPECT_EQ(preparation::inventory::thumbnail_dispatcher::scheduled(key()), std::nullopt);
  EXPECT_TRUE(state("a.jpg").starts_with("PENDING|"));
  EXPECT_TRUE(fake.log().empty());

  auto r = preparation::inventory::thumbnail_requests::request_thumbnail(p.path(), a);
  ASSERT_TRUE(r && *r);
  preparation::inventory::thumbnail_dispatcher::testing::wait_until_idle();
  EXPECT_TRUE(state("a.jpg").starts_with("READY|"));
  EXPECT_EQ(cache_files(), (std::vector<std::string>{a + ".jpg"}));
}

// Paused while the sidecar works on its first batch: the two batches sent
// are answered and kept, nothing more is asked until the page asks again.
TEST_F(Thumbnails, APausedRootSendsNoMoreUntilThePageAsks) {
  fs::path go = p.folder("go");
  std::optional<test_support::FakeSidecar> sidecar;
  {
    preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
    {
      test_support::FakeSidecar metadata(std::vector<std::string>(5, "echo EXTRACTED"));
      for (int i = 0; i < 40; ++i) p.write("photos", "img" + std::to_string(100 + i) + ".jpg", std::to_string(i));
      walk();
    }
    sidecar.emplace(std::vector<std::string>{"await " + go.string() + " echo READY", "echo READY", "echo READY",
                                             "echo READY", "echo READY"});
  }
  // The walk queued the root; the hold is gone, the dispatcher takes it.
  const auto& fake = *sidecar;
  while (fake.log().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  preparation::inventory::pause_thumbnails(p.path(), root);
  EXPECT_EQ(preparation::inventory::thumbnail_dispatcher::scheduled(key()), ThumbnailScheduleState::Stopping);
  std::ofstream(go) << "";
  preparation::inventory::thumbnail_dispatcher::testing::wait_until_idle();
  EXPECT_EQ(fake.log().size(), 2u);
  EXPECT_EQ(one(p.conn(),
                "SELECT group_concat(n) FROM (SELECT thumbnail_status||count(*) AS n FROM media_files "
                "GROUP BY thumbnail_status ORDER BY thumbnail_status)"),
            "PENDING24,READY16");
  EXPECT_EQ(cache_files().size(), 16u);

  // The page's request for the last file of the root.
  auto r = preparation::media::thumbnail_result(p.path(), "file:" + p.id_of(root, "img139.jpg"), true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, preparation::media::ThumbnailResult::Status::Pending);
  preparation::inventory::thumbnail_dispatcher::testing::wait_until_idle();
  EXPECT_EQ(one(p.conn(), "SELECT group_concat(DISTINCT thumbnail_status) FROM media_files"), "READY");
  // The file the page asked for came first.
  EXPECT_NE(fake.log()[2].line.find(p.id_of(root, "img139.jpg")), std::string::npos);
}

}  // namespace

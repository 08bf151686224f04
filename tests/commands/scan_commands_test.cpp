// Scans as the page runs them: scan_start with its "scan-progress" events,
// scan_status and scan_cancel beside a running scan, and the asset commands
// on what a real scan of fixture media recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "command_harness.hpp"
#include "common/uuid.hpp"
#include "preparation/media_access.hpp"
#include "store/connection.hpp"
#include "support/fake_sidecar.hpp"
#include "support/sidecar_media.hpp"

namespace {

namespace fs = std::filesystem;
using command_test::args;
using command_test::value_of;
using commands::Outcome;

// Each test gets its own data folder, harness and handler. The scan commands all take project as
// their argument, and add_root and query open their own store connections on that workspace, so
// they read back what the handler wrote.
struct ScanCommands : ::testing::Test {
  command_test::DataFolder data;
  command_test::Harness h;
  commands::Handler handler{h.app, h.pool, h.status};
  fs::path project = data.workspace();

  // A library root of the workspace on a new folder of the test's own.
  fs::path add_root(const std::string& name) {
    // The folder exists before its row is inserted, so the scan meets a real directory when it
    // walks the root.
    fs::path folder = data.dir() / name;
    fs::create_directories(folder);
    auto conn = store::connect(project);
    EXPECT_TRUE(conn);
    // Registers the folder as an UNSORTED library root under a fresh v4 id; the 't' timestamps are
    // placeholders that no test here checks.
    EXPECT_TRUE(conn->execute("INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) "
                              "VALUES(?1,?2,'UNSORTED','t','t')",
                              {common::uuid::v4(), folder.string()}));
    return folder;
  }
  // Runs sql on a new connection and returns the text it yields. text is checked on two levels,
  // first that the call succeeded and then that a value came back; when either fails, the
  // expectation records the sql and the helper returns an empty string.
  std::string query(const std::string& sql, const std::vector<common::sqlite::Param>& params = {}) {
    auto conn = store::connect(project);
    EXPECT_TRUE(conn);
    auto text = conn->query_text(sql, params);
    EXPECT_TRUE(text && *text) << sql;
    return text && *text ? **text : "";
  }
};

// Five fixture files, one of them named corrupt.jpg, are scanned by the real sidecar under a new
// root. The run answers partial and still counts all five as found.
TEST_F(ScanCommands, AScanOfRealMediaSendsItsRecordsThenAnswersTheLast) {
  preparation::sidecar::testing::set_program(NORVALE_REAL_SIDECAR);
  const fs::path& media = test_support::sidecar_media();
  fs::path photos = add_root("photos");
  for (const char* name : {"photo.jpg", "IMG_20191224_234846.jpg", "still.webp", "clip.mp4", "corrupt.jpg"})
    fs::copy_file(media / name, photos / name);

  // Before any run exists, scan_status answers null rather than an error.
  EXPECT_EQ(h.call(handler, "scan_status", args(project)).text, "null") << "never scanned";
  auto final_run = value_of(h.call(handler, "scan_start", args(project)));
  // scan_start answers only when the run has ended, so the sidecar program can be reset straight
  // away and later tests get the default one.
  preparation::sidecar::testing::set_program(std::nullopt);
  EXPECT_EQ(final_run["state"], "partial") << final_run.dump();
  EXPECT_EQ(final_run["filesFound"], 5);
  EXPECT_FALSE(h.activity.scanning()) << "the scan flag is released with the answer";

  // There are at least three progress events: a first one in the running state, the events in
  // between, and a last one equal to the answer itself, all carrying the same run id.
  auto sent = h.events("scan-progress");
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent.front()["state"], "running");
  EXPECT_EQ(sent.back(), final_run);
  for (const auto& r : sent) EXPECT_EQ(r["id"], final_run["id"]);
  // h.delivered records the order of arrival, so "answer" at its end means that no event came
  // after the reply.
  EXPECT_EQ(h.delivered.back(), "answer") << "every event arrives before the answer";
  // The stored run keeps no total of files; everything else reads back.
  auto stored = value_of(h.call(handler, "scan_status", args(project)));
  // filesTotal is dropped on both sides because the stored run does not keep it; every other field
  // must read back exactly as answered.
  stored.erase("filesTotal");
  auto answered = final_run;
  answered.erase("filesTotal");
  EXPECT_EQ(stored, answered);

  // The photo the scan recorded, shown the ways the page asks for it.
  const std::string asset =
      query("SELECT g.id FROM asset_groups g JOIN media_files m ON m.id=g.primary_media_file_id "
            "WHERE m.filename='photo.jpg'");
  common::json::Value thumbnail;
  // Thumbnails are made apart from the call that asks for them, so the result is polled until its
  // status leaves pending. Any status other than ready then stops the test with the dump.
  do {
    thumbnail = value_of(h.call(handler, "asset_thumbnail_result", args(project, {{"assetId", asset}})));
  } while (thumbnail["status"] == "pending");
  ASSERT_EQ(thumbnail["status"], "ready") << thumbnail.dump();
  EXPECT_TRUE(thumbnail["url"].get<std::string>().starts_with("data:image/jpeg;base64,"));
  // asset_thumbnail answers with the same data URL that asset_thumbnail_result gave once it was
  // ready.
  EXPECT_EQ(value_of(h.call(handler, "asset_thumbnail", args(project, {{"assetId", asset}}))), thumbnail["url"]);

  auto preview = value_of(h.call(handler, "asset_preview", args(project, {{"assetId", asset}, {"edge", 1024}})));
  ASSERT_TRUE(preview.is_string()) << preview.dump();
  EXPECT_TRUE(fs::is_regular_file(preview.get<std::string>()));
  // The preview path must be a real file, and it must be granted before it is answered, so the
  // page can fetch it through the file route.
  EXPECT_TRUE(preparation::media::granted(preview.get<std::string>())) << "a path is answered only once granted";

  // An unknown id and an empty id get the same "scan again" text. A photo asked for as a video is
  // refused with its own text. All three are errors, not rejected arguments.
  struct Refusal {
    const char* command;
    common::json::Value more;
    const char* text;
  } refusals[] = {
      {"asset_preview", {{"assetId", "no-such-asset"}}, "Photo not found; scan again"},
      {"asset_thumbnail_result", {{"assetId", ""}}, "Photo not found; scan again"},
      {"asset_video_url", {{"assetId", asset}}, "This asset is not a video"},
  };
  for (const auto& r : refusals) {
    auto reply = h.call(handler, r.command, args(project, r.more));
    EXPECT_EQ(reply.outcome, Outcome::kError) << r.command;
    EXPECT_EQ(reply.text, r.text) << r.command;
  }
  // 1ull << 32 is 4294967296, one more than the largest 32-bit value, so the edge fails argument
  // parsing (kRejected) before any lookup.
  auto too_large = h.call(handler, "asset_preview", args(project, {{"assetId", asset}, {"edge", 1ull << 32}}));
  EXPECT_EQ(too_large.outcome, Outcome::kRejected) << "edge is a 32-bit count of pixels";
}

// The scripted sidecar holds the scan at its first request until the test
// lets it go, so the scan is surely running while the page watches it.
TEST_F(ScanCommands, ARunningScanIsWatchedRefusedAgainAndCancelled) {
  // Each of the forty script lines reads as "await the go file, then answer EXTRACTED". That is
  // more lines than the twelve files need, so every request waits until the test writes go.
  const fs::path go = data.dir() / "go";
  test_support::FakeSidecar fake(std::vector<std::string>(40, "await " + go.string() + " echo EXTRACTED"));
  fs::path photos = add_root("photos");
  // Twelve small files with different contents: p0.jpg holds "photo 0", p11.jpg holds "photo 11".
  for (int i = 0; i < 12; ++i) std::ofstream(photos / ("p" + std::to_string(i) + ".jpg")) << "photo " << i;

  // send returns without waiting. The loop runs until a running event names the run, so run_id is
  // known before status and cancel are tried.
  auto scan = h.send(handler, "scan_start", args(project));
  std::string run_id;
  h.loop.run_until([&] {
    for (const auto& r : h.events("scan-progress"))
      if (r["state"] == "running") run_id = r["id"];
    return !run_id.empty();
  });
  auto status = value_of(h.call(handler, "scan_status", args(project)));
  EXPECT_EQ(status["id"], run_id);
  EXPECT_EQ(status["state"], "running");

  // While the first scan is held, a second scan_start on the same project is refused as an error.
  auto second = h.call(handler, "scan_start", args(project));
  EXPECT_EQ(second.outcome, Outcome::kError);
  EXPECT_EQ(second.text, "A scan is already running.");

  // The two wrong ids come first, so the run is still live when they are refused with the same
  // text. Only the real id cancels it, and that answers null.
  struct Cancel {
    std::string run_id;
    Outcome outcome;
    const char* text;
  } cancels[] = {
      {"", Outcome::kError, "Scan is no longer running"},
      {common::uuid::v4(), Outcome::kError, "Scan is no longer running"},
      {run_id, Outcome::kValue, "null"},
  };
  for (const auto& c : cancels) {
    auto reply = h.call(handler, "scan_cancel", args(project, {{"runId", c.run_id}}));
    EXPECT_EQ(reply.outcome, c.outcome) << c.run_id;
    EXPECT_EQ(reply.text, c.text) << c.run_id;
  }
  // Writing go releases the held sidecar. The cancelled run can then finish and answer the first
  // scan_start with state cancelled.
  std::ofstream(go) << "go";
  auto cancelled = value_of(h.wait(scan));
  EXPECT_EQ(cancelled["id"], run_id);
  EXPECT_EQ(cancelled["state"], "cancelled");
  EXPECT_EQ(h.events("scan-progress").back()["state"], "cancelled");
  EXPECT_EQ(value_of(h.call(handler, "scan_status", args(project)))["state"], "cancelled");
  EXPECT_FALSE(h.activity.scanning());
}

// A run row left in the running state, with no scan alive behind it, reads as interrupted. Reading
// it also rewrites the stored state, and cancelling it is refused like any other run that is over.
TEST_F(ScanCommands, ARunCutOffByACrashReadsAsInterrupted) {
  {
    auto conn = store::connect(project);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute(
        "INSERT INTO preparation_runs(id,state,stage,updated_at) VALUES('run-1','running','scan','2026-01-01T00:00:00Z')"));
  }
  auto first = value_of(h.call(handler, "scan_status", args(project)));
  EXPECT_EQ(first["id"], "run-1");
  EXPECT_EQ(first["state"], "interrupted");
  EXPECT_EQ(query("SELECT state FROM preparation_runs WHERE id='run-1'"), "interrupted") << "stored as read";
  auto cancel = h.call(handler, "scan_cancel", args(project, {{"runId", "run-1"}}));
  EXPECT_EQ(cancel.text, "Scan is no longer running");
}

// While the update flag is held, scan_start is refused with the update text; the flag is released
// when update goes out of scope.
TEST_F(ScanCommands, AScanUnderAnUpdateIsRefused) {
  auto update = h.activity.begin_update();
  ASSERT_TRUE(update);
  auto reply = h.call(handler, "scan_start", args(project));
  EXPECT_EQ(reply.text, "Norvale can scan after the update finishes.");
}

}  // namespace

// The duplicates stage inside a whole scan: the stored report, the progress
// the page sees and the issues of files that could not be checked.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/json.hpp"
#include "duplicates/install.hpp"
#include "duplicates/load.hpp"
#include "preparation/pipeline.hpp"
#include "preparation/scan_support.hpp"
#include "preparation/stages.hpp"
#include "preparation/thumbnails.hpp"
#include "support/fake_sidecar.hpp"

namespace {

namespace fs = std::filesystem;
using scan_test::one;

class DuplicatesStage : public ::testing::Test {
 protected:
  // TearDown clears the duplicates stage so the hook installed in SetUp does not outlast the test.
  void SetUp() override { duplicates::install_hooks(); }
  void TearDown() override { preparation::stages::set_duplicates({}); }

  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
  test_support::FakeSidecar fake{std::vector<std::string>(40, "echo EXTRACTED")};
  scan_test::Project p;
  std::vector<preparation::PreparationRun> sent;
  // Collects every run update. A test may replace emit to act on a given stage.
  preparation::Emitter emit = [this](const preparation::PreparationRun& r) { sent.push_back(r); };

  // Adds an active session of the root that checks duplicates, and turns the visualComparison
  // setting off.
  std::string session(const std::string& root_id) {
    std::string id = common::uuid::v4();
    EXPECT_TRUE(p.conn().execute(
        "INSERT INTO sort_sessions(id,root_id,active,check_duplicates,last_opened) VALUES(?1,?2,1,1,1)", {id, root_id}));
    p.set_setting("visualComparison", "false");
    return id;
  }
};

TEST_F(DuplicatesStage, AScanStoresTheReportOfItsRoot) {
  std::string root = p.add_root("photos");
  p.write("photos", "2024/beach.jpg", "the same photo");
  p.write("photos", "backup/beach copy.jpg", "the same photo");
  p.write("photos", "2024/dunes.jpg", "another photo");
  std::string s = session(root);
  auto run = preparation::start(p.path(), emit);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->state, preparation::RunState::Completed);
  EXPECT_TRUE(run->issues.empty());
  // Only the two 14-byte "the same photo" files collide. dunes.jpg, at 13 bytes, is not hashed, so
  // 2 files are checked.
  EXPECT_EQ(run->duplicate_files_checked, 2u);
  // At least one update of the Duplicates stage must carry a nonzero checked count for the page to
  // show.
  EXPECT_TRUE(std::ranges::any_of(sent, [](const auto& r) {
    return r.stage == preparation::RunStage::Duplicates && r.duplicate_files_checked > 0;
  }));

  auto report = duplicates::load(p.conn(), s);
  ASSERT_TRUE(report && *report) << (report ? "no report" : report.error());
  ASSERT_EQ((*report)->sets.size(), 1u);
  const auto& set = (*report)->sets[0];
  EXPECT_EQ(set.retained.files.at(0).relative_path, "2024/beach.jpg");
  ASSERT_EQ(set.copies.size(), 1u);
  EXPECT_EQ(set.copies[0].files.at(0).relative_path, "backup/beach copy.jpg");
  // The stored text is the report's own writing.
  EXPECT_EQ(one(p.conn(), "SELECT report_json FROM sort_scan_evidence WHERE session_id=?1", {s}),
            common::json::to_text(**report));
}

TEST_F(DuplicatesStage, AMemberFolderThatChangedIsAScanIssue) {
  std::string root = p.add_root("photos");
  p.write("photos", "a/x.jpg", "same");
  p.write("photos", "b/x.jpg", "same");
  std::string s = session(root);
  // A file that arrives beside a copy after the walk recorded the folder.
  emit = [&](const preparation::PreparationRun& r) {
    if (r.stage == preparation::RunStage::Duplicates && !fs::exists(p.folder("photos/b/late.jpg")))
      p.write("photos", "b/late.jpg", "?");
  };
  auto run = preparation::start(p.path(), emit);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->issues.size(), 1u);
  EXPECT_EQ(run->issues[0].code, "DUPLICATE_CHECK_FAILED");
  EXPECT_EQ(run->issues[0].message, "Companion membership changed in " + p.folder("photos/b").string() + ". Scan again.");
  // A failed check stores no report: report_json stays NULL, which coalesce shows as "none".
  EXPECT_EQ(one(p.conn(), "SELECT coalesce(report_json,'none') FROM sort_scan_evidence WHERE session_id=?1", {s}), "none");
}

}  // namespace

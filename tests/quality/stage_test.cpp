// The scan's visual stage on a real project database and real files, with
// the real analyser or a scripted stand-in that logs each request's size.
#include <gtest/gtest.h>

#include <thread>

#include "common/error.hpp"
#include "fixtures.hpp"
#include "library.hpp"
#include "quality/stage.hpp"

namespace {

namespace stage = quality::stage;
using Clock = std::chrono::steady_clock;

class VisualStage : public ::testing::Test {
 protected:
  void SetUp() override {
    quality::vision::testing::reset_capabilities();
    run_.visual_files_checked = 77;
    run_.visual_files_total = 77;
  }
  void TearDown() override {
    quality::vision::testing::set_program(std::nullopt);
    quality::vision::testing::reset_capabilities();
  }
  void fake(const std::string& mode, const std::string& arg = "") {
    quality::vision::testing::set_program(std::vector<std::string>{NORVALE_FAKE_ANALYSER, mode, log_.string(), arg});
  }
  std::string requests() const { return test_support::read_file(log_); }

  // Photos p0 ... p{n-1}, each its own item.
  void photos(size_t n) {
    for (size_t i = 0; i < n; ++i) lib_.add("p" + std::to_string(i) + ".jpg", quality_fixtures::at("grey.jpg"));
  }

  common::Result<void> run(bool visual = true, const std::atomic<bool>* cancel = nullptr) {
    stage::Inputs in{lib_.conn(), "root", visual, [](common::sqlite::Connection& conn) { return all_items(conn); },
                     cancel ? *cancel : never_, progress_};
    return stage::run(in);
  }

  static common::Result<std::set<std::string>> all_items(common::sqlite::Connection& conn) {
    std::set<std::string> ids;
    auto st = conn.prepare("SELECT id FROM media_files");
    if (!st) return std::unexpected(st.error().text());
    while (*st->step()) ids.insert(st->text(0));
    return ids;
  }

  int64_t rows(const std::string& where = "1") { return lib_.count("SELECT count(*) FROM photo_quality WHERE " + where); }

  quality_fixtures::Library lib_;
  test_support::TempDir dir_;
  std::filesystem::path log_ = dir_ / "requests.log";
  std::atomic<bool> never_{false};
  preparation::PreparationRun run_;
  Clock::time_point last_ = Clock::now() - std::chrono::seconds(1);
  std::vector<preparation::PreparationRun> sent_;
  stage::ProgressContext progress_{run_, last_, [this](const preparation::PreparationRun& r) { sent_.push_back(r); }};
};

TEST_F(VisualStage, SendsNinePhotosAsFourFourAndOneAndARescanSendsNothing) {
  fake("ok");
  photos(9);
  ASSERT_TRUE(run());
  EXPECT_EQ(requests(), "0\n4\n4\n1\n");  // the capability probe, then the batches
  EXPECT_EQ(rows("state='ready'"), 9);
  EXPECT_EQ(run_.visual_files_checked, 9u);
  EXPECT_EQ(run_.visual_files_total, 9u);
  // The first update went out at once and carried the total.
  ASSERT_FALSE(sent_.empty());
  EXPECT_EQ(sent_.front().visual_files_total, 9u);
  EXPECT_EQ(sent_.front().visual_files_checked, 0u);

  run_.visual_files_checked = 0;
  ASSERT_TRUE(run());
  EXPECT_EQ(requests(), "0\n4\n4\n1\n");  // capabilities are kept; nothing new is sent
  EXPECT_EQ(run_.visual_files_checked, 9u);
  EXPECT_EQ(run_.visual_files_total, 9u);
}

// Evidence of the analyser before its measurements changed is never read:
// the next scan analyses those photos again and replaces their rows.
TEST_F(VisualStage, EvidenceOfAnEarlierAnalyserVersionIsMadeAgain) {
  fake("ok");
  photos(3);
  ASSERT_TRUE(run());
  ASSERT_TRUE(
      lib_.conn().execute("UPDATE photo_quality SET analyzer_version='pixel-spike-4',evidence_json="
                          "json_set(evidence_json,'$.analyzerVersion','pixel-spike-4') "
                          "WHERE media_file_id IN ('p0.jpg','p2.jpg')"));
  ASSERT_TRUE(run());
  EXPECT_EQ(requests(), "0\n3\n2\n");
  EXPECT_EQ(
      rows("analyzer_version='pixel-spike-5' AND json_extract(evidence_json,'$.analyzerVersion')='pixel-spike-5'"), 3);
}

TEST_F(VisualStage, APhotoThatCrashesTheAnalyserIsRetriedAloneAndRecordedAsAFailure) {
  fake("crash-on", "p3.jpg");
  photos(9);
  ASSERT_TRUE(run());
  // Batch p0..p3 dies; each of its photos goes alone on a fresh process; p3
  // dies again and the rest carry on in batches.
  EXPECT_EQ(requests(), "0\n4\n1\n1\n1\n1\n4\n1\n");
  EXPECT_EQ(rows("state='ready'"), 8);
  EXPECT_EQ(rows("media_file_id='p3.jpg' AND state='error' AND json_extract(evidence_json,'$.error')="
                 "'Quality helper exited'"),
            1);
  EXPECT_EQ(run_.visual_files_checked, 9u);

  // The stored failure is reused: the next scan sends nothing.
  const std::string before = requests();
  ASSERT_TRUE(run());
  EXPECT_EQ(requests(), before);
}

TEST_F(VisualStage, AFileChangedSinceTheInventoryIsCountedButNotAnalysed) {
  fake("ok");
  photos(2);
  std::filesystem::copy_file(quality_fixtures::at("scene.jpg"), lib_.photos() / "p1.jpg",
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(run());
  EXPECT_EQ(requests(), "0\n1\n");
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(rows("media_file_id='p1.jpg'"), 0);
  EXPECT_EQ(run_.visual_files_checked, 2u);
  EXPECT_EQ(run_.visual_files_total, 2u);
}

TEST_F(VisualStage, CancellingWhileABatchWaitsKeepsWhatWasStored) {
  // The stage's own process answers its first batch and then hangs (the
  // capability probe ran on a process of its own).
  fake("hang-after", "1");
  photos(6);
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    auto lines = [&] { const std::string r = requests(); return std::count(r.begin(), r.end(), '\n'); };
    while (lines() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel = true;
  });
  auto result = run(true, &cancel);
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Quality analysis cancelled");
  EXPECT_EQ(rows(), 4);
  EXPECT_EQ(run_.visual_files_checked, 4u);
}

TEST_F(VisualStage, WithVisualComparisonOffOnlyTheCountersAreZeroed) {
  fake("ok");
  photos(2);
  ASSERT_TRUE(run(false));
  EXPECT_EQ(run_.visual_files_checked, 0u);
  EXPECT_EQ(run_.visual_files_total, 0u);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_.front().visual_files_total, 0u);
  EXPECT_EQ(requests(), "");
  EXPECT_EQ(rows(), 0);
}

TEST_F(VisualStage, AnUnavailableAnalyserEndsTheStageWithItsReason) {
  fake("error");
  photos(1);
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "analyser broke");
  EXPECT_EQ(rows(), 0);
}

TEST_F(VisualStage, TheRealAnalyserStoresEvidenceAndFailuresButNothingForRaw) {
  quality::vision::testing::set_program(std::vector<std::string>{NORVALE_QUALITY_HELPER});
  lib_.add("scene.jpg", quality_fixtures::at("scene.jpg"));
  lib_.add("blur.jpg", quality_fixtures::at("scene-blur.jpg"));
  lib_.add("corrupt.jpg", quality_fixtures::at("corrupt.jpg"));
  lib_.add("raw.NEF", quality_fixtures::at("grey.jpg"), "RAW");
  lib_.add("white.png", quality_fixtures::at("white.png"));
  ASSERT_TRUE(run());
  EXPECT_EQ(rows("state='ready' AND analyzer='pillow' AND analyzer_version='pixel-spike-5'"), 3);
  EXPECT_EQ(rows("media_file_id='corrupt.jpg' AND state='error'"), 1);
  EXPECT_EQ(rows("media_file_id='raw.NEF'"), 0);
  EXPECT_EQ(rows("media_file_id='white.png' AND bright_clip=1"), 1);
  EXPECT_EQ(rows("media_file_id='blur.jpg' AND sharpness_tile_max<3"), 1);
  EXPECT_EQ(rows("instr(evidence_json,'thumbnailBase64')>0"), 0);
  EXPECT_EQ(run_.visual_files_checked, 5u);
  EXPECT_EQ(run_.visual_files_total, 5u);
}

}  // namespace

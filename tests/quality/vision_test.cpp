// The analyser driver against a scripted stand-in that breaks the protocol
// in each way it can, and against the real analyser.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "fixtures.hpp"
#include "platform/process.hpp"
#include "quality/vision.hpp"
#include "support/temp_dir.hpp"

namespace {

using quality::vision::NativeStage;
using quality::vision::RequestItem;

// TearDown clears the program override and the kept capabilities, so the next test starts with
// neither.
class Driver : public ::testing::Test {
 protected:
  void TearDown() override {
    quality::vision::testing::set_program(std::nullopt);
    quality::vision::testing::reset_capabilities();
  }
  void use(std::vector<std::string> argv) { quality::vision::testing::set_program(std::move(argv)); }
  // The fake analyser gets its mode, the log path and one argument, and writes one log line for
  // each request it receives.
  void fake(const std::string& mode, const std::string& arg = "") {
    use({NORVALE_FAKE_ANALYSER, mode, log_.string(), arg});
  }
  // Counting newlines counts requests, and a missing or empty log counts as zero.
  size_t requests_logged() const {
    const std::string text = test_support::read_file(log_);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  test_support::TempDir dir_;
  std::filesystem::path log_ = dir_ / "requests.log";
  // This flag never becomes true, so it serves as the cancel flag of calls that must run to the
  // end.
  std::atomic<bool> never_{false};
};

// The paths need not exist, because only the fake analyser is given these items.
std::vector<RequestItem> items(size_t n) {
  std::vector<RequestItem> out;
  for (size_t i = 0; i < n; ++i) out.push_back({"item-" + std::to_string(i), "/photos/" + std::to_string(i) + ".jpg"});
  return out;
}

// Each case starts a new process on the faked program and sends four items, and each protocol
// break must surface as a failed reply.
TEST_F(Driver, RefusesEveryReplyThatDoesNotAnswerTheRequest) {
  struct Case {
    const char* mode;
    const char* error;  // empty: any text (the JSON reader's own)
  } cases[] = {
      {"wrong-id", "Quality helper request ID mismatch"},
      {"error", "analyser broke"},
      {"short", "Quality reply count mismatch"},
      {"item-id", "Quality reply item ID mismatch"},
      {"bad-evidence", "Invalid quality evidence"},
      {"no-items", "Invalid quality reply"},
      {"exit", "Quality helper exited"},
      {"not-utf8", "Quality response is not UTF-8"},
      {"not-json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    fake(c.mode);
    auto stage = NativeStage::start();
    ASSERT_TRUE(stage) << stage.error();
    auto reply = stage->analyze(items(4), never_);
    ASSERT_FALSE(reply);
    // An empty expected error only requires some error text, since its wording comes from the JSON
    // reader.
    if (*c.error) EXPECT_EQ(reply.error(), c.error);
    else EXPECT_FALSE(reply.error().empty());
  }
}

TEST_F(Driver, HandsBackEvidenceInRequestOrderWithoutEmbeddedImages) {
  fake("ok");
  auto stage = NativeStage::start();
  ASSERT_TRUE(stage) << stage.error();
  // An empty request is allowed and answers an empty list, which makes it usable as a probe.
  auto probe = stage->analyze({}, never_);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_TRUE(probe->empty());

  auto reply = stage->analyze(items(4), never_);
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const auto& item = (*reply)[i];
    EXPECT_EQ(item.id, "item-" + std::to_string(i));
    EXPECT_EQ(item.evidence["path"], "/photos/" + std::to_string(i) + ".jpg");
    EXPECT_FALSE(item.evidence.contains("thumbnailBase64"));
    // Faces pass through unchanged, including the non-object element 7, while the thumbnail key is
    // removed.
    EXPECT_EQ(common::json::write(item.evidence["faces"]), R"([{"box":[0,0,1,1]},7])");
    EXPECT_EQ(item.evidence["state"], "ready");
  }
  // Two requests were logged: the empty probe and the batch of four.
  EXPECT_EQ(requests_logged(), 2u);
}

// The limit is four items per batch. Five are refused before anything is written, so the log holds
// only the later one-item request, and the same process still answers it.
TEST_F(Driver, RefusesFiveItemsBeforeWritingAnything) {
  fake("ok");
  auto stage = NativeStage::start();
  ASSERT_TRUE(stage);
  auto reply = stage->analyze(items(5), never_);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Quality batch too large");
  // The process is still usable and saw no request before this one.
  ASSERT_TRUE(stage->analyze(items(1), never_));
  EXPECT_EQ(requests_logged(), 1u);
}

TEST_F(Driver, AcceptsAReplyLineOf64MibAndRefusesOneByteMore) {
  // 64 MiB is 67,108,864 bytes. A reply line of exactly that size is accepted, and one byte more
  // is refused.
  constexpr size_t kLimit = 64 * 1024 * 1024;
  fake("big", std::to_string(kLimit));
  {
    auto stage = NativeStage::start();
    ASSERT_TRUE(stage);
    auto reply = stage->analyze({}, never_);
    EXPECT_TRUE(reply) << reply.error();
  }
  fake("big", std::to_string(kLimit + 1));
  auto stage = NativeStage::start();
  ASSERT_TRUE(stage);
  auto reply = stage->analyze({}, never_);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Quality response exceeded limit");
}

// In silent mode the analyser never answers. The canceller waits until the request is logged, so
// the cancel always lands while the driver is waiting for a reply.
TEST_F(Driver, CancellingAWaitingRequestKillsTheAnalyser) {
  fake("silent");
  auto stage = NativeStage::start();
  ASSERT_TRUE(stage);
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    while (requests_logged() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel = true;
  });
  auto reply = stage->analyze(items(2), cancel);
  canceller.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Quality analysis cancelled");
  // The killed process takes no further request.
  auto again = stage->analyze(items(1), never_);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error(), "Quality analysis cancelled");
}

// A missing program fails start with the system's own text, whose wording is not fixed.
TEST_F(Driver, AStartThatCannotRunTheProgramGivesTheSystemsText) {
  use({(dir_ / "no-such-analyser").string()});
  auto stage = NativeStage::start();
  ASSERT_FALSE(stage);
  EXPECT_FALSE(stage.error().empty());
}

// A failed probe is not kept, whether the program is missing or answers with an error. The first
// good answer is kept, so the later broken analyser is never started, and the single logged
// request is the earlier probe of the erroring fake.
TEST_F(Driver, CapabilitiesProbeUntilAvailableAndThenKeepTheAnswer) {
  use({(dir_ / "no-such-analyser").string()});
  const auto missing = quality::vision::capabilities();
  EXPECT_FALSE(missing.visual_comparison);
  EXPECT_FALSE(missing.faces);
  ASSERT_TRUE(missing.reason);

  fake("error");
  const auto broken = quality::vision::capabilities();
  EXPECT_FALSE(broken.visual_comparison);
  EXPECT_EQ(broken.reason, "analyser broke");

  use({NORVALE_QUALITY_HELPER});
  const auto real = quality::vision::capabilities();
  EXPECT_EQ(common::json::write(real.to_json()),
            R"({"visualComparison":true,"faces":false,"aesthetics":false,"reason":null})");

  // Kept: a broken analyser is not asked again.
  fake("error");
  EXPECT_TRUE(quality::vision::capabilities().visual_comparison);
  EXPECT_EQ(requests_logged(), 1u);
}

// A corrupt image gives an error state in its own slot rather than failing the whole reply, and
// the other slots keep their evidence.
TEST_F(Driver, TheRealAnalyserAnswersThroughTheDriver) {
  use({NORVALE_QUALITY_HELPER});
  auto stage = NativeStage::start();
  ASSERT_TRUE(stage) << stage.error();
  std::vector<RequestItem> photos = {{"a", quality_fixtures::at("scene.jpg")},
                                     {"b", quality_fixtures::at("corrupt.jpg")},
                                     {"c", quality_fixtures::at("white.png")}};
  auto reply = stage->analyze(photos, never_);
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->size(), 3u);
  EXPECT_EQ((*reply)[0].evidence["state"], "ready");
  EXPECT_FALSE((*reply)[0].evidence.contains("thumbnailBase64"));
  EXPECT_EQ((*reply)[1].evidence["state"], "error");
  EXPECT_EQ((*reply)[2].evidence["brightClip"], 1.0);
}

// The analyser carried inside the application: written into the user's
// private runtime folder, verified at every start, refused once tampered.
TEST_F(Driver, TheEmbeddedAnalyserIsWrittenOutVerifiedAndRefusedWhenChanged) {
  // The old value is saved so the environment can be restored once the test ends.
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string previous = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  {
    auto stage = NativeStage::start();
    ASSERT_TRUE(stage) << stage.error();
    auto probe = stage->analyze({}, never_);
    EXPECT_TRUE(probe) << probe.error();
  }
  // The helper is written under the runtime folder as exactly one file named "helper-" plus 64
  // characters, 71 characters in all.
  const auto folder = dir_ / "norvale-photo-quality";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().starts_with("helper-"));
  EXPECT_EQ(files[0].filename().string().size(), 7u + 64u);

  {
    // XOR with 0x55 always changes the byte at offset 100, so the file on disk no longer matches.
    std::fstream f(files[0], std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(100);
    const char byte = static_cast<char>(f.get());
    f.seekp(100);
    f.put(static_cast<char>(byte ^ 0x55));
  }
  // The next start checks the written file again and refuses it.
  auto tampered = NativeStage::start();
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error(), "Quality helper integrity validation failed");
  if (saved) ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace

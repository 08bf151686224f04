// The sidecar client against a scripted stand-in that misbehaves on cue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "common/json.hpp"
#include "common/uuid.hpp"
#include "preparation/sidecar.hpp"
#include "support/fake_sidecar.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using Fake = test_support::FakeSidecar;

common::json::Value empty_params() { return common::json::Value::object(); }

std::string error_text(const preparation::sidecar::Reply& r) { return r ? std::string("(success)") : r.error().text(); }

TEST(SidecarClient, WritesOneCompactRequestLineAndReturnsTheResult) {
  Fake fake({R"(ok {"items":[1,2]})"});
  common::json::Value params = common::json::parse(R"({"z":1,"a":[true]})").value();
  auto r = preparation::sidecar::request("extract_metadata_batch", params);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(common::json::write(*r), R"({"items":[1,2]})");
  auto log = fake.log();
  ASSERT_EQ(log.size(), 1u);
  auto sent = common::json::parse(log[0].line).value();
  std::vector<std::string> keys;
  for (auto it = sent.begin(); it != sent.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"method", "params", "protocol_version", "request_id"}));
  EXPECT_EQ(sent["method"], "extract_metadata_batch");
  EXPECT_EQ(common::json::write(sent["params"]), R"({"z":1,"a":[true]})");
  EXPECT_TRUE(sent["protocol_version"].is_number_unsigned());
  EXPECT_EQ(sent["protocol_version"].get<uint64_t>(), 1u);
  auto id = sent["request_id"].get<std::string>();
  EXPECT_EQ(common::uuid::parse(id), id);
  EXPECT_EQ(id[14], '4');
}

TEST(SidecarClient, CallersOwnRequestIdIsSent) {
  Fake fake({"ok {}"});
  std::string id = common::uuid::v4();
  auto r = preparation::sidecar::request_inner("health", empty_params(), id, nullptr);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(common::json::parse(fake.log().at(0).line).value()["request_id"], id);
}

// Each scenario line fails the first request in its own way; the second
// request tells whether the child was kept or replaced.
TEST(SidecarClient, FailuresAndWhetherTheChildIsKept) {
  struct Case {
    const char* action;
    const char* text;  // the error text, or its start when it ends with '*'
    bool child_kept;
  };
  // A result nested far past the reader's bound, refused as it is read.
  const std::string deep = "ok " + std::string(100'000, '[') + std::string(100'000, ']');
  const Case cases[] = {
      {deep.c_str(), "invalid sidecar response: JSON nests deeper than 64 levels at line 1 column *", false},
      {R"(reply {"protocol_version":2,"request_id":"$ID","ok":true,"result":1})", "analysis sidecar protocol mismatch", false},
      {R"(reply {"protocol_version":"1","request_id":"$ID","ok":true,"result":1})", "analysis sidecar protocol mismatch", false},
      {R"(reply {"protocol_version":1.0,"request_id":"$ID","ok":true,"result":1})", "analysis sidecar protocol mismatch", false},
      {R"(reply {"protocol_version":1,"request_id":"not-the-id","ok":true,"result":1})", "analysis sidecar protocol mismatch", false},
      {R"(reply {"protocol_version":1,"ok":true,"result":1})", "analysis sidecar protocol mismatch", false},
      {R"(reply {"protocol_version":1,"request_id":"$ID","ok":false})", "analysis sidecar error UNKNOWN: unknown error", true},
      {R"(reply {"protocol_version":1,"request_id":"$ID","ok":"yes","result":1})", "analysis sidecar error UNKNOWN: unknown error", true},
      {R"(reply {"protocol_version":1,"request_id":"$ID","ok":false,"error":{"code":"BAD_FILE","message":"no such file"}})",
       "analysis sidecar error BAD_FILE: no such file", true},
      {R"(reply {"protocol_version":1,"request_id":"$ID","ok":false,"error":{"code":7,"message":null}})",
       "analysis sidecar error UNKNOWN: unknown error", true},
      {"stray", "invalid sidecar response: *", false},
      {"raw {\"protocol_version\":1,", "invalid sidecar response: *", false},
      {"raw    ", "analysis sidecar returned no response", false},
      {"exit", "failed to start or communicate with analysis sidecar: analysis sidecar closed stdout", false},
      {"bytes 7b22ff227d", "failed to start or communicate with analysis sidecar: *", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    Fake fake({c.action, "ok {\"second\":true}"});
    auto r = preparation::sidecar::request("generate_thumbnails", empty_params());
    ASSERT_FALSE(r);
    std::string want = c.text;
    if (want.ends_with('*')) EXPECT_TRUE(r.error().text().starts_with(want.substr(0, want.size() - 1))) << r.error().text();
    else EXPECT_EQ(r.error().text(), want);

    auto second = preparation::sidecar::request("generate_thumbnails", empty_params());
    // After a stray line the child answers the second request with its real
    // reply to the first; a fresh child must not be confused by it.
    ASSERT_TRUE(second) << error_text(second);
    auto pids = fake.pids();
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_EQ(pids[0] == pids[1], c.child_kept);
  }
}

// Two requests out at once: whatever happens to the first, the second is
// answered as it would have been on its own, by the same child when the first
// failure keeps it, else by a fresh one.
TEST(SidecarPipeline, TheSecondRequestIsAnsweredWhateverBefellTheFirst) {
  struct Case {
    const char* action;
    const char* text;  // the first request's error, or empty for its success
    bool child_kept;
  };
  const Case cases[] = {
      {"ok {\"first\":true}", "", true},
      {R"(reply {"protocol_version":1,"request_id":"$ID","ok":false,"error":{"code":"BAD_FILE","message":"x"}})",
       "analysis sidecar error BAD_FILE: x", true},
      {"exit", "failed to start or communicate with analysis sidecar: analysis sidecar closed stdout", false},
      {"hang", "analysis sidecar timed out", false},
      {"stray", "invalid sidecar response: ", false},
      {R"(reply {"protocol_version":1,"request_id":"not-the-id","ok":true,"result":1})",
       "analysis sidecar protocol mismatch", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    Fake fake({});
    preparation::sidecar::testing::set_time_limits(5s, 500ms);
    preparation::sidecar::Pipeline pipeline("generate_thumbnails");
    pipeline.send({{"fake_action", c.action}});
    pipeline.send({{"fake_action", "ok {\"second\":true}"}});
    EXPECT_EQ(pipeline.awaiting(), 2u);
    auto first = pipeline.receive();
    if (*c.text)
      EXPECT_TRUE(error_text(first).starts_with(c.text)) << error_text(first);
    else
      EXPECT_EQ((*first)["first"], true);
    auto second = pipeline.receive();
    ASSERT_TRUE(second) << error_text(second);
    EXPECT_EQ((*second)["second"], true);
    EXPECT_EQ(pipeline.awaiting(), 0u);
    auto pids = fake.pids();
    ASSERT_GE(pids.size(), 2u);
    EXPECT_EQ(pids.front() == pids.back(), c.child_kept);
  }
}

// A pipeline holds the slot as one request does; a request that waits for it
// is seen, and gets the child once the pipeline is let go.
TEST(SidecarPipeline, ARequestWaitingForTheSlotIsSeenAndServedAfter) {
  Fake fake({"ok {\"piped\":true}", "ok {\"single\":true}"});
  std::optional<preparation::sidecar::Pipeline> pipeline(std::in_place, "generate_thumbnails");
  pipeline->send(empty_params());
  EXPECT_FALSE(pipeline->wanted());
  preparation::sidecar::Reply single =
      std::unexpected(preparation::sidecar::SidecarError::of(preparation::sidecar::SidecarError::Kind::NoResponse));
  std::thread waiter([&] { single = preparation::sidecar::request("large_preview", empty_params()); });
  while (!pipeline->wanted()) std::this_thread::sleep_for(1ms);
  auto piped = pipeline->receive();
  ASSERT_TRUE(piped) << error_text(piped);
  EXPECT_EQ((*piped)["piped"], true);
  pipeline.reset();
  waiter.join();
  ASSERT_TRUE(single) << error_text(single);
  EXPECT_EQ((*single)["single"], true);
  EXPECT_EQ(fake.pids().size(), 2u);
}

// Replies not yet read when a pipeline is let go are never taken for a later
// request's: the child that owes them is replaced.
TEST(SidecarPipeline, LettingGoWithRepliesOwedReplacesTheChild) {
  Fake fake({"sleep 100 ok {\"late\":true}", "ok {\"next\":true}"});
  {
    preparation::sidecar::Pipeline pipeline("generate_thumbnails");
    pipeline.send(empty_params());
    while (fake.log().empty()) std::this_thread::sleep_for(1ms);
  }
  auto next = preparation::sidecar::request("generate_thumbnails", empty_params());
  ASSERT_TRUE(next) << error_text(next);
  EXPECT_EQ((*next)["next"], true);
  auto pids = fake.pids();
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_NE(pids[0], pids[1]);
}

TEST(SidecarClient, SuccessWithoutResultIsNull) {
  Fake fake({R"(reply {"protocol_version":1,"request_id":"$ID","ok":true})"});
  auto r = preparation::sidecar::request("health", empty_params());
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_TRUE(r->is_null());
}

TEST(SidecarClient, HealthyChildServesRequestAfterRequest) {
  Fake fake({});
  for (int i = 0; i < 5; ++i) {
    auto r = preparation::sidecar::request("extract_metadata_batch", empty_params());
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ((*r)["n"], i);
  }
  auto pids = fake.pids();
  EXPECT_EQ(std::set<std::string>(pids.begin(), pids.end()).size(), 1u);
}

TEST(SidecarClient, TimeLimitsForHealthAndOtherMethods) {
  // Each request hangs; the limit that is not its own is far longer than any
  // test run, so returning at all shows which limit applied. A child may be
  // killed before it has even read its request, so each request names its
  // own action instead of relying on the order the children read them.
  Fake fake({});
  const auto hang = common::json::parse(R"({"fake_action":"hang"})").value();
  preparation::sidecar::testing::set_time_limits(150ms, 1h);
  auto start = Clock::now();
  auto r = preparation::sidecar::request("health", hang);
  EXPECT_EQ(error_text(r), "analysis sidecar timed out");
  EXPECT_GE(Clock::now() - start, 150ms);

  preparation::sidecar::testing::set_time_limits(1h, 300ms);
  start = Clock::now();
  r = preparation::sidecar::request("large_preview", hang);
  EXPECT_EQ(error_text(r), "analysis sidecar timed out");
  EXPECT_GE(Clock::now() - start, 300ms);

  // The hung child was killed (kept, it would never answer); a fresh one
  // answers, and no child read two requests.
  std::atomic<bool> cancel{false};
  r = preparation::sidecar::request_cancellable("health", empty_params(), cancel);
  ASSERT_TRUE(r) << error_text(r);
  auto pids = fake.pids();
  EXPECT_EQ(std::set<std::string>(pids.begin(), pids.end()).size(), pids.size());
}

TEST(SidecarClient, CancellableRequestTimesOutToo) {
  Fake fake({"hang"});
  preparation::sidecar::testing::set_time_limits(200ms, 200ms);
  std::atomic<bool> cancel{false};
  auto r = preparation::sidecar::request_cancellable("extract_metadata_batch", empty_params(), cancel);
  EXPECT_EQ(error_text(r), "analysis sidecar timed out");
}

TEST(SidecarClient, CancelWhileAnotherRequestHoldsTheSlot) {
  // The slow request is answered only once the test says so, so the waiting
  // request can only have returned while the slot was still held.
  test_support::TempDir gate;
  const std::string release = (gate.path() / "release").string();
  Fake fake({"await " + release + " ok {\"slow\":true}"});
  preparation::sidecar::Reply slow = std::unexpected(preparation::sidecar::SidecarError::of(preparation::sidecar::SidecarError::Kind::NoResponse));
  std::atomic<bool> slow_done{false};
  std::thread holder([&] {
    slow = preparation::sidecar::request("extract_metadata_batch", empty_params());
    slow_done = true;
  });
  // Wait until the slow request has reached the child.
  while (fake.log().empty()) std::this_thread::sleep_for(5ms);

  std::atomic<bool> cancel{false};
  std::thread raiser([&] {
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  auto r = preparation::sidecar::request_cancellable("generate_thumbnails", empty_params(), cancel);
  EXPECT_FALSE(slow_done);
  raiser.join();
  EXPECT_EQ(error_text(r), "analysis sidecar request cancelled");

  std::ofstream(release).put('\n');
  holder.join();
  // The waiting request never touched the child: the slow one got its answer.
  ASSERT_TRUE(slow) << error_text(slow);
  EXPECT_EQ((*slow)["slow"], true);
  EXPECT_EQ(fake.log().size(), 1u);
}

TEST(SidecarClient, CancelWhileWaitingForTheReplyKillsTheChild) {
  // The child never answers the first request: returning at all shows the
  // wait was cut short. The flag is raised only once the child has read the
  // request, so the second request always meets the second scenario line.
  Fake fake({"hang", "ok {\"fresh\":true}"});
  std::atomic<bool> cancel{false};
  std::thread raiser([&] {
    while (fake.log().empty()) std::this_thread::sleep_for(5ms);
    cancel = true;
  });
  auto r = preparation::sidecar::request_cancellable("extract_metadata_batch", empty_params(), cancel);
  raiser.join();
  EXPECT_EQ(error_text(r), "analysis sidecar request cancelled");

  auto next = preparation::sidecar::request("extract_metadata_batch", empty_params());
  ASSERT_TRUE(next) << error_text(next);
  EXPECT_EQ((*next)["fresh"], true);
  auto pids = fake.pids();
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_NE(pids[0], pids[1]);
}

// The thumbnail worker may be waiting on the sidecar when the program exits.
// The client's process-wide state must outlive the exit: destroyed under the
// waiting thread, it was read after it was freed (and the exit could hang).
TEST(SidecarClient, ExitingWhileARequestWaitsEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The stand-in answers later, when nobody reads any more, and ends.
        Fake fake({"sleep 300 ok {}"});
        std::thread([] { (void)preparation::sidecar::request("generate_thumbnails", empty_params()); }).detach();
        while (fake.log().empty()) std::this_thread::sleep_for(5ms);
        std::error_code ec;
        std::filesystem::remove_all(fake.dir(), ec);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SidecarClient, AlreadyRaisedFlagNeverStartsAChild) {
  Fake fake({});
  std::atomic<bool> cancel{true};
  auto r = preparation::sidecar::request_cancellable("health", empty_params(), cancel);
  EXPECT_EQ(error_text(r), "analysis sidecar request cancelled");
  EXPECT_TRUE(fake.log().empty());
}

TEST(SidecarClient, QualityMethodsUseTheirOwnChild) {
  Fake fake({"sleep 5000 ok {\"main\":true}", "ok {\"quality\":true}"});
  preparation::sidecar::Reply main_reply = std::unexpected(preparation::sidecar::SidecarError::of(preparation::sidecar::SidecarError::Kind::NoResponse));
  std::atomic<bool> main_done{false};
  std::thread t([&] {
    main_reply = preparation::sidecar::request("extract_metadata_batch", empty_params());
    main_done = true;
  });
  while (fake.log().empty()) std::this_thread::sleep_for(5ms);
  // Not held up by the busy main slot: answered while it is still busy.
  auto q = preparation::sidecar::request("quality_batch", empty_params());
  EXPECT_FALSE(main_done);
  t.join();
  ASSERT_TRUE(q) << error_text(q);
  ASSERT_TRUE(main_reply) << error_text(main_reply);
  auto pids = fake.pids();
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_NE(pids[0], pids[1]);
}

TEST(SidecarClient, ChildThatStoppedReadingGivesAnIoErrorNotASignal) {
  Fake fake({"deaf", "ok {\"fresh\":true}"});
  ASSERT_TRUE(preparation::sidecar::request("health", empty_params()));
  auto r = preparation::sidecar::request("health", empty_params());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, preparation::sidecar::SidecarError::Kind::Io);
  EXPECT_NE(r.error().text().find("(os error 32)"), std::string::npos) << r.error().text();
  auto next = preparation::sidecar::request("health", empty_params());
  ASSERT_TRUE(next) << error_text(next);
  EXPECT_EQ((*next)["fresh"], true);
}

TEST(SidecarClient, ProgramThatCannotStartIsAnIoError) {
  test_support::TempDir dir;
  preparation::sidecar::testing::set_program((dir / "missing-sidecar").string());
  auto r = preparation::sidecar::request("health", empty_params());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, preparation::sidecar::SidecarError::Kind::Io);
  EXPECT_TRUE(r.error().text().starts_with("failed to start or communicate with analysis sidecar: "));
  EXPECT_NE(r.error().text().find("os error 2"), std::string::npos) << r.error().text();
  preparation::sidecar::testing::set_program(std::nullopt);
}

TEST(SidecarClient, ChangingTheProgramReplacesTheChild) {
  Fake first({"ok {\"who\":1}"});
  ASSERT_TRUE(preparation::sidecar::request("health", empty_params()));
  {
    Fake second({"ok {\"who\":2}"});
    auto r = preparation::sidecar::request("health", empty_params());
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ((*r)["who"], 2);
  }
}

TEST(SidecarClient, PackagedProgramInTheHelperFolder) {
  test_support::TempDir helpers;
  // Without a packaged program the build tree's sidecar runs.
  preparation::sidecar::configure_packaged_program(helpers.path());
  EXPECT_EQ(preparation::sidecar::program_text(), NORVALE_REAL_SIDECAR);
  std::filesystem::copy_file(NORVALE_FAKE_SIDECAR, helpers / "norvale-sidecar");
  preparation::sidecar::configure_packaged_program(helpers.path());
  EXPECT_EQ(preparation::sidecar::program_text(), (helpers / "norvale-sidecar").string());
  // The first value set wins.
  test_support::TempDir other;
  std::filesystem::copy_file(NORVALE_FAKE_SIDECAR, other / "norvale-sidecar");
  preparation::sidecar::configure_packaged_program(other.path());
  EXPECT_EQ(preparation::sidecar::program_text(), (helpers / "norvale-sidecar").string());
  // A packaged program that went away is no longer chosen.
  std::filesystem::remove(helpers / "norvale-sidecar");
  EXPECT_EQ(preparation::sidecar::program_text(), NORVALE_REAL_SIDECAR);
}

}  // namespace

// The command handler on its own: argument extraction and blank checks,
// answers after their events, failures kept to one call, the status thread
// beside a saturated pool.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "command_harness.hpp"
#include "commands/handler.hpp"

namespace {

using commands::Outcome;

using command_test::Harness;

// Reads its four arguments in a fixed order and only then checks blanks; the cases show that a
// missing or wrongly typed argument ends the call as rejected, naming that key, before any blank
// check runs.
commands::Answer undo_preview_like(commands::Call& call) {
  auto project = call.args.text("projectPath");
  auto execution = call.args.text("executionId");
  auto limit = call.args.maybe_unsigned_integer("limit");
  auto ids = call.args.texts("itemIds");
  if (auto blank = commands::first_blank({{"project path", project}, {"execution ID", execution}}))
    return std::unexpected(*blank);
  common::json::Value v = common::json::Value::object();
  // The value is passed through as extracted, so " /p " comes back with its spaces.
  v["project"] = project;  // untrimmed, as it came
  // An absent limit and an explicit null both end up as JSON null; 7 comes back as 7.
  v["limit"] = limit ? common::json::Value(*limit) : common::json::Value(nullptr);
  v["ids"] = ids;
  return v;
}

// Counts calls across the whole test run, so only the very first call throws and every later one
// returns "fine".
std::atomic<int> g_throws{0};
commands::Answer throws_once(commands::Call&) {
  if (g_throws.fetch_add(1) == 0) throw std::runtime_error("index out of range");
  return common::json::Value("fine");
}

// Throws on every call; because the table runs it as kBlockingEmptyOnFailure, the test expects the
// reply "[]" in place of an error.
commands::Answer empty_list_on_failure(commands::Call&) { throw std::runtime_error("boom"); }

// Sends fifty events from the body before returning, so the test can see whether all of them reach
// the page before the answer mark.
commands::Answer emits(commands::Call& call) {
  for (int i = 0; i < 50; ++i) call.app.emit("scan-progress", common::json::Value{{"n", i}});
  return common::json::Value(nullptr);
}

// A small table handed to the Handler in place of the real one; "not_yet" has no body, and the
// test expects a "not available" error for it.
const commands::Command kTable[] = {
    {"undo_preview", commands::Runs::kBlocking, undo_preview_like},
    {"flaky", commands::Runs::kBlocking, throws_once},
    {"places_search", commands::Runs::kBlockingEmptyOnFailure, empty_list_on_failure},
    {"emits", commands::Runs::kBlocking, emits},
    {"not_yet", commands::Runs::kBlocking, nullptr},
};

TEST(CommandHandler, TakesArgumentsAndChecksBlanksInParameterOrder) {
  Harness h;
  commands::Handler handler(h.app, h.pool, h.status, kTable);
  struct Case {
    const char* arguments;
    Outcome outcome;
    const char* text;
  } cases[] = {
      {R"({"projectPath":"/p","executionId":"e","itemIds":["a"]})", Outcome::kValue,
       R"({"project":"/p","limit":null,"ids":["a"]})"},
      {R"({"projectPath":" /p ","executionId":"e","itemIds":[],"limit":null,"extra":1})", Outcome::kValue,
       R"({"project":" /p ","limit":null,"ids":[]})"},
      {R"({"projectPath":"/p","executionId":"e","itemIds":[],"limit":7})", Outcome::kValue,
       R"({"project":"/p","limit":7,"ids":[]})"},
      {R"({"projectPath":"   ","executionId":"","itemIds":[]})", Outcome::kError, "project path is required"},
      {R"({"projectPath":"/p","executionId":"\u3000\t\n","itemIds":[]})", Outcome::kError,
       "execution ID is required"},
      {R"({"projectPath":"/p","executionId":"\u00a0x","itemIds":[]})", Outcome::kValue,
       R"({"project":"/p","limit":null,"ids":[]})"},
      {R"({"executionId":"e","itemIds":[]})", Outcome::kRejected,
       "invalid args `projectPath` for command `undo_preview`: command undo_preview missing required key "
       "projectPath"},
      {R"({"projectPath":5,"executionId":"e","itemIds":[]})", Outcome::kRejected,
       "invalid args `projectPath` for command `undo_preview`: invalid type: integer `5`, expected a string"},
      {R"({"projectPath":"/p","executionId":"e","itemIds":[],"limit":-1})", Outcome::kRejected,
       "invalid args `limit` for command `undo_preview`: invalid value: integer `-1`, expected u64"},
      {R"({"projectPath":"/p","executionId":"e","itemIds":[1]})", Outcome::kRejected,
       "invalid args `itemIds` for command `undo_preview`: invalid type: integer `1`, expected a string"},
      {"[]", Outcome::kRejected,
       "invalid args for command `undo_preview`: the arguments must be a JSON object"},
  };
  // Value replies are compared as parsed JSON, so member order and spacing don't matter; error and
  // rejection texts must match exactly.
  for (const auto& c : cases) {
    auto reply = h.call(handler, "undo_preview", c.arguments);
    EXPECT_EQ(reply.outcome, c.outcome) << c.arguments;
    if (c.outcome == Outcome::kValue) {
      EXPECT_EQ(common::json::parse(reply.text).value(), common::json::parse(c.text).value()) << c.arguments;
    } else {
      EXPECT_EQ(reply.text, c.text) << c.arguments;
    }
  }
}

TEST(CommandHandler, MatchesNamesExactlyAndNamesCommandsNotBuiltYet) {
  Harness h;
  commands::Handler handler(h.app, h.pool, h.status, kTable);
  // Names are matched exactly, so case, trailing space, empty names and prefixes are all unknown:
  // handle returns false and the callback must never run.
  for (auto name : {"Undo_preview", "undo_preview ", "", "undo"})
    EXPECT_FALSE(handler.handle(name, "{}", [](commands::Reply) { FAIL() << "unknown names are never answered"; }))
        << name;
  auto reply = h.call(handler, "not_yet", "{}");
  EXPECT_EQ(reply.outcome, Outcome::kError);
  EXPECT_EQ(reply.text, "The command not_yet is not available in this build of Norvale yet.");
}

TEST(CommandHandler, TheRealTableListsEveryCommandOnce) {
  std::set<std::string_view> names;
  for (const auto& c : commands::command_table()) EXPECT_TRUE(names.insert(c.name).second) << c.name;
  // Sixty-five distinct names; a duplicate would fail the insert above before this count is
  // checked.
  EXPECT_EQ(names.size(), 65u);
  for (auto name : {"move_preview", "scan_status", "scan_cancel", "places_search", "support_open", "duplicates_keep"})
    EXPECT_TRUE(names.contains(name)) << name;
  EXPECT_EQ(commands::find_command("scan_status")->runs, commands::Runs::kStatusThread);
  EXPECT_EQ(commands::find_command("scan_cancel")->runs, commands::Runs::kStatusThread);
  EXPECT_EQ(commands::find_command("places_search")->runs, commands::Runs::kBlockingEmptyOnFailure);
}

TEST(CommandHandler, ABodyThatFailsAnswersOnlyItsOwnCall) {
  Harness h;
  commands::Handler handler(h.app, h.pool, h.status, kTable);
  // The first call's exception becomes an error whose text is "command flaky failed: " plus the
  // exception's message.
  auto first = h.call(handler, "flaky", "{}");
  EXPECT_EQ(first.outcome, Outcome::kError);
  EXPECT_EQ(first.text, "command flaky failed: index out of range");
  // A second call to the same command succeeds, so the earlier failure left no state behind in the
  // handler.
  auto second = h.call(handler, "flaky", "{}");
  EXPECT_EQ(second.outcome, Outcome::kValue);
  EXPECT_EQ(second.text, "\"fine\"");
  auto places = h.call(handler, "places_search", R"({"query":"Oslo"})");
  EXPECT_EQ(places.outcome, Outcome::kValue);
  EXPECT_EQ(places.text, "[]");
}

TEST(CommandHandler, EventsArriveInOrderBeforeTheAnswer) {
  Harness h;
  commands::Handler handler(h.app, h.pool, h.status, kTable);
  // An empty arguments string is accepted here because the body reads none.
  auto reply = h.call(handler, "emits", "");
  EXPECT_EQ(reply.text, "null");
  // Fifty events plus the single "answer" mark the harness records when the reply arrives.
  ASSERT_EQ(h.delivered.size(), 51u);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(h.delivered[i], R"({"event":"scan-progress","payload":{"n":)" + std::to_string(i) + "}}");
  EXPECT_EQ(h.delivered.back(), "answer");
}

TEST(CommandHandler, EventMessagesAreWrittenJsonNeverPastedText) {
  common::json::Value payload = common::json::Value::object();
  // Script-closing tags, U+2028, quotes and a backslash must survive a round trip through the
  // written message unchanged.
  payload["name"] = "</script><script>alert(1)</script>\u2028'\"\\";
  // Two bytes that are not valid UTF-8; the test expects each one to come back as U+FFFD.
  payload["bad"] = std::string("\xff\xfe", 2);
  // The event name also carries quote and script characters, so it too must be written as a JSON
  // string rather than pasted in.
  auto message = commands::event_message("scan-progress\");alert(1);//", payload);
  auto back = common::json::parse(message);
  ASSERT_TRUE(back.has_value()) << message;
  EXPECT_EQ((*back)["event"], "scan-progress\");alert(1);//");
  EXPECT_EQ((*back)["payload"]["name"], payload["name"]);
  EXPECT_EQ((*back)["payload"]["bad"], "\uFFFD\uFFFD");
}

// The status commands run beside the pool, so they answer while every pool
// worker is held.
std::promise<void>* g_release = nullptr;
std::shared_future<void>* g_released = nullptr;
commands::Answer holds_a_worker(commands::Call&) {
  // Blocks its pool worker until the test fulfils the shared promise.
  g_released->wait();
  return common::json::Value(nullptr);
}
commands::Answer status(commands::Call&) { return common::json::Value("status"); }

TEST(CommandHandler, StatusCommandsAnswerWhileThePoolIsSaturated) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  g_release = &release;
  g_released = &released;
  const commands::Command table[] = {
      {"hold", commands::Runs::kBlocking, holds_a_worker},
      {"scan_status", commands::Runs::kStatusThread, status},
  };
  Harness h;
  // With one worker, the first "hold" takes it and the other two wait in the queue.
  commands::BlockingPool one_worker(1);
  commands::Handler handler(h.app, one_worker, h.status, table);
  int held_answers = 0;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(handler.handle("hold", "{}", [&](commands::Reply) { ++held_answers; }));
  // scan_status runs on the status thread rather than the pool, so it answers while all three
  // holds are still pending.
  auto reply = h.call(handler, "scan_status", "{}");
  EXPECT_EQ(reply.text, "\"status\"");
  EXPECT_EQ(held_answers, 0);
  release.set_value();
  // After release, the loop is run until all three held replies have arrived.
  h.loop.run_until([&] { return held_answers == 3; });
}

TEST(BlockingPool, GrowsToItsCapAndEndsIdleWorkers) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0}, finished{0};
  {
    // A cap of three workers, each ending after one idle millisecond.
    commands::BlockingPool pool(3, std::chrono::milliseconds(1));
    for (int i = 0; i < 5; ++i)
      pool.submit([&] {
        ++started;
        released.wait();
        ++finished;
      });
    while (started.load() < 3) std::this_thread::yield();
    // Five jobs are submitted but only three run at once; the other two wait for a free worker.
    EXPECT_EQ(pool.workers(), 3u) << "capped";
    EXPECT_EQ(started.load(), 3) << "the rest wait their turn";
    release.set_value();
    while (finished.load() < 5) std::this_thread::yield();
    while (pool.workers() > 0) std::this_thread::yield();  // idle workers end
    // Submitted just before the pool is destroyed; the final count of six requires this job to run
    // before destruction completes.
    pool.submit([&] { ++finished; });
  }
  EXPECT_EQ(finished.load(), 6) << "queued work finishes before the pool goes";
}

// The quiet work runs once each time the last worker ends for want of work,
// never when the pool goes; work that comes while it runs is still done,
// even where the cap leaves no room for another worker.
TEST(BlockingPool, RunsItsQuietWorkWhenTheLastIdleWorkerEnds) {
  std::atomic<int> quiet{0}, done{0};
  std::promise<void> entered, submitted;
  std::shared_future<void> go_on = submitted.get_future().share();
  {
    // The first time the quiet work runs, it signals and then blocks until the second job has been
    // submitted, so that job arrives while the quiet work is still running.
    commands::BlockingPool pool(1, std::chrono::milliseconds(1), [&] {
      if (++quiet == 1) {
        entered.set_value();
        go_on.wait();
      }
    });
    pool.submit([&] { ++done; });
    entered.get_future().wait();
    // The cap is one and the only worker is inside its quiet work, yet this job must still be
    // done.
    pool.submit([&] { ++done; });
    submitted.set_value();
    while (done.load() < 2) std::this_thread::yield();
    while (quiet.load() < 2) std::this_thread::yield();
    while (pool.workers() > 0) std::this_thread::yield();
  }
  // Two quiet runs: one after the first job's worker ended, one after the second's.
  EXPECT_EQ(quiet.load(), 2);
  {
    // A sixty-second idle time keeps the worker alive until the pool is destroyed, so the end of
    // the pool is not counted as quiet.
    commands::BlockingPool pool(2, std::chrono::seconds(60), [&] { ++quiet; });
    pool.submit([&] { ++done; });
    while (done.load() < 3) std::this_thread::yield();
  }
  EXPECT_EQ(quiet.load(), 2) << "a pool that goes is not quiet";
}

}  // namespace

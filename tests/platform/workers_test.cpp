#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/workers.hpp"

namespace {

// Every result reaches the thread that started the batch, each job once,
// while the jobs themselves run on other threads.
TEST(Workers, ResultsComeBackToTheCallingThreadOncePerJob) {
  const auto caller = std::this_thread::get_id();
  std::atomic<int> on_caller{0};
  std::vector<int> taken(50, 0);
  bool taken_elsewhere = false;
  platform::workers::each(
      taken.size(), 4,
      [&](size_t i) {
        if (std::this_thread::get_id() == caller) ++on_caller;
        return static_cast<int>(i) * 2;
      },
      [&](size_t i, int&& doubled) {
        taken_elsewhere = taken_elsewhere || std::this_thread::get_id() != caller;
        EXPECT_EQ(doubled, static_cast<int>(i) * 2);
        ++taken[i];
      });
  EXPECT_EQ(taken, std::vector<int>(50, 1));
  EXPECT_FALSE(taken_elsewhere);
  EXPECT_EQ(on_caller.load(), 0);
}

// A stop set while results come back leaves the unclaimed jobs undone; a job
// that throws is never taken, and the other workers finish the rest.
TEST(Workers, StopAndAThrowingJob) {
  std::atomic<bool> stop{false};
  std::atomic<int> ran{0};
  int taken = 0;
  // Every job but the first waits for the stop, so each worker holds at
  // most one job when it comes.
  platform::workers::each(
      1000, 2,
      [&](size_t i) {
        ++ran;
        while (i > 0 && !stop.load()) std::this_thread::yield();
        return 0;
      },
      [&](size_t, int&&) {
        ++taken;
        stop = true;
      },
      &stop);
  EXPECT_GE(taken, 1);
  EXPECT_LE(ran.load(), 3);
  EXPECT_EQ(taken, ran.load());

  std::set<size_t> done;
  platform::workers::each(
      8, 2,
      [](size_t i) {
        if (i == 3) throw std::runtime_error("unexpected");
        return i;
      },
      [&](size_t i, size_t&&) { done.insert(i); });
  EXPECT_FALSE(done.contains(3));
  EXPECT_EQ(done.size(), 7u);

  int none = 0;
  platform::workers::each(
      0, 3, [](size_t) { return 1; }, [&](size_t, int&&) { ++none; });
  EXPECT_EQ(none, 0);
}

// A crew runs batch after batch: every job of each batch once, the batch
// done when run returns, whatever the size, with no helper at all too, and
// a throwing job costs only its own result.
TEST(WorkersCrew, EachJobOnceForBatchAfterBatch) {
  for (unsigned helpers : {0u, 3u}) {
    platform::workers::Crew crew(helpers);
    std::set<std::thread::id> threads;
    std::mutex m;
    for (size_t jobs : {size_t{0}, size_t{1}, size_t{2}, size_t{64}, size_t{1000}, size_t{64}, size_t{3}}) {
      std::vector<std::atomic<int>> runs(jobs);
      crew.run(jobs, [&](size_t i) {
        ++runs[i];
        std::lock_guard lock(m);
        threads.insert(std::this_thread::get_id());
      });
      for (size_t i = 0; i < jobs; ++i)
        EXPECT_EQ(runs[i].load(), 1) << helpers << " helpers, job " << i << " of " << jobs;
    }
    EXPECT_TRUE(threads.contains(std::this_thread::get_id()));
    EXPECT_LE(threads.size(), helpers + 1);
    if (helpers == 0) {
      EXPECT_EQ(threads.size(), 1u);
    }

    std::vector<int> done(8, 0);
    crew.run(done.size(), [&](size_t i) {
      if (i == 3) throw std::runtime_error("unexpected");
      done[i] = 1;
    });
    EXPECT_EQ(done, (std::vector<int>{1, 1, 1, 0, 1, 1, 1, 1}));
  }
}

// run returns only after the jobs that crew threads are still running end.
TEST(WorkersCrew, WaitsForJobsStillRunningElsewhere) {
  platform::workers::Crew crew(2);
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> ended{0};
    crew.run(3, [&](size_t i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++ended;
    });
    EXPECT_EQ(ended.load(), 3) << "round " << round;
  }
}

}  // namespace

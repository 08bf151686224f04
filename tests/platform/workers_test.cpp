#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace

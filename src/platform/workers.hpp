// The worker pool for a batch of independent jobs (hashing, flushing,
// probing files): a few threads claim the jobs one at a time, and each
// result comes back to the thread that started the batch. The command
// layer's task pool (commands/pool.hpp) is another thing: threads that take
// command bodies as they arrive, for as long as the application runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::workers {

// The failure a job's result reads when its job never stored one (it threw,
// or its worker never ran it).
inline constexpr std::string_view kDidNotFinish = "Worker did not finish";

// How many threads a batch of `jobs` jobs uses: the processors this process
// may run on (`unknown` when they cannot be counted), at most `most`, at
// least one.
unsigned count(size_t jobs, unsigned most, unsigned unknown);

namespace detail {
// Starts `threads` threads running `worker` (one that throws just ends),
// runs receive(started) on this thread meanwhile, then joins them. When no
// thread can be started, this thread runs `worker` itself first.
void run_beside(unsigned threads, const std::function<void()>& worker,
                const std::function<void(unsigned started)>& receive);
}  // namespace detail

// Runs job(i) for every i below `jobs` on `threads` workers that claim the
// jobs one at a time, and hands each result to take(i, result) on this thread
// as it comes, in finishing order. Workers claim no more jobs once `stop` is
// set. A job that throws ends its worker and is never taken; the other
// workers go on.
template <class Job, class Take>
void each(size_t jobs, unsigned threads, Job job, Take take, const std::atomic<bool>* stop = nullptr) {
  using R = std::invoke_result_t<Job&, size_t>;
  // No thread for an empty batch: starting and joining one costs the caller
  // a wait for the scheduler, which on a busy machine is long.
  if (jobs == 0) return;
  std::mutex m;
  std::condition_variable ready;
  std::deque<std::pair<size_t, R>> done;
  unsigned ended = 0;
  std::atomic<size_t> next{0};
  auto worker = [&] {
    // Counted on every way out, a throwing job's too.
    struct Leaving {
      std::mutex& m;
      std::condition_variable& ready;
      unsigned& ended;
      ~Leaving() {
        std::lock_guard lock(m);
        ++ended;
        ready.notify_one();
      }
    } leaving{m, ready, ended};
    while (!stop || !stop->load()) {
      const size_t i = next.fetch_add(1);
      if (i >= jobs) return;
      R result = job(i);
      std::lock_guard lock(m);
      done.emplace_back(i, std::move(result));
      ready.notify_one();
    }
  };
  detail::run_beside(threads, worker, [&](unsigned started) {
    std::unique_lock lock(m);
    for (;;) {
      ready.wait(lock, [&] { return !done.empty() || ended == started; });
      if (done.empty()) return;
      auto [i, result] = std::move(done.front());
      done.pop_front();
      lock.unlock();
      take(i, std::move(result));
      lock.lock();
    }
  });
}

// Threads kept for many small batches in a row (the chunks of a move): each
// batch runs on the calling thread and on the crew's threads that are ready,
// so a batch never waits for a thread to start, and one the scheduler is
// slow to wake only takes fewer of the jobs. The threads end with the crew.
class Crew {
 public:
  // `helpers` threads beside the caller's; none runs every batch on the caller.
  explicit Crew(unsigned helpers);
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Runs job(i) once for every i below `jobs`, on any of the threads, and
  // returns when all have run. A job that throws leaves its own result
  // unwritten and the batch goes on.
  void run(size_t jobs, const std::function<void(size_t)>& job);

 private:
  struct Batch;
  void help();

  std::mutex m_;
  std::condition_variable posted_, finished_;
  Batch* current_ = nullptr;
  uint64_t generation_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace platform::workers

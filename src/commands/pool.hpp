// Threads that run command bodies away from the main thread.
//
// BlockingPool: elastic and capped. A task starts at once on an idle worker,
// or on a new worker while fewer than `max_workers` exist; beyond that it
// waits in arrival order. A worker idle for `keep_alive` ends, so a quiet
// application holds no threads; the last one to end that way first runs
// `on_quiet` (memory a burst of commands left behind can go back then).
// Every task runs exactly once; the pool's destructor lets queued and
// running tasks finish before it returns.
//
// SerialWorker: a pool of one worker of its own that runs its tasks one after
// another, for the short status reads that must answer even while every
// worker of the main pool is busy.
//
// Tasks must not throw: the handler wraps bodies so that a failure becomes
// the answer of that one call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace commands {

using Task = std::function<void()>;

class BlockingPool {
 public:
  explicit BlockingPool(size_t max_workers = 64, std::chrono::milliseconds keep_alive = std::chrono::seconds(10),
                        Task on_quiet = nullptr);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(Task task);

  // For tests and diagnostics.
  size_t workers() const;

 private:
  void work();

  const size_t max_workers_;
  const std::chrono::milliseconds keep_alive_;
  const Task on_quiet_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::vector<std::thread> running_;
  // Workers that ended on their own; joined by the next submit or the
  // destructor, so that no thread outlives the pool.
  std::vector<std::thread> ended_;
  size_t workers_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

class SerialWorker : public BlockingPool {
 public:
  SerialWorker() : BlockingPool(1) {}
};

}  // namespace commands

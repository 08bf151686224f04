#include "commands/pool.hpp"

namespace commands {

BlockingPool::BlockingPool(size_t max_workers, std::chrono::milliseconds keep_alive, Task on_quiet)
    : max_workers_(max_workers == 0 ? 1 : max_workers), keep_alive_(keep_alive), on_quiet_(std::move(on_quiet)) {}

BlockingPool::~BlockingPool() {
  std::vector<std::thread> all;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    all = std::move(running_);
    for (auto& t : ended_) all.push_back(std::move(t));
    ended_.clear();
  }
  wake_.notify_all();
  for (auto& t : all) t.join();
}

void BlockingPool::submit(Task task) {
  std::vector<std::thread> ended;
  {
    std::lock_guard guard(lock_);
    ended.swap(ended_);
    queue_.push_back(std::move(task));
    // Every queued task not yet claimed by an idle worker gets a new worker
    // while the cap allows.
    if (idle_ >= queue_.size()) {
      wake_.notify_one();
    } else if (workers_ < max_workers_) {
      ++workers_;
      running_.emplace_back([this] { work(); });
    } else if (idle_ > 0) {
      wake_.notify_one();
    }
  }
  for (auto& t : ended) t.join();
}

size_t BlockingPool::workers() const {
  std::lock_guard guard(lock_);
  return workers_;
}

void BlockingPool::work() {
  std::unique_lock guard(lock_);
  while (true) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woken = wake_.wait_for(guard, keep_alive_, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (woken) continue;
      // The last worker about to go finds the pool quiet. It still counts
      // as a worker meanwhile, so work submitted now starts at once, or
      // waits for this one where the cap allows no other.
      if (on_quiet_ && workers_ == 1 && !stopping_) {
        guard.unlock();
        on_quiet_();
        guard.lock();
        if (!queue_.empty()) continue;
      }
      break;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    guard.unlock();
    task();
    task = nullptr;
    guard.lock();
  }
  --workers_;
  if (stopping_) return;  // the destructor joins every thread it took over
  auto self = std::this_thread::get_id();
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (it->get_id() == self) {
      ended_.push_back(std::move(*it));
      running_.erase(it);
      break;
    }
  }
}

}  // namespace commands

#include "work.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace sidecar_program {
namespace {

using Clock = std::chrono::steady_clock;

struct Batch {
  std::function<common::json::Value(size_t)> work;
  ItemSlots* slots = nullptr;
  std::mutex m;
  std::condition_variable changed;
  std::vector<std::optional<Clock::time_point>> started;
  std::vector<std::optional<common::json::Value>> results;
  std::vector<bool> given_up;
  // Set once an item's slot went back, by its end or by giving it up,
  // whichever came first.
  std::vector<bool> slot_returned;

  // Under m.
  void return_slot(size_t i) {
    if (!slots || slot_returned[i]) return;
    slot_returned[i] = true;
    slots->give_back();
  }
};

struct Task {
  std::shared_ptr<Batch> batch;
  size_t index;
};

// Threads kept for the life of the process: starting threads for every batch
// costs more than reading a photo's header. Each runs one item at a time.
class Pool {
 public:
  void submit(std::vector<Task> tasks) {
    std::lock_guard lock(m_);
    for (auto& t : tasks) queue_.push_back(std::move(t));
    // One idle thread per item, so every item starts at once and its bound
    // counts from a real start.
    while (idle_ < queue_.size()) {
      ++idle_;
      std::thread([this] { serve(); }).detach();
    }
    ready_.notify_all();
  }
  // An item's thread was given up; it no longer counts as one that may
  // become idle for the next batch until it really returns.
  void abandon() { abandoned_.fetch_add(1); }
  size_t abandoned() const { return abandoned_.load(); }

 private:
  void serve() {
    std::unique_lock lock(m_);
    for (;;) {
      ready_.wait(lock, [&] { return !queue_.empty(); });
      Task task = std::move(queue_.front());
      queue_.pop_front();
      --idle_;
      lock.unlock();
      run(task);
      lock.lock();
      ++idle_;
    }
  }
  static void run(const Task& t) {
    Batch& b = *t.batch;
    if (b.slots) b.slots->take();
    {
      std::lock_guard lock(b.m);
      b.started[t.index] = Clock::now();
    }
    b.changed.notify_all();
    common::json::Value v;
    try {
      v = b.work(t.index);
    } catch (const std::exception& e) {
      v = common::json::Value();
    }
    {
      std::lock_guard lock(b.m);
      if (!b.given_up[t.index]) b.results[t.index] = std::move(v);
      b.return_slot(t.index);
    }
    b.changed.notify_all();
  }

  std::mutex m_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  size_t idle_ = 0;
  std::atomic<size_t> abandoned_{0};
};

Pool& pool() {
  // Never destroyed: a thread given up may still hold it at exit.
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

void ItemSlots::take() {
  std::unique_lock lock(m_);
  freed_.wait(lock, [&] { return free_ > 0; });
  --free_;
}

void ItemSlots::give_back() {
  {
    std::lock_guard lock(m_);
    ++free_;
  }
  freed_.notify_one();
}

std::vector<ItemOutcome> run_items(size_t count, std::function<common::json::Value(size_t)> work,
                                   std::chrono::milliseconds limit, size_t at_most, ItemSlots* slots) {
  auto b = std::make_shared<Batch>();
  b->work = std::move(work);
  b->slots = slots;
  b->slot_returned.resize(count, false);
  b->started.resize(count);
  b->results.resize(count);
  b->given_up.resize(count, false);
  at_most = std::max<size_t>(1, std::min(at_most, count));
  // Items are handed to the pool only as earlier ones end (or are given up),
  // so that each one's bound counts from a real start on a free worker.
  size_t submitted = 0;
  auto submit_up_to = [&](size_t running) {
    std::vector<Task> tasks;
    for (; submitted < count && running < at_most; ++submitted, ++running) tasks.push_back({b, submitted});
    if (!tasks.empty()) pool().submit(std::move(tasks));
  };
  submit_up_to(0);

  std::vector<ItemOutcome> out(count);
  std::unique_lock lock(b->m);
  for (;;) {
    auto now = Clock::now();
    auto next = Clock::time_point::max();
    bool open = false;
    size_t running = 0;
    for (size_t i = 0; i < count; ++i) {
      if (b->results[i] || b->given_up[i]) continue;
      if (b->started[i] && now - *b->started[i] >= limit) {
        b->given_up[i] = true;
        b->return_slot(i);
        out[i].timed_out = true;
        pool().abandon();
        continue;
      }
      if (i < submitted) ++running;
      open = true;
      if (b->started[i]) next = std::min(next, *b->started[i] + limit);
    }
    if (!open) break;
    if (running < at_most && submitted < count) {
      // The pool takes its own lock; an item's end takes this one.
      lock.unlock();
      submit_up_to(running);
      lock.lock();
      continue;
    }
    if (next == Clock::time_point::max()) b->changed.wait(lock);
    else b->changed.wait_until(lock, next);
  }
  for (size_t i = 0; i < count; ++i)
    if (b->results[i]) out[i].value = std::move(*b->results[i]);
  return out;
}

size_t abandoned_threads() { return pool().abandoned(); }

}  // namespace sidecar_program

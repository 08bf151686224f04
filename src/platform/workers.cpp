#include "platform/workers.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fs.hpp"

namespace platform::workers {

unsigned count(size_t jobs, unsigned most, unsigned unknown) {
  unsigned processors = available_processors();
  if (processors == 0) processors = unknown;
  return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>({processors, jobs, most})));
}

namespace detail {

void run_beside(unsigned threads, const std::function<void()>& worker,
                const std::function<void(unsigned started)>& receive) {
  auto guarded = [&worker] {
    try {
      worker();
    } catch (...) {
      // The job this worker held stays unfinished; the others go on.
    }
  };
  // Joined on every way out, a throwing receive's too.
  std::vector<std::jthread> started;
  started.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      started.emplace_back(guarded);
    } catch (const std::system_error&) {
      break;  // fewer threads than asked still finish every job
    }
  }
  if (started.empty()) {
    guarded();
    receive(1);
    return;
  }
  receive(static_cast<unsigned>(started.size()));
}

}  // namespace detail

struct Crew::Batch {
  const std::function<void(size_t)>& job;
  size_t jobs;
  std::atomic<size_t> next{0};
  // Crew threads inside this batch; it ends only when none is left in it.
  unsigned inside = 0;
};

namespace {

void claim_all(size_t jobs, std::atomic<size_t>& next, const std::function<void(size_t)>& job) {
  for (size_t i = next.fetch_add(1); i < jobs; i = next.fetch_add(1)) {
    try {
      job(i);
    } catch (...) {
      // This job's result stays unwritten; the batch goes on.
    }
  }
}

}  // namespace

Crew::Crew(unsigned helpers) {
  threads_.reserve(helpers);
  for (unsigned i = 0; i < helpers; ++i) {
    try {
      threads_.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
      break;  // fewer threads: the caller does more of each batch
    }
  }
}

Crew::~Crew() {
  {
    std::lock_guard lock(m_);
    stopping_ = true;
  }
  posted_.notify_all();
  threads_.clear();  // joins
}

void Crew::run(size_t jobs, const std::function<void(size_t)>& job) {
  if (jobs == 0) return;
  Batch batch{job, jobs};
  if (!threads_.empty() && jobs > 1) {
    {
      std::lock_guard lock(m_);
      current_ = &batch;
      ++generation_;
    }
    posted_.notify_all();
  }
  claim_all(jobs, batch.next, job);
  std::unique_lock lock(m_);
  // Every job is claimed; wait for those still running on crew threads.
  finished_.wait(lock, [&] { return batch.inside == 0; });
  current_ = nullptr;
}

void Crew::help() {
  uint64_t seen = 0;
  std::unique_lock lock(m_);
  for (;;) {
    posted_.wait(lock, [&] { return stopping_ || (current_ && generation_ != seen); });
    if (stopping_) return;
    seen = generation_;
    Batch& batch = *current_;
    ++batch.inside;
    lock.unlock();
    claim_all(batch.jobs, batch.next, batch.job);
    lock.lock();
    if (--batch.inside == 0) finished_.notify_all();
  }
}

}  // namespace platform::workers

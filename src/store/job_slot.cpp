/*
 * Keeps a process-wide map from a project's resolved path to the cancel flag of the job running on
 * it, guarded by one mutex. begin inserts the key or refuses when it is present, and the returned
 * JobGuard erases it on destruction. is_running and request_cancel only read the map or set a
 * flag. Every access except the destructor goes through locked, which refuses all work once an
 * exception has escaped while the map was held.
 */
#include "store/job_slot.hpp"

#include <map>
#include <mutex>

#include "common/error.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"

namespace store::job_slot {

namespace {

// The registry counts as unusable once an operation failed half-way while
// holding its mutex; from then on every taker is refused rather than trusting
// a map that may be inconsistent.
struct Registry {
  std::mutex mutex;
  bool poisoned = false;
  // The flag is shared with the Job, so a cancel request reaches the running job through the copy
  // held here.
  std::map<std::string, CancelFlag> jobs;
};

Registry& jobs() {
  // A function-local static, built on first use and shared by every caller in the process.
  static Registry registry;
  return registry;
}

template <class F>
auto locked(F&& f) -> common::Result<decltype(f(jobs().jobs))> {
  Registry& r = jobs();
  std::lock_guard lock(r.mutex);
  if (r.poisoned) return std::unexpected(kRegistryUnavailable);
  try {
    if constexpr (std::is_void_v<decltype(f(r.jobs))>) {
      f(r.jobs);
      return {};
    } else {
      return f(r.jobs);
    }
  } catch (...) {
    // Nothing in this file resets poisoned, so the refusal lasts for the rest of the process.
    r.poisoned = true;
    return std::unexpected(kRegistryUnavailable);
  }
}

}  // namespace

// Keying by the resolved path makes different spellings that resolve to the same folder share one
// slot.
common::Result<std::string> job_key(const std::filesystem::path& project) {
  auto canonical = platform::resolved_path(project);
  NORVALE_TRY(canonical);
  return common::utf8_lossy(canonical->native());
}

// A moved-from guard has owns_ false and does nothing, so only the final owner frees the slot. On
// a poisoned registry the key is left in place, where every taker is refused anyway.
JobGuard::~JobGuard() {
  if (!owns_) return;
  Registry& r = jobs();
  std::lock_guard lock(r.mutex);
  if (r.poisoned) return;
  r.jobs.erase(key_);
}

common::Result<Job> begin(const std::filesystem::path& project) {
  auto key = job_key(project);
  NORVALE_TRY(key);
  // Check and insert happen under one lock, so two concurrent begins for one project cannot both
  // succeed; a null flag means the key was already present.
  auto taken = locked([&](std::map<std::string, CancelFlag>& map) -> CancelFlag {
    if (map.contains(*key)) return nullptr;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    map.emplace(*key, flag);
    return flag;
  });
  NORVALE_TRY(taken);
  if (!*taken) return std::unexpected(kSlotTaken);
  return Job{JobGuard(std::move(*key)), std::move(*taken)};
}

// The flag is dropped here, but the map keeps its copy, so request_cancel still finds the key and
// returns true.
common::Result<JobGuard> reserve(const std::filesystem::path& project) {
  auto job = begin(project);
  NORVALE_TRY(job);
  return std::move(job->guard);
}

common::Result<bool> is_running(const std::string& key) {
  return locked([&](std::map<std::string, CancelFlag>& map) { return map.contains(key); });
}

common::Result<bool> request_cancel(const std::string& key) {
  return locked([&](std::map<std::string, CancelFlag>& map) {
    auto it = map.find(key);
    if (it == map.end()) return false;
    // Only sets the flag; the key stays taken until the job's guard is destroyed.
    it->second->store(true, std::memory_order_relaxed);
    return true;
  });
}

}  // namespace store::job_slot

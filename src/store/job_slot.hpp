// The per-project job slot: at most one job (a scan, an edit, a move …) runs
// on a project at a time within the process. Taking it never waits.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "common/error.hpp"

namespace store::job_slot {

// Set by a cancel request, polled by the scan between steps.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Owns the slot of one project; dropping it frees the slot.
class JobGuard {
 public:
  explicit JobGuard(std::string key) : key_(std::move(key)) {}
  JobGuard(JobGuard&& o) noexcept : key_(std::move(o.key_)), owns_(std::exchange(o.owns_, false)) {}
  JobGuard& operator=(JobGuard&&) = delete;
  JobGuard(const JobGuard&) = delete;
  ~JobGuard();
  const std::string& key() const { return key_; }

 private:
  std::string key_;
  bool owns_ = true;
};

struct Job {
  JobGuard guard;
  CancelFlag cancel;
};

// Takes the project's slot; "A scan is already running" when it is taken.
[[nodiscard]] common::Result<Job> begin(const std::filesystem::path& project);
// Takes the slot without keeping the cancel flag.
[[nodiscard]] common::Result<JobGuard> reserve(const std::filesystem::path& project);

// The registry key of a project: its canonical path as lossy UTF-8.
[[nodiscard]] common::Result<std::string> job_key(const std::filesystem::path& project);
// Whether a job holds the key; "preparation state unavailable" when the
// registry is unusable.
[[nodiscard]] common::Result<bool> is_running(const std::string& key);
// Sets the cancel flag of the job holding the key; false when none holds it.
[[nodiscard]] common::Result<bool> request_cancel(const std::string& key);

inline constexpr const char* kSlotTaken = "A scan is already running";
inline constexpr const char* kRegistryUnavailable = "preparation state unavailable";

}  // namespace store::job_slot

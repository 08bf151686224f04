/*
 * Keeps the two stage functions in one process-wide record behind one mutex. Setters replace a
 * slot under the lock; the runners copy the function under the lock and call the copy after
 * releasing it, so an empty slot yields no report or plain success.
 */
#include "preparation/stages.hpp"
#include "common/error.hpp"

#include <mutex>

namespace preparation {

void StageProgress::send_if_due() {
  auto now = Clock::now();
  // Sends only once more than 199,999,999 ns have passed, so at least 200 ms apart. With calls 150
  // ms apart, the second is skipped and the third, at 300 ms, sends.
  if (now - last_sent_ <= std::chrono::nanoseconds(199'999'999)) return;
  if (emit_) emit_(run_);
  last_sent_ = now;
}

namespace stages {
namespace {

struct Slots {
  std::mutex m;
  DuplicatesStage duplicates;
  VisualStage visual;
};

Slots& slots() {
  static Slots s;
  return s;
}

}  // namespace

void set_duplicates(DuplicatesStage stage) {
  std::lock_guard lock(slots().m);
  slots().duplicates = std::move(stage);
}

void set_visual(VisualStage stage) {
  std::lock_guard lock(slots().m);
  slots().visual = std::move(stage);
}

common::Result<std::optional<DuplicateCheck>> run_duplicates(common::sqlite::Connection& conn,
                                                             const std::string& root_id,
                                                             const store::job_slot::CancelFlag& cancel,
                                                             StageProgress& progress) {
  DuplicatesStage stage;
  {
    std::lock_guard lock(slots().m);
    // The copy lets a long stage run without holding the mutex, so set_duplicates or set_visual
    // never waits on a running stage.
    stage = slots().duplicates;
  }
  if (!stage) return std::optional<DuplicateCheck>{};
  return stage(conn, root_id, cancel, progress);
}

common::Result<void> run_visual(const VisualStageInput& input) {
  VisualStage stage;
  {
    std::lock_guard lock(slots().m);
    stage = slots().visual;
  }
  if (!stage) return {};
  return stage(input);
}

}  // namespace stages
}  // namespace preparation

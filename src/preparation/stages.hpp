// The two stages of a scan that later subsystems carry out: duplicate
// detection and the photo quality check. The scan sits below them, so it
// calls them through these slots, which those subsystems fill at start-up.
// An empty slot answers as a stage with nothing to report: the duplicates
// slot gives no report and the quality slot succeeds without evidence.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "preparation/jobs.hpp"
#include "preparation/run.hpp"
#include "store/settings.hpp"

namespace preparation {

// What a long stage reports while it works: it changes the counters of the
// run and calls send_if_due(); the record goes out at most every 200 ms,
// from the calling thread, and the first call of a stage always sends.
class StageProgress {
 public:
  using Clock = std::chrono::steady_clock;
  StageProgress(PreparationRun& run, const Emitter& emit)
      : run_(run), emit_(emit), last_sent_(Clock::now() - std::chrono::seconds(1)) {}
  PreparationRun& run() { return run_; }
  void send_if_due();

 private:
  PreparationRun& run_;
  const Emitter& emit_;
  Clock::time_point last_sent_;
};

// The outcome of a duplicate check: the report as its writer wrote it (it is
// stored as the session's evidence) and its issue texts.
struct DuplicateCheck {
  std::string report_json;
  std::vector<std::string> issues;
};

// Checks the present files of a root, counting run().duplicate_files_checked.
// Nothing when no report was made; a failure text otherwise, which the scan
// ignores when the cancel flag is set.
using DuplicatesStage = std::function<common::Result<std::optional<DuplicateCheck>>(
    common::sqlite::Connection& conn, const std::string& root_id, const store::job_slot::CancelFlag& cancel,
    StageProgress& progress)>;

struct VisualStageInput {
  common::sqlite::Connection& conn;
  const std::string& root_id;
  const store::grouping_config::Settings& settings;
  // The session's review edits in order, each as its stored JSON text.
  const std::vector<std::string>& edits;
  const std::optional<DuplicateCheck>& duplicates;
  const store::job_slot::CancelFlag& cancel;
  StageProgress& progress;
};

// Analyses the root's photos, setting run().visual_files_checked and
// visual_files_total, and records its evidence; a failure text otherwise.
using VisualStage = std::function<common::Result<void>(const VisualStageInput& input)>;

namespace stages {
// Filled once at start-up by the subsystems that own the stages; an empty
// function empties the slot again.
void set_duplicates(DuplicatesStage stage);
void set_visual(VisualStage stage);

[[nodiscard]] common::Result<std::optional<DuplicateCheck>> run_duplicates(common::sqlite::Connection& conn,
                                                                           const std::string& root_id,
                                                                           const store::job_slot::CancelFlag& cancel,
                                                                           StageProgress& progress);
[[nodiscard]] common::Result<void> run_visual(const VisualStageInput& input);
}  // namespace stages

}  // namespace preparation

// The record of one scan run: saved at every change of state, stage or root,
// sent to the page as "scan-progress", with throttled file-count updates.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/sqlite.hpp"
#include "store/job_slot.hpp"

namespace preparation {

struct PreparationIssue {
  std::string code;
  std::optional<std::string> root_id;
  std::string message;

  static PreparationIssue read_json(const common::json::In& in);
  common::json::Value to_json() const;
  bool operator==(const PreparationIssue&) const = default;
};

// A scan run's state and stage. Their words are what preparation_runs keeps
// and the page reads: they live in run.cpp alone and never change. Stopping
// is never written here, but a stored run may hold it and it reads as live.
enum class RunState : uint8_t { Running, Stopping, Cancelled, Partial, Completed, Interrupted };
enum class RunStage : uint8_t { Scan, Duplicates, Visual, Group };

std::string_view word(RunState state);
std::string_view word(RunStage stage);
// Running or Stopping: a run that a job may still hold.
bool live(RunState state);

// How JSON records read and write them: as their words.
RunState read_word(const common::json::In& in, std::type_identity<RunState>);
RunStage read_word(const common::json::In& in, std::type_identity<RunStage>);
std::string write_word(RunState state);
std::string write_word(RunStage stage);

struct PreparationRun {
  std::string id;
  std::string project_path;
  RunState state = RunState::Running;
  RunStage stage = RunStage::Scan;
  std::optional<std::string> root_id;
  uint64_t files_found = 0;
  uint64_t files_total = 0;
  uint64_t duplicate_files_checked = 0;
  uint64_t visual_files_checked = 0;
  uint64_t visual_files_total = 0;
  std::vector<PreparationIssue> issues;
  std::string updated_at;

  static PreparationRun read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

// "{n} file(s) is/are stored only in {provider or the cloud} …".
std::string cloud_only_message(uint64_t count, const std::optional<std::string>& provider);

// Upserts the run; updated_at takes the time of this save even when the
// write then fails.
[[nodiscard]] common::Result<void> save(common::sqlite::Connection& conn, PreparationRun& run,
                                        const std::string& roots_json);

// The latest run of the project, none when it has none. A live run that no
// job holds any more is stored and returned as Interrupted; a state or stage
// outside the words fails the read with a sentence that names it.
[[nodiscard]] common::Result<std::optional<PreparationRun>> get(const std::filesystem::path& project);

// Sends one record to the page; never fails.
using Emitter = std::function<void(const PreparationRun&)>;

// Saves the run, then sends the saved record; a failed save is not sent and
// its text ends the scan.
[[nodiscard]] common::Result<void> save_and_emit(common::sqlite::Connection& conn, PreparationRun& run,
                                                 const std::string& roots_json, const Emitter& emit);

namespace testing {
// Called with each record as it is saved, on the saving thread: the saves of
// a run cannot be told apart from the file-count updates between them by
// what the page receives (nothing: stop observing).
void observe_saves(std::function<void(const PreparationRun&)> observer);
}  // namespace testing

// File-count updates of a walk: at most one every 200 ms unless urgent.
class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  Progress(PreparationRun& run, Emitter emit, store::job_slot::CancelFlag cancel)
      : run_(run), emit_(std::move(emit)), cancel_(std::move(cancel)) {}

  // At the start of each root: the next tick always sends.
  void begin_root();
  // Sets filesFound to the root's base plus count; true to go on.
  bool tick(uint64_t count, bool urgent);
  bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }
  PreparationRun& run() { return run_; }

 private:
  PreparationRun& run_;
  Emitter emit_;
  store::job_slot::CancelFlag cancel_;
  uint64_t base_ = 0;
  uint64_t last_sent_ = 0;
  Clock::time_point last_time_ = Clock::now() - std::chrono::seconds(1);
};

}  // namespace preparation

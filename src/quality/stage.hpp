// The scan's visual stage: analyse every eligible photo of the source folder
// that has no valid stored evidence yet, and keep the run's visual counters
// and "scan-progress" events up to date.
//
// Design notes:
//  - Pass 1 walks the candidates in byte order of their item ids: a file that
//    changed since the inventory is counted but not analysed; stored evidence
//    (a stored failure too) is counted; the rest is pending.
//  - Pass 2 sends the pending candidates in batches of four to one analyser
//    process. A batch that fails is retried one photo at a time on a fresh
//    process; a photo that still fails gets a stored failure and the process
//    is replaced again. A process that failed a request is never reused.
//  - Cancelling is checked before every photo and batch, and while a batch
//    waits; everything stored so far stays, so the next scan analyses only
//    what is missing.
//  - The analyser process is killed when the stage ends, however it ends.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "grouping/adjustments.hpp"
#include "grouping/records.hpp"
#include "preparation/run.hpp"
#include "quality/evidence.hpp"
#include "quality/vision.hpp"
#include "store/grouping_config.hpp"

namespace quality::stage {

// What the stage changes and sends of the scan run.
struct ProgressContext {
  preparation::PreparationRun& run;
  std::chrono::steady_clock::time_point& last_event;
  std::function<void(const preparation::PreparationRun&)> emit;

  // Sends the run when at least 200 ms passed since the last event.
  void maybe_emit();
};

// Analyses photos for the stage; one process for as long as it works.
class Engine {
 public:
  virtual ~Engine() = default;
  // Starts the process when there is none.
  [[nodiscard]] virtual common::Result<std::vector<vision::ItemEvidence>> analyze(
      std::span<const evidence::Candidate> batch, const std::atomic<bool>& cancel) = 0;
  // Drops the process and starts a new one.
  [[nodiscard]] virtual common::Result<void> restart() = 0;
};

class DefaultEngine final : public Engine {
 public:
  [[nodiscard]] common::Result<std::vector<vision::ItemEvidence>> analyze(std::span<const evidence::Candidate> batch,
                                                                          const std::atomic<bool>& cancel) override;
  [[nodiscard]] common::Result<void> restart() override;

 private:
  std::optional<vision::NativeStage> stage_;
};

// One evidence object per candidate, in order, checked against the ids.
[[nodiscard]] common::Result<std::vector<common::json::Value>> analyze_checked(
    Engine& engine, std::span<const evidence::Candidate> batch, const std::atomic<bool>& cancel);

// Stores ready evidence, or the failure it describes.
[[nodiscard]] common::Result<void> record(common::sqlite::Connection& conn, const evidence::Candidate& candidate,
                                          const common::json::Value& evidence, evidence::Kind kind);

// The two passes over the candidates of the root (sorted here).
[[nodiscard]] common::Result<void> analyse(common::sqlite::Connection& conn,
                                           std::vector<evidence::Candidate> candidates, const std::atomic<bool>& cancel,
                                           ProgressContext& progress, Engine& engine);

// Which logical items of the root are worth analysing.
using EligibleItems = std::function<common::Result<std::set<std::string>>(common::sqlite::Connection&)>;

// Whether one item is worth analysing: a photo of one of the plan's events,
// trips or day trips (`ordinary_items` holds their item ids), and neither a
// screenshot nor a WhatsApp picture.
bool eligible_photo(const ::grouping::Item& item, const std::set<std::string>& ordinary_items);

// The items worth analysing, grouped exactly as the review plan groups them
// but without quality results.
std::set<std::string> eligible_ids(std::span<const ::grouping::Item> items,
                                   const ::store::grouping_config::Settings& settings,
                                   std::span<const ::grouping::Adjustment> adjustments);

// The eligible items of the root's grouping input, leaving out `excluded`
// (the extra copies a duplicates report sets apart).
EligibleItems plan_eligible(std::string root_id, ::store::grouping_config::Settings settings,
                            std::vector<::grouping::Adjustment> adjustments, std::set<std::string> excluded);

struct Inputs {
  common::sqlite::Connection& conn;
  std::string root_id;
  bool visual_comparison = false;
  EligibleItems eligible;
  const std::atomic<bool>& cancel;
  ProgressContext& progress;
};

// The whole stage. With visual comparison off it only zeroes the counters.
[[nodiscard]] common::Result<void> run(const Inputs& inputs, Engine& engine);
[[nodiscard]] common::Result<void> run(const Inputs& inputs);

// Fills the scan's visual slot with this stage. Call once at start-up.
void install();

inline constexpr char kCancelled[] = "Quality analysis cancelled";

}  // namespace quality::stage

/*
 * Runs the scan's visual stage: works out which photos are worth analysing, sends those without
 * stored evidence to an analyser process and records each result. run checks the setting and the
 * platform capability, asks the Inputs' eligible callback for item ids, loads the candidates and
 * hands them to analyse, which advances the counters through ProgressContext. Each batch passes
 * through analyze_checked, which ties every reply to its candidate, and then record, which stores
 * evidence or a failure. install wires run into the preparation stages, building the eligible
 * callback from the scan's edits and duplicates report.
 */
#include "quality/stage.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <map>

#include "grouping/duplicates_report.hpp"
#include "grouping/group.hpp"
#include "grouping/input.hpp"
#include "places/places.hpp"
#include "preparation/stages.hpp"
#include "quality/plan_hooks.hpp"

namespace quality::stage {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kEventSpacing = std::chrono::milliseconds(200);
}  // namespace

// last_event moves only when the spacing has passed, so calls inside the 200 ms window are dropped
// rather than delayed; with an empty emit the clock still advances.
void ProgressContext::maybe_emit() {
  const auto now = Clock::now();
  if (now - last_event < kEventSpacing) return;
  if (emit) emit(run);
  last_event = now;
}

// The process starts on first use and is kept for later batches. A failed start is returned and
// leaves no process, so the next call tries again.
common::Result<std::vector<vision::ItemEvidence>> DefaultEngine::analyze(std::span<const evidence::Candidate> batch,
                                                                         const std::atomic<bool>& cancel) {
  if (!stage_) {
    auto started = vision::NativeStage::start();
    NORVALE_TRY(started);
    stage_.emplace(std::move(*started));
  }
  std::vector<vision::RequestItem> items;
  for (const auto& c : batch) items.push_back({c.item_id, c.path});
  return stage_->analyze(items, cancel);
}

// Resetting first ends the old process even when the new start fails; stage_ then stays empty
// until analyze starts one.
common::Result<void> DefaultEngine::restart() {
  stage_.reset();
  auto started = vision::NativeStage::start();
  NORVALE_TRY(started);
  stage_.emplace(std::move(*started));
  return {};
}

// A reply of the wrong length, or one whose i-th id differs from the i-th candidate, fails the
// whole batch, so record never pairs evidence with the wrong photo.
common::Result<std::vector<common::json::Value>> analyze_checked(Engine& engine,
                                                                 std::span<const evidence::Candidate> batch,
                                                                 const std::atomic<bool>& cancel) {
  auto reply = engine.analyze(batch, cancel);
  NORVALE_TRY(reply);
  if (reply->size() != batch.size()) return std::unexpected("Quality reply count mismatch");
  std::vector<common::json::Value> out;
  for (size_t i = 0; i < batch.size(); ++i) {
    if ((*reply)[i].id != batch[i].item_id) return std::unexpected("Quality reply item ID mismatch");
    out.push_back(std::move((*reply)[i].evidence));
  }
  return out;
}

// Only a string state that parses as Ready stores the evidence. Anything else, including a missing
// or non-string state, stores a failure carrying that state text (empty when absent) and the
// evidence's error string or a default message.
common::Result<void> record(common::sqlite::Connection& conn, const evidence::Candidate& candidate,
                            const common::json::Value& ev, evidence::Kind kind) {
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = ev.find(key);
    return it != ev.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
  };
  const auto state = text_of("state");
  if (state && evidence::parse_state(*state) == evidence::EvidenceState::Ready) {
    auto stored = evidence::store(conn, candidate, ev, kind);
    NORVALE_TRY(stored);
    return {};
  }
  // Pixel evidence of a RAW file is stored only with its preview's
  // provenance, so its failures are not kept either.
  if (kind == evidence::Kind::Pixel && evidence::is_raw_path(candidate.path)) return {};
  auto stored = evidence::store_failure(conn, candidate, kind, state.value_or(""),
                                        text_of("error").value_or("Photo could not be analyzed"));
  NORVALE_TRY(stored);
  return {};
}

// Every candidate is counted exactly once, whether skipped, cached, recorded or stored as a
// failure, so visual_files_checked reaches visual_files_total unless the stage stops early. A
// database error ends the stage at once, and what was stored before it stays.
common::Result<void> analyse(common::sqlite::Connection& conn, std::vector<evidence::Candidate> candidates,
                             const std::atomic<bool>& cancel, ProgressContext& progress, Engine& engine) {
  constexpr auto kKind = evidence::Kind::Pixel;
  std::sort(candidates.begin(), candidates.end(),
            [](const auto& a, const auto& b) { return a.item_id < b.item_id; });
  preparation::PreparationRun& run = progress.run;
  run.visual_files_checked = 0;
  run.visual_files_total = candidates.size();
  progress.maybe_emit();
  auto checked_one = [&] {
    ++run.visual_files_checked;
    progress.maybe_emit();
  };

  std::vector<evidence::Candidate> pending;
  for (const auto& candidate : candidates) {
    if (cancel.load()) return std::unexpected(kCancelled);
    if (!evidence::source_matches(candidate)) {
      checked_one();
      continue;
    }
    // Only candidates with nothing stored for this kind go to the analyser; the others are counted
    // here.
    auto stored = evidence::cached(conn, candidate, kKind);
    NORVALE_TRY(stored);
    if (!*stored) {
      pending.push_back(candidate);
      continue;
    }
    checked_one();
  }

  // With ten pending candidates and a batch size of 4, batches start at 0, 4 and 8, and the last
  // batch holds 2.
  for (size_t start = 0; start < pending.size(); start += vision::kMaxBatch) {
    if (cancel.load()) return std::unexpected(kCancelled);
    const std::span<const evidence::Candidate> batch(pending.data() + start,
                                                     std::min(vision::kMaxBatch, pending.size() - start));
    auto results = analyze_checked(engine, batch, cancel);
    if (results) {
      for (size_t i = 0; i < batch.size(); ++i) {
        if (cancel.load()) return std::unexpected(kCancelled);
        if (auto r = record(conn, batch[i], (*results)[i], kKind); !r) return r;
        checked_one();
      }
      continue;
    }
    // A failure caused by cancelling ends the stage here instead of restarting the process and
    // retrying each photo.
    if (cancel.load()) return std::unexpected(kCancelled);
    // One photo may have brought the batch down: try each on its own, on a
    // process that has not failed.
    if (auto restarted = engine.restart(); !restarted) return restarted;
    for (const auto& candidate : batch) {
      if (cancel.load()) return std::unexpected(kCancelled);
      auto single = analyze_checked(engine, std::span(&candidate, 1), cancel);
      if (cancel.load()) return std::unexpected(kCancelled);
      // The photo's error is stored with the Error state so it still counts as checked, and the
      // process is replaced before the next photo.
      if (!single) {
        auto stored = evidence::store_failure(conn, candidate, kKind, evidence::word(evidence::EvidenceState::Error),
                                              single.error());
        NORVALE_TRY(stored);
        if (auto restarted = engine.restart(); !restarted) return restarted;
      } else if (auto r = record(conn, candidate, single->front(), kKind); !r) {
        return r;
      }
      checked_one();
    }
  }
  return {};
}

bool eligible_photo(const ::grouping::Item& item, const std::set<std::string>& ordinary_items) {
  return ordinary_items.contains(item.id) && item.kind == ::grouping::MediaKind::Photo && !item.screenshot &&
         item.origin != ::grouping::MediaOrigin::WhatsApp;
}

std::set<std::string> eligible_ids(std::span<const ::grouping::Item> items,
                                   const ::store::grouping_config::Settings& settings,
                                   std::span<const ::grouping::Adjustment> adjustments) {
  // Only items of groups that quality::grouping::ordinary accepts are kept; eligible_photo then
  // filters each item.
  const ::grouping::GroupPlan plan = ::grouping::group(items, settings, adjustments, places::Places::bundled(), {});
  std::set<std::string> ordinary_items;
  for (const auto& g : plan.groups)
    if (quality::grouping::ordinary(g)) ordinary_items.insert(g.item_ids.begin(), g.item_ids.end());
  std::set<std::string> out;
  for (const auto& item : items)
    if (eligible_photo(item, ordinary_items)) out.insert(item.id);
  return out;
}

EligibleItems plan_eligible(std::string root_id, ::store::grouping_config::Settings settings,
                            std::vector<::grouping::Adjustment> adjustments, std::set<std::string> excluded) {
  // The closure owns moved copies of its inputs, and on every call it loads the grouping input
  // afresh from the connection it is given.
  return [root_id = std::move(root_id), settings = std::move(settings), adjustments = std::move(adjustments),
          excluded = std::move(excluded)](common::sqlite::Connection& conn) -> common::Result<std::set<std::string>> {
    auto input = ::grouping::input::load(conn, root_id, places::Places::bundled());
    NORVALE_TRY(input);
    std::erase_if(input->items, [&](const ::grouping::Item& item) { return excluded.contains(item.id); });
    return eligible_ids(input->items, settings, adjustments);
  };
}

common::Result<void> run(const Inputs& in, Engine& engine) {
  // With visual comparison off, the counters are zeroed and offered for sending, and no analyser
  // or database work happens.
  if (!in.visual_comparison) {
    in.progress.run.visual_files_checked = 0;
    in.progress.run.visual_files_total = 0;
    in.progress.maybe_emit();
    return {};
  }
  const types::QualityCapabilities can = vision::capabilities();
  // An unavailable analyser is an error, carrying the capability's reason or a default message.
  if (!can.visual_comparison) return std::unexpected(can.reason.value_or("Quality analyzer unavailable"));
  auto eligible = in.eligible(in.conn);
  NORVALE_TRY(eligible);
  auto found = evidence::candidates(in.conn, in.root_id, *eligible);
  NORVALE_TRY(found);
  return analyse(in.conn, std::move(*found), in.cancel, in.progress, engine);
}

common::Result<void> run(const Inputs& inputs) {
  DefaultEngine engine;
  return run(inputs, engine);
}

void install() {
  preparation::stages::set_visual([](const preparation::VisualStageInput& in) -> common::Result<void> {
    std::vector<::grouping::Adjustment> adjustments;
    // An edit that fails to parse ends the stage with its error before anything is analysed.
    for (const std::string& text : in.edits) {
      auto edit = ::grouping::read_adjustment(text);
      NORVALE_TRY(edit);
      adjustments.push_back(std::move(*edit));
    }
    // Extra copies of a duplicate set leave the plan, so they are not worth
    // analysing.
    std::set<std::string> excluded;
    if (in.duplicates) {
      auto report = common::json::from_text<::grouping::duplicates_report::Report>(in.duplicates->report_json);
      NORVALE_TRY(report);
      excluded = report->excluded_items();
    }
    // The scan's own pacing decides when a record goes out; the stage only
    // offers it.
    auto last = Clock::now() - std::chrono::seconds(1);
    ProgressContext progress{in.progress.run(), last,
                             [&](const preparation::PreparationRun&) { in.progress.send_if_due(); }};
    const Inputs inputs{in.conn, in.root_id, in.settings.visual_comparison,
                        plan_eligible(in.root_id, in.settings, std::move(adjustments), std::move(excluded)), *in.cancel, progress};
    return run(inputs);
  });
}

}  // namespace quality::stage

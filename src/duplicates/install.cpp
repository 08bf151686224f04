/*
 * Registers duplicate detection with the scan stages and with the move engine's evidence check;
 * install_hooks must run before either uses them.
 */
#include "duplicates/install.hpp"
#include "common/error.hpp"

#include "duplicates/analyze.hpp"
#include "duplicates/validate.hpp"
#include "execution/hooks.hpp"
#include "preparation/stages.hpp"

namespace duplicates {

using grouping::duplicates_report::Report;

namespace {

[[nodiscard]] common::Result<std::optional<preparation::DuplicateCheck>> scan_stage(
    common::sqlite::Connection& conn, const std::string& root_id, const store::job_slot::CancelFlag& cancel,
    preparation::StageProgress& progress) {
  static const std::atomic<bool> kNeverCancelled{false};
  // A scan started without a cancel flag gets a static flag that is never set, since analyze needs
  // a reference.
  const std::atomic<bool>& flag = cancel ? *cancel : kNeverCancelled;
  auto report = analyze(conn, root_id, flag, [&](uint64_t checked) {
    // Each progress report from analyze stores the count of files checked and sends an update only
    // when one is due.
    progress.run().duplicate_files_checked = checked;
    progress.send_if_due();
  });
  NORVALE_TRY(report);
  return preparation::DuplicateCheck{common::json::to_text(*report), report->issues};
}

[[nodiscard]] common::Result<void> frozen_report_holds(const common::json::Value& frozen,
                                                       common::sqlite::Connection& conn) {
  auto report = common::json::from_value<Report>(frozen);
  // A frozen value that does not parse as a Report refuses the move before any file is read.
  if (!report) return std::unexpected(std::string("Duplicate check evidence is unreadable; scan and review again"));
  return validate(*report, conn);
}

}  // namespace

void install_hooks() {
  preparation::stages::set_duplicates(scan_stage);
  execution::hooks::installed().validate_duplicate_evidence = frozen_report_holds;
}

}  // namespace duplicates

/*
 * Stops a scan by raising the cancel flag in the project's job slot, but only for the latest run,
 * and only while its id matches and its state is live.
 */
#include "preparation/jobs.hpp"
#include "common/error.hpp"

#include "preparation/run.hpp"

namespace preparation {

common::Result<void> stop(const std::filesystem::path& project, const std::string& run_id) {
  auto latest = get(project);
  NORVALE_TRY(latest);
  if (!*latest) return std::unexpected("No scan is available");
  const PreparationRun& run = **latest;
  if (run.id != run_id || !live(run.state)) return std::unexpected("Scan is no longer running");
  auto key = store::job_slot::job_key(project);
  NORVALE_TRY(key);
  auto found = store::job_slot::request_cancel(*key);
  NORVALE_TRY(found);
  // The run still read as live, but no job held the slot to cancel.
  if (!*found) return std::unexpected("Scan is no longer running");
  return {};
}

}  // namespace preparation

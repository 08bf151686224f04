#include "raw_export/jobs.hpp"

namespace raw_export::jobs {

std::expected<void, std::string> invalidate_undo(sqlite::Connection& conn, const std::string& move_id) {
  auto job = conn.query_text("SELECT id FROM raw_export_jobs WHERE execution_id=?1", {move_id});
  if (!job) return std::unexpected(job.error().message);
  if (!*job) return {};
  // Export jobs are not created by this version; one found here cannot be
  // stopped safely, so the Undo is not recorded over it.
  return std::unexpected(std::string("The RAW export of this move cannot be stopped by this version"));
}

}  // namespace raw_export::jobs

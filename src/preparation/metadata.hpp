// Metadata of new and changed files, read by the analysis sidecar in batches
// of up to 8 and stored inside the walk's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/sqlite.hpp"
#include "preparation/inventory.hpp"

namespace inventory {

inline constexpr size_t kMetadataBatch = 8;

struct MetadataJob {
  std::string id;    // media file id
  std::string path;  // absolute path
};

// Sends the jobs in batches of up to 8 with "extract_metadata_batch" and
// stores each answer. A file without a usable answer is marked 'ERROR'; a
// sidecar that fails marks its whole batch 'ERROR' and the work goes on. The
// run's count is offered to the progress tick (urgent) before each batch,
// then the cancel flag is read: cancelled, or a cancelled request, fails
// with "scan cancelled". A database failure fails with its text.
[[nodiscard]] Result<void> process_metadata_jobs(sqlite::Connection& conn, const std::vector<MetadataJob>& jobs,
                                                 const preparation::CancelFlag& cancel,
                                                 preparation::Progress& progress, uint64_t files_found);

// The metadata object of one reply element, or nothing when the element
// lacks an object "metadata" with a known "status", a "capture_times" array
// and a "geo" that is null or an object.
std::optional<json::Value> validated_metadata(const json::Value& element);

// Stores the columns, the capture-time entries that carry their four texts
// and the position when it has numeric coordinates and a source.
[[nodiscard]] sqlite::Result<void> persist_metadata(sqlite::Connection& conn, const std::string& media_file_id,
                                                    const json::Value& metadata);

}  // namespace inventory

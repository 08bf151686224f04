// Metadata of new and changed files, read by the analysis sidecar in batches
// of up to 8 and stored inside the walk's transaction.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "common/sidecar_protocol.hpp"
#include "common/sqlite.hpp"
#include "preparation/inventory.hpp"
#include "preparation/sidecar.hpp"

namespace preparation::inventory {

inline constexpr size_t kMetadataBatch = common::sidecar_protocol::kMaxBatch;

struct MetadataJob {
  std::string id;    // media file id
  std::string path;  // absolute path
};

// The walk's metadata work, sent to the sidecar from a thread of its own so
// that the walk goes on (listing, fingerprints, rows) while the sidecar reads
// files. At most kMetadataBatchesAhead full batches wait to be sent; `add`
// blocks beyond that. Answers are stored only on the caller's thread, by
// `add` and `finish`, because the connection and its transaction are the
// walk's. Dropping the queue stops the sender after its current request.
inline constexpr size_t kMetadataBatchesAhead = 4;

class MetadataQueue {
 public:
  MetadataQueue(common::sqlite::Connection& conn, const store::job_slot::CancelFlag& cancel, preparation::Progress& progress);
  ~MetadataQueue();
  MetadataQueue(const MetadataQueue&) = delete;
  MetadataQueue& operator=(const MetadataQueue&) = delete;

  // Queues one job; a full batch goes to the sender. Stores the answers that
  // have come back. `files_found` is the count offered to the progress tick.
  [[nodiscard]] Result<void> add(MetadataJob job, uint64_t files_found);
  // Sends what is left, waits for every answer and stores it.
  [[nodiscard]] Result<void> finish(uint64_t files_found);

 private:
  struct Batch {
    std::vector<MetadataJob> jobs;
    std::optional<sidecar::Reply> reply;  // none until answered
  };
  [[nodiscard]] Result<void> send(uint64_t files_found);
  [[nodiscard]] Result<void> store_answered(std::unique_lock<std::mutex>& lock);
  void serve();

  common::sqlite::Connection& conn_;
  const store::job_slot::CancelFlag& cancel_;
  preparation::Progress& progress_;
  std::vector<MetadataJob> filling_;
  std::mutex m_;
  std::condition_variable changed_;
  std::deque<Batch> batches_;  // in the order sent; answered ones at the front are stored
  size_t next_to_send_ = 0;    // index into batches_ of the first not yet taken by the sender
  bool stopping_ = false;
  std::thread sender_;
};

// Sends the jobs in batches of up to 8 with "extract_metadata_batch" and
// stores each answer. A file without a usable answer is marked 'ERROR'; a
// sidecar that fails marks its whole batch 'ERROR' and the work goes on. The
// run's count is offered to the progress tick (urgent) before each batch,
// then the cancel flag is read: cancelled, or a cancelled request, fails
// with "scan cancelled". A database failure fails with its text.
[[nodiscard]] Result<void> process_metadata_jobs(common::sqlite::Connection& conn, const std::vector<MetadataJob>& jobs,
                                                 const store::job_slot::CancelFlag& cancel,
                                                 preparation::Progress& progress, uint64_t files_found);

// The metadata object of one reply element, or nothing when the element
// lacks an object "metadata" with a known "status", a "capture_times" array
// and a "geo" that is null or an object.
std::optional<common::json::Value> validated_metadata(const common::json::Value& element);

// Stores the columns, the capture-time entries that carry their four texts
// and the position when it has numeric coordinates and a source.
[[nodiscard]] common::sqlite::Result<void> persist_metadata(common::sqlite::Connection& conn, const std::string& media_file_id,
                                                    const common::json::Value& metadata);

}  // namespace preparation::inventory

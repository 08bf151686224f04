/*
 * Turns the analysis sidecar's metadata answers into rows: the file's columns in media_files, its
 * capture-time entries and at most one position. MetadataQueue splits the work between two
 * threads. The caller's `add` fills `filling_` and `send` pushes each full batch onto `batches_`.
 * The sender thread (`serve`) takes batches in order, makes one request at a time and writes each
 * reply back into its batch. `store_answered`, run only on the caller's thread, pops answered
 * batches from the front and stores them through `store_batch`. `m_` and `changed_` guard
 * `batches_`, `next_to_send_` and `stopping_`; `filling_` belongs to the caller alone.
 */
#include "preparation/metadata.hpp"
#include "common/error.hpp"
#include "common/sidecar_protocol.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "common/uuid.hpp"
#include "preparation/file_status.hpp"
#include "preparation/sidecar.hpp"

namespace preparation::inventory {
namespace {

// An integer that fits a signed 64-bit column; anything else (a float such
// as 4032.0, a huge unsigned value, text) is stored as NULL.
common::sqlite::Param integer_or_null(const common::json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return common::sqlite::Null{};
  // Checked before the signed case so that an unsigned value above INT64_MAX, such as 2^63,
  // becomes NULL instead of being read as a negative int64_t.
  if (it->is_number_unsigned()) {
    auto u = it->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return common::sqlite::Null{};
    return static_cast<int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return common::sqlite::Null{};
}

// A number or boolean under the key is stored as NULL, not as its text.
common::sqlite::Param text_or_null(const common::json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return common::sqlite::Null{};
  return it->get<std::string>();
}

// The pointer points into `object` and is valid only while that object lives; it is null when the
// key is missing or its value is not a string.
const common::json::Value* text_field(const common::json::Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

// Only the status column changes; width, camera and the other columns keep whatever they held
// before.
[[nodiscard]] Result<void> mark_error(common::sqlite::Connection& conn, const std::string& id) {
  auto r = conn.execute("UPDATE media_files SET metadata_status=?2 WHERE id=?1", {id, stored(MetadataStatus::Error)});
  if (!r) return std::unexpected(InventoryError::database(r.error().message));
  return {};
}

// What extraction made of the file, from the protocol's word; none for any
// other word, PENDING too: that is this system's word for a file not handled
// yet, never an answer.
std::optional<MetadataStatus> reported_status(const common::json::Value& metadata) {
  namespace protocol = common::sidecar_protocol;
  const auto* status = text_field(metadata, "status");
  if (!status) return std::nullopt;
  const auto& word = status->get_ref<const std::string&>();
  if (word == protocol::kExtracted) return MetadataStatus::Extracted;
  if (word == protocol::kUnsupported) return MetadataStatus::Unsupported;
  if (word == protocol::kError) return MetadataStatus::Error;
  return std::nullopt;
}

}  // namespace

// The shape checked here is what persist_metadata depends on: it reads "capture_times" as an array
// and "geo" without checking that the keys exist.
std::optional<common::json::Value> validated_metadata(const common::json::Value& element) {
  if (!element.is_object()) return std::nullopt;
  auto m = element.find("metadata");
  if (m == element.end() || !m->is_object()) return std::nullopt;
  if (!reported_status(*m)) return std::nullopt;
  auto times = m->find("capture_times");
  if (times == m->end() || !times->is_array()) return std::nullopt;
  auto geo = m->find("geo");
  if (geo == m->end() || !(geo->is_null() || geo->is_object())) return std::nullopt;
  return *m;
}

// The UPDATE runs first, so a failed insert further on returns with the columns already written
// inside the caller's transaction. Capture-time entries missing any of their four texts are
// skipped, not treated as failures.
common::sqlite::Result<void> persist_metadata(common::sqlite::Connection& conn, const std::string& media_file_id,
                                      const common::json::Value& metadata) {
  auto updated = conn.execute(
      "UPDATE media_files SET metadata_status=?2, width=?3, height=?4, duration_ms=?5, camera_make=?6, "
      "camera_model=?7, content_identifier=?8 WHERE id=?1",
      {media_file_id, stored(reported_status(metadata).value_or(MetadataStatus::Error)),
       integer_or_null(metadata, "width"), integer_or_null(metadata, "height"),
       integer_or_null(metadata, "duration_ms"), text_or_null(metadata, "camera_make"),
       text_or_null(metadata, "camera_model"), text_or_null(metadata, "content_identifier")});
  NORVALE_TRY(updated);

  for (const auto& entry : metadata["capture_times"]) {
    if (!entry.is_object()) continue;
    const auto* source = text_field(entry, "source");
    const auto* value = text_field(entry, "value_utc_or_local");
    const auto* raw = text_field(entry, "raw_value");
    const auto* strength = text_field(entry, "strength");
    if (!source || !value || !raw || !strength) continue;
    auto known = entry.find("timezone_known");
    // A missing or non-boolean "timezone_known" counts as false and is stored as 0.
    bool timezone_known = known != entry.end() && known->is_boolean() && known->get<bool>();
    auto inserted = conn.execute(
        "INSERT INTO capture_time_evidence (id, media_file_id, source, value_utc_or_local, raw_value, "
        "timezone_known, strength) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        {common::uuid::v4(), media_file_id, source->get<std::string>(), value->get<std::string>(),
         raw->get<std::string>(), int64_t{timezone_known}, strength->get<std::string>()});
    NORVALE_TRY(inserted);
  }

  const auto& geo = metadata["geo"];
  if (geo.is_object()) {
    auto lat = geo.find("latitude");
    auto lon = geo.find("longitude");
    const auto* source = text_field(geo, "source");
    if (lat != geo.end() && lat->is_number() && lon != geo.end() && lon->is_number() && source) {
      auto alt = geo.find("altitude");
      // Altitude may be NULL, but latitude and longitude must both be numbers, or no position row
      // is written.
      common::sqlite::Param altitude = alt != geo.end() && alt->is_number() ? common::sqlite::Param(alt->get<double>())
                                                                      : common::sqlite::Param(common::sqlite::Null{});
      auto inserted = conn.execute(
          "INSERT INTO geo_evidence (media_file_id, latitude, longitude, altitude, source) "
          "VALUES (?1, ?2, ?3, ?4, ?5)",
          {media_file_id, lat->get<double>(), lon->get<double>(), altitude, source->get<std::string>()});
      NORVALE_TRY(inserted);
    }
  }
  return {};
}

namespace {

// Stores one batch's answer: each element at its job's own position, a
// failed exchange as an error of every file of the batch.
[[nodiscard]] Result<void> store_batch(common::sqlite::Connection& conn, const std::vector<MetadataJob>& jobs, const sidecar::Reply& reply) {
  // A cancelled request stops all the work. Any other failed exchange logs and marks each file of
  // the batch, then returns success so the scan goes on.
  if (!reply) {
    if (reply.error().kind == sidecar::SidecarError::Kind::Cancelled)
      return std::unexpected(InventoryError::cancelled());
    for (const auto& job : jobs) {
      fmt::print(stderr, "metadata batch failed file_id={}: {}\n", job.id, reply.error().text());
      if (auto marked = mark_error(conn, job.id); !marked) return marked;
    }
    return {};
  }
  const common::json::Value* answers = nullptr;
  if (reply->is_object()) {
    auto it = reply->find("items");
    if (it != reply->end() && it->is_array()) answers = &*it;
  }
  // Example: for jobs [a, b, c] and items [{id:a}, {id:c}], a is stored, b fails because the
  // element at its position carries c, and c fails because no element is left.
  for (size_t k = 0; k < jobs.size(); ++k) {
    std::optional<common::json::Value> metadata;
    // An element answers its job only at the job's own position.
    if (answers && k < answers->size()) {
      const auto& element = (*answers)[k];
      const auto* id = element.is_object() ? text_field(element, "id") : nullptr;
      if (id && id->get<std::string>() == jobs[k].id) metadata = validated_metadata(element);
    }
    // A database failure stops at this job; earlier jobs of the batch stay stored.
    if (metadata) {
      if (auto stored = persist_metadata(conn, jobs[k].id, *metadata); !stored)
        return std::unexpected(InventoryError::database(stored.error().message));
    } else if (auto marked = mark_error(conn, jobs[k].id); !marked) {
      return marked;
    }
  }
  return {};
}

}  // namespace

MetadataQueue::MetadataQueue(common::sqlite::Connection& conn, const store::job_slot::CancelFlag& cancel,
                             preparation::Progress& progress)
    : conn_(conn), cancel_(cancel), progress_(progress) {}

// The sender sees `stopping_` only between requests, so the join waits for any request in flight.
// Answers that were not stored yet are dropped.
MetadataQueue::~MetadataQueue() {
  {
    std::lock_guard lock(m_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (sender_.joinable()) sender_.join();
}

void MetadataQueue::serve() {
  std::unique_lock lock(m_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || next_to_send_ < batches_.size(); });
    // Checked before the pending batch so that nothing new is sent once destruction has begun.
    if (stopping_) return;
    // The deque only grows at the back while the sender works, so the
    // element stays where it is; its jobs are not touched by the walk.
    Batch& batch = batches_[next_to_send_];
    common::json::Value items = common::json::Value::array();
    for (const auto& job : batch.jobs) items.push_back({{"id", job.id}, {"path", job.path}});
    // Unlocked for the request so that the caller can queue and store while the sidecar reads
    // files.
    lock.unlock();
    common::json::Value params = common::json::Value::object();
    params["items"] = std::move(items);
    sidecar::Reply reply =
        sidecar::request_cancellable(common::sidecar_protocol::kExtractMetadataBatch, params, *cancel_);
    lock.lock();
    // Looked up by index again rather than through `batch`, because `store_answered` decrements
    // `next_to_send_` for each batch it pops, so the index still names this batch.
    batches_[next_to_send_].reply = std::move(reply);
    ++next_to_send_;
    changed_.notify_all();
  }
}

// Stops at the first unanswered batch, so answers are stored in the order they were sent. Each pop
// decrements `next_to_send_` so the sender's index keeps naming the same batch. The lock is
// released during the database work so that the sender can deliver replies meanwhile.
Result<void> MetadataQueue::store_answered(std::unique_lock<std::mutex>& lock) {
  while (!batches_.empty() && batches_.front().reply) {
    Batch batch = std::move(batches_.front());
    batches_.pop_front();
    --next_to_send_;
    lock.unlock();
    auto stored = store_batch(conn_, batch.jobs, *batch.reply);
    lock.lock();
    if (!stored) return stored;
  }
  return {};
}

Result<void> MetadataQueue::send(uint64_t files_found) {
  // Before every batch, so the page sees the count move even while the
  // sidecar takes its time.
  progress_.tick(files_found, true);
  // Read before the thread may block waiting for room in the queue.
  if (cancel_->load(std::memory_order_relaxed)) return std::unexpected(InventoryError::cancelled());
  std::unique_lock lock(m_);
  for (;;) {
    if (auto stored = store_answered(lock); !stored) return stored;
    // `batches_.size() - next_to_send_` counts the batches the sender has not taken. At 4 the loop
    // waits for the front batch's answer, stores it and checks again.
    if (batches_.size() - next_to_send_ < kMetadataBatchesAhead) break;
    changed_.wait(lock, [&] { return batches_.front().reply.has_value(); });
  }
  batches_.push_back({std::move(filling_), std::nullopt});
  filling_.clear();
  // The sender starts with the first batch, so a run that never sends a batch starts no thread.
  if (!sender_.joinable()) sender_ = std::thread([this] { serve(); });
  changed_.notify_all();
  return {};
}

// Between full batches this still stores any answers that have arrived, so rows are written while
// the walk goes on.
Result<void> MetadataQueue::add(MetadataJob job, uint64_t files_found) {
  filling_.push_back(std::move(job));
  if (filling_.size() == kMetadataBatch) return send(files_found);
  std::unique_lock lock(m_);
  return store_answered(lock);
}

// Each wait ends when the front batch is answered, and the loop stores every answered batch, until
// nothing is left in flight.
Result<void> MetadataQueue::finish(uint64_t files_found) {
  if (!filling_.empty())
    if (auto sent = send(files_found); !sent) return sent;
  std::unique_lock lock(m_);
  while (!batches_.empty()) {
    changed_.wait(lock, [&] { return batches_.front().reply.has_value(); });
    if (auto stored = store_answered(lock); !stored) return stored;
  }
  return {};
}

Result<void> process_metadata_jobs(common::sqlite::Connection& conn, const std::vector<MetadataJob>& jobs,
                                   const store::job_slot::CancelFlag& cancel, preparation::Progress& progress,
                                   uint64_t files_found) {
  // On an early return the queue's destructor stops the sender.
  MetadataQueue queue(conn, cancel, progress);
  for (const auto& job : jobs)
    if (auto added = queue.add(job, files_found); !added) return added;
  return queue.finish(files_found);
}

}  // namespace preparation::inventory

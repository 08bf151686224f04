// Thumbnails made in the background by the analysis sidecar, kept as JPEG
// files in "cache/thumbnails" of the project.
//
// A file's thumbnail is wanted while its row is PENDING with a token (a UUID
// set by the walk or by a page request). One dispatcher thread per process
// works through queued roots, 8 files per sidecar request. The sidecar writes
// each thumbnail to "<id>.<token>.pending.jpg"; the worker renames it over
// "<id>.jpg" only when the row still carries the token of that request and the
// source file is still the one the batch read, so a stale answer, a file
// changed meanwhile or a sidecar killed mid-write never puts a wrong or
// partial JPEG under the final name.
//
// A root whose work fails (cache clean-up running, database unavailable, a
// file that cannot be renamed) is retried after 200, 400 and 800 ms; the
// fourth failure in a row pauses it until it is asked for again. A cancelled
// scan pauses its roots the same way: nothing on screen waits for them.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "common/sidecar_protocol.hpp"

namespace preparation::inventory {

inline constexpr size_t kThumbnailBatch = common::sidecar_protocol::kMaxBatch;

struct ThumbnailJob {
  std::string id;
  std::string absolute_path;
  std::string pending_path;
  int64_t size_bytes = 0;
  int64_t modified_ns = 0;
  std::string quick_fingerprint;
  std::string token;
};

// (project folder, root id).
using ThumbnailKey = std::pair<std::string, std::string>;

// Stopping: worked on, but to be left once the batches already sent are
// answered, unless asked for meanwhile.
enum class ThumbnailScheduleState { Running, RunAgain, Queued, Stopping };

// The queue of roots waiting for the dispatcher; a key is in the map exactly
// while it is queued or worked on, and in the queue at most once.
class ThumbnailSchedule {
 public:
  // True when the key was added to the queue (a waiter should be woken).
  bool request(const ThumbnailKey& key);
  std::optional<ThumbnailKey> take_next();
  // Queues the key again when asked for meanwhile or when `requeue`; true
  // when it went back into the queue.
  bool finish(const ThumbnailKey& key, bool requeue);
  // Takes a queued key out of the queue, and has one being worked on left
  // after its current batches; a later request takes it up again.
  void pause(const ThumbnailKey& key);
  std::optional<ThumbnailScheduleState> state(const ThumbnailKey& key) const;
  bool idle() const { return states_.empty(); }
  bool has_queued() const { return !queue_.empty(); }

 private:
  std::deque<ThumbnailKey> queue_;
  std::map<ThumbnailKey, ThumbnailScheduleState> states_;
};

// Consecutive failures per root, owned by the dispatcher thread.
class ThumbnailBackoff {
 public:
  void succeeded(const ThumbnailKey& key) { failures_.erase(key); }
  // The pause before retrying, or nothing when the root is to be paused.
  std::optional<std::chrono::milliseconds> failed(const ThumbnailKey& key);

 private:
  std::map<ThumbnailKey, uint8_t> failures_;
};

// Hands the root to the dispatcher (starting it on first use).
void enqueue_thumbnails(const std::filesystem::path& project, const std::string& root_id);
void resume_pending_thumbnails(const std::filesystem::path& project, const std::string& root_id);
// Holds the root's pending thumbnails back, as after repeated failures: its
// rows stay PENDING until the next enqueue or resume for it. Answers already
// asked of the sidecar are still recorded.
void pause_thumbnails(const std::filesystem::path& project, const std::string& root_id);

namespace thumbnail_requests {
// Makes sure the file's thumbnail is being made; true when work was queued.
[[nodiscard]] common::Result<bool> request_thumbnail(const std::filesystem::path& project,
                                                     const std::string& media_file_id);
}  // namespace thumbnail_requests

// Puts a pending file at the front of its root's next batches. A busy
// database is no failure: the file is simply made in its turn.
[[nodiscard]] common::Result<void> prioritize_pending_thumbnail(const std::filesystem::path& project,
                                                                const std::string& media_file_id);

// Whether the root has pending work; any failure counts as no.
bool has_pending_thumbnails(const std::filesystem::path& project, const std::string& root_id);

// Works on one root until it has no pending work left; false on a failure
// that the dispatcher backs off from.
bool process_thumbnail_batch(const ThumbnailKey& key);

// Whether the source file still has the size, time and fingerprint the job read.
bool thumbnail_source_matches(const ThumbnailJob& job);

namespace thumbnail_dispatcher {
// The process-wide schedule's state of a key (nothing: not scheduled).
std::optional<ThumbnailScheduleState> scheduled(const ThumbnailKey& key);

namespace testing {
// Blocks until nothing is queued or being worked on.
void wait_until_idle();
// While one is alive, the dispatcher takes no new key (the one it works on
// finishes); keys stay queued.
class Hold {
 public:
  Hold();
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};
}  // namespace testing
}  // namespace thumbnail_dispatcher

}  // namespace preparation::inventory

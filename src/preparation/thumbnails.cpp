#include "preparation/thumbnails.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/sidecar_protocol.hpp"
#include "common/sqlite.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "platform/files.hpp"
#include "preparation/file_status.hpp"
#include "preparation/inventory.hpp"
#include "preparation/media.hpp"
#include "preparation/sidecar.hpp"
#include "store/db.hpp"
#include "store/image_cache_lock.hpp"

namespace preparation::inventory {
namespace {

namespace fs = std::filesystem;

constexpr int kWorkerBusyTimeoutMs = 5'000;
constexpr int kRequestBusyTimeoutMs = 1'000;
constexpr int kPriorityBusyTimeoutMs = 100;
// Read-write, URI names, no mutex; the worker may also create.
constexpr int kOpenExisting = 0x00000002 | 0x00000040 | 0x00008000;
constexpr int kOpenOrCreate = kOpenExisting | 0x00000004;
// The kinds whose present files take part, bound where a statement lists them.
constexpr std::array<MediaKind, 3> kTakesPart{MediaKind::Photo, MediaKind::Raw, MediaKind::Video};

// `params`, then the words of the kinds that take part.
std::vector<common::sqlite::Param> with_kinds(std::vector<common::sqlite::Param> params) {
  for (MediaKind kind : kTakesPart) params.emplace_back(stored(kind));
  return params;
}

fs::path database_of(const fs::path& project) { return project / "project.sqlite"; }

fs::path pending_path(const fs::path& project, const std::string& id, const std::string& token) {
  return thumbnails_folder(project) / (id + "." + token + ".pending.jpg");
}

// Removes a file; one that is already gone is no error.
[[nodiscard]] common::Result<void> remove_file(const fs::path& p) {
  auto removed = platform::remove_file_if_present(p);
  if (!removed) return std::unexpected("filesystem error: " + removed.error());
  return {};
}

std::unexpected<std::string> database(const common::sqlite::Error& e) {
  return std::unexpected("database error: " + e.message);
}

// ---- the process-wide dispatcher ---------------------------------------

class Dispatcher {
 public:
  static Dispatcher& get() {
    // Never destroyed: the detached thread may still wait on it at exit.
    static Dispatcher* d = new Dispatcher;
    return *d;
  }

  void request(const ThumbnailKey& key) {
    std::call_once(started_, [this] {
      // A batch uses libraries whose exit handlers tear them down (OpenSSL
      // gives the request ids): at exit no batch starts and the running one
      // is waited for. OpenSSL is started first, so that its handler,
      // registered before ours, runs after it.
      (void)common::uuid::v4();
      std::atexit([] { get().close(); });
      std::thread([this] { run(); }).detach();
    });
    std::lock_guard lock(m_);
    if (schedule_.request(key)) wake_.notify_one();
  }

  void pause(const ThumbnailKey& key) {
    std::lock_guard lock(m_);
    schedule_.pause(key);
    if (schedule_.idle()) idle_.notify_all();
  }

  std::optional<ThumbnailScheduleState> state(const ThumbnailKey& key) {
    std::lock_guard lock(m_);
    return schedule_.state(key);
  }

  void wait_until_idle() {
    std::unique_lock lock(m_);
    idle_.wait(lock, [&] { return schedule_.idle(); });
  }

  void hold(int delta) {
    std::lock_guard lock(m_);
    holds_ += delta;
    if (holds_ == 0) wake_.notify_all();
  }

  // Waits until no batch runs, and lets none start after it.
  void close() {
    std::unique_lock lock(m_);
    closing_ = true;
    wake_.notify_all();
    between_.wait(lock, [&] { return !busy_; });
  }

 private:
  void run() {
    ThumbnailBackoff backoff;
    for (;;) {
      ThumbnailKey key;
      {
        std::unique_lock lock(m_);
        wake_.wait(lock, [&] { return !closing_ && schedule_.has_queued() && holds_ == 0; });
        key = *schedule_.take_next();
        busy_ = true;
      }
      bool requeue;
      std::optional<std::chrono::milliseconds> pause;
      if (process_thumbnail_batch(key)) {
        backoff.succeeded(key);
        requeue = has_pending_thumbnails(key.first, key.second);
      } else if ((pause = backoff.failed(key))) {
        requeue = true;
      } else {
        fmt::print(stderr, "thumbnail worker paused after repeated failures; preview requests can retry\n");
        requeue = false;
      }
      std::unique_lock lock(m_);
      // Between batches from here, a pause included: the program may exit.
      busy_ = false;
      between_.notify_all();
      if (pause) wake_.wait_for(lock, *pause, [&] { return closing_; });
      if (closing_) wake_.wait(lock, [] { return false; });  // the exit is under way
      if (schedule_.finish(key, requeue)) wake_.notify_one();
      if (!schedule_.idle()) continue;
      idle_.notify_all();
      // The last root's batches are done: what their connections and
      // replies left free goes back to the system.
      lock.unlock();
      store::db::give_back_memory();
    }
  }

  std::once_flag started_;
  std::mutex m_;
  std::condition_variable wake_, idle_, between_;
  ThumbnailSchedule schedule_;
  int holds_ = 0;
  bool busy_ = false, closing_ = false;
};

// Whether the root was paused while it is worked on.
bool paused(const ThumbnailKey& key) { return Dispatcher::get().state(key) == ThumbnailScheduleState::Stopping; }

// ---- one root's work ---------------------------------------------------

// Records the outcome of one answered job. READY is taken only for the
// current request of an unchanged file; the pending file never survives a
// refusal. Failures come back as "filesystem error: …" or "database error: …".
[[nodiscard]] common::Result<void> complete(common::sqlite::Connection& conn, const fs::path& project,
                                            const ThumbnailJob& job, ThumbnailStatus status) {
  if (status != ThumbnailStatus::Ready) {
    if (auto r = remove_file(job.pending_path); !r) return r;
    auto up = conn.execute(
        "UPDATE media_files SET thumbnail_status=?2, thumbnail_priority=0 WHERE id=?1 AND absolute_path=?3 AND "
        "thumbnail_token=?4",
        {job.id, stored(status), job.absolute_path, job.token});
    if (!up) return database(up.error());
    return {};
  }
  auto tx = common::sqlite::Transaction::immediate(conn);
  if (!tx) return database(tx.error());
  auto current = conn.query_text("SELECT thumbnail_token FROM media_files WHERE id=?1 AND absolute_path=?2",
                                 {job.id, job.absolute_path});
  if (!current) return database(current.error());
  bool same_request = *current && **current == job.token;
  if (same_request && thumbnail_source_matches(job)) {
    // rename() replaces the old thumbnail atomically: a reader sees the old
    // or the new JPEG, never none and never a partial one.
    auto renamed = platform::rename_replacing(job.pending_path, thumbnail_path(project, job.id));
    if (!renamed) return std::unexpected("filesystem error: " + renamed.error());
    auto up = conn.execute(
        "UPDATE media_files SET thumbnail_status=?4, thumbnail_priority=0 WHERE id=?1 AND absolute_path=?2 AND "
        "thumbnail_token=?3",
        {job.id, job.absolute_path, job.token, stored(ThumbnailStatus::Ready)});
    if (!up) return database(up.error());
  } else {
    if (auto r = remove_file(job.pending_path); !r) return r;
    // The same request for a file that changed since the batch was read: its
    // picture is of the old content. A newer token is served by a later batch.
    if (same_request) {
      auto up = conn.execute(
          "UPDATE media_files SET thumbnail_status=?3, thumbnail_priority=0 WHERE id=?1 AND thumbnail_token=?2",
          {job.id, job.token, stored(ThumbnailStatus::Error)});
      if (!up) return database(up.error());
    }
  }
  if (auto r = tx->commit(); !r) return database(r.error());
  return {};
}

using Batches = std::deque<std::vector<ThumbnailJob>>;

// The next batch, none of it among the batches still with the sidecar.
[[nodiscard]] std::expected<std::vector<ThumbnailJob>, bool> read_jobs(common::sqlite::Connection& conn,
                                                                       const fs::path& project,
                                                                       const std::string& root_id, const Batches& out) {
  std::unordered_set<std::string> taken;
  for (const auto& batch : out)
    for (const auto& job : batch) taken.insert(job.id);
  auto st = conn.prepare(
      "SELECT id, absolute_path, size_bytes, modified_ns, quick_fingerprint, thumbnail_token FROM media_files "
      "WHERE root_id=?1 AND media_kind IN (?4,?5,?6) AND missing=0 AND thumbnail_status=?3 "
      "AND thumbnail_token IS NOT NULL ORDER BY thumbnail_priority DESC, relative_path LIMIT ?2");
  if (!st) {
    fmt::print(stderr, "thumbnail worker could not query pending work: {}\n", st.error().message);
    return std::unexpected(false);
  }
  st->bind_all(
      with_kinds({root_id, static_cast<int64_t>(kThumbnailBatch + taken.size()), stored(ThumbnailStatus::Pending)}));
  std::vector<ThumbnailJob> jobs;
  while (jobs.size() < kThumbnailBatch) {
    auto row = st->step();
    if (!row) {
      fmt::print(stderr, "thumbnail worker could not read pending work: {}\n", row.error().message);
      return std::unexpected(false);
    }
    if (!*row) break;
    ThumbnailJob job;
    job.id = st->text(0);
    if (taken.contains(job.id)) continue;
    job.absolute_path = st->text(1);
    job.size_bytes = st->int64(2);
    job.modified_ns = st->int64(3);
    job.quick_fingerprint = st->text(4);
    job.token = st->text(5);
    job.pending_path = common::utf8_lossy(pending_path(project, job.id, job.token).native());
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// The status the sidecar gave job k, or Error when it gave none usable.
ThumbnailStatus answered_status(const sidecar::Reply& reply, size_t k, const ThumbnailJob& job) {
  constexpr auto kError = ThumbnailStatus::Error;
  if (!reply || !reply->is_object()) return kError;
  auto items = reply->find("items");
  if (items == reply->end() || !items->is_array() || k >= items->size()) return kError;
  const auto& e = (*items)[k];
  if (!e.is_object()) return kError;
  auto id = e.find("id");
  auto status = e.find("status");
  if (id == e.end() || !id->is_string() || id->get<std::string>() != job.id) return kError;
  if (status == e.end() || !status->is_string()) return kError;
  // Any other word is an error; PENDING, this system's own word for a
  // thumbnail still wanted, is no answer.
  namespace protocol = common::sidecar_protocol;
  const auto& answered = status->get_ref<const std::string&>();
  if (answered == protocol::kReady) return ThumbnailStatus::Ready;
  if (answered == protocol::kUnsupported) return ThumbnailStatus::Unsupported;
  return kError;
}

}  // namespace

// ---- schedule ----------------------------------------------------------

bool ThumbnailSchedule::request(const ThumbnailKey& key) {
  auto it = states_.find(key);
  if (it != states_.end()) {
    if (it->second == ThumbnailScheduleState::Running || it->second == ThumbnailScheduleState::Stopping)
      it->second = ThumbnailScheduleState::RunAgain;
    return false;
  }
  states_.emplace(key, ThumbnailScheduleState::Queued);
  queue_.push_back(key);
  return true;
}

std::optional<ThumbnailKey> ThumbnailSchedule::take_next() {
  if (queue_.empty()) return std::nullopt;
  ThumbnailKey key = std::move(queue_.front());
  queue_.pop_front();
  states_[key] = ThumbnailScheduleState::Running;
  return key;
}

bool ThumbnailSchedule::finish(const ThumbnailKey& key, bool requeue) {
  auto it = states_.find(key);
  if (it != states_.end() && it->second == ThumbnailScheduleState::Stopping) requeue = false;
  if (it != states_.end() && (it->second == ThumbnailScheduleState::RunAgain || requeue)) {
    it->second = ThumbnailScheduleState::Queued;
    queue_.push_back(key);
    return true;
  }
  if (it != states_.end()) states_.erase(it);
  return false;
}

void ThumbnailSchedule::pause(const ThumbnailKey& key) {
  auto it = states_.find(key);
  if (it == states_.end()) return;
  if (it->second == ThumbnailScheduleState::Queued) {
    std::erase(queue_, key);
    states_.erase(it);
  } else {
    it->second = ThumbnailScheduleState::Stopping;
  }
}

std::optional<ThumbnailScheduleState> ThumbnailSchedule::state(const ThumbnailKey& key) const {
  auto it = states_.find(key);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::chrono::milliseconds> ThumbnailBackoff::failed(const ThumbnailKey& key) {
  auto& count = failures_[key];
  if (count < std::numeric_limits<uint8_t>::max()) ++count;
  if (count >= 4) {
    failures_.erase(key);
    return std::nullopt;
  }
  return std::chrono::milliseconds(200 << (count - 1));
}

// ---- entry points ------------------------------------------------------

void enqueue_thumbnails(const fs::path& project, const std::string& root_id) {
  Dispatcher::get().request({common::utf8_lossy(project.native()), root_id});
}

void resume_pending_thumbnails(const fs::path& project, const std::string& root_id) {
  enqueue_thumbnails(project, root_id);
}

void pause_thumbnails(const fs::path& project, const std::string& root_id) {
  Dispatcher::get().pause({common::utf8_lossy(project.native()), root_id});
}

bool thumbnail_source_matches(const ThumbnailJob& job) {
  auto st = platform::status(job.absolute_path);
  if (!st) return false;
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  auto size = static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(st->size), kMax));
  if (size != job.size_bytes || inventory::modified_ns(*st) != job.modified_ns) return false;
  auto print = quick_fingerprint(job.absolute_path, static_cast<uint64_t>(size));
  return print && *print == job.quick_fingerprint;
}

bool has_pending_thumbnails(const fs::path& project, const std::string& root_id) {
  auto conn = store::db::connect(project);
  if (!conn) return false;
  auto v = conn->query_int(
      "SELECT EXISTS(SELECT 1 FROM media_files WHERE root_id=?1 AND media_kind IN (?3,?4,?5) AND missing=0 AND "
      "thumbnail_status=?2 AND thumbnail_token IS NOT NULL)",
      with_kinds({root_id, stored(ThumbnailStatus::Pending)}));
  return v && *v && **v != 0;
}

bool process_thumbnail_batch(const ThumbnailKey& key) {
  const fs::path project = key.first;
  const std::string& root_id = key.second;
  // Keeps the cache clean-up of a saved review away while files are written.
  auto guard = store::image_cache_lock::read(project);
  if (!guard) return false;
  if (!platform::is_file(database_of(project))) return false;
  auto conn = common::sqlite::Connection::open(database_of(project).string(), kOpenOrCreate);
  if (!conn) {
    if (platform::status(database_of(project)))
      fmt::print(stderr, "thumbnail worker could not open the project database\n");
    return false;
  }
  if (auto t = conn->busy_timeout(kWorkerBusyTimeoutMs); !t) {
    fmt::print(stderr, "thumbnail worker could not configure the project database: {}\n", t.error().message);
    return false;
  }

  // The next batch goes out before the last one's answer is in, so that the
  // sidecar starts on it while the last one's slowest items finish.
  constexpr size_t kBatchesOut = 2;
  bool stopped = false;
  for (;;) {
    sidecar::Pipeline pipeline(common::sidecar_protocol::kGenerateThumbnails);
    Batches out;
    bool all_out = false;
    // Nothing in the batches still out is kept: their answers are awaited so
    // that no file of theirs is written after it was removed, and they stay
    // PENDING for the next try.
    auto drop_the_rest = [&] {
      for (; !out.empty(); out.pop_front()) {
        (void)pipeline.receive();
        for (const auto& job : out.front()) (void)remove_file(job.pending_path);
      }
    };
    for (;;) {
      // Another request waits for the sidecar: no more is sent until it had
      // its turn. A paused root sends nothing more; what is out is answered.
      while (out.size() < kBatchesOut && !pipeline.wanted() && !(stopped = paused(key))) {
        auto jobs = read_jobs(*conn, project, root_id, out);
        if (!jobs) {
          drop_the_rest();
          return false;
        }
        if (jobs->empty()) {
          all_out = true;
          break;
        }
        common::json::Value items = common::json::Value::array();
        for (const auto& job : *jobs)
          items.push_back({{"id", job.id}, {"path", job.absolute_path}, {"thumbnail_path", job.pending_path}});
        common::json::Value params = common::json::Value::object();
        params["items"] = std::move(items);
        pipeline.send(params);
        out.push_back(std::move(*jobs));
      }
      if (out.empty()) break;
      all_out = false;
      // A sidecar that is down or answers badly is no failure of the worker:
      // the batch is recorded as ERROR and the next one goes on.
      auto reply = pipeline.receive();
      const std::vector<ThumbnailJob> jobs = std::move(out.front());
      out.pop_front();

      for (size_t k = 0; k < jobs.size(); ++k) {
        const auto& job = jobs[k];
        auto done = complete(*conn, project, job, answered_status(reply, k, job));
        if (done) continue;
        if (platform::is_file(database_of(project))) {
          fmt::print(stderr, "thumbnail completion failed file_id={}: {}\n", job.id, done.error());
          auto marked = conn->execute(
              "UPDATE media_files SET thumbnail_status=?4, thumbnail_priority=0 WHERE id=?1 AND "
              "absolute_path=?2 AND thumbnail_token=?3",
              {job.id, job.absolute_path, job.token, stored(ThumbnailStatus::Error)});
          if (!marked)
            fmt::print(stderr, "could not record thumbnail failure file_id={}: {}\n", job.id, marked.error().message);
        }
        // The rest of the batch stays PENDING for the next try; none of its
        // answers is left lying in the cache.
        for (size_t rest = k; rest < jobs.size(); ++rest) (void)remove_file(jobs[rest].pending_path);
        drop_the_rest();
        return false;
      }
    }
    if (all_out || stopped) return true;
    // The slot was let go for a request that waits: a moment for it to take
    // the slot before the next pipeline asks again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

namespace thumbnail_requests {

common::Result<bool> request_thumbnail(const fs::path& project, const std::string& media_file_id) {
  auto conn = common::sqlite::Connection::open(database_of(project).string(), kOpenExisting);
  if (!conn) return std::unexpected(conn.error().message);
  if (auto t = conn->busy_timeout(kRequestBusyTimeoutMs); !t) return std::unexpected(t.error().message);
  auto st = conn->prepare(
      "SELECT root_id, thumbnail_status, thumbnail_token FROM media_files WHERE id=?1 AND "
      "media_kind IN (?2,?3,?4) AND missing=0 AND "
      "(NOT EXISTS(SELECT 1 FROM sort_sessions s WHERE s.root_id=media_files.root_id) OR "
      "EXISTS(SELECT 1 FROM sort_sessions s WHERE s.root_id=media_files.root_id AND s.last_opened>0))");
  if (!st) return std::unexpected(st.error().message);
  st->bind_all(with_kinds({media_file_id}));
  auto row = st->step();
  if (!row) return std::unexpected(row.error().message);
  if (!*row) return false;
  std::string root_id = st->text(0);
  const std::string stored_status = st->text(1);
  std::optional<std::string> token = st->opt_text(2);
  st = {};

  // A word outside the column's check is left as it is.
  const auto status = parse_thumbnail_status(stored_status);
  bool anew = false;
  if (status == ThumbnailStatus::Ready) {
    auto present = platform::status_if_present(thumbnail_path(project, media_file_id));
    NORVALE_TRY(present);
    anew = !*present;
  } else if (status == ThumbnailStatus::Pending) {
    if (token) {
      resume_pending_thumbnails(project, root_id);
      return true;
    }
    anew = true;
  } else if (status == ThumbnailStatus::Unsupported) {
    anew = !token;
  } else if (status == ThumbnailStatus::Error) {
    anew = true;
  }
  if (!anew) return false;

  // Only the state just read is replaced: a change in between wins.
  auto up = conn->execute(
      "UPDATE media_files SET thumbnail_status=?5, thumbnail_token=?2, thumbnail_priority=1 WHERE id=?1 AND "
      "media_kind IN (?6,?7,?8) AND missing=0 AND thumbnail_status=?3 AND thumbnail_token IS ?4",
      with_kinds({media_file_id, common::uuid::v4(), stored_status,
                  token ? common::sqlite::Param(*token) : common::sqlite::Param(common::sqlite::Null{}),
                  stored(ThumbnailStatus::Pending)}));
  if (!up) return std::unexpected(up.error().message);
  resume_pending_thumbnails(project, root_id);
  return true;
}

}  // namespace thumbnail_requests

common::Result<void> prioritize_pending_thumbnail(const fs::path& project, const std::string& media_file_id) {
  auto conn = common::sqlite::Connection::open(database_of(project).string(), kOpenExisting);
  if (!conn) return std::unexpected(conn.error().message);
  if (auto t = conn->busy_timeout(kPriorityBusyTimeoutMs); !t) return std::unexpected(t.error().message);
  auto up =
      conn->execute("UPDATE media_files SET thumbnail_priority=1 WHERE id=?1 AND thumbnail_status=?2 AND missing=0",
                    {media_file_id, stored(ThumbnailStatus::Pending)});
  if (!up && !common::sqlite::is_busy(up.error())) return std::unexpected(up.error().message);
  return {};
}

namespace thumbnail_dispatcher {

std::optional<ThumbnailScheduleState> scheduled(const ThumbnailKey& key) { return Dispatcher::get().state(key); }

namespace testing {
void wait_until_idle() { Dispatcher::get().wait_until_idle(); }
Hold::Hold() { Dispatcher::get().hold(1); }
Hold::~Hold() { Dispatcher::get().hold(-1); }
}  // namespace testing

}  // namespace thumbnail_dispatcher

}  // namespace preparation::inventory

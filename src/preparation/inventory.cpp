#include "preparation/inventory.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "common/sqlite.hpp"
#include "common/text.hpp"
#include "common/text_store.hpp"
#include "common/uuid.hpp"
#include "execution/listing.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "platform/memory.hpp"
#include "platform/workers.hpp"
#include "preparation/content_gate.hpp"
#include "preparation/file_status.hpp"
#include "preparation/fingerprint_memo.hpp"
#include "preparation/media.hpp"
#include "preparation/metadata.hpp"
#include "preparation/thumbnails.hpp"
#include "store/connection.hpp"
#include "store/db.hpp"
#include "store/roots.hpp"

namespace preparation::inventory {
namespace {

constexpr int kWalkBusyTimeoutMs = 5'000;
// The walk reads and writes the whole root in one transaction: a page cache
// that holds a personal library's project (about 50 MB at 100,000 files)
// keeps its pages from spilling to the WAL and being read back.
constexpr int kWalkCacheKiB = 96 * 1024;
// Entries of a folder whose status and quick fingerprint are read on the
// worker pool ahead of their rows.
constexpr size_t kProbeWindow = 256;
// Address space for the root's rows as the walk found them (about 250 bytes
// a row); rows beyond come from the heap.
constexpr size_t kRowsArenaBytes = size_t{1} << 30;
// Threads that read fingerprints at most.
constexpr unsigned kProbeThreads = 8;
// Entries listed and read ahead of the rows at most (a few MB): enough for
// the reading to run beside the whole of the walk's first pass over the
// root's rows in a personal library.
constexpr size_t kFeedAhead = 32 * 1024;
// Threads beside the feed's own that read the statuses of a folder's files.
constexpr unsigned kFeedHelpers = 3;
std::atomic<size_t> read_ahead_for_tests{0};

std::unexpected<InventoryError> database(const common::sqlite::Error& e) {
  return std::unexpected(InventoryError::database(e.message));
}

// The text after the last dot, lower-cased; empty without a dot or when the
// text is not UTF-8. Names starting with a dot never get here.
std::string lowered_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view ext = name.substr(dot + 1);
  if (!common::is_valid_utf8(ext)) return {};
  return common::ascii_lowercase(ext);
}

// A row as the walk found it. Its texts live in the walk's text store.
struct PreviousMedia {
  std::string_view id;
  int64_t size_bytes = 0;
  int64_t modified_ns = 0;
  std::string_view quick_fingerprint;
  std::optional<MetadataStatus> metadata_status;  // none for a word outside the set
  std::optional<ThumbnailStatus> thumbnail_status;
  bool missing = false;
  bool at_path = false;  // its absolute path is the one of the file the walk met it for
  bool met = false;      // the walk has met its file
};

// The columns `read_previous` reads, then the relative path.
constexpr std::string_view kRowColumns =
    "id, size_bytes, modified_ns, quick_fingerprint, metadata_status, thumbnail_status, missing, absolute_path, "
    "relative_path";

// The row at the statement's current step; `absolute` is the path of the
// file the walk meets it for.
PreviousMedia read_previous(const common::sqlite::Statement& st, common::TextStore& texts, std::string_view absolute) {
  return {texts.keep(st.text_view(0)),
          st.int64(1),
          st.int64(2),
          texts.keep(st.text_view(3)),
          parse_metadata_status(st.text_view(4)),
          parse_thumbnail_status(st.text_view(5)),
          st.int64(6) != 0,
          st.text_view(7) == absolute};
}

// The names of the regular files in the thumbnail folder, sorted: one
// listing instead of a status read per file (as many as the photos of the
// root). Sorted names: a set of them cost more to build than all its lookups.
// The names are kept in blocks of text, not in a string each: tens of
// thousands of small allocations, each touching fresh memory.
struct ListedThumbnails {
  common::TextStore texts{256 * 1024};
  std::vector<std::string_view> names;
};

void list_thumbnails(const std::filesystem::path& project, ListedThumbnails& out) {
  auto listed = platform::each_folder_entry(thumbnails_folder(project), [&](std::string_view name, auto kind) {
    if (kind == platform::EntryKind::File) out.names.push_back(out.texts.keep(name));
  });
  // Every name is then asked of the file itself.
  if (!listed) out.names.clear();
  std::ranges::sort(out.names);
}

// Whether a thumbnail file is there, from the listing of the thumbnail
// folder. A name the listing does not show as a regular file (a link, a kind
// the listing does not give, one made since) is asked of the file itself.
class ThumbnailFiles {
 public:
  ThumbnailFiles(const std::filesystem::path& project, const ListedThumbnails& listed)
      : project_(project), listed_(listed) {}

  bool present(std::string_view id) const {
    std::string name = std::string(id) + ".jpg";
    if (std::ranges::binary_search(listed_.names, std::string_view(name))) return true;
    return platform::is_file(thumbnail_path(project_, id));
  }

 private:
  const std::filesystem::path& project_;
  const ListedThumbnails& listed_;
};

// What the walk reads of a file before it looks at the file's row.
struct Probe {
  platform::FileStatus status;
  std::string quick_fingerprint;                   // read from the file
  const FingerprintMemo::Digest* found = nullptr;  // or the memo's, which lives as long as the walk
  bool remembered = false;  // the fingerprint may be remembered for the next walk
};

// The text of a fingerprint from its bytes, into a string kept for the next
// one instead of a new string per file.
const std::string& fingerprint_text(const Probe& probed, std::string& buffer) {
  if (!probed.found) return probed.quick_fingerprint;
  common::to_hex(probed.found->data(), probed.found->size(), buffer);
  return buffer;
}

// The status of each file (by its name in the open folder, when it could be
// opened) read by the crew, then the fingerprints the memo does not hold,
// read on the worker pool (most of a first scan's own work, and it waits on
// the disk); in the order of the entries.
std::vector<common::Result<Probe>> probe_all(const common::Result<platform::Fd>& folder,
                                             const std::vector<const execution::listing::Entry*>& files,
                                             const FingerprintMemo& memo, const std::atomic<bool>& stop,
                                             platform::workers::Crew& crew) {
  std::vector<common::Result<Probe>> out(files.size());
  // Set by each job that stored its result.
  std::vector<uint8_t> stored(files.size(), 0);
  crew.run(files.size(), [&](size_t i) {
    const auto* file = files[i];
    auto own = folder ? platform::link_status_in(*folder, file->name) : platform::link_status(file->path);
    if (!own) {
      out[i] = std::unexpected(std::move(own.error()));
    } else {
      out[i]->status = *own;
      if (const auto* kept = memo.find(*own)) {
        out[i]->found = kept;
        out[i]->remembered = true;
      }
    }
    stored[i] = 1;
  });
  std::vector<size_t> unread;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!stored[i])
      out[i] = std::unexpected(std::string(platform::workers::kDidNotFinish));
    else if (out[i] && !out[i]->found)
      unread.push_back(i);
  }
  if (unread.empty()) return out;
  platform::workers::each(
      unread.size(), platform::workers::count(unread.size(), kProbeThreads, 2),
      [&](size_t i) {
        const Probe& probed = *out[unread[i]];
        return quick_fingerprint(files[unread[i]]->path,
                                 static_cast<uint64_t>(std::max<int64_t>(probed.status.size, 0)));
      },
      [&](size_t i, common::Result<std::string>&& print) {
        auto& slot = out[unread[i]];
        if (!print) {
          slot = std::unexpected(print.error());
          return;
        }
        slot->quick_fingerprint = std::move(*print);
        slot->remembered = memo.may_keep(slot->status);
      },
      &stop);
  for (size_t i : unread)
    if (out[i] && out[i]->quick_fingerprint.empty())
      out[i] = std::unexpected(std::string(platform::workers::kDidNotFinish));
  return out;
}

// A run of up to kProbeWindow entries of one folder in the walk's order,
// with what the walk reads of its files before it looks at their rows.
struct Window {
  std::vector<execution::listing::Entry> entries;
  std::vector<common::Result<Probe>> probes;  // one for each file the walk records, in order
};

// The part of the walk that needs no database, on a thread of its own: it
// loads the fingerprint memo, lists the thumbnail folder, lists each folder
// (depth first, entries in byte order of their names) and reads the status
// and quick fingerprint of its files, while the walk's connection reads the
// root's rows and then writes them; the connection stays on its own thread.
// Windows come out in the walk's order, a folder that cannot be listed as
// its place in that order, and then nothing more. The feed stops reading
// and its thread ends with it, whatever way the walk ends.
class Feed {
 public:
  Feed(const std::filesystem::path& project, const store::roots::LibraryRoot& root, bool include_subfolders)
      : project_(project), root_(root), include_subfolders_(include_subfolders), folders_{root.path} {
    threaded_ = true;
    try {
      thread_ = std::jthread([this] { serve(); });
    } catch (const std::system_error&) {
      // No thread: the walk's own thread reads each window when it wants it.
      threaded_ = false;
    }
  }
  ~Feed() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
    }
    stop_ = true;
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // The next window; none after the last; the system's error text of a
  // folder that could not be listed.
  std::optional<common::Result<Window>> next() {
    std::unique_lock lock(m_);
    for (;;) {
      if (!queue_.empty()) {
        auto item = std::move(queue_.front());
        queue_.pop_front();
        ahead_ -= weight(item);
        changed_.notify_all();
        return item;
      }
      if (ended_) {
        if (complete_) return std::nullopt;
        return std::unexpected(std::string(platform::workers::kDidNotFinish));
      }
      if (threaded_) {
        changed_.wait(lock);
      } else {
        lock.unlock();
        const bool more = step();
        lock.lock();
        if (!more) ended_ = true;
      }
    }
  }

  // The sorted names of the thumbnail folder's files, listed before the
  // first window.
  const ListedThumbnails& thumbnails() const { return thumbnails_; }

  // Saves the fingerprints this walk read or found, once `next` gave none
  // (every file was met): beside the walk's commit when there is a thread.
  void save_memo() {
    if (!threaded_) {
      (void)memo_.save();
      return;
    }
    std::lock_guard lock(m_);
    save_ = true;
    changed_.notify_all();
  }

 private:
  static size_t weight(const common::Result<Window>& item) {
    return item ? std::max<size_t>(item->entries.size(), 1) : 1;
  }

  void serve() {
    bool more = true;
    try {
      while (more) more = step();
    } catch (...) {
      // The walk reads "did not finish" where this window would have been.
    }
    std::unique_lock lock(m_);
    ended_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopping_ || save_; });
    if (!save_) return;
    lock.unlock();
    // The memo only spares reads: one that cannot be saved leaves the next
    // walk reading more files, with the same result.
    (void)memo_.save();
  }

  // Hands one item to the walk; false when the walk has ended.
  bool give(common::Result<Window>&& item) {
    std::unique_lock lock(m_);
    if (threaded_) changed_.wait(lock, [&] { return stopping_ || ahead_ < ahead_most_; });
    if (stopping_) return false;
    ahead_ += weight(item);
    queue_.push_back(std::move(item));
    changed_.notify_all();
    return true;
  }

  // Reads and hands over the next window; false when there is no more.
  bool step() {
    if (!begun_) {
      begun_ = true;
      crew_.run(2, [&](size_t job) {
        if (job == 0)
          memo_ = FingerprintMemo::load(project_, root_.id, root_.path);
        else
          list_thumbnails(project_, thumbnails_);
      });
    }
    while (at_ == entries_.size()) {
      if (folders_.empty()) {
        complete_ = true;
        return false;
      }
      std::string folder = std::move(folders_.back());
      folders_.pop_back();
      entries_.clear();
      at_ = 0;
      open_ = platform::open_folder(folder);
      auto listed = execution::listing::entries(folder);
      if (!listed) {
        complete_ = true;
        give(std::unexpected(std::move(listed.error())));
        return false;
      }
      entries_ = std::move(*listed);
      std::ranges::sort(entries_, [](const auto& a, const auto& b) { return a.name < b.name; });
      // The folders below it come next, the last one first.
      if (include_subfolders_)
        for (const auto& entry : entries_)
          if (entry.is_directory && !is_skipped_name(entry.name) && !is_output_folder(entry.name))
            folders_.push_back(entry.path);
    }
    const size_t end = std::min(entries_.size(), at_ + kProbeWindow);
    Window window;
    window.entries.reserve(end - at_);
    for (; at_ < end; ++at_) window.entries.push_back(std::move(entries_[at_]));
    std::vector<const execution::listing::Entry*> files;
    for (const auto& entry : window.entries)
      if (entry.is_regular && !entry.is_directory && !is_skipped_name(entry.name)) files.push_back(&entry);
    window.probes = probe_all(open_, files, memo_, stop_, crew_);
    // Kept for the next walk, which gets the memo only if this one met
    // every file.
    for (const auto& probed : window.probes)
      if (probed && probed->remembered) {
        if (probed->found)
          memo_.keep(probed->status, *probed->found);
        else
          memo_.keep(probed->status, probed->quick_fingerprint);
      }
    return give(std::move(window));
  }

  const std::filesystem::path& project_;
  const store::roots::LibraryRoot& root_;
  const bool include_subfolders_;
  const size_t ahead_most_ = read_ahead_for_tests.load() ? read_ahead_for_tests.load() : kFeedAhead;

  // The reading side's own.
  bool begun_ = false;
  FingerprintMemo memo_;
  ListedThumbnails thumbnails_;
  std::vector<std::string> folders_;                // to list, the next one last
  std::vector<execution::listing::Entry> entries_;  // of the folder being read
  size_t at_ = 0;                                   // the first of them not handed over
  common::Result<platform::Fd> open_ = std::unexpected(std::string());
  std::atomic<bool> stop_{false};
  // Threads beside the feed's own that read the statuses of a window.
  platform::workers::Crew crew_{kFeedHelpers};

  std::mutex m_;
  std::condition_variable changed_;
  std::deque<common::Result<Window>> queue_;
  size_t ahead_ = 0;  // entries in the queue
  bool threaded_ = false;
  bool stopping_ = false;
  bool ended_ = false;
  bool complete_ = false;  // the reading side gave its last item
  bool save_ = false;
  std::jthread thread_;
};

// The statements of one walk, prepared once.
struct Statements {
  common::sqlite::Statement moved;
  common::sqlite::Statement rename;
  common::sqlite::Statement upsert;
  common::sqlite::Statement drop_raw_token;
  common::sqlite::Statement delete_times;
  common::sqlite::Statement delete_geo;
  common::sqlite::Statement renew_thumbnail;
  common::sqlite::Statement mark_missing;

  [[nodiscard]] static common::sqlite::Result<Statements> prepare(common::sqlite::Connection& c) {
    Statements s;
    const std::string moved = fmt::format(
        "SELECT {} FROM media_files WHERE root_id = ?1 AND size_bytes = ?2 AND modified_ns = ?3 AND "
        "quick_fingerprint = ?4 AND last_seen_at != ?5 AND missing = 0",
        kRowColumns);
    const std::pair<common::sqlite::Statement*, const char*> all[] = {
        // Rows this walk wrote carry its token; rows it saw unchanged are
        // left out by the walk itself (their mark is set at the end).
        {&s.moved, moved.c_str()},
        {&s.rename, "UPDATE media_files SET absolute_path=?2, relative_path=?3, filename=?4, extension=?5 WHERE id=?1"},
        {&s.upsert,
         "INSERT INTO media_files (id, root_id, absolute_path, relative_path, filename, extension, media_kind, "
         "size_bytes, modified_ns, quick_fingerprint, metadata_status, thumbnail_status, missing, last_seen_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?13, ?11, 0, ?12) "
         "ON CONFLICT(root_id, relative_path) DO UPDATE SET "
         "absolute_path=excluded.absolute_path, "
         "metadata_status=CASE WHEN media_files.size_bytes=excluded.size_bytes AND "
         "media_files.modified_ns=excluded.modified_ns AND media_files.quick_fingerprint=excluded.quick_fingerprint "
         "THEN media_files.metadata_status ELSE ?13 END, "
         "thumbnail_status=CASE WHEN media_files.size_bytes=excluded.size_bytes AND "
         "media_files.modified_ns=excluded.modified_ns AND media_files.quick_fingerprint=excluded.quick_fingerprint "
         "THEN media_files.thumbnail_status ELSE excluded.thumbnail_status END, "
         "sha256=CASE WHEN media_files.size_bytes=excluded.size_bytes AND "
         "media_files.modified_ns=excluded.modified_ns AND media_files.quick_fingerprint=excluded.quick_fingerprint "
         "THEN media_files.sha256 ELSE NULL END, "
         "size_bytes=excluded.size_bytes, modified_ns=excluded.modified_ns, "
         "quick_fingerprint=excluded.quick_fingerprint, missing=0, last_seen_at=excluded.last_seen_at"},
        {&s.drop_raw_token, "UPDATE media_files SET thumbnail_token=NULL WHERE id=?1"},
        {&s.delete_times, "DELETE FROM capture_time_evidence WHERE media_file_id = ?1"},
        {&s.delete_geo, "DELETE FROM geo_evidence WHERE media_file_id = ?1"},
        {&s.renew_thumbnail, "UPDATE media_files SET thumbnail_status=?3, thumbnail_token=?2 WHERE id=?1"},
        {&s.mark_missing, "UPDATE media_files SET missing=1 WHERE id=?1"},
    };
    for (auto [statement, sql] : all) {
      auto p = c.prepare(sql);
      NORVALE_TRY(p);
      *statement = std::move(*p);
    }
    return s;
  }
};

[[nodiscard]] common::sqlite::Result<void> run(common::sqlite::Statement& st, const std::vector<common::sqlite::Param>& params) {
  if (auto r = st.reset(); !r) return r;
  st.bind_all(params);
  return st.run();
}

// A row the walk finds unchanged (same path, size, time and fingerprint,
// present, same absolute path) is not written while walking: the upsert would
// set only its seen-mark, yet rewrite the entries of every index whose columns
// it names. The walk keeps the root's present rows it has not met yet;
// `finish` marks those missing and then sets the seen-mark of every present
// row in one statement, which leaves exactly the rows the per-file upsert
// would have.
//
// The root's rows are read once, in one pass over the table, when the walk
// starts, and each file's row is looked up there by its relative path: a
// lookup in the database per file cost more than all the rest of a file's
// work. The walk changes the relative path of a row only when it renames a
// moved file's row, which it then takes out of the lookup; every other row
// it writes has the path being visited, which no later file has.
class Walk {
 public:
  Walk(const store::db::Project& project, const store::roots::LibraryRoot& root, common::sqlite::Connection& conn,
       Statements& st, const Feed& feed, const store::job_slot::CancelFlag& cancel, preparation::Progress& progress)
      : project_(project),
        root_(root),
        conn_(conn),
        st_(st),
        cancel_(cancel),
        progress_(progress),
        metadata_(conn, cancel, progress),
        thumbnails_(project.path, feed.thumbnails()) {}

  [[nodiscard]] Result<void> start();
  [[nodiscard]] Result<void> run_all(Feed& feed);
  [[nodiscard]] Result<void> finish();
  const WalkCounts& counts() const { return counts_; }
  bool thumbnails_needed() const { return thumbnails_needed_; }

 private:
  [[nodiscard]] Result<void> record_file(const execution::listing::Entry& entry, const Probe& probed);
  // The file's row as the walk found it, none for a new file.
  [[nodiscard]] common::sqlite::Result<PreviousMedia*> previous_row(const std::string& relative,
                                                                    const std::string& absolute,
                                                                    const std::string& name,
                                                                    const std::string& extension, int64_t size,
                                                                    int64_t modified, const std::string& print);

  const store::db::Project& project_;
  const store::roots::LibraryRoot& root_;
  common::sqlite::Connection& conn_;
  Statements& st_;
  const store::job_slot::CancelFlag& cancel_;
  preparation::Progress& progress_;
  std::string token_ = common::uuid::v4();
  MetadataQueue metadata_;
  ThumbnailFiles thumbnails_;
  // The root's rows by relative path, as the walk found them, with their
  // texts and the map's nodes in `texts_`: a rescan of a large root spent
  // much of its time allocating and first touching the memory of each.
  // Their memory, given back whole when the walk ends: a few hundred bytes a
  // row, each page of it a fault when first touched.
  platform::memory::LargePageArena arena_{kRowsArenaBytes};
  common::TextStore texts_{256 * 1024, &arena_};
  std::pmr::unordered_map<std::string_view, PreviousMedia> rows_{texts_.resource()};
  PreviousMedia moved_;  // the last row renamed to a moved file's path
  std::string print_;    // the text of the last remembered fingerprint
  WalkCounts counts_;
  bool thumbnails_needed_ = false;
};

Result<void> Walk::start() {
  // The unary plus keeps SQLite from the (root, path) index: a pass over the
  // table reads each page once, the index would look up every row apart.
  auto st = conn_.prepare(fmt::format("SELECT {} FROM media_files WHERE +root_id = ?1", kRowColumns));
  if (!st) return database(st.error());
  st->bind(1, root_.id);
  std::string absolute = root_.path;
  const size_t base = absolute.size() + (absolute.ends_with('/') ? 0 : 1);
  absolute.resize(base, '/');
  for (;;) {
    auto row = st->step();
    if (!row) return database(row.error());
    if (!*row) return {};
    const std::string_view relative = st->text_view(8);
    if (rows_.contains(relative)) continue;
    // The walk meets the file at this relative path under the root's path
    // joined with it (record_file takes the relative path back off it).
    absolute.replace(base, std::string::npos, relative);
    rows_.emplace(texts_.keep(relative), read_previous(*st, texts_, absolute));
  }
}

Result<void> Walk::run_all(Feed& feed) {
  for (;;) {
    auto window = feed.next();
    if (!window) return {};
    if (!*window) return std::unexpected(InventoryError::filesystem(window->error()));
    size_t next_probe = 0;
    for (const auto& entry : (*window)->entries) {
      if (!progress_.tick(counts_.files_found, false)) return std::unexpected(InventoryError::cancelled());
      // Folders are the feed's to list.
      if (is_skipped_name(entry.name) || entry.is_directory || !entry.is_regular) continue;
      const auto& probed = (*window)->probes[next_probe++];
      if (!probed) return std::unexpected(InventoryError::filesystem(probed.error()));
      if (auto r = record_file(entry, *probed); !r) return r;
    }
  }
}

Result<void> Walk::finish() {
  if (auto r = metadata_.finish(counts_.files_found); !r) return r;
  for (const auto& [relative, row] : rows_)
    if (!row.missing && !row.met)
      if (auto r = run(st_.mark_missing, {std::string(row.id)}); !r) return database(r.error());
  // OR FAIL: a statement that may abort half-way keeps a copy of every page
  // it changes to undo itself (a temporary file: every media_files page of
  // the root, each rescan). The walk's transaction is undone whole on any
  // failure, so stopping where it fails is as good.
  auto seen = conn_.execute(
      "UPDATE OR FAIL media_files SET last_seen_at=?2 WHERE root_id=?1 AND missing=0 AND last_seen_at != ?2",
      {root_.id, token_});
  if (!seen) return database(seen.error());
  return {};
}

common::sqlite::Result<PreviousMedia*> Walk::previous_row(const std::string& relative, const std::string& absolute,
                                                          const std::string& name, const std::string& extension,
                                                          int64_t size, int64_t modified, const std::string& print) {
  if (auto at = rows_.find(relative); at != rows_.end()) return &at->second;

  // Not at this path: a file moved or renamed since the last scan is the one
  // unseen row with the same size, time and fingerprint. Two such rows (or a
  // copy moved twice) are no proof of a move.
  NORVALE_TRY(st_.moved.reset());
  st_.moved.bind(1, root_.id).bind(2, size).bind(3, modified).bind(4, print).bind(5, token_);
  std::vector<decltype(rows_)::iterator> candidates;
  while (candidates.size() < 2) {
    auto next = st_.moved.step();
    NORVALE_TRY(next);
    if (!*next) break;
    // Only a row at its old path, present and not met yet: one this walk
    // renamed already is at no path the walk found rows at.
    auto at = rows_.find(st_.moved.text_view(8));
    if (at != rows_.end() && at->second.id == st_.moved.text_view(0) && !at->second.missing && !at->second.met)
      candidates.push_back(at);
  }
  if (candidates.size() != 1) return nullptr;
  moved_ = candidates[0]->second;
  if (auto r = run(st_.rename, {std::string(moved_.id), absolute, relative, name, extension}); !r)
    return std::unexpected(r.error());
  // The row is no longer at its old path, nor at the path of the file.
  moved_.at_path = false;
  rows_.erase(candidates[0]);
  return &moved_;
}

Result<void> Walk::record_file(const execution::listing::Entry& entry, const Probe& probed) {
  std::string extension = lowered_extension(entry.name);
  MediaKind kind = media_kind(extension);
  const platform::FileStatus& st = probed.status;

  // The root path is a prefix of every entry path built from it.
  std::string relative = entry.path.substr(root_.path.size() + (root_.path.ends_with('/') ? 0 : 1));
  if (!common::is_valid_utf8(entry.path) || !common::is_valid_utf8(relative))
    return std::unexpected(InventoryError::of(InventoryError::Kind::InvalidUtf8));
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  int64_t size = static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(st.size), kMax));
  int64_t modified = inventory::modified_ns(st);
  const std::string* print = &fingerprint_text(probed, print_);

  auto previous = previous_row(relative, entry.path, entry.name, extension, size, modified, *print);
  if (!previous) return database(previous.error());
  ++counts_.files_found;

  bool unchanged = *previous && (*previous)->size_bytes == size && (*previous)->modified_ns == modified &&
                   (*previous)->quick_fingerprint == *print;
  bool needs_metadata = !unchanged;
  if (*previous) {
    const auto status = (*previous)->metadata_status;
    if (status == MetadataStatus::Pending || status == MetadataStatus::Error ||
        (kind == MediaKind::Raw && status == MetadataStatus::Unsupported))
      needs_metadata = true;
  }
  bool has_thumbnail = kind == MediaKind::Photo || kind == MediaKind::Video;
  std::string fresh_id;
  const std::string_view id = *previous ? (*previous)->id : std::string_view(fresh_id = common::uuid::v4());

  if (*previous) (*previous)->met = true;
  bool untouched = unchanged && !(*previous)->missing && (*previous)->at_path;
  if (!untouched)
    if (auto r = run(st_.upsert,
                     {std::string(id), root_.id, entry.path, relative, entry.name, extension, stored(kind), size,
                      modified, *print, stored(has_thumbnail ? ThumbnailStatus::Pending : ThumbnailStatus::Unsupported),
                      token_, stored(MetadataStatus::Pending)});
        !r)
      return database(r.error());
  if (kind == MediaKind::Raw && !unchanged)
    if (auto r = run(st_.drop_raw_token, {std::string(id)}); !r) return database(r.error());

  if (needs_metadata) {
    if (auto r = run(st_.delete_times, {std::string(id)}); !r) return database(r.error());
    if (auto r = run(st_.delete_geo, {std::string(id)}); !r) return database(r.error());
    if (auto r = metadata_.add({std::string(id), entry.path}, counts_.files_found); !r) return r;
  }

  if (has_thumbnail) {
    bool keep = false;
    if (*previous && unchanged) {
      const auto status = (*previous)->thumbnail_status;
      keep = status == ThumbnailStatus::Unsupported || (status == ThumbnailStatus::Ready && thumbnails_.present(id));
    }
    if (!keep) {
      if (auto r = run(st_.renew_thumbnail, {std::string(id), common::uuid::v4(), stored(ThumbnailStatus::Pending)});
          !r)
        return database(r.error());
      thumbnails_needed_ = true;
    }
  }
  return {};
}

}  // namespace

bool is_skipped_name(std::string_view name) { return name.starts_with('.') || name == "Thumbs.db"; }

bool is_output_folder(std::string_view name) {
  constexpr std::string_view kOutput = "norvale";
  return common::equal_ignoring_ascii_case(name, kOutput);
}

std::string InventoryError::text() const {
  switch (kind_) {
    case Kind::Project: return "project error: " + detail_;
    case Kind::Root: return "root error: " + detail_;
    case Kind::RootNotFound: return "root was not found";
    case Kind::RootUnavailable: return "root is unavailable or has changed identity";
    case Kind::NotReviewable: return detail_;
    case Kind::Cancelled: return "scan cancelled";
    case Kind::InvalidUtf8: return "file path must use valid UTF-8";
    case Kind::Filesystem: return "filesystem error: " + detail_;
    case Kind::Database: return "database error: " + detail_;
  }
  return detail_;
}

std::filesystem::path thumbnails_folder(const std::filesystem::path& project) {
  return project / "cache" / "thumbnails";
}

std::filesystem::path thumbnail_path(const std::filesystem::path& project, std::string_view media_file_id) {
  return thumbnails_folder(project) / (std::string(media_file_id) + ".jpg");
}

namespace testing {
void read_ahead(size_t entries) { read_ahead_for_tests = entries; }
}  // namespace testing

Result<WalkCounts> scan_root_with_execution_lock(const std::filesystem::path& project_dir, const std::string& root_id,
                                                 const store::job_slot::CancelFlag& cancel,
                                                 preparation::Progress& progress) {
  using Kind = InventoryError::Kind;
  auto project = store::db::open_project(project_dir);
  if (!project) return std::unexpected(InventoryError::of(Kind::Project, project.error().text()));
  auto conn = store::db::connect(project->path);
  if (!conn) return database(conn.error());
  return scan_root(*project, *conn, root_id, cancel, progress);
}

Result<WalkCounts> scan_root(const store::db::Project& project, common::sqlite::Connection& conn,
                             const std::string& root_id, const store::job_slot::CancelFlag& cancel,
                             preparation::Progress& progress) {
  using Kind = InventoryError::Kind;
  auto roots = store::roots::list_roots(project.path);
  if (!roots) return std::unexpected(InventoryError::of(Kind::Root, roots.error().text()));
  auto root = std::ranges::find(*roots, root_id, &store::roots::LibraryRoot::id);
  if (root == roots->end()) return std::unexpected(InventoryError::of(Kind::RootNotFound));
  if (root->health != store::roots::RootHealth::Available) return std::unexpected(InventoryError::of(Kind::RootUnavailable));

  auto cache = conn.query_int("PRAGMA cache_size");
  if (!cache) return database(cache.error());
  if (auto r = conn.busy_timeout(kWalkBusyTimeoutMs); !r) return database(r.error());
  // The caller's statements after the walk wait as long as its connection's
  // own, with its page cache: the walk's memory goes back for what follows.
  struct Restore {
    common::sqlite::Connection& conn;
    int64_t cache_size;
    ~Restore() {
      (void)conn.busy_timeout(store::db::kBusyTimeoutMs);
      (void)conn.exec(fmt::format("PRAGMA cache_size={}", cache_size));
    }
  } restore{conn, cache->value_or(-2000)};
  if (auto r = conn.exec("PRAGMA foreign_keys=ON"); !r) return database(r.error());
  if (auto r = conn.exec(fmt::format("PRAGMA cache_size=-{}", kWalkCacheKiB)); !r) return database(r.error());
  auto tx = common::sqlite::Transaction::immediate(conn);
  if (!tx) return database(tx.error());
  if (auto r = store::ensure_reviewable(conn); !r)
    return std::unexpected(InventoryError::of(Kind::NotReviewable, r.error()));

  auto subfolders = conn.query_int(
      "SELECT coalesce(json_extract(settings_json,'$.includeSubfolders'),1) FROM sort_settings WHERE id=1");
  if (!subfolders) return database(subfolders.error());
  bool include_subfolders = !*subfolders || **subfolders != 0;

  // The folders are read while the root's rows are.
  Feed feed(project.path, *root, include_subfolders);
  auto statements = Statements::prepare(conn);
  if (!statements) return database(statements.error());
  Walk walk(project, *root, conn, *statements, feed, cancel, progress);
  NORVALE_TRY(walk.start());
  NORVALE_TRY(walk.run_all(feed));
  feed.save_memo();
  NORVALE_TRY(walk.finish());

  if (auto r = content_gate::classify_root(conn, root->id); !r) return database(r.error());
  // Counted here, while the walk's page cache still holds the root's pages:
  // after the commit the connection's small cache reads them all again.
  auto unreadable =
      conn.query_int("SELECT count(*) FROM media_files WHERE root_id=?1 AND missing=0 AND metadata_status=?2",
                     {root->id, stored(MetadataStatus::Error)});
  if (!unreadable) return database(unreadable.error());
  WalkCounts counts = walk.counts();
  counts.metadata_unreadable = static_cast<uint64_t>(std::max<int64_t>(unreadable->value_or(0), 0));
  if (!progress.tick(walk.counts().files_found, false)) return std::unexpected(InventoryError::cancelled());
  *statements = {};
  if (auto r = tx->commit(); !r) return database(r.error());

  if (walk.thumbnails_needed()) enqueue_thumbnails(project.path, root->id);
  return counts;
}

}  // namespace preparation::inventory

#include "preparation/pipeline.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/sqlite_checkpoints.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "execution/listing.hpp"
#include "execution/source_directories.hpp"
#include "preparation/assets.hpp"
#include "preparation/file_status.hpp"
#include "preparation/inventory.hpp"
#include "preparation/stages.hpp"
#include "preparation/thumbnails.hpp"
#include "store/connection.hpp"
#include "store/db.hpp"
#include "store/portable_paths.hpp"
#include "store/roots.hpp"
#include "store/settings.hpp"

namespace preparation {
namespace {

namespace fs = std::filesystem;

using common::fail;

// The active review session as the scan needs it.
struct Session {
  std::string id;
  std::string root_id;
  std::string source_path;
  bool check_duplicates = true;
  store::grouping_config::Settings settings;
};

[[nodiscard]] common::Result<std::optional<std::string>> active_root(common::sqlite::Connection& conn) {
  auto root = conn.query_text("SELECT root_id FROM sort_sessions WHERE active=1");
  if (!root) return fail(root.error().message);
  return *root;
}

// The active session with the current grouping settings; none without one.
[[nodiscard]] common::Result<std::optional<Session>> restore_session(common::sqlite::Connection& conn) {
  auto st = conn.prepare(
      "SELECT s.id,s.root_id,r.path,s.check_duplicates FROM sort_sessions s JOIN library_roots r ON r.id=s.root_id "
      "WHERE s.active=1");
  if (!st) return fail(st.error().message);
  auto row = st->step();
  if (!row) return fail(row.error().message);
  if (!*row) return std::optional<Session>{};
  Session s{st->text(0), st->text(1), st->text(2), st->int64(3) != 0, {}};
  st = {};
  auto current = store::settings::get(conn);
  if (!current) return fail(current.error());
  s.settings = current->grouping;
  return s;
}

[[nodiscard]] common::Result<std::vector<std::string>> review_edits(common::sqlite::Connection& conn,
                                                                    const std::string& session_id) {
  auto st = conn.prepare("SELECT adjustment_json FROM sort_adjustments WHERE session_id=?1 ORDER BY ordinal");
  if (!st) return fail(st.error().message);
  st->bind(1, session_id);
  std::vector<std::string> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error().message);
    if (!*row) return out;
    out.push_back(st->text(0));
  }
}

std::string roots_json(const std::vector<store::roots::LibraryRoot>& roots) {
  common::json::Value a = common::json::Value::array();
  for (const auto& r : roots) a.push_back(r.to_json());
  return common::json::write(a);
}

// The files of the run's roots, counted on a thread of their own from the
// moment the roots are known: the count lists every folder of the roots,
// and the run meanwhile gets ready and saves its first record, which waits
// for its sync.
struct FileCount {
  common::Result<store::settings::AppSettings> settings;
  uint64_t total = 0;
  std::jthread thread;  // last: joined before the rest goes

  void start(const std::vector<store::roots::LibraryRoot>& roots) {
    if (!settings) return;
    std::vector<fs::path> folders;
    for (const auto& root : roots) folders.push_back(root.path);
    thread = std::jthread([this, folders = std::move(folders), subfolders = settings->include_subfolders] {
      for (const auto& folder : folders) total += count_files(folder, subfolders);
    });
  }
  uint64_t wait() {
    if (thread.joinable()) thread.join();
    return total;
  }
};

// The source folders of the active session, captured on a thread of their
// own while the run regroups: taken when the group stage, which stores them,
// follows the regrouping with only saves between (no duplicate check, no
// visual comparison), so they are the folders as the run ends, as before.
struct FolderCapture {
  FolderCapture(std::string source, bool subfolders)
      : source_path(std::move(source)),
        include_subfolders(subfolders),
        thread([this] { folders = execution::source_directories::capture(source_path, include_subfolders); }) {}

  const std::string source_path;
  const bool include_subfolders;
  common::Result<std::vector<execution::source_directories::Directory>> folders;
  std::jthread thread;  // last: joined before the rest goes
};

// Carries one run from its first save to its end, on one connection: the
// walk, the regrouping and each settings read opening the project and a
// connection of their own cost a rescan more than some of its steps.
class Pipeline {
 public:
  Pipeline(const store::db::Project& project, const Emitter& emit, store::job_slot::CancelFlag cancel,
           common::sqlite::Connection& conn, std::vector<store::roots::LibraryRoot> roots, FileCount& count)
      : project_(project),
        emit_(emit),
        cancel_(std::move(cancel)),
        conn_(conn),
        count_(count),
        roots_(std::move(roots)),
        roots_json_(roots_json(roots_)) {}

  [[nodiscard]] common::Result<PreparationRun> run();

 private:
  bool cancelled() const { return cancel_->load(std::memory_order_relaxed); }
  bool running() const { return run_.state == RunState::Running; }
  [[nodiscard]] common::Result<void> save() { return save_and_emit(conn_, run_, roots_json_, emit_); }
  void issue(const char* code, std::optional<std::string> root_id, std::string message) {
    run_.issues.push_back({code, std::move(root_id), std::move(message)});
  }

  [[nodiscard]] common::Result<void> scan_roots();
  [[nodiscard]] common::Result<void> session_stages(const Session& session);
  void capture_folders_beside_regroup();

  const store::db::Project& project_;
  const Emitter& emit_;
  store::job_slot::CancelFlag cancel_;
  common::sqlite::Connection& conn_;
  FileCount& count_;
  std::vector<store::roots::LibraryRoot> roots_;
  std::string roots_json_;
  PreparationRun run_;
  std::unique_ptr<FolderCapture> capture_;
};

common::Result<void> Pipeline::scan_roots() {
  Progress progress(run_, emit_, cancel_);
  for (const auto& root : roots_) {
    if (cancelled()) {
      run_.state = RunState::Cancelled;
      break;
    }
    run_.root_id = root.id;
    if (auto r = save(); !r) return r;
    uint64_t before = run_.files_found;
    progress.begin_root();
    auto walked = inventory::scan_root(project_, conn_, root.id, cancel_, progress);
    if (walked) {
      run_.files_found = before + walked->files_found;
      if (walked->cloud_only > 0)
        issue("CLOUD_ONLY", root.id, cloud_only_message(walked->cloud_only, store::cloud_sync::provider(root.path)));
      if (walked->metadata_unreadable > 0)
        issue("METADATA_UNAVAILABLE", root.id,
              fmt::format("Some photo details could not be read for {} files.", walked->metadata_unreadable));
    } else if (cancelled()) {
      // The walk rolled its root back; the run ends here without saving.
      run_.state = RunState::Cancelled;
      run_.files_found = before;
      issue("SCAN_CANCELLED", root.id, walked.error().text());
      break;
    } else {
      run_.files_found = before;
      issue("SCAN_FAILED", root.id, walked.error().text());
    }
    if (auto r = save(); !r) return r;
  }
  run_.root_id.reset();
  return {};
}

common::Result<void> Pipeline::session_stages(const Session& session) {
  std::optional<DuplicateCheck> report;
  if (session.check_duplicates) {
    run_.stage = RunStage::Duplicates;
    if (auto r = save(); !r) return r;
    StageProgress progress(run_, emit_);
    auto checked = stages::run_duplicates(conn_, session.root_id, cancel_, progress);
    if (!checked) {
      if (cancelled())
        run_.state = RunState::Cancelled;
      else issue("DUPLICATE_CHECK_FAILED", session.root_id, checked.error());
    } else if (cancelled()) {
      run_.state = RunState::Cancelled;
    } else if (*checked) {
      for (const auto& text : (*checked)->issues) issue("DUPLICATE_UNCHECKED", session.root_id, text);
      report = std::move(*checked);
    }
  }
  if (cancelled()) run_.state = RunState::Cancelled;

  if (running() && session.settings.visual_comparison) {
    run_.stage = RunStage::Visual;
    if (auto r = save(); !r) return r;
    auto edits = review_edits(conn_, session.id);
    if (!edits) return fail(edits.error());
    StageProgress progress(run_, emit_);
    auto done = stages::run_visual({conn_, session.root_id, session.settings, *edits, report, cancel_, progress});
    if (!done) {
      if (cancelled())
        run_.state = RunState::Cancelled;
      else issue("VISUAL_UNAVAILABLE", session.root_id, done.error());
    }
    if (auto r = save(); !r) return r;
  }

  if (!running()) return {};
  run_.stage = RunStage::Group;
  if (auto r = save(); !r) return r;
  auto current = store::settings::get(conn_);
  if (!current) return fail(current.error());
  if (capture_ &&
      (capture_->source_path != session.source_path || capture_->include_subfolders != current->include_subfolders))
    capture_.reset();
  if (capture_) capture_->thread.join();
  auto folders = capture_ ? std::move(capture_->folders)
                          : execution::source_directories::capture(session.source_path, current->include_subfolders);
  if (!folders) return fail(folders.error());
  if (cancelled()) {
    run_.state = RunState::Cancelled;
    return {};
  }
  auto stored = conn_.execute(
      "INSERT INTO sort_scan_evidence(session_id,run_id,report_json,directories_json) VALUES(?1,?2,?3,?4) "
      "ON CONFLICT(session_id) DO UPDATE SET run_id=excluded.run_id,report_json=excluded.report_json,"
      "directories_json=excluded.directories_json",
      {session.id, run_.id,
       report ? common::sqlite::Param(report->report_json) : common::sqlite::Param(common::sqlite::Null{}),
       common::json::to_text(*folders)});
  if (!stored) return fail(stored.error().message);
  return {};
}

void Pipeline::capture_folders_beside_regroup() {
  // Read again after the regroup, which changes neither: a failure here
  // only leaves the capture to the group stage.
  auto session = restore_session(conn_);
  if (!session || !*session || (*session)->check_duplicates || (*session)->settings.visual_comparison) return;
  auto current = store::settings::get(conn_);
  if (!current) return;
  capture_ = std::make_unique<FolderCapture>((*session)->source_path, current->include_subfolders);
}

common::Result<PreparationRun> Pipeline::run() {
  run_.id = common::uuid::v4();
  run_.project_path = common::utf8_lossy(project_.path.native());
  if (auto r = save(); !r) return fail(r.error());

  if (!count_.settings) return fail(count_.settings.error());
  run_.files_total += count_.wait();
  if (auto r = save(); !r) return fail(r.error());

  if (auto r = scan_roots(); !r) return fail(r.error());

  if (running()) {
    if (cancelled()) {
      run_.state = RunState::Cancelled;
    } else {
      run_.stage = RunStage::Scan;
      if (auto r = save(); !r) return fail(r.error());
      capture_folders_beside_regroup();
      if (auto grouped = assets::resolve_groups(conn_); !grouped)
        issue("GROUP_FAILED", std::nullopt, grouped.error().text());
    }
  }
  if (running()) {
    auto session = restore_session(conn_);
    if (!session) return fail(session.error());
    if (!*session) {
      if (cancelled()) {
        run_.state = RunState::Cancelled;
      } else {
        run_.stage = RunStage::Group;
        if (auto r = save(); !r) return fail(r.error());
        if (cancelled()) run_.state = RunState::Cancelled;
      }
    } else if (auto r = session_stages(**session); !r) {
      return fail(r.error());
    }
  }

  if (running()) run_.state = run_.issues.empty() ? RunState::Completed : RunState::Partial;
  // Nothing on screen waits for a cancelled scan's thumbnails: they wait
  // until the page asks for one, a rescan or an opened review.
  if (run_.state == RunState::Cancelled)
    for (const auto& root : roots_) inventory::pause_thumbnails(project_.path, root.id);
  if (auto r = save(); !r) return fail(r.error());
  return run_;
}

}  // namespace

uint64_t count_files(const fs::path& folder, bool include_subfolders) {
  uint64_t count = 0;
  std::vector<std::string> folders{folder.string()};
  while (!folders.empty()) {
    std::string next = std::move(folders.back());
    folders.pop_back();
    auto entries = execution::listing::entries(next);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (inventory::is_skipped_name(entry.name)) continue;
      if (entry.is_directory) {
        if (include_subfolders && !inventory::is_output_folder(entry.name)) folders.push_back(entry.path);
      } else if (entry.is_regular) {
        // No file is stored only in the cloud here: every regular file counts.
        ++count;
      }
    }
  }
  return count;
}

namespace {

common::Result<PreparationRun> run_scan(const fs::path& project_dir, const Emitter& emit) {
  auto project = store::db::open_project(project_dir);
  if (!project) return fail(project.error().text());
  const fs::path& path = project->path;
  auto job = store::job_slot::begin(path);
  if (!job) return fail(job.error());
  auto lock = store::lock(path);
  if (!lock) return fail(lock.error());

  auto conn = store::db::connect(path);
  if (!conn) return fail(conn.error().message);
  // The walk's commit leaves the log past the size at which SQLite copies it
  // into the database inside that commit and syncs the file: the run waited
  // for that before grouping. The copy runs beside the rest of the run
  // instead; without a second connection, the commit runs it as before.
  // Dropped before the connection, so finished before the run returns.
  std::optional<common::sqlite::BackgroundCheckpoints> checkpoints;
  if (auto own = store::db::connect(path))
    checkpoints.emplace(*conn, std::move(*own), common::sqlite::kAutomaticCheckpointFrames);
  auto active = active_root(*conn);
  if (!active) return fail(active.error());
  // On the run's connection: the project is open already, and opening it
  // again with a connection of its own cost the run more than the listing.
  auto all = store::roots::list_roots(*conn);
  if (!all) return fail(all.error().text());
  std::vector<store::roots::LibraryRoot> kept;
  for (auto& r : *all)
    if (!*active || r.id == **active) kept.push_back(std::move(r));
  if (kept.empty()) return fail(kNoRoot);
  if (std::ranges::any_of(kept, [](const auto& r) { return r.health != store::roots::RootHealth::Available; }))
    return fail(kRootUnavailable);
  // A settings read that fails is the run's failure once its first record
  // is saved, as it was when the count came after that save.
  FileCount count{store::settings::get(*conn)};
  count.start(kept);

  if (auto r = store::ensure_reviewable(*conn); !r) return fail(r.error());
  auto cleared = conn->execute(
      "DELETE FROM sort_scan_evidence WHERE session_id IN (SELECT id FROM sort_sessions WHERE active=1)");
  if (!cleared) return fail(cleared.error().message);

  Pipeline pipeline(*project, emit, job->cancel, *conn, std::move(kept), count);
  return pipeline.run();
}

}  // namespace

common::Result<PreparationRun> start(const fs::path& project_dir, const Emitter& emit) {
  auto run = run_scan(project_dir, emit);
  // The walk's page cache and the stages' buffers peaked during the run;
  // with its connections closed, that memory goes back to the system.
  store::db::give_back_memory();
  return run;
}

}  // namespace preparation

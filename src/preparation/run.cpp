/*
 * Maps run states and stages to the words stored in preparation_runs, reads and writes run records
 * as JSON, upserts each run and reads back the latest one. save stamps updated_at from SQLite's
 * clock, writes the row, then passes the record to an optional test observer; save_and_emit sends
 * it to the page only after that save succeeds. get turns a live run that no job holds any more
 * into Interrupted and saves that change. Progress keeps each root's starting count so walk ticks
 * set files_found to base plus count, throttled to one send every 200 ms.
 */
#include "preparation/run.hpp"
#include "common/error.hpp"

#include <array>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "common/text.hpp"
#include "common/words.hpp"
#include "platform/files.hpp"
#include "store/db.hpp"

namespace preparation {

namespace {

using common::json::Field;

// Each array's order must follow its enum's declaration order: read_word casts the position it
// gets straight to the enum, so "running" must stay first and "interrupted" sixth.
constexpr std::array<std::string_view, 6> kStateWords{"running", "stopping",  "cancelled",
                                                      "partial", "completed", "interrupted"};
constexpr std::array<std::string_view, 4> kStageWords{"scan", "duplicates", "visual", "group"};

// A stored word outside the array fails with a sentence naming the field and the text, e.g. what
// "stage" with text "x" gives "…has an unknown stage: x".
template <class E>
common::Result<E> parse_stored(std::span<const std::string_view> words, std::string_view text, const char* what) {
  if (auto value = common::words::parse<E>(words, text)) return *value;
  return std::unexpected(fmt::format("The latest scan in project.sqlite has an unknown {}: {}", what, text));
}

constexpr auto kIssueFields = std::tuple{
    Field{"code", &PreparationIssue::code},
    Field{"rootId", &PreparationIssue::root_id},
    Field{"message", &PreparationIssue::message},
};

constexpr auto kRunFields = std::tuple{
    Field{"id", &PreparationRun::id},
    Field{"projectPath", &PreparationRun::project_path},
    Field{"state", &PreparationRun::state},
    Field{"stage", &PreparationRun::stage},
    Field{"rootId", &PreparationRun::root_id, common::json::Presence::KeyRequired},
    Field{"filesFound", &PreparationRun::files_found},
    Field{"filesTotal", &PreparationRun::files_total},
    Field{"duplicateFilesChecked", &PreparationRun::duplicate_files_checked},
    Field{"visualFilesChecked", &PreparationRun::visual_files_checked},
    Field{"visualFilesTotal", &PreparationRun::visual_files_total},
    Field{"issues", &PreparationRun::issues},
    Field{"updatedAt", &PreparationRun::updated_at},
};

// Guarded by the mutex so that observe_saves can replace the observer while another thread is
// saving.
std::mutex save_observer_mutex;
std::function<void(const PreparationRun&)> save_observer;

}  // namespace

std::string_view word(RunState state) { return common::words::text(kStateWords, state); }
std::string_view word(RunStage stage) { return common::words::text(kStageWords, stage); }
bool live(RunState state) { return state == RunState::Running || state == RunState::Stopping; }

RunState read_word(const common::json::In& in, std::type_identity<RunState>) {
  return static_cast<RunState>(common::words::read(in, kStateWords));
}
RunStage read_word(const common::json::In& in, std::type_identity<RunStage>) {
  return static_cast<RunStage>(common::words::read(in, kStageWords));
}
std::string write_word(RunState state) { return std::string(word(state)); }
std::string write_word(RunStage stage) { return std::string(word(stage)); }

PreparationIssue PreparationIssue::read_json(const common::json::In& in) {
  PreparationIssue issue;
  common::json::read_fields(in, issue, kIssueFields);
  return issue;
}

common::json::Value PreparationIssue::to_json() const { return common::json::write_fields(*this, kIssueFields); }

PreparationRun PreparationRun::read_json(const common::json::In& in) {
  PreparationRun run;
  common::json::read_fields(in, run, kRunFields);
  return run;
}

common::json::Value PreparationRun::to_json() const { return common::json::write_fields(*this, kRunFields); }

std::string cloud_only_message(uint64_t count, const std::optional<std::string>& provider) {
  bool one = count == 1;
  return fmt::format("{} {} stored only in {} and {} read. Download {} to this computer, then scan again.", count,
                     one ? "file is" : "files are", provider ? *provider : "the cloud", one ? "wasn't" : "weren't",
                     one ? "it" : "them");
}

common::Result<void> save(common::sqlite::Connection& conn, PreparationRun& run, const std::string& roots_json) {
  // The time comes from the database, and updated_at is set before the write, so it keeps this
  // value even when the write fails; an empty result leaves it "".
  auto now = conn.query_text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now')");
  if (!now) return std::unexpected(now.error().message);
  run.updated_at = now->value_or("");
  std::string issues = common::json::to_text(run.issues);
  // The update clause never sets roots_json, so only the first save of a run stores its roots;
  // files_total and duplicate_files_checked are not stored, and library_files_scanned is always 0.
  auto written = conn.execute(
      "INSERT INTO preparation_runs(id,state,stage,root_id,files_found,issues_json,roots_json,updated_at,"
      "library_files_scanned,visual_files_checked,visual_files_total) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,0,?9,?10) "
      "ON CONFLICT(id) DO UPDATE SET state=excluded.state,stage=excluded.stage,root_id=excluded.root_id,"
      "files_found=excluded.files_found,issues_json=excluded.issues_json,updated_at=excluded.updated_at,"
      "visual_files_checked=excluded.visual_files_checked,visual_files_total=excluded.visual_files_total",
      {run.id, write_word(run.state), write_word(run.stage),
       run.root_id ? common::sqlite::Param(*run.root_id) : common::sqlite::Param(common::sqlite::Null{}),
       static_cast<int64_t>(run.files_found), issues, roots_json, run.updated_at,
       static_cast<int64_t>(run.visual_files_checked), static_cast<int64_t>(run.visual_files_total)});
  if (!written) return std::unexpected(written.error().message);
  {
    std::lock_guard held(save_observer_mutex);
    // Called under the lock on the saving thread, only after the write succeeded.
    if (save_observer) save_observer(run);
  }
  return {};
}

namespace testing {
void observe_saves(std::function<void(const PreparationRun&)> observer) {
  std::lock_guard held(save_observer_mutex);
  save_observer = std::move(observer);
}
}  // namespace testing

common::Result<std::optional<PreparationRun>> get(const std::filesystem::path& project) {
  // Fails early with a readable sentence when the workspace file is missing, before any connection
  // is opened.
  if (!platform::is_file(project / "project.sqlite")) return std::unexpected("Workspace is unavailable");
  auto key = store::job_slot::job_key(project);
  NORVALE_TRY(key);
  auto conn = store::db::connect(*key);
  if (!conn) return std::unexpected(conn.error().message);
  // Waits up to ten seconds for a running scan's writes instead of failing at once on a busy
  // database.
  if (auto t = conn->busy_timeout(10'000); !t) return std::unexpected(t.error().message);

  auto st_ = conn->prepare(
      "SELECT id,state,stage,root_id,files_found,issues_json,updated_at,visual_files_checked,visual_files_total "
      "FROM preparation_runs ORDER BY rowid DESC LIMIT 1");
  if (!st_) return std::unexpected(st_.error().message);
  auto row = st_->step();
  if (!row) return std::unexpected(row.error().message);
  if (!*row) return std::optional<PreparationRun>{};

  PreparationRun run;
  run.id = st_->text(0);
  // The path is not stored; it comes from the caller's argument.
  run.project_path = common::utf8_lossy(project.native());
  auto state = parse_stored<RunState>(kStateWords, st_->text(1), "state");
  NORVALE_TRY(state);
  run.state = *state;
  auto stage = parse_stored<RunStage>(kStageWords, st_->text(2), "stage");
  NORVALE_TRY(stage);
  run.stage = *stage;
  run.root_id = st_->opt_text(3);
  // Stored as signed 64-bit integers and cast back to the unsigned counts.
  run.files_found = static_cast<uint64_t>(st_->int64(4));
  auto issues = common::json::from_text<std::vector<PreparationIssue>>(st_->text(5));
  if (!issues) return std::unexpected("The issues of the latest scan in project.sqlite are unreadable: " + issues.error());
  run.issues = std::move(*issues);
  run.updated_at = st_->text(6);
  run.visual_files_checked = static_cast<uint64_t>(st_->int64(7));
  run.visual_files_total = static_cast<uint64_t>(st_->int64(8));
  // Releases the statement before the possible save below on the same connection.
  st_ = {};

  // A Running or Stopping record with no job holding the slot can never finish, so it is stored
  // and returned as Interrupted; the "[]" roots are never written, since this row already exists
  // and updates leave roots_json alone.
  if (live(run.state)) {
    auto held = store::job_slot::is_running(*key);
    NORVALE_TRY(held);
    if (!*held) {
      run.state = RunState::Interrupted;
      NORVALE_TRY(save(*conn, run, "[]"));
    }
  }
  return run;
}

common::Result<void> save_and_emit(common::sqlite::Connection& conn, PreparationRun& run, const std::string& roots_json,
                                   const Emitter& emit) {
  // A failed save is returned unsent, so the page never sees a record the database lacks.
  if (auto saved = save(conn, run, roots_json); !saved) return saved;
  if (emit) emit(run);
  return {};
}

void Progress::begin_root() {
  base_ = run_.files_found;
  last_sent_ = base_;
  // Setting the last send a second back makes the next tick's 200 ms test pass, so the root's
  // first count is always sent.
  last_time_ = Clock::now() - std::chrono::seconds(1);
}

bool Progress::tick(uint64_t count, bool urgent) {
  // With base 100 and count 5, files_found becomes 105.
  run_.files_found = base_ + count;
  auto now = Clock::now();
  // An urgent tick sends only when the count changed since the last send: a second urgent tick at
  // 105 within 200 ms sends nothing, while any tick 200 ms after the last send goes out.
  bool send = (urgent && run_.files_found != last_sent_) || now - last_time_ >= std::chrono::milliseconds(200);
  if (send) {
    if (emit_) emit_(run_);
    last_sent_ = run_.files_found;
    last_time_ = now;
  }
  // Returns false once cancelled, even on a tick that just sent.
  return !cancelled();
}

}  // namespace preparation

#include "preparation/run.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "store/db.hpp"

namespace preparation {

PreparationIssue PreparationIssue::read_json(const json::In& in) {
  return {in.req<std::string>("code"), in.maybe<std::string>("rootId"), in.req<std::string>("message")};
}

json::Value PreparationIssue::to_json() const {
  json::Value v = json::Value::object();
  v["code"] = code;
  v["rootId"] = json::to_value(root_id);
  v["message"] = message;
  return v;
}

PreparationRun PreparationRun::read_json(const json::In& in) {
  PreparationRun r;
  r.id = in.req<std::string>("id");
  r.project_path = in.req<std::string>("projectPath");
  r.state = in.req<std::string>("state");
  r.stage = in.req<std::string>("stage");
  r.root_id = in.req<std::optional<std::string>>("rootId");
  r.files_found = in.req<uint64_t>("filesFound");
  r.files_total = in.req<uint64_t>("filesTotal");
  r.duplicate_files_checked = in.req<uint64_t>("duplicateFilesChecked");
  r.visual_files_checked = in.req<uint64_t>("visualFilesChecked");
  r.visual_files_total = in.req<uint64_t>("visualFilesTotal");
  r.issues = in.req<std::vector<PreparationIssue>>("issues");
  r.updated_at = in.req<std::string>("updatedAt");
  return r;
}

json::Value PreparationRun::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["projectPath"] = project_path;
  v["state"] = state;
  v["stage"] = stage;
  v["rootId"] = json::to_value(root_id);
  v["filesFound"] = files_found;
  v["filesTotal"] = files_total;
  v["duplicateFilesChecked"] = duplicate_files_checked;
  v["visualFilesChecked"] = visual_files_checked;
  v["visualFilesTotal"] = visual_files_total;
  v["issues"] = json::to_value(issues);
  v["updatedAt"] = updated_at;
  return v;
}

std::string cloud_only_message(uint64_t count, const std::optional<std::string>& provider) {
  bool one = count == 1;
  return fmt::format("{} {} stored only in {} and {} read. Download {} to this computer, then scan again.", count,
                     one ? "file is" : "files are", provider ? *provider : "the cloud", one ? "wasn't" : "weren't",
                     one ? "it" : "them");
}

std::expected<void, std::string> save(sqlite::Connection& conn, PreparationRun& run, const std::string& roots_json) {
  auto now = conn.query_text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now')");
  if (!now) return std::unexpected(now.error().message);
  run.updated_at = now->value_or("");
  std::string issues = json::to_text(run.issues);
  auto written = conn.execute(
      "INSERT INTO preparation_runs(id,state,stage,root_id,files_found,issues_json,roots_json,updated_at,"
      "library_files_scanned,visual_files_checked,visual_files_total) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,0,?9,?10) "
      "ON CONFLICT(id) DO UPDATE SET state=excluded.state,stage=excluded.stage,root_id=excluded.root_id,"
      "files_found=excluded.files_found,issues_json=excluded.issues_json,updated_at=excluded.updated_at,"
      "visual_files_checked=excluded.visual_files_checked,visual_files_total=excluded.visual_files_total",
      {run.id, run.state, run.stage, run.root_id ? sqlite::Param(*run.root_id) : sqlite::Param(sqlite::Null{}),
       static_cast<int64_t>(run.files_found), issues, roots_json, run.updated_at,
       static_cast<int64_t>(run.visual_files_checked), static_cast<int64_t>(run.visual_files_total)});
  if (!written) return std::unexpected(written.error().message);
  return {};
}

std::expected<std::optional<PreparationRun>, std::string> get(const std::filesystem::path& project) {
  if (!platform::is_file(project / "project.sqlite")) return std::unexpected("Workspace is unavailable");
  auto key = job_key(project);
  if (!key) return std::unexpected(key.error());
  auto conn = db::connect(*key);
  if (!conn) return std::unexpected(conn.error().message);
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
  run.project_path = common::utf8_lossy(project.native());
  run.state = st_->text(1);
  run.stage = st_->text(2);
  run.root_id = st_->opt_text(3);
  run.files_found = static_cast<uint64_t>(st_->int64(4));
  auto issues = json::from_text<std::vector<PreparationIssue>>(st_->text(5));
  if (!issues) return std::unexpected("The issues of the latest scan in project.sqlite are unreadable: " + issues.error());
  run.issues = std::move(*issues);
  run.updated_at = st_->text(6);
  run.visual_files_checked = static_cast<uint64_t>(st_->int64(7));
  run.visual_files_total = static_cast<uint64_t>(st_->int64(8));
  st_ = {};

  if (run.state == "running" || run.state == "stopping") {
    auto live = is_running(*key);
    if (!live) return std::unexpected(live.error());
    if (!*live) {
      run.state = "interrupted";
      if (auto saved = save(*conn, run, "[]"); !saved) return std::unexpected(saved.error());
    }
  }
  return run;
}

std::expected<void, std::string> save_and_emit(sqlite::Connection& conn, PreparationRun& run,
                                               const std::string& roots_json, const Emitter& emit) {
  if (auto saved = save(conn, run, roots_json); !saved) return saved;
  if (emit) emit(run);
  return {};
}

void Progress::begin_root() {
  base_ = run_.files_found;
  last_sent_ = base_;
  last_time_ = Clock::now() - std::chrono::seconds(1);
}

bool Progress::tick(uint64_t count, bool urgent) {
  run_.files_found = base_ + count;
  auto now = Clock::now();
  bool send = (urgent && run_.files_found != last_sent_) || now - last_time_ >= std::chrono::milliseconds(200);
  if (send) {
    if (emit_) emit_(run_);
    last_sent_ = run_.files_found;
    last_time_ = now;
  }
  return !cancelled();
}

}  // namespace preparation

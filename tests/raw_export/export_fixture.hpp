// A real project in a state after an applied move: RAW files moved into a
// group's "RAW" folder, the move's journal committed, the inventory listing
// the files at their new places and a frozen RAW export plan; the renderer is
// a scripted stand-in unless a test puts the real one in place.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../execution/move_test_support.hpp"
#include "common/error.hpp"
#include "raw_export/jobs.hpp"
#include "raw_export/plan.hpp"
#include "raw_export/services.hpp"
#include "store/connection.hpp"

namespace export_test {

namespace fs = std::filesystem;
using raw_export::types::Job;
using raw_export::types::Look;
using raw_export::types::ResultStatus;
using raw_export::types::State;

// Reads the whole file byte for byte, with no newline translation, so rendered outputs can be
// compared exactly with kRendered.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parent folders are created first so tests can write into folders that do not exist yet. The
// temporary stream truncates any existing file and is closed at the end of the statement.
inline void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// "hello" in Base64: what the stand-in renders for every file.
inline constexpr const char* kRendered = "hello";

// The stand-in renderer with a script, answering capabilities and renders
// with the same reply.
struct FakeRenderer {
  // The fake program's own executable bytes, followed by the marker line and the script as JSON.
  // The program reads these back from /proc/self/exe when it runs.
  std::vector<unsigned char> bytes;
  // Without a "reply" key, a default reply is filled in: jpg as the only format and the recipe
  // version, with "$ID" swapped for the request's id by the program. A "size" key still takes
  // precedence over this reply in the program.
  explicit FakeRenderer(nlohmann::json script = {}) {
    if (!script.contains("reply"))
      script["reply"] =
          R"({"format":"jpg","formats":["jpg"],"height":1,"id":"$ID","imageBase64":"aGVsbG8=",)"
          R"("recipeVersion":"norvale-raw-v3-adaptive","width":1})";
    // The program looks for the last occurrence of this marker with rfind. The marker also appears
    // as a literal inside the executable, so the appended script must come after it to be the one
    // that is found.
    const std::string text = slurp(NORVALE_FAKE_RENDERER) + "\n#NORVALE-FAKE-SCRIPT\n" + script.dump();
    bytes.assign(text.begin(), text.end());
  }
};

// Restores the services when the test ends.
struct ServicesScope {
  // Copied while the fixture's members are built, before SetUp changes renderer_setup. As the last
  // member, it is destroyed first and puts the services back before the other members go.
  raw_export::Services saved = raw_export::services();
  ~ServicesScope() { raw_export::services() = saved; }
};

// Collects every job the job threads emit. The mutex is needed because those threads append while
// the test reads.
struct Events {
  std::mutex lock;
  std::vector<Job> seen;
  // The callback captures this, so it must not run after the fixture is gone. TearDown waits for
  // every export to end first.
  raw_export::jobs::Emit emit() {
    return [this](const Job& job) {
      std::lock_guard hold(lock);
      seen.push_back(job);
    };
  }
  // Returns a copy under the lock, so the test can inspect it while job threads keep appending.
  std::vector<Job> all() {
    std::lock_guard hold(lock);
    return seen;
  }
};

class MovedProject : public ::testing::Test {
 protected:
  // Where the project lives; the command tests put it among the data
  // folder's workspaces.
  virtual fs::path project_folder() { return tmp_ / "project"; }

  // Layout: tmp/project holds the store, and tmp/src is registered as an UNSORTED library root
  // with an active sort session. tmp/src/NORVALE is the move's destination root. Every test starts
  // with the default fake renderer.
  void SetUp() override {
    project_ = project_folder();
    source_ = tmp_ / "src";
    dest_root_ = source_ / "NORVALE";
    fs::create_directories(dest_root_);
    auto c = store::connect(project_);
    ASSERT_TRUE(c) << c.error();
    conn_ = std::move(*c);
    run("INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) VALUES('root','" + source_.string() +
        "','UNSORTED','2024','2024')");
    run("INSERT INTO sort_sessions(id,root_id,active) VALUES('session','root',1)");
    use_renderer(std::make_shared<FakeRenderer>());
  }

  // Without this wait, a job thread could still emit into events_ or use the temp folder after
  // they are destroyed.
  void TearDown() override { wait_all(); }

  // Each call to renderer_setup hands out a fresh Setup: a program named "raw-fake" with the
  // fake's bytes, a helpers folder under the temp dir, and the given limit (300 seconds by
  // default).
  void use_renderer(std::shared_ptr<FakeRenderer> fake, std::chrono::milliseconds limit = std::chrono::seconds(300)) {
    fake_ = std::move(fake);
    const fs::path helpers = tmp_ / "helpers";
    // The shared pointer is copied into the lambda, so the bytes stay alive after a later call
    // replaces fake_.
    auto program = fake_;
    raw_export::services().renderer_setup = [program, helpers, limit]() -> common::Result<raw_export::renderer::Setup> {
      return raw_export::renderer::Setup{{"raw-fake", program->bytes}, helpers, limit};
    };
  }

  // A failed ASSERT here only returns from this helper, and the test goes on after logging the SQL
  // and its error.
  void run(const std::string& sql, const std::vector<common::sqlite::Param>& params = {}) {
    auto r = conn_.execute(sql, params);
    ASSERT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
  }

  // A RAW moved to {group}/RAW/{name}; answers its planned file.
  raw_export::types::PlannedFile move_raw(const std::string& name, const std::string& content,
                                          const std::string& group = "Group") {
    // n becomes the operation's ordinal. The first RAW gets "raw-0" and "item-0", the second
    // "raw-1" and "item-1", and so on.
    const size_t n = move_.operations.size();
    const fs::path from = source_ / name;
    write(from, content);
    const fs::path to = dest_root_ / group / "RAW" / name;
    auto op = move_test::plan(move_.id, n, source_.string(), from.string(), dest_root_.string(), to.string());
    op.mediaFileId = "raw-" + std::to_string(n);
    op.itemId = "item-" + std::to_string(n);
    // State and phase are both Committed because the file is really renamed below, as a finished
    // move would leave it.
    op.state = execution::OperationState::Committed;
    op.phase = execution::Phase::Committed;
    fs::create_directories(to.parent_path());
    fs::rename(from, to);
    move_.operations.push_back(op);
    // Inventory row for the file's new place. Its relative path is taken against the source root,
    // for example "NORVALE/Group/RAW/IMG_0001.DNG", with the size taken from the operation.
    run("INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
        "modified_ns,quick_fingerprint,metadata_status,missing,last_seen_at,content_category) "
        "VALUES(?1,'root',?2,?3,?4,'DNG','RAW',?5,0,'00','EXTRACTED',0,'2024','GALLERY')",
        {op.mediaFileId, to.string(), fs::relative(to, source_).string(), name, static_cast<int64_t>(op.sizeBytes)});
    // Example: IMG_0001.DNG in group "Group" plans its output as NORVALE/Group/RAW
    // Export/IMG_0001.jpg, beside the RAW folder.
    fs::path out = dest_root_ / group / "RAW Export" / name;
    out.replace_extension("jpg");
    return {op.mediaFileId, "g-" + group, to.string(), out.string(), Look::Original};
  }

  // Stores the move as applied, with its journal and its plan.
  void apply(const std::vector<raw_export::types::PlannedFile>& files, bool with_plan = true) {
    move_.status = execution::Status::Applied;
    run("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES(?1,?2,?3,'PREVIEW')",
        {move_.id, move_.planId, common::json::to_text(move_)});
    run("UPDATE execution_snapshots SET status='APPLIED' WHERE id=?1", {move_.id});
    // One committed journal row per operation, keyed by its ordinal.
    for (const auto& op : move_.operations)
      run("INSERT INTO execution_journal(execution_id,ordinal,phase,state) VALUES(?1,?2,'COMMITTED','COMMITTED')",
          {move_.id, static_cast<int64_t>(op.ordinal)});
    // plan_ is set even when with_plan is false, so tests can still build jobs from it while the
    // store has no plan.
    plan_ = {move_.id, raw_export::types::Format::Jpg, 90, files};
    if (with_plan) {
      auto stored = raw_export::plan::insert(conn_, plan_);
      ASSERT_TRUE(stored) << stored.error();
    }
  }

  // The guard from activity_ is moved into the job. While the job holds it, activity_.exporting()
  // stays true.
  common::Result<Job> start() {
    auto guard = activity_.begin_export();
    NORVALE_TRY(guard);
    return raw_export::jobs::start(std::move(*guard), project_, move_.id, events_.emit());
  }

  common::Result<Job> resume(const std::string& id) {
    auto guard = activity_.begin_export();
    NORVALE_TRY(guard);
    return raw_export::jobs::resume(std::move(*guard), project_, id, events_.emit());
  }

  // Waits until the job's thread has let go of everything it holds.
  Job finished(const std::string& id) {
    // Polls both the job registry and the guard. The thread can leave the registry before it gives
    // the guard back. An empty Job is returned after a failed read so callers can go on.
    while (raw_export::jobs::active(id) || activity_.exporting())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto job = raw_export::jobs::status(project_, id);
    EXPECT_TRUE(job) << job.error();
    return job.value_or(Job{});
  }

  void wait_all() {
    while (activity_.exporting()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Temporaries are recognized by their ".norvale-export-" prefix. The error-code overload makes a
  // missing folder yield an empty list instead of throwing.
  std::vector<fs::path> hidden_temporaries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().filename().string().starts_with(".norvale-export-")) out.push_back(e.path());
    return out;
  }

  test_support::TempDir tmp_;
  fs::path project_, source_, dest_root_;
  common::sqlite::Connection conn_;
  execution::Execution move_ = [] {
    execution::Execution e;
    e.id = "move-1";
    e.planId = "plan-1";
    e.planSignature = std::string(64, '0');
    return e;
  }();
  raw_export::types::Plan plan_;
  store::app_runtime::Activity activity_;
  Events events_;
  std::shared_ptr<FakeRenderer> fake_;
  ServicesScope services_;
};

}  // namespace export_test

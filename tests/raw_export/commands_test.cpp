// The RAW export commands through the command handler's own entry point, and
// one export end to end through the real renderer program.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include "commands/handler.hpp"
#include "commands/raw_export.hpp"
#include "common/error.hpp"
#include "export_fixture.hpp"
#include "execution/hooks.hpp"
#include "raw_export/preview.hpp"
#include "raw_export/settings.hpp"

NORVALE_EMBEDDED_HELPER(raw)

namespace {

using namespace export_test;
using commands::Outcome;

// Commands go through find_command and run_command with the JSON text of their arguments, as the
// page sends them.
class RawExportCommands : public MovedProject {
 protected:
  // The data folder of this test (XDG_DATA_HOME inside its temporary
  // folder): commands work only on its workspace projects.
  fs::path project_folder() override {
    ::setenv("XDG_DATA_HOME", (tmp_ / "xdg").c_str(), 1);
    // Setting XDG_DATA_HOME is a side effect of this method, and the project must sit under it
    // because commands only accept workspace projects.
    return tmp_ / "xdg" / "norvale" / "workspaces" / "default";
  }
  void TearDown() override {
    MovedProject::TearDown();
    ::unsetenv("XDG_DATA_HOME");
  }
  // An unknown name records a failure and returns an error reply instead of dereferencing null.
  commands::Reply call(std::string_view name, const common::json::Value& args) {
    const commands::Command* command = commands::find_command(name);
    EXPECT_NE(command, nullptr) << name;
    if (!command) return {Outcome::kError, "no command"};
    return commands::run_command(*command, common::json::write(args), app_);
  }
  // Every call carries projectPath, and extra pairs are added after it, so an extra projectPath
  // replaces it.
  common::json::Value args(std::initializer_list<std::pair<const char*, common::json::Value>> extra = {}) {
    common::json::Value v = common::json::Value::object();
    v["projectPath"] = project_.string();
    for (const auto& [k, value] : extra) v[k] = value;
    return v;
  }
  // The events the page received so far, drained from the main queue.
  std::vector<common::json::Value> events() {
    // Draining runs the queued main-thread tasks, so delivered_ collects what they sent. Each
    // message must parse as JSON, since the parse result is dereferenced.
    queue_.drain();
    std::vector<common::json::Value> out;
    for (const auto& m : delivered_) out.push_back(*common::json::parse(m));
    return out;
  }
  Job wait(const std::string& id) {
    // The loop waits until the job is no longer active and nothing is exporting, then reads the
    // final state. A status that does not parse yields a default Job, so the checks fail instead
    // of crashing.
    while (raw_export::jobs::active(id) || activity_.exporting())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto reply = call("raw_export_status", args({{"jobId", id}}));
    EXPECT_EQ(reply.outcome, Outcome::kValue) << reply.text;
    return common::json::from_text<Job>(reply.text).value_or(Job{});
  }

  // The wake callback does nothing, so queued work runs only when events() drains the queue by
  // hand.
  commands::MainQueue queue_{[] {}};
  std::vector<std::string> delivered_;
  commands::App app_{activity_, queue_, [this](const std::string& m) { delivered_.push_back(m); }};
};

TEST_F(RawExportCommands, StartFollowAndTheBusyGuard) {
  auto a = move_raw("IMG_0001.DNG", "raw one");
  apply({a});
  // The first setup call gets the quick renderer and every later call gets the sleeping one.
  use_renderer(std::make_shared<FakeRenderer>(nlohmann::json{{"sleep", 30}}));
  auto quick = std::make_shared<FakeRenderer>();
  auto slow = fake_;
  const fs::path helpers = tmp_ / "helpers";
  int calls = 0;
  raw_export::services().renderer_setup = [&, quick, slow, helpers]() -> common::Result<raw_export::renderer::Setup> {
    auto program = calls++ == 0 ? quick : slow;
    return raw_export::renderer::Setup{{"raw-fake", program->bytes}, helpers, std::chrono::seconds(300)};
  };
  auto started = call("raw_export_start", args({{"moveExecutionId", move_.id}}));
  ASSERT_EQ(started.outcome, Outcome::kValue) << started.text;
  const Job running = *common::json::from_text<Job>(started.text);
  EXPECT_EQ(running.state, State::Running);

  // While it runs: start and resume answer the running job; another busy
  // operation is refused; update and restore of the same project meet the
  // workspace lock; status still answers.
  auto again = call("raw_export_start", args({{"moveExecutionId", move_.id}}));
  EXPECT_EQ(common::json::from_text<Job>(again.text)->id, running.id) << again.text;
  auto resumed = call("raw_export_resume", args({{"jobId", running.id}}));
  EXPECT_EQ(common::json::from_text<Job>(resumed.text)->id, running.id) << resumed.text;
  // A start for another move is refused with the busy text.
  auto other = call("raw_export_start", args({{"moveExecutionId", "another-move"}}));
  EXPECT_EQ(other.outcome, Outcome::kError);
  EXPECT_EQ(other.text, store::app_runtime::kBusy);
  const std::string locked = "Another Norvale operation is using this workspace. Please wait and try again.";
  EXPECT_EQ(call("raw_export_update", args({{"change", common::json::parse(R"({"kind":"resetGroups"})").value()}})).text,
            locked);
  EXPECT_EQ(call("raw_export_restore", args()).text, locked);

  while (events().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto cancelling = call("raw_export_cancel", args({{"jobId", running.id}}));
  EXPECT_EQ(common::json::from_text<Job>(cancelling.text)->state, State::Cancelling) << cancelling.text;
  const Job done = wait(running.id);
  EXPECT_EQ(done.state, State::Cancelled);
  const auto seen = events();
  // The first event shows the job running, and the last one shows it cancelled.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front()["event"], "raw-export-progress");
  EXPECT_EQ(seen.front()["payload"]["state"], "running");
  EXPECT_EQ(seen.back()["payload"]["state"], "cancelled");

  // After the job ends, restore answers that job.
  auto restored = call("raw_export_restore", args());
  ASSERT_EQ(restored.outcome, Outcome::kValue) << restored.text;
  EXPECT_EQ(common::json::from_text<Job>(restored.text)->id, running.id);
}

// Each case gives a command, its arguments, the expected outcome and either the exact reply or a
// part that must appear in it.
TEST_F(RawExportCommands, RefusalsOfEachCommand) {
  test_support::TempDir other;
  write(other / "a-file", "not a folder");
  common::json::Value not_a_project = common::json::Value::object();
  not_a_project["projectPath"] = (other / "a-file").string();
  struct Case {
    std::string command;
    common::json::Value arguments;
    Outcome outcome;
    std::string text;  // the exact answer, or a part of a rejection
  };
  const std::vector<Case> cases = {
      {"raw_export_status", args({{"jobId", "nope"}}), Outcome::kError, "Query returned no rows"},
      {"raw_export_cancel", args({{"jobId", "nope"}}), Outcome::kError, "Query returned no rows"},
      {"raw_export_resume", args({{"jobId", ""}}), Outcome::kError, "Query returned no rows"},
      {"raw_export_start", args({{"moveExecutionId", "nope"}}), Outcome::kError, "Query returned no rows"},
      {"raw_export_restore", args(), Outcome::kValue, "null"},
      // The review's plan is derived for real; this review holds no files yet.
      {"raw_export_overview", args(), Outcome::kValue,
       R"({"enabled":false,"format":"jpg","quality":90,"defaultLook":"original","rawCount":0,"exportCount":0,)"
       R"("customizedGroups":0,"groups":[]})"},
      {"raw_export_preview", args({{"itemId", "x"}, {"look", "sepia"}}), Outcome::kRejected, "unknown variant `sepia`"},
      {"raw_export_preview", args({{"itemId", "x"}, {"look", "film"}}), Outcome::kError,
       raw_export::renderer::kNoRawPhoto},
      {"raw_export_update", args({{"change", common::json::parse(R"({"kind":"later"})").value()}}), Outcome::kRejected,
       "change"},
      {"raw_export_update", args({{"change", common::json::parse(R"({"kind":"global","quality":0})").value()}}),
       Outcome::kError, raw_export::settings::kQualityRange},
      {"raw_export_capabilities", not_a_project, Outcome::kError, "Workspace is unavailable"},
      {"raw_export_start", not_a_project, Outcome::kRejected, "moveExecutionId"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, c.arguments);
    EXPECT_EQ(reply.outcome, c.outcome) << c.command << ": " << reply.text;
    // A rejection or an empty expected text is matched as a substring. Any other expected text
    // must equal the reply exactly.
    if (c.outcome == Outcome::kRejected || c.text.empty()) {
      EXPECT_NE(reply.text.find(c.text), std::string::npos) << c.command << ": " << reply.text;
    } else {
      EXPECT_EQ(reply.text, c.text) << c.command;
    }
  }
  // A workspace whose database is damaged answers its open failure, not
  // what the renderer can do.
  const fs::path damaged = project_.parent_path() / "damaged";
  // 4096 'x' bytes are not an SQLite database, so the open fails. The reply must be that failure,
  // which the check confirms by the absence of "available".
  write(damaged / "project.sqlite", std::string(4096, 'x'));
  common::json::Value damaged_args = common::json::Value::object();
  damaged_args["projectPath"] = damaged.string();
  auto refused = call("raw_export_capabilities", damaged_args);
  EXPECT_EQ(refused.outcome, Outcome::kError) << refused.text;
  EXPECT_EQ(refused.text.find("\"available\""), std::string::npos) << refused.text;

  auto caps = call("raw_export_capabilities", args());
  ASSERT_EQ(caps.outcome, Outcome::kValue) << caps.text;
  EXPECT_EQ(caps.text,
            R"({"available":true,"formats":["jpg"],"looks":["original","natural","film","vintage","blackAndWhite"],)"
            R"("reason":null})");
}

// A RAW+JPEG pair's DNG moved into its group, the export turned on, the plan
// frozen through the move engine's slot and the job run with the real
// renderer: the JPEG lands in "RAW Export" beside "RAW" with the RAW's
// capture metadata.
TEST_F(RawExportCommands, ARealRawIsExportedBesideItsRawFolder) {
  // The fixture script builds the DNG media with the two given tool programs and must exit with
  // status 0.
  const fs::path media = tmp_ / "media";
  const std::string cmd = std::string(NORVALE_SOURCE_DIR) + "/scripts/fixtures/make-raw-media " + media.string() +
                          " " + NORVALE_MAKE_DNG + " " + NORVALE_MAKE_SCENE_DNG;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The renderer here is the embedded raw program with the standard time limit, not a fake.
  raw_export::services().renderer_setup = [helpers = tmp_ / "helpers"]() -> common::Result<raw_export::renderer::Setup> {
    return raw_export::renderer::Setup{preparation::embedded_helper::programs::raw(), helpers, raw_export::renderer::kTimeLimit};
  };
  auto planned = move_raw("IMG_0042.dng", slurp(media / "shot.dng"), "2023-06-15 Oslo");
  // The pair's JPEG sits in the group folder so the end of the test can check that the export
  // leaves it untouched.
  write(dest_root_ / "2023-06-15 Oslo" / "IMG_0042.jpg", "the pair's JPEG");
  // The RAW joins a RAW_JPEG asset group as its RAW member.
  run("INSERT INTO asset_groups(id,primary_media_file_id,asset_type,confidence,reason,last_resolved_token) "
      "VALUES('pair',?1,'RAW_JPEG',1,'pair','t')",
      {planned.mediaFileId});
  run("INSERT INTO asset_group_members(asset_group_id,media_file_id,role) VALUES('pair',?1,'RAW')",
      {planned.mediaFileId});
  // Until the move the RAW was the review's candidate in the source folder.
  run("UPDATE media_files SET relative_path='IMG_0042.dng' WHERE id=?1", {planned.mediaFileId});
  // Export is switched on globally from default settings and stored for the "session".
  auto change = common::json::from_value<raw_export::types::Change>(common::json::parse(R"({"kind":"global","enabled":true})").value());
  raw_export::types::Settings on;
  ASSERT_TRUE(raw_export::settings::apply_change(project_, on, *change));
  ASSERT_TRUE(raw_export::settings::store(conn_, "session", on));

  // The move operation now refers to the group "pair", and a preview group points at the Oslo
  // folder.
  move_.operations[0].itemId = "pair";
  move_.previewGroups.push_back({"g-oslo", "Oslo", (dest_root_ / "2023-06-15 Oslo").string(), {}, 1, 1, {0}});
  // The installed hooks are saved and then restored, so only this call sees the raw export hooks.
  const auto saved = execution::hooks::installed();
  raw_export::jobs::install_hooks();
  auto frozen = execution::hooks::installed().raw_export_plan(project_, {{"g-oslo", "pair"}}, move_);
  execution::hooks::installed() = saved;
  ASSERT_TRUE(frozen) << frozen.error();
  // The outer check is the call's success and the inner one that a plan was frozen at all.
  ASSERT_TRUE(*frozen);
  auto plan = common::json::from_text<raw_export::types::Plan>((*frozen)->plan_json);
  ASSERT_TRUE(plan) << plan.error();
  // Only after freezing does the row point at the moved RAW, matching the files the plan applies
  // next.
  run("UPDATE media_files SET relative_path=?2 WHERE id=?1",
      {planned.mediaFileId, fs::relative(planned.movedRawPath, source_).string()});
  apply(plan->files);

  auto started = call("raw_export_start", args({{"moveExecutionId", move_.id}}));
  ASSERT_EQ(started.outcome, Outcome::kValue) << started.text;
  const Job done = wait(common::json::from_text<Job>(started.text)->id);
  ASSERT_EQ(done.state, State::Completed) << common::json::to_text(done);
  // The export lands in a "RAW Export" folder inside the group folder.
  const fs::path out = dest_root_ / "2023-06-15 Oslo" / "RAW Export" / "IMG_0042.jpg";
  EXPECT_EQ(done.results[0].outputPath, out.string());
  const std::string bytes = slurp(out);
  ASSERT_GT(bytes.size(), 1000u);
  // Exiv2 reads the metadata straight from the bytes in memory.
  auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()), static_cast<long>(bytes.size()));
  ASSERT_TRUE(image.get());
  image->readMetadata();
  EXPECT_EQ(image->mimeType(), "image/jpeg");
  auto date = image->exifData().findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
  ASSERT_NE(date, image->exifData().end());
  // EXIF writes dates as "YYYY:MM:DD HH:MM:SS".
  EXPECT_EQ(date->toString(), "2023:06:15 18:42:07");
  EXPECT_EQ(done.results[0].outputBytes, bytes.size());
  // The pair's JPEG keeps its content after the export.
  EXPECT_EQ(slurp(dest_root_ / "2023-06-15 Oslo" / "IMG_0042.jpg"), "the pair's JPEG");
}

}  // namespace

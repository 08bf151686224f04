// Commands that name a project: only existing workspace projects of the data
// folder are opened; settings, place search and quality capabilities as the
// page calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "command_harness.hpp"
#include "commands/projects.hpp"
#include "store/settings.hpp"
#include "store/workspaces.hpp"

namespace {

namespace fs = std::filesystem;
using command_test::args;
using command_test::value_of;
using commands::Outcome;

// Checks the commands that take a project path against paths that must not open and against a
// project.sqlite that holds no project, then the settings, place search and quality capability
// commands. Each test gets a fresh data folder, harness and handler from the ProjectCommands
// fixture. kProjectCommands lists commands with the extra arguments each needs, and the first test
// calls every entry with every refused path and with an all-blank path. The tests also check
// afterwards that refused calls created, changed or migrated nothing on disk.
struct ProjectCommands : ::testing::Test {
  command_test::DataFolder data;
  command_test::Harness h;
  commands::Handler handler{h.app, h.pool, h.status};
};

// Every project command, with the other arguments it needs, and whether it
// checks the project path for blanks itself.
struct Named {
  const char* name;
  // The other arguments as JSON text, parsed again for each call.
  const char* more;
  // True when an all-blank path gets "project path is required" rather than the
  // workspace-unavailable text.
  bool blank_checked;
};
const Named kProjectCommands[] = {
    {"scan_start", "{}", true},
    {"scan_status", "{}", true},
    {"scan_cancel", R"({"runId":"r"})", true},
    {"settings_get", "{}", false},
    {"settings_set", R"({"patch":{}})", false},
    {"asset_thumbnail", R"({"assetId":"a"})", true},
    {"asset_thumbnail_result", R"({"assetId":"a"})", true},
    {"asset_preview", R"({"assetId":"a"})", true},
    {"asset_original", R"({"assetId":"a","edge":1024})", true},
    {"asset_video_url", R"({"assetId":"a"})", true},
    {"move_apply", R"({"previewId":"p"})", false},
    {"undo_apply", R"({"previewId":"p"})", true},
    {"move_resume", R"({"executionId":"e"})", true},
    {"move_recover", "{}", true},
    {"undo_preview", R"({"executionId":"e"})", true},
    {"redo_preview", R"({"executionId":"e"})", true},
    {"last_move", "{}", true},
    {"last_redo", "{}", true},
};

TEST_F(ProjectCommands, OnlyExistingWorkspaceProjectsAreOpened) {
  // The folder that holds every workspace, taken as the default workspace's parent.
  const fs::path workspaces = data.workspace().parent_path();
  // A project of our own kind, but not one of ours.
  auto outside = store::db::open_project(data.dir() / "elsewhere/project");
  ASSERT_TRUE(outside);
  const fs::path empty = data.dir() / "empty";
  fs::create_directories(empty);
  fs::create_directories(workspaces / "bare");  // a folder without a database
  // A sibling folder whose name begins with the workspaces folder's name, holding a real project.
  auto lookalike = store::db::open_project(workspaces.parent_path() / "workspaces2/x");
  ASSERT_TRUE(lookalike);
  // A link inside the workspaces folder that leads to the outside project.
  fs::create_directory_symlink(outside->path, workspaces / "link");
  const fs::path missing = workspaces / "never-made";

  // Also refused: a relative path, a path climbing out with "..", and a string whose length of 5
  // keeps its embedded NUL byte.
  const std::vector<std::string> refused = {
      empty.string(),         outside->path.string(),       (workspaces / "bare").string(),
      workspaces.string(),    lookalike->path.string(),     (workspaces / "link").string(),
      missing.string(),       "workspaces/default",         (workspaces / "default/../../..").string(),
      std::string("/nul\0l", 5),
  };
  for (const auto& c : kProjectCommands) {
    for (const auto& path : refused) {
      auto more = common::json::parse(c.more).value();
      auto reply = h.call(handler, c.name, args(path, more));
      EXPECT_EQ(reply.outcome, Outcome::kError) << c.name << " " << path;
      EXPECT_EQ(reply.text, commands::kWorkspaceUnavailable) << c.name << " " << path;
    }
    // An all-blank path, answered per the command's blank_checked entry.
    auto blank = h.call(handler, c.name, args("  \t", common::json::parse(c.more).value()));
    EXPECT_EQ(blank.text, c.blank_checked ? "project path is required" : commands::kWorkspaceUnavailable) << c.name;
  }
  // Nothing was made or migrated where the page pointed.
  EXPECT_TRUE(fs::is_empty(empty));
  EXPECT_FALSE(fs::exists(missing));
  // The bare folder got no database created in it.
  EXPECT_FALSE(fs::exists(workspaces / "bare/project.sqlite"));
  EXPECT_FALSE(h.activity.scanning() || h.activity.moving());
}

// A workspace whose project.sqlite holds no project (emptied, never a
// database, cut short) is refused by every command, however it reaches the
// project: by its path, as the remembered workspace or as the default one.
// The file stays byte for byte as it was and nothing is made beside it.
TEST_F(ProjectCommands, EveryCommandRefusesADatabaseThatIsNoProjectAndLeavesItAlone) {
  const fs::path workspace = data.workspace();
  // Remembering the workspace lets commands that fall back to the remembered workspace reach this
  // database too.
  ASSERT_TRUE(store::workspaces::remember_workspace(data.storage(), workspace));
  const fs::path source = data.dir() / "photos";
  fs::create_directories(source);
  const fs::path database = workspace / "project.sqlite";
  // The intact file is kept for the truncated case below.
  const std::string whole = test_support::read_file(database);
  // More than two pages are needed so that cutting to half, rounded down to 4096 bytes, still
  // leaves a page.
  ASSERT_GT(whole.size(), 8192u);
  ASSERT_FALSE(fs::exists(workspace / "project.sqlite-wal"));

  // Whatever each command takes, so that every one reaches its project.
  common::json::Value every = {{"projectPath", workspace.string()}, {"path", source.string()},
                       {"sourcePath", source.string()}, {"sessionId", "s"}, {"previewId", "p"},
                       {"executionId", "e"}, {"moveExecutionId", "e"}, {"runId", "r"}, {"assetId", "a"},
                       {"edge", 1024}, {"patch", common::json::Value::object()}, {"groupId", "g"}, {"groupA", "g"},
                       {"groupB", "h"}, {"itemId", "i"}, {"itemIds", {"i"}}, {"beforeItemId", "i"},
                       {"blueprintId", "b"}, {"unitId", "u"}, {"jobId", "j"}, {"offset", 0}, {"limit", 10},
                       {"name", "n"}, {"query", "x"}, {"preset", "balanced"}, {"look", "warm"},
                       {"change", {{"kind", "global"}, {"defaultLook", "film"}}}};
  // Commands that never open a project's database.
  const std::set<std::string_view> projectless = {
      "places_search", "quality_capabilities", "raw_export_capabilities", "source_pick_folder",
      "update_check",  "update_install",       "release_notes_open",      "support_open"};
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"zero length", ""},
      {"garbage", std::string(6000, '\x3c')},
      {"truncated", whole.substr(0, whole.size() / 2 / 4096 * 4096)},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    { std::ofstream(database, std::ios::binary | std::ios::trunc) << file.bytes; }
    size_t refused = 0;
    // Every command in the handler's table is tried except the projectless ones.
    for (const auto& command : commands::command_table()) {
      if (projectless.contains(command.name)) continue;
      auto reply = h.call(handler, command.name, common::json::write(every));
      EXPECT_EQ(reply.outcome, Outcome::kError) << command.name << ": " << reply.text;
      refused += reply.outcome == Outcome::kError;
      // The database must keep exactly the bytes written, and no journal file may appear beside
      // it.
      EXPECT_EQ(test_support::read_file(database), file.bytes) << command.name;
      for (const char* beside : {"project.sqlite-wal", "project.sqlite-journal"})
        EXPECT_FALSE(fs::exists(workspace / beside)) << command.name << " left " << beside;
    }
    // Over 50 refusals per file shows that most commands reached the project rather than failing
    // elsewhere.
    EXPECT_GT(refused, 50u);
  }
  // No fresh workspace was made for the source folder in place of the refused one.
  EXPECT_FALSE(fs::exists(data.storage() / "workspaces/sources")) << "no new workspace instead";
}

TEST_F(ProjectCommands, SettingsAreReadAndChangedAsOneRecord) {
  const fs::path project = data.workspace();
  // A fresh project answers the default settings; an empty patch changes nothing and returns them.
  EXPECT_EQ(value_of(h.call(handler, "settings_get", args(project))), store::settings::fresh().to_json());
  EXPECT_EQ(value_of(h.call(handler, "settings_set", args(project, {{"patch", common::json::Value::object()}}))),
            store::settings::fresh().to_json());

  // A patch changes only the keys it names and answers the whole record.
  auto changed = value_of(h.call(handler, "settings_set", args(project, {{"patch", {{"minGroupSize", 4}}}})));
  EXPECT_EQ(changed["minGroupSize"], 4);
  EXPECT_EQ(value_of(h.call(handler, "settings_get", args(project))), changed);

  struct Case {
    common::json::Value patch;
    const char* text;
  } refused[] = {
      {common::json::Value::array(), "Settings patch must be an object"},
      {"theme", "Settings patch must be an object"},
      {{{"minGroupSize", 11}},
       "Choose 2–10 photos per group, a home distance of 1–1,000 km and a valid UTC offset."},
  };
  for (const auto& c : refused) {
    auto reply = h.call(handler, "settings_set", args(project, {{"patch", c.patch}}));
    EXPECT_EQ(reply.outcome, Outcome::kError) << c.patch.dump();
    EXPECT_EQ(reply.text, c.text) << c.patch.dump();
  }
  EXPECT_EQ(value_of(h.call(handler, "settings_get", args(project))), changed) << "nothing written on a refusal";
  // Without a patch the arguments themselves are refused, and the text names the missing key.
  auto without_patch = h.call(handler, "settings_set", args(project));
  EXPECT_EQ(without_patch.outcome, Outcome::kRejected);
  EXPECT_NE(without_patch.text.find("patch"), std::string::npos) << without_patch.text;
}

// Arguments nested past the reader's bound are refused as they are read,
// before any copy, comparison or writing of the value could recurse that
// deep; within the bound the command's own rules decide.
TEST_F(ProjectCommands, DeeplyNestedArgumentsAreRefusedAsTheyAreRead) {
  const fs::path project = data.workspace();
  // The usual arguments without their closing brace, so more keys can be appended.
  const std::string prefix = command_test::args(project).substr(0, command_test::args(project).size() - 1);
  // The arguments object is the first level; `levels` more arrays under `key`.
  auto call = [&](const char* key, size_t levels) {
    // Two levels under "note" give ...,"note":[[]],"patch":{}}; under "patch" the arrays are the
    // patch itself.
    return h.call(handler, "settings_set",
                  prefix + ",\"" + key + "\":" + std::string(levels, '[') + std::string(levels, ']') +
                      (std::string_view(key) == "patch" ? "}" : ",\"patch\":{}}"));
  };
  const std::string too_deep = "invalid args for command `settings_set`: JSON nests deeper than 64 levels";
  struct Case {
    const char* key;
    size_t levels;
    Outcome outcome;
    std::string text;  // the start of the reply's text
  } cases[] = {
      {"note", common::json::kMaxDepth - 1, Outcome::kValue, "{"},  // an argument the command does not read
      {"patch", common::json::kMaxDepth - 1, Outcome::kError, "Settings patch must be an object"},
      {"note", common::json::kMaxDepth, Outcome::kRejected, too_deep},
      {"patch", common::json::kMaxDepth, Outcome::kRejected, too_deep},
      {"patch", 100'000, Outcome::kRejected, too_deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.levels));
    auto reply = call(c.key, c.levels);
    EXPECT_EQ(reply.outcome, c.outcome);
    EXPECT_TRUE(reply.text.starts_with(c.text)) << reply.text;
  }
  // No call above wrote anything: the settings are still the defaults.
  EXPECT_EQ(value_of(h.call(handler, "settings_get", args(project))), store::settings::fresh().to_json());
}

TEST_F(ProjectCommands, PlaceSearchAnswersAnEmptyListForBadQueries) {
  // Empty, all-blank, one letter, 201 characters, invalid UTF-8 and a nonsense word each answer an
  // empty list.
  for (const std::string& query : {std::string(""), std::string("   "), std::string("O"), std::string(201, 'a'),
                                  std::string("\xff\xfe"), std::string("zzqxqzzqxq")}) {
    common::json::Value a = common::json::Value::object();
    a["query"] = query;
    auto reply = h.call(handler, "places_search", common::json::write(a));
    EXPECT_EQ(reply.outcome, Outcome::kValue) << query;
    EXPECT_EQ(reply.text, "[]") << query;
  }
  // A known place name answers between 1 and 8 results.
  auto found = value_of(h.call(handler, "places_search", R"({"query":"Paris"})"));
  ASSERT_TRUE(found.is_array());
  EXPECT_GE(found.size(), 1u);
  EXPECT_LE(found.size(), 8u);
  // Without a "query" argument the call is refused as malformed.
  EXPECT_EQ(h.call(handler, "places_search", "{}").outcome, Outcome::kRejected);
}

TEST_F(ProjectCommands, QualityCapabilitiesAreARecordNeverAFailure) {
  // Called with empty argument text, it still answers a record.
  auto capabilities = value_of(h.call(handler, "quality_capabilities", ""));
  EXPECT_EQ(capabilities["faces"], false);
  EXPECT_EQ(capabilities["aesthetics"], false);
  EXPECT_TRUE(capabilities.contains("visualComparison"));
  EXPECT_TRUE(capabilities.contains("reason"));
}

}  // namespace

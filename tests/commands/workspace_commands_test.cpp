// Workspaces as the page opens them: the default workspace and the one used
// last with the sidecar's health, the folder panel behind its slot, and the
// file manager shown only files of the review.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "command_harness.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "store/connection.hpp"
#include "support/fake_sidecar.hpp"

namespace {

namespace fs = std::filesystem;
using command_test::args;
using command_test::value_of;
using commands::Outcome;

// Fixture for each test: its own data folder, and a harness whose app, pool and status build the
// handler. The handler is declared after the harness, so the harness's members already exist when
// the handler is built from them. Reordering these fields would hand the handler members that are
// not yet constructed.
struct WorkspaceCommands : ::testing::Test {
  command_test::DataFolder data;
  command_test::Harness h;
  commands::Handler handler{h.app, h.pool, h.status};

  // Builds the JSON argument text that open_default_workspace takes, e.g.
  // {"sourcePath":"<dir>/photos"}.
  std::string source_args(const fs::path& source) {
    return common::json::write(common::json::Value{{"sourcePath", source.string()}});
  }
};

TEST_F(WorkspaceCommands, TheDefaultWorkspaceIsOpenedRememberedAndRestored) {
  // The fake holds two identical health replies, so every command below that asks for the
  // sidecar's health gets the same healthy answer.
  test_support::FakeSidecar fake({R"(ok {"status":"ok","sidecar_version":"2.1.0"})",
                                  R"(ok {"status":"ok","sidecar_version":"2.1.0"})"});
  // Before any workspace has been opened, restore answers with the JSON text null, not with an
  // error.
  EXPECT_EQ(h.call(handler, "restore_workspace", "").text, "null") << "a first start remembers nothing";

  fs::path photos = data.dir() / "photos";
  fs::create_directories(photos);
  auto opened = value_of(h.call(handler, "open_default_workspace", source_args(photos)));
  // fs::canonical resolves the stored path into the handler's form, and it throws if the folder
  // does not exist, so the open must have created it.
  const fs::path workspace = fs::canonical(data.storage() / "workspaces/default");
  // sidecarVersion is copied from the reply's sidecar_version, and error is null when the health
  // check passes.
  EXPECT_EQ(opened,
            (common::json::Value{{"path", workspace.string()},
                                 {"schemaVersion", 44},
                                 {"sidecar", {{"ok", true}, {"sidecarVersion", "2.1.0"}, {"error", nullptr}}}}));
  // Restoring after the open returns exactly the opened record, health included, so the workspace
  // is remembered as the one used last.
  EXPECT_EQ(value_of(h.call(handler, "restore_workspace", "")), opened);

  // This folder is created so that the inside-storage case below exists on disk and cannot be
  // refused merely as missing.
  fs::create_directories(data.storage() / "inside");
  // Each refusal pairs a source with its exact error text: a source of only white space, a folder
  // that does not exist, a folder under storage, and storage itself.
  struct Refusal {
    std::string source;
    const char* text;
  } refusals[] = {
      {" \t", "source folder is required"},
      {(data.dir() / "missing").string(), "Selected photo folder is unavailable"},
      {(data.storage() / "inside").string(), "Choose a photo folder separate from Norvale storage"},
      {data.storage().string(), "Choose a photo folder separate from Norvale storage"},
  };
  for (const auto& r : refusals) {
    auto reply = h.call(handler, "open_default_workspace", source_args(r.source));
    EXPECT_EQ(reply.outcome, Outcome::kError) << r.source;
    EXPECT_EQ(reply.text, r.text) << r.source;
  }
}

// The health reply decides the record; no sidecar at all is no failure.
TEST_F(WorkspaceCommands, TheSidecarsHealthTravelsInsideTheRecord) {
  fs::path photos = data.dir() / "photos";
  fs::create_directories(photos);
  struct Case {
    const char* reply;
    common::json::Value sidecar;
  } cases[] = {
      {R"(ok {"status":"ok"})", {{"ok", true}, {"sidecarVersion", "unknown"}, {"error", nullptr}}},
      {R"(ok {"status":"ok","sidecar_version":7})", {{"ok", true}, {"sidecarVersion", "unknown"}, {"error", nullptr}}},
      {R"(ok {"status":"degraded"})",
       {{"ok", false}, {"sidecarVersion", ""}, {"error", "analysis sidecar health check failed"}}},
      {R"(ok [])", {{"ok", false}, {"sidecarVersion", ""}, {"error", "analysis sidecar health check failed"}}},
  };
  // Each iteration builds a fresh fake with a single reply, so one case's reply never answers the
  // next.
  for (const auto& c : cases) {
    test_support::FakeSidecar fake({c.reply});
    auto opened = value_of(h.call(handler, "open_default_workspace", source_args(photos)));
    EXPECT_EQ(opened["sidecar"], c.sidecar) << c.reply;
  }
  // Points the sidecar at a program that does not exist. Restore then still returns a record, with
  // the failure carried inside it.
  preparation::sidecar::testing::set_program((data.dir() / "no-such-sidecar").string());
  auto without = value_of(h.call(handler, "restore_workspace", ""));
  // The program is reset before the checks, so the ASSERT below cannot return early and leave the
  // override for later tests.
  preparation::sidecar::testing::set_program(std::nullopt);
  EXPECT_EQ(without["sidecar"]["ok"], false);
  EXPECT_EQ(without["sidecar"]["sidecarVersion"], "");
  ASSERT_TRUE(without["sidecar"]["error"].is_string());
  EXPECT_FALSE(without["sidecar"]["error"].get<std::string>().empty());
}

TEST_F(WorkspaceCommands, TheFolderPanelAnswersOnTheWindowsThread) {
  EXPECT_EQ(h.call(handler, "source_pick_folder", "").text, "The folder panel is not available here.");

  // Set before each call; the fake panel passes it back as the user's pick.
  commands::App::PickedFolder next;
  std::thread::id shown_on;
  std::optional<fs::path> last;
  // The fake records the thread it runs on and the folder it was handed, then completes at once
  // with next.
  h.app.set_folder_panel([&](const fs::path& chosen_last, std::function<void(commands::App::PickedFolder)> done) {
    shown_on = std::this_thread::get_id();
    last = chosen_last;
    done(next);
  });
  // A picked path comes back as a JSON string and a cancelled pick as null. A path that is not
  // valid UTF-8 is refused, and an error's own text is passed through.
  struct Case {
    commands::App::PickedFolder picked;
    Outcome outcome;
    std::string text;
  } cases[] = {
      {std::optional<std::string>("/home/me/Photos 2024"), Outcome::kValue, R"("/home/me/Photos 2024")"},
      {std::optional<std::string>(), Outcome::kValue, "null"},
      {std::optional<std::string>("/home/me/\xff\xfe"), Outcome::kError, "Folder paths must use valid UTF-8."},
      {std::unexpected("The chosen folder is not on this computer."), Outcome::kError,
       "The chosen folder is not on this computer."},
  };
  for (const auto& c : cases) {
    next = c.picked;
    auto reply = h.call(handler, "source_pick_folder", "");
    EXPECT_EQ(reply.outcome, c.outcome) << c.text;
    EXPECT_EQ(reply.text, c.text);
    EXPECT_EQ(shown_on, std::this_thread::get_id()) << "shown on the thread that drains the main queue";
    // Even after the first case returns a folder, later calls still hand the panel an empty path.
    EXPECT_EQ(last, fs::path()) << "no folder was chosen before";
  }
}

TEST_F(WorkspaceCommands, RevealShowsOnlyFilesOfTheReview) {
  std::vector<fs::path> shown;
  // The fake records every path it is asked to show and succeeds, so the test sees exactly what
  // reached the file manager.
  h.app.set_revealer([&](const fs::path& p) -> common::Result<void> {
    shown.push_back(p);
    return {};
  });
  const fs::path project = data.workspace();
  const fs::path photos = data.dir() / "photos";
  // photos2 starts with the same characters as photos but is not inside it; link.txt lies inside
  // photos yet points at a file outside.
  fs::create_directories(photos / "2024");
  std::ofstream(photos / "2024/a.jpg") << "a";
  fs::create_directories(data.dir() / "photos2");
  std::ofstream(data.dir() / "photos2/x.jpg") << "x";
  std::ofstream(data.dir() / "secret.txt") << "s";
  fs::create_symlink(data.dir() / "secret.txt", photos / "link.txt");
  {
    // The block ends the connection's lifetime before any command reads the project.
    auto conn = store::connect(project);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute(
        "INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) VALUES(?1,?2,'UNSORTED','t','t')",
        {common::uuid::v4(), photos.string()}));
  }
  // revealed is the path expected at the revealer, or none when refused. Examples:
  // photos/2024/../2024/a.jpg reveals photos/2024/a.jpg; the root and the project folder
  // themselves are allowed; the link is refused although it sits inside photos; a file that does
  // not exist gives the OS text for error 2.
  struct Case {
    fs::path path;
    std::optional<fs::path> revealed;
    std::string text;
  } cases[] = {
      {photos / "2024/a.jpg", photos / "2024/a.jpg", ""},
      {photos / "2024/../2024/a.jpg", photos / "2024/a.jpg", ""},
      {photos, photos, ""},
      {project, project, ""},
      {data.dir() / "photos2/x.jpg", std::nullopt, "Choose a folder from this sorting session."},
      {photos / "link.txt", std::nullopt, "Choose a folder from this sorting session."},
      {data.storage(), std::nullopt, "Choose a folder from this sorting session."},
      {photos / "gone.jpg", std::nullopt, "No such file or directory (os error 2)"},
  };
  // shown is cleared per case, so an earlier reveal never counts for a later one.
  for (const auto& c : cases) {
    shown.clear();
    auto reply = h.call(handler, "reveal_in_file_manager", args(project, {{"path", c.path.string()}}));
    if (c.revealed) {
      EXPECT_EQ(reply.text, "null") << c.path;
      EXPECT_EQ(shown, std::vector<fs::path>{*c.revealed}) << c.path;
    } else {
      EXPECT_EQ(reply.text, c.text) << c.path;
      EXPECT_TRUE(shown.empty()) << c.path;
    }
  }
  // photos is passed where the workspace goes; with no workspace there, the request is refused
  // before anything is revealed.
  auto foreign = h.call(handler, "reveal_in_file_manager", args(photos, {{"path", (photos / "2024/a.jpg").string()}}));
  EXPECT_EQ(foreign.text, "Workspace is unavailable");
  EXPECT_TRUE(shown.empty());
}

}  // namespace

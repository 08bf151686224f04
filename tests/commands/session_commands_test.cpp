// The road of a sort as the page walks it: choose a real folder of fixture
// media, which scans with its events before answering, then read the plan,
// page through a group, restore the review at the next start, preview the
// move, move and undo; and the guards and refusals of the folder choice.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "command_harness.hpp"
#include "move_batches/preview_support.hpp"
#include "move_batches/validation.hpp"
#include "preparation/media_access.hpp"
#include "preparation/sidecar.hpp"
#include "store/connection.hpp"
#include "support/fake_sidecar.hpp"
#include "sort_session/session.hpp"
#include "support/sidecar_media.hpp"

namespace {

namespace fs = std::filesystem;
using command_test::args;
using command_test::value_of;
using commands::Outcome;

// The constructor points the sidecar at the real program and makes the source folder, whose name
// holds a space. The destructor resets the program, so each test here scans real fixture media and
// later tests get the default.
struct SessionCommands : ::testing::Test {
  command_test::DataFolder data;
  command_test::Harness h;
  commands::Handler handler{h.app, h.pool, h.status};
  fs::path photos = data.dir() / "Camera Roll";

  SessionCommands() {
    preparation::sidecar::testing::set_program(NORVALE_REAL_SIDECAR);
    fs::create_directories(photos);
  }
  ~SessionCommands() override { preparation::sidecar::testing::set_program(std::nullopt); }

  void put(const std::vector<std::string>& names) {
    // Copies fixture files by name into the source folder; a name already there makes copy_file
    // throw.
    for (const auto& name : names) fs::copy_file(test_support::sidecar_media() / name, photos / name);
  }
  // An afternoon of photos dated only by their names, each with bytes of
  // its own after the picture so that none is a copy of another.
  void afternoon(int count) {
    const std::string picture = test_support::read_file(test_support::sidecar_media() / "IMG_20191224_234846.jpg");
    for (int i = 0; i < count; ++i) {
      char name[40];
      std::snprintf(name, sizeof name, "IMG_20240601_14%02d00.jpg", 10 + i);
      std::ofstream(photos / name, std::ios::binary) << picture << "frame " << i;
    }
  }
  // Every file under the photo folder with its bytes.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(photos))
      if (entry.is_regular_file()) out[fs::relative(entry.path(), photos).string()] = test_support::read_file(entry.path());
    return out;
  }
  // The path comes first and then every key of more, so a "path" key in more would replace the
  // source folder.
  std::string choice(common::json::Value more = common::json::Value::object()) {
    common::json::Value v = common::json::Value::object();
    v["path"] = photos.string();
    for (auto it = more.begin(); it != more.end(); ++it) v[it.key()] = it.value();
    return common::json::write(v);
  }
};

// The panel opens near the folder of the latest review, whichever folder
// the user picked in it.
TEST_F(SessionCommands, TheFolderPanelIsToldTheFolderChosenLast) {
  std::vector<fs::path> told;
  // The panel stub records the folder it is told and answers with no pick, so source_pick_folder
  // answers null.
  h.app.set_folder_panel([&](const fs::path& last, std::function<void(commands::App::PickedFolder)> done) {
    told.push_back(last);
    done(std::optional<std::string>());
  });
  EXPECT_EQ(h.call(handler, "source_pick_folder", "").text, "null");
  put({"photo.jpg"});
  value_of(h.call(handler, "session_choose_source", choice()));
  const fs::path other = data.dir() / "Phone";
  fs::create_directories(other);
  EXPECT_EQ(h.call(handler, "source_pick_folder", "").text, "null");
  value_of(h.call(handler, "session_choose_source", common::json::write(common::json::Value{{"path", other.string()}})));
  EXPECT_EQ(h.call(handler, "source_pick_folder", "").text, "null");
  // The first call comes before any review and is told an empty path. Each later call is told the
  // canonical form of the folder chosen last.
  EXPECT_EQ(told, (std::vector<fs::path>{fs::path(), fs::canonical(photos), fs::canonical(other)}));
}

TEST_F(SessionCommands, ChoosingAFolderScansItThenThePlanIsRead) {
  afternoon(6);
  put({"photo.jpg", "clip.mp4"});
  // On a first start, before any choice, session_restore answers null.
  EXPECT_EQ(h.call(handler, "session_restore", "").text, "null") << "a first start";

  auto session = value_of(h.call(handler, "session_choose_source", choice()));
  const fs::path workspace = fs::canonical(data.storage() / "workspaces/default");
  EXPECT_EQ(session["projectPath"], workspace.string());
  EXPECT_EQ(session["sourcePath"], fs::canonical(photos).string());
  // A choice that says nothing about duplicates turns duplicate checking on.
  EXPECT_EQ(session["checkDuplicates"], true) << "on when the page says nothing";
  EXPECT_FALSE(h.activity.scanning());

  // The scan ran inside the call: every record of it came first.
  auto sent = h.events("scan-progress");
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent.front()["state"], "running");
  EXPECT_EQ(sent.back()["state"], "completed") << sent.back().dump();
  // Eight files were found: six from afternoon(6) plus photo.jpg and clip.mp4.
  EXPECT_EQ(sent.back()["filesFound"], 8);
  EXPECT_EQ(h.delivered.back(), "answer");
  const std::string project = session["projectPath"];
  EXPECT_EQ(value_of(h.call(handler, "scan_status", args(project)))["id"], sent.back()["id"]);

  auto plan = value_of(h.call(handler, "groups_get", args(project)));
  ASSERT_FALSE(plan["groups"].empty()) << plan.dump();
  // Regular and special groups together hold eight item ids, one for each file found.
  size_t items = 0;
  for (const auto& group : plan["groups"]) items += group["itemIds"].size();
  for (const auto& group : plan["special"]) items += group["itemIds"].size();
  EXPECT_EQ(items, 8u) << plan.dump();
  const auto& first = plan["groups"][0];
  auto page = value_of(h.call(handler, "group_items",
                              args(project, {{"groupId", first["id"]}, {"offset", 0}, {"limit", 500}})));
  EXPECT_EQ(page["total"], first["itemIds"].size());
  EXPECT_EQ(page["offset"], 0);
  EXPECT_EQ(page["items"].size(), first["itemIds"].size());
  // An offset past the end gives an empty page and still echoes the offset it was asked for.
  auto past = value_of(h.call(handler, "group_items",
                              args(project, {{"groupId", first["id"]}, {"offset", 1000}, {"limit", 1}})));
  EXPECT_TRUE(past["items"].empty());
  EXPECT_EQ(past["offset"], 1000);
  // The page size must be between 1 and 500; 0 and 501 both get the text with an en dash, as an
  // error.
  for (uint64_t limit : {0, 501}) {
    auto reply = h.call(handler, "group_items", args(project, {{"groupId", first["id"]}, {"offset", 0}, {"limit", limit}}));
    EXPECT_EQ(reply.text, "Page size must be 1\u2013500.") << limit;
  }
  // A negative offset fails argument parsing, so it is rejected rather than answered with an error
  // text.
  EXPECT_EQ(h.call(handler, "group_items", args(project, {{"groupId", first["id"]}, {"offset", -1}, {"limit", 1}}))
                .outcome,
            Outcome::kRejected);
  // Before any edit, both undo and redo answer with their own "nothing" text.
  EXPECT_EQ(h.call(handler, "groups_undo_edit", args(project)).text, "There's nothing to undo.");
  EXPECT_EQ(h.call(handler, "groups_redo_edit", args(project)).text, "There's nothing to redo.");
  // An edit as the page makes it, then its undo.
  const std::string sent_away = first["itemIds"][0];
  // Sending the first item of the first group away puts it alone in the last special group, of
  // kind deleted, and makes undo possible.
  auto edited = value_of(h.call(handler, "groups_send_to_deleted", args(project, {{"itemIds", {sent_away}}})));
  EXPECT_EQ(edited["canUndoEdit"], true);
  EXPECT_EQ(edited["special"].back()["kind"], "deleted");
  EXPECT_EQ(edited["special"].back()["itemIds"], common::json::Value::array({sent_away}));
  // Undoing the edit brings the groups back exactly as the plan first listed them, and makes redo
  // possible.
  auto undone = value_of(h.call(handler, "groups_undo_edit", args(project)));
  EXPECT_EQ(undone["groups"], plan["groups"]);
  EXPECT_EQ(undone["canRedoEdit"], true);

  // The review's video plays from its folder once granted.
  sort_session::install_media_review();
  auto conn = store::connect(project);
  ASSERT_TRUE(conn);
  auto clip = conn->query_text(
      "SELECT g.id FROM asset_groups g JOIN media_files m ON m.id=g.primary_media_file_id WHERE m.filename='clip.mp4'");
  ASSERT_TRUE(clip && *clip);
  auto video = value_of(h.call(handler, "asset_video_url", args(project, {{"assetId", **clip}})));
  // The video URL is the canonical path of the clip in the source folder, and that path has been
  // granted.
  EXPECT_EQ(video, (fs::canonical(photos) / "clip.mp4").string());
  EXPECT_TRUE(preparation::media::granted(video.get<std::string>()));

  // The next start finds the same review and workspace.
  EXPECT_EQ(value_of(h.call(handler, "session_restore", "")), session);
  EXPECT_EQ(value_of(h.call(handler, "restore_workspace", ""))["path"], project);

  // Preview, move, and undo the move: the tree is back as it was.
  move_batches::install_apply_checks();
  const auto before = tree();
  auto preview = value_of(h.call(handler, "move_preview", args(project)));
  EXPECT_EQ(preview["problems"], common::json::Value::array());
  // All eight items are selected and there is one operation per item.
  EXPECT_EQ(preview["selectedItemIds"].size(), 8u);
  const auto& moves = preview["execution"]["operations"];
  ASSERT_EQ(moves.size(), 8u) << preview.dump();
  auto moved = value_of(h.call(handler, "move_apply", args(project, {{"previewId", preview["execution"]["id"]}})));
  EXPECT_EQ(moved["status"], "APPLIED");
  EXPECT_EQ(h.events("move-progress").back()["state"], "APPLIED");
  // After the move, each operation's source is gone and its destination exists.
  for (const auto& op : moves) {
    EXPECT_FALSE(fs::exists(op["source"].get<std::string>()));
    EXPECT_TRUE(fs::exists(op["destination"].get<std::string>()));
  }
  EXPECT_EQ(value_of(h.call(handler, "last_move", args(project)))["id"], moved["id"]);
  // The undo preview is made from the move's id, and the undo is applied by the undo preview's own
  // id.
  auto undo = value_of(h.call(handler, "undo_preview", args(project, {{"executionId", moved["id"]}})));
  auto reverted = value_of(h.call(handler, "undo_apply", args(project, {{"previewId", undo["id"]}})));
  EXPECT_EQ(reverted["status"], "APPLIED");
  // The tree is back byte for byte, and once undone the move is no longer the last one.
  EXPECT_EQ(tree(), before);
  EXPECT_EQ(h.call(handler, "last_move", args(project)).text, "null");
}

TEST_F(SessionCommands, TheChoiceIsCheckedBeforeAnythingIsMade) {
  put({"photo.jpg"});
  fs::create_directories(photos / "NORVALE");
  // These are a blank path, a missing folder, the NORVALE folder inside a source, the storage
  // folder itself, defaults with an unknown "colour" key, and checkDuplicates as a string. The
  // last two fail argument parsing, so their texts are not compared.
  struct Case {
    std::string arguments;
    Outcome outcome;
    std::string text;
  } cases[] = {
      {R"({"path":" \t"})", Outcome::kError, "source folder is required"},
      {common::json::write(common::json::Value{{"path", (data.dir() / "missing").string()}}), Outcome::kError,
       sort_session::kUnavailable},
      {common::json::write(common::json::Value{{"path", (photos / "NORVALE").string()}}), Outcome::kError,
       sort_session::kOutputFolder},
      {common::json::write(common::json::Value{{"path", data.storage().string()}}), Outcome::kError,
       "Choose a photo folder separate from Norvale storage"},
      {choice({{"defaults", {{"home", nullptr}, {"folderLanguage", "en"}, {"folderNames", "dateFirst"},
                             {"yearFolders", false}, {"colour", "red"}}}}),
       Outcome::kRejected, ""},
      {choice({{"checkDuplicates", "yes"}}), Outcome::kRejected, ""},
  };
  // Storage is made first so that the storage case names a folder that exists.
  fs::create_directories(data.storage());
  for (const auto& c : cases) {
    auto reply = h.call(handler, "session_choose_source", c.arguments);
    EXPECT_EQ(reply.outcome, c.outcome) << c.arguments << " " << reply.text;
    if (!c.text.empty()) {
      EXPECT_EQ(reply.text, c.text) << c.arguments;
    }
  }
  // None of the refusals left a workspace or a recent-workspace file behind.
  EXPECT_FALSE(fs::exists(data.storage() / "workspaces")) << "no workspace made for a refused choice";
  EXPECT_FALSE(fs::exists(data.storage() / "recent-workspace.json"));
  EXPECT_FALSE(h.activity.scanning());

  {
    // While the scan flag is held, a choice is refused; the flag is released at the end of the
    // block.
    auto scanning = h.activity.begin_scan();
    ASSERT_TRUE(scanning);
    EXPECT_EQ(h.call(handler, "session_choose_source", choice()).text, "A scan is already running.");
  }
  // After the refusals, an explicit false for checkDuplicates is kept in the session.
  auto session = value_of(h.call(handler, "session_choose_source", choice({{"checkDuplicates", false}})));
  EXPECT_EQ(session["checkDuplicates"], false);
}

// The scripted sidecar holds the scan at its first request, so the page
// surely stops it while it runs.
TEST_F(SessionCommands, AChoiceWhoseScanIsStoppedStillAnswersItsReview) {
  const fs::path go = data.dir() / "go";
  test_support::FakeSidecar fake(std::vector<std::string>(40, "await " + go.string() + " echo EXTRACTED"));
  afternoon(3);
  // send returns at once. The loop takes the run id and the project from the first running event,
  // the comma setting both.
  auto chosen = h.send(handler, "session_choose_source", choice());
  std::string run_id, project;
  h.loop.run_until([&] {
    for (const auto& r : h.events("scan-progress"))
      if (r["state"] == "running") run_id = r["id"], project = r["projectPath"];
    return !run_id.empty();
  });
  // While the choice's scan is held, a separate scan_start is refused and cancelling by the run id
  // answers null.
  EXPECT_EQ(h.call(handler, "scan_start", args(project)).text, "A scan is already running.");
  EXPECT_EQ(h.call(handler, "scan_cancel", args(project, {{"runId", run_id}})).text, "null");
  // Writing go releases the sidecar. The choice still answers its session, the last event is
  // cancelled, and the review is the one restored.
  std::ofstream(go) << "go";
  auto session = value_of(h.wait(chosen));
  EXPECT_EQ(session["projectPath"], project);
  EXPECT_EQ(h.events("scan-progress").back()["state"], "cancelled");
  EXPECT_EQ(value_of(h.call(handler, "session_restore", "")), session);
  EXPECT_FALSE(h.activity.scanning());
}

// A moved file deleted by hand: the Undo is refused as a whole, in the words
// of what happened (nothing was added anywhere), and nothing moves.
TEST_F(SessionCommands, AnUndoAfterAMovedFileWasDeletedSaysSoAndMovesNothing) {
  afternoon(4);
  auto session = value_of(h.call(handler, "session_choose_source", choice()));
  const std::string project = session["projectPath"];
  move_batches::install_apply_checks();
  auto preview = value_of(h.call(handler, "move_preview", args(project)));
  auto moved = value_of(h.call(handler, "move_apply", args(project, {{"previewId", preview["execution"]["id"]}})));
  ASSERT_EQ(moved["status"], "APPLIED");
  const auto& operations = moved["operations"];
  ASSERT_EQ(operations.size(), 4u);
  // The first moved file is deleted from its destination, so one undo operation has nothing left
  // to put back.
  const fs::path deleted = operations[0]["destination"].get<std::string>();
  fs::remove(deleted);

  auto undo = value_of(h.call(handler, "undo_preview", args(project, {{"executionId", moved["id"]}})));
  // Only the deleted file is in conflict; the other three are still where the move put them.
  ASSERT_EQ(undo["conflicts"].size(), 1u) << undo.dump();
  const std::string conflict = undo["conflicts"][0];
  EXPECT_NE(conflict.find("Applied file changed, was replaced, or is missing"), std::string::npos) << conflict;
  auto refused = h.call(handler, "undo_apply", args(project, {{"previewId", undo["id"]}}));
  EXPECT_EQ(refused.outcome, Outcome::kError);
  // The error gives the plain words first, then a line starting "Details:" with the technical
  // reason and the conflict text.
  EXPECT_EQ(refused.text,
            "Some photos were changed, moved or renamed. They can't be put back automatically.\n"
            "Details: Preview has unresolved conflicts; return to review: " + conflict);

  // The undo is refused as a whole. The remaining three stay at their destinations and nothing
  // returns to a source, the deleted file's source included.
  for (size_t i = 1; i < operations.size(); ++i) {
    EXPECT_TRUE(fs::exists(operations[i]["destination"].get<std::string>())) << i;
    EXPECT_FALSE(fs::exists(operations[i]["source"].get<std::string>())) << i;
  }
  EXPECT_FALSE(fs::exists(operations[0]["source"].get<std::string>()));
  // The move stays the last one, so an undo can be tried again, and the moving flag is released.
  EXPECT_EQ(value_of(h.call(handler, "last_move", args(project)))["id"], moved["id"]);
  EXPECT_FALSE(h.activity.moving());
}

// A home reached through a link and a Pictures folder on another disk: the
// choice resolves the folders above the chosen one once, and the review,
// the move and its Undo then work on the folder where it really is.
TEST_F(SessionCommands, AFolderUnderALinkedHomeIsSortedAndPutBack) {
  // Real folders are disk/Pictures and var/home/ana. home links to var/home, and
  // var/home/ana/Pictures links to disk/Pictures, so home/ana/Pictures/Camera Roll reaches
  // disk/Pictures/Camera Roll through two links.
  const fs::path disk = data.dir() / "disk";
  fs::create_directories(disk / "Pictures");
  fs::create_directories(data.dir() / "var/home/ana");
  fs::create_directory_symlink(data.dir() / "var/home", data.dir() / "home");
  fs::create_directory_symlink(disk / "Pictures", data.dir() / "var/home/ana/Pictures");
  fs::rename(photos, disk / "Pictures/Camera Roll");
  // photos now names the real folder, so afternoon and tree work where the files really are.
  photos = disk / "Pictures/Camera Roll";
  afternoon(4);
  const fs::path through_links = data.dir() / "home/ana/Pictures/Camera Roll";

  // The link itself is no folder to sort: it is refused in plain words.
  auto refused = h.call(handler, "session_choose_source",
                        common::json::write(common::json::Value{{"path", (data.dir() / "home/ana/Pictures").string()}}));
  // The details give the canonical parent with the linked name kept last, which shows that the
  // link itself is named and is not resolved away.
  EXPECT_EQ(refused.text, std::string(sort_session::kLinkedFolder) + "\nDetails: Symbolic link in execution path: " +
                              fs::canonical(data.dir() / "var/home/ana").string() + "/Pictures");

  auto session = value_of(
      h.call(handler, "session_choose_source", common::json::write(common::json::Value{{"path", through_links.string()}})));
  // Through the two links the choice succeeds, and the session's source is the canonical folder on
  // the disk.
  EXPECT_EQ(session["sourcePath"], fs::canonical(photos).string());
  EXPECT_EQ(h.events("scan-progress").back()["filesFound"], 4);
  const std::string project = session["projectPath"];

  move_batches::install_apply_checks();
  const auto before = tree();
  auto preview = value_of(h.call(handler, "move_preview", args(project)));
  ASSERT_EQ(preview["execution"]["operations"].size(), 4u) << preview.dump();
  auto moved = value_of(h.call(handler, "move_apply", args(project, {{"previewId", preview["execution"]["id"]}})));
  ASSERT_EQ(moved["status"], "APPLIED");
  for (const auto& op : moved["operations"]) {
    EXPECT_TRUE(fs::exists(op["destination"].get<std::string>()));
    // Every destination lies in the NORVALE folder under the canonical source, not under the
    // linked path.
    EXPECT_TRUE(op["destination"].get<std::string>().starts_with((fs::canonical(photos) / "NORVALE/").string()));
  }
  auto undo = value_of(h.call(handler, "undo_preview", args(project, {{"executionId", moved["id"]}})));
  auto reverted = value_of(h.call(handler, "undo_apply", args(project, {{"previewId", undo["id"]}})));
  EXPECT_EQ(reverted["status"], "APPLIED");
  EXPECT_EQ(tree(), before);
}

// A link made inside the source after the scan is still refused: by the
// preview and, when it appears after the preview, by the move, both in
// plain words with the technical text in Details; nothing moves.
TEST_F(SessionCommands, ALinkMadeInsideTheSourceAfterTheScanIsRefused) {
  afternoon(4);
  auto session = value_of(h.call(handler, "session_choose_source", choice()));
  const std::string project = session["projectPath"];
  const fs::path source = fs::canonical(photos);
  const fs::path elsewhere = data.dir() / "elsewhere";
  fs::create_directories(elsewhere);
  const std::string unsafe = "A folder path is unsafe. Choose the original photo folder and review again.";
  const std::string link_text = "Symbolic link in execution path: " + (source / "NORVALE").string();

  move_batches::install_apply_checks();
  auto preview = value_of(h.call(handler, "move_preview", args(project)));
  const auto& operations = preview["execution"]["operations"];
  ASSERT_EQ(operations.size(), 4u);
  // After the preview, NORVALE is made as a link to a folder outside the source, before the move
  // is applied.
  fs::create_directory_symlink(elsewhere, source / "NORVALE");

  auto refused = h.call(handler, "move_apply", args(project, {{"previewId", preview["execution"]["id"]}}));
  EXPECT_EQ(refused.outcome, Outcome::kError);
  EXPECT_EQ(refused.text, unsafe + "\nDetails: " + link_text);
  // A new preview is refused with the same words as the move, because the link is still there.
  auto again = h.call(handler, "move_preview", args(project));
  EXPECT_EQ(again.outcome, Outcome::kError);
  EXPECT_EQ(again.text, unsafe + "\nDetails: " + link_text);

  // Every source is still in place, nothing reached the linked folder, and no move was recorded.
  for (const auto& op : operations) EXPECT_TRUE(fs::exists(op["source"].get<std::string>()));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(h.call(handler, "last_move", args(project)).text, "null");
}

}  // namespace

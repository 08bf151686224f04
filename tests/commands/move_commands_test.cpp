// Moves as the page runs them: apply with its "move-progress" events, Undo
// and Redo through their previews, the busy flag across projects, the plain
// form of failures, and a move killed half-way that recovery and resume
// finish.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "command_harness.hpp"
#include "execution/preview_fixture.hpp"
#include "store/connection.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using command_test::args;
using command_test::value_of;
using commands::Outcome;

// Drives the move commands through the real handler against workspace projects and checks both the
// files on disk and the replies. Each test builds Sorted fixtures, which write photos and store a
// preview in the project's database, then calls commands by name with that preview's id and reads
// the "move-progress" events the harness recorded. Undo and Redo chain by id: undo_preview takes
// the applied move's id, redo_preview takes the applied Undo's id, and both resulting previews are
// applied with undo_apply. The busy flag must be free on entry to every move command and free
// again after it, whether it succeeded or failed.
constexpr const char* kCouldNotMove = "Norvale couldn't safely move these photos. Open Details to see why.";

// A workspace project with a photo folder of its own and a stored preview
// that sorts the folder's photos into a dated subfolder.
struct Sorted {
  // The workspace project made under the given name; its database holds the stored preview.
  fs::path project;
  fs::path photos;
  // One source and destination pair per photo; the destinations sit in a subfolder of the photo
  // folder.
  std::vector<preview_fixture::File> files;
  // Left empty when storing the preview fails, so later calls with it fail rather than act on a
  // real preview.
  std::string preview_id;

  Sorted(const command_test::DataFolder& data, const std::string& name, int count) {
    project = data.workspace(name);
    photos = data.dir() / ("photos-" + name);
    fs::create_directories(photos);
    for (int i = 0; i < count; ++i) {
      // The index sets the name: i = 0 gives IMG_1000.jpg, i = 2 gives IMG_1002.jpg.
      std::string file = "IMG_" + std::to_string(1000 + i) + ".jpg";
      // The content names the project and index, so no two photos, even across two fixtures, share
      // their bytes.
      std::ofstream(photos / file) << "photo " << name << " " << i;
      files.push_back({(photos / file).string(), (photos / "2024 Lisbon" / file).string()});
    }
    auto conn = store::connect(project);
    EXPECT_TRUE(conn) << (conn ? "" : conn.error());
    auto stored = preview_fixture::store(*conn, photos.string(), files);
    EXPECT_TRUE(stored) << (stored ? "" : stored.error());
    if (stored) preview_id = stored->id;
  }

  // True only when every photo is still at its source and none has reached its destination; an
  // empty file list also gives true.
  bool at_sources() const {
    return std::all_of(files.begin(), files.end(), [](const auto& f) {
      return fs::exists(f.source) && !fs::exists(f.destination);
    });
  }
  // The reverse check: every photo has left its source and exists at its destination.
  bool at_destinations() const {
    return std::all_of(files.begin(), files.end(), [](const auto& f) {
      return !fs::exists(f.source) && fs::exists(f.destination);
    });
  }
};

struct MoveCommands : ::testing::Test {
  command_test::DataFolder data;
  command_test::Harness h;
  // Members initialise in declaration order, so data and h exist before the handler takes the
  // harness's parts.
  commands::Handler handler{h.app, h.pool, h.status};

  // Sends the preview id under "previewId" and unwraps the reply's value.
  common::json::Value move(const std::string& command, const fs::path& project, const std::string& preview_id) {
    return value_of(h.call(handler, command, args(project, {{"previewId", preview_id}})));
  }
  // The move's progress records since the mark, in order.
  std::vector<common::json::Value> progress_since(size_t mark) {
    auto all = h.events("move-progress");
    // The mark is clamped to the event count, so a stale mark yields an empty list. With 5 events
    // and mark 3 the last 2 are returned.
    return std::vector<common::json::Value>(all.begin() + static_cast<long>(std::min(mark, all.size())), all.end());
  }
};

TEST_F(MoveCommands, ApplyUndoAndRedoTravelTheHistory) {
  Sorted s(data, "default", 3);
  ASSERT_TRUE(s.at_sources());
  // Before any move the history answers the literal text null.
  EXPECT_EQ(h.call(handler, "last_move", args(s.project)).text, "null");

  auto applied = move("move_apply", s.project, s.preview_id);
  EXPECT_EQ(applied["status"], "APPLIED") << applied.dump();
  EXPECT_TRUE(s.at_destinations());
  EXPECT_FALSE(h.activity.moving()) << "the busy flag goes with the engine";
  auto sent = progress_since(0);
  // At least the opening and closing events must be there.
  ASSERT_GE(sent.size(), 2u);
  // The first event reports the preview id as the execution id, with 0 of the 3 files done.
  EXPECT_EQ(sent.front(),
            (common::json::Value{
                {"executionId", s.preview_id}, {"state", "APPLYING"}, {"completedFiles", 0}, {"totalFiles", 3}}));
  EXPECT_EQ(sent.back()["state"], "APPLIED");
  EXPECT_EQ(sent.back()["completedFiles"], 3);
  // The last item delivered is the answer, so every progress event went out before it.
  EXPECT_EQ(h.delivered.back(), "answer") << "progress arrives before the answer";

  EXPECT_EQ(value_of(h.call(handler, "last_move", args(s.project)))["id"], s.preview_id);
  EXPECT_EQ(h.call(handler, "last_redo", args(s.project)).text, "null");

  // The Undo is previewed from the applied move's id; nothing changed at the destinations, so it
  // lists no conflicts.
  auto undo = value_of(h.call(handler, "undo_preview", args(s.project, {{"executionId", s.preview_id}})));
  EXPECT_EQ(undo["status"], "PREVIEW");
  EXPECT_EQ(undo["undoOf"], s.preview_id);
  EXPECT_TRUE(undo["conflicts"].empty());
  // Taken before the Undo runs, so only the Undo's own progress is read below.
  size_t mark = h.events("move-progress").size();
  EXPECT_EQ(move("undo_apply", s.project, undo["id"])["status"], "APPLIED");
  EXPECT_TRUE(s.at_sources());
  EXPECT_EQ(progress_since(mark).front()["executionId"], undo["id"]);
  // Once undone, the move leaves the history and the Undo becomes what a Redo would repeat.
  EXPECT_EQ(h.call(handler, "last_move", args(s.project)).text, "null");
  EXPECT_EQ(value_of(h.call(handler, "last_redo", args(s.project)))["id"], undo["id"]);

  auto redo = value_of(h.call(handler, "redo_preview", args(s.project, {{"executionId", undo["id"]}})));
  EXPECT_EQ(redo["redoOf"], undo["id"]);
  EXPECT_EQ(redo["rawExportPlanned"], false) << "the move planned no RAW exports";
  // The Redo preview is applied through undo_apply as well, and puts the photos back at their
  // destinations.
  EXPECT_EQ(move("undo_apply", s.project, redo["id"])["status"], "APPLIED");
  EXPECT_TRUE(s.at_destinations());
  EXPECT_EQ(value_of(h.call(handler, "last_move", args(s.project)))["id"], redo["id"]);
  EXPECT_EQ(h.call(handler, "last_redo", args(s.project)).text, "null");
}

// The Redo confirmation says the RAW exports already made stay only for a
// move that had some: its own plan decides, also after a Redo was undone
// again, and a plan of an older recipe still counts.
TEST_F(MoveCommands, RedoPreviewSaysWhetherTheMoveHadRawExports) {
  Sorted s(data, "default", 2);
  EXPECT_EQ(move("move_apply", s.project, s.preview_id)["status"], "APPLIED");
  {
    auto conn = store::connect(s.project);
    ASSERT_TRUE(conn);
    // Only the original move gets a plan row; the recipe version is an older one than the current
    // recipe.
    ASSERT_TRUE(conn->execute(
        "INSERT INTO raw_export_plans(execution_id,plan_json,recipe_version) VALUES(?1,'{}','norvale-raw-v2')",
        {s.preview_id}));
  }
  // Undoes the given move, applies the Undo and returns the Redo preview built from that Undo.
  const auto undo_then_redo = [&](const std::string& move_id) {
    auto undo = value_of(h.call(handler, "undo_preview", args(s.project, {{"executionId", move_id}})));
    EXPECT_EQ(move("undo_apply", s.project, undo["id"])["status"], "APPLIED");
    return value_of(h.call(handler, "redo_preview", args(s.project, {{"executionId", undo["id"]}})));
  };
  auto redo = undo_then_redo(s.preview_id);
  EXPECT_EQ(redo["rawExportPlanned"], true) << redo.dump();
  EXPECT_EQ(move("undo_apply", s.project, redo["id"])["status"], "APPLIED");
  // No plan row exists under the first Redo's id, so true here can only come from the original
  // move it repeated.
  EXPECT_EQ(undo_then_redo(redo["id"])["rawExportPlanned"], true) << "the move the Redo repeated had them";
}

TEST_F(MoveCommands, OneMoveAtATimeAcrossProjects) {
  Sorted a(data, "default", 2);
  // A second project in its own workspace, with its own photos and preview.
  Sorted b(data, "sources/other", 2);
  {
    // What a running move, Undo or RAW export holds.
    auto busy = h.activity.begin();
    ASSERT_TRUE(busy);
    struct Call {
      const char* command;
      const Sorted* sorted;
      // The argument name carrying the id: the apply commands take "previewId", move_resume takes
      // "executionId".
      const char* key;
    } calls[] = {
        {"move_apply", &a, "previewId"},
        {"move_apply", &b, "previewId"},
        {"undo_apply", &b, "previewId"},
        {"move_resume", &b, "executionId"},
    };
    // Every call, in either project, is refused with the same sentence and moves nothing.
    for (const auto& c : calls) {
      auto reply = h.call(handler, c.command, args(c.sorted->project, {{c.key, c.sorted->preview_id}}));
      EXPECT_EQ(reply.outcome, Outcome::kError) << c.command;
      EXPECT_EQ(reply.text, "A move, Undo or RAW export is already running.") << c.command;
    }
    EXPECT_TRUE(a.at_sources() && b.at_sources());
    // Reading the history takes no flag.
    EXPECT_EQ(h.call(handler, "last_move", args(b.project)).text, "null");
    // Listing unfinished moves reads the history only and answers an empty list.
    EXPECT_EQ(h.call(handler, "move_recover", args(b.project)).text, "[]");
  }
  // The guard ended with the block above, which frees the flag; b's move then runs and a's photos
  // stay where they are.
  EXPECT_EQ(move("move_apply", b.project, b.preview_id)["status"], "APPLIED");
  EXPECT_TRUE(b.at_destinations() && a.at_sources());
}

TEST_F(MoveCommands, FailuresAnswerThePlainSentenceAndTheirDetails) {
  Sorted s(data, "default", 2);
  // An empty id and an unknown id both fail with the plain sentence, a newline and "Details: "
  // before the cause.
  for (const char* id : {"", "no-such-preview"}) {
    auto reply = h.call(handler, "move_apply", args(s.project, {{"previewId", id}}));
    EXPECT_EQ(reply.outcome, Outcome::kError);
    EXPECT_TRUE(reply.text.starts_with(std::string(kCouldNotMove) + "\nDetails: ")) << reply.text;
    EXPECT_FALSE(h.activity.moving()) << "released after a failure";
  }
  {
    // Another operation holds the workspace.
    auto held = store::lock(s.project);
    ASSERT_TRUE(held);
    auto reply = h.call(handler, "move_apply", args(s.project, {{"previewId", s.preview_id}}));
    EXPECT_EQ(reply.text, std::string(kCouldNotMove) +
                              "\nDetails: Another Norvale operation is using this workspace. Please wait and try "
                              "again.");
    EXPECT_TRUE(s.at_sources());
    EXPECT_EQ(h.call(handler, "move_recover", args(s.project)).text, "[]") << "nothing unfinished: no lock taken";
  }
  // This preview was never applied, so there is no move for an Undo to reverse.
  auto not_head = h.call(handler, "undo_preview", args(s.project, {{"executionId", s.preview_id}}));
  EXPECT_EQ(not_head.outcome, Outcome::kError);
  EXPECT_NE(not_head.text.find("\nDetails: "), std::string::npos) << not_head.text;
  auto resume = h.call(handler, "move_resume", args(s.project, {{"executionId", s.preview_id}}));
  // A preview that was never interrupted is refused with the exact reason after the plain
  // sentence.
  EXPECT_EQ(resume.text, std::string(kCouldNotMove) + "\nDetails: This execution does not need recovery");

  // Each case merges extra keys over the usual arguments and expects the exact reply text.
  struct Blank {
    const char* command;
    common::json::Value more;
    const char* text;
  } blanks[] = {
      {"undo_preview", {{"projectPath", " "}, {"executionId", ""}}, "project path is required"},
      {"undo_preview", {{"executionId", " "}}, "execution ID is required"},
      {"redo_preview", {{"executionId", "\t"}}, "execution ID is required"},
  };
  for (const auto& b : blanks) {
    common::json::Value a = common::json::parse(args(s.project)).value();
    // Keys from the case overwrite those from args, so a blank "projectPath" replaces the real
    // one.
    for (auto it = b.more.begin(); it != b.more.end(); ++it) a[it.key()] = it.value();
    EXPECT_EQ(h.call(handler, b.command, common::json::write(a)).text, b.text) << b.command;
  }
  // A real move still goes through after all these failures.
  EXPECT_EQ(move("move_apply", s.project, s.preview_id)["status"], "APPLIED") << "the flag was free again";
}

// The engine runs in a process of its own that is killed in the middle of
// the move; the page then reconciles and finishes it through the commands.
TEST_F(MoveCommands, AMoveKilledHalfWayIsRecoveredAndResumed) {
  Sorted s(data, "default", 4);
  // The kill hook is named by the third argument; the helper must report success before the test
  // goes on.
  ASSERT_TRUE(command_test::killed_applying(s.project, s.preview_id, "chunk:renamed=kill"));

  auto recovered = value_of(h.call(handler, "move_recover", args(s.project)));
  ASSERT_EQ(recovered.size(), 1u) << recovered.dump();
  EXPECT_EQ(recovered[0]["id"], s.preview_id);
  const std::string after = recovered[0]["status"];
  // Either status is accepted for the one unfinished move that recovery finds.
  EXPECT_TRUE(after == "INTERRUPTED" || after == "RECOVERY_REQUIRED") << after;

  size_t mark = h.events("move-progress").size();
  auto finished = value_of(h.call(handler, "move_resume", args(s.project, {{"executionId", s.preview_id}})));
  EXPECT_EQ(finished["status"], "APPLIED") << finished.dump();
  EXPECT_TRUE(s.at_destinations());
  EXPECT_FALSE(progress_since(mark).empty());
  // After the resume nothing is left unfinished, and the finished move heads the history.
  EXPECT_EQ(h.call(handler, "move_recover", args(s.project)).text, "[]");
  EXPECT_EQ(value_of(h.call(handler, "last_move", args(s.project)))["id"], s.preview_id);
}

}  // namespace

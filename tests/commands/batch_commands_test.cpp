// Moving a review in batches as the page does it: a chosen selection first,
// then the remainder, each previewed, applied and undone through the
// commands; and the checks both batch commands make before any work.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "command_harness.hpp"
#include "commands/subsystems.hpp"
#include "move_batches/batches.hpp"
#include "move_batches/records.hpp"
#include "preparation/sidecar.hpp"
#include "support/sidecar_media.hpp"

namespace {

namespace fs = std::filesystem;
using command_test::args;
using command_test::value_of;
using commands::Outcome;

// Each test gets its own data folder and harness. Members initialise in declaration order, so
// `handler` is built from `h` after `h` exists, and `photos` is built from `data` after `data`
// exists.
struct BatchCommands : ::testing::Test {
  command_test::DataFolder data;
  command_test::Harness h;
  commands::Handler handler{h.app, h.pool, h.status};
  fs::path photos = data.dir() / "Holiday";
  std::string project;
  common::json::Value whole;  // the review's first move preview

  // The subsystems are installed and the sidecar program is set before any command is called
  // through `handler`.
  BatchCommands() {
    commands::install_subsystems();
    preparation::sidecar::testing::set_program(NORVALE_REAL_SIDECAR);
    fs::create_directories(photos);
  }
  // Resets the sidecar program to none, so later tests do not inherit this fixture's setting.
  ~BatchCommands() override { preparation::sidecar::testing::set_program(std::nullopt); }

  // Three photos of one afternoon, chosen, scanned and previewed.
  void review() {
    // The same sample JPEG bytes serve as the base of every photo written below.
    const std::string picture = test_support::read_file(test_support::sidecar_media() / "IMG_20191224_234846.jpg");
    for (int i = 0; i < 3; ++i) {
      char name[40];
      // For i = 0, 1, 2 this writes IMG_20240601_141000.jpg, IMG_20240601_141100.jpg and
      // IMG_20240601_141200.jpg, which fit easily in the 40-byte buffer.
      std::snprintf(name, sizeof name, "IMG_20240601_14%02d00.jpg", 10 + i);
      // The appended "frame i" makes each file's bytes differ from the others.
      std::ofstream(photos / name, std::ios::binary) << picture << "frame " << i;
    }
    auto session = value_of(
        h.call(handler, "session_choose_source", common::json::write(common::json::Value{{"path", photos.string()}})));
    project = session["projectPath"];
    // Previews the whole review. Its blueprintId and pendingItemIds are the reference the batch
    // tests compare against, and the assertion needs one pending item per written photo.
    whole = value_of(h.call(handler, "move_preview", args(project)));
    ASSERT_EQ(whole["pendingItemIds"].size(), 3u) << whole.dump();
  }
  // Previews a move of just `item_ids` under the whole review's blueprint.
  common::json::Value batch(const common::json::Value& item_ids) {
    return value_of(h.call(handler, "move_batch_preview",
                           args(project, {{"blueprintId", whole["blueprintId"]}, {"itemIds", item_ids}})));
  }
  // Shared by move_apply and undo_apply. Either one is called with only the preview's id as
  // previewId.
  common::json::Value apply(const char* command, const common::json::Value& preview) {
    return value_of(h.call(handler, command, args(project, {{"previewId", preview["id"]}})));
  }
};

// True when every operation's path under `where` exists. An empty list also gives true, which is
// why the tests assert operation counts before calling this.
bool at(const common::json::Value& operations, const char* where) {
  return std::all_of(operations.begin(), operations.end(),
                     [&](const common::json::Value& op) { return fs::exists(op[where].get<std::string>()); });
}

TEST_F(BatchCommands, ASelectionThenTheRemainderThenUndoOfTheRemainder) {
  review();
  // The third pending item is the sample for the first batch.
  const common::json::Value sample = whole["pendingItemIds"][2];
  auto first = batch(common::json::Value::array({sample}));
  EXPECT_EQ(first["blueprintId"], whole["blueprintId"]);
  EXPECT_EQ(first["selectedItemIds"], common::json::Value::array({sample}));
  // Previewing a batch does not shrink the pending list: all three items are still reported.
  EXPECT_EQ(first["pendingItemIds"], whole["pendingItemIds"]);
  EXPECT_EQ(first["problems"], common::json::Value::array());
  const common::json::Value sample_ops = first["execution"]["operations"];
  ASSERT_EQ(sample_ops.size(), 1u);
  EXPECT_EQ(apply("move_apply", first["execution"])["status"], "APPLIED");
  // The most recent move-progress event must belong to the batch just applied.
  EXPECT_EQ(h.events("move-progress").back()["executionId"], first["execution"]["id"]);
  EXPECT_TRUE(at(sample_ops, "destination"));

  auto rest =
      value_of(h.call(handler, "move_remainder_preview", args(project, {{"blueprintId", whole["blueprintId"]}})));
  // After the sample's batch is applied, the remainder preview reports it as completed and selects
  // exactly the two items still pending.
  EXPECT_EQ(rest["completedItemIds"], common::json::Value::array({sample}));
  EXPECT_EQ(rest["selectedItemIds"].size(), 2u);
  EXPECT_EQ(rest["selectedItemIds"], rest["pendingItemIds"]);
  const common::json::Value rest_ops = rest["execution"]["operations"];
  ASSERT_EQ(rest_ops.size(), 2u);
  auto moved = apply("move_apply", rest["execution"]);
  EXPECT_EQ(moved["status"], "APPLIED");
  EXPECT_TRUE(at(rest_ops, "destination"));
  // The sample again: it belongs to a completed batch now.
  EXPECT_EQ(
      h.call(handler, "move_batch_preview",
             args(project, {{"blueprintId", whole["blueprintId"]}, {"itemIds", common::json::Value::array({sample})}}))
          .text,
      move_batches::kSelectionItems);

  // Undo targets only the remainder's execution, not the sample's.
  auto undo = value_of(h.call(handler, "undo_preview", args(project, {{"executionId", moved["id"]}})));
  EXPECT_EQ(apply("undo_apply", undo)["status"], "APPLIED");
  EXPECT_TRUE(at(rest_ops, "source"));
  EXPECT_TRUE(at(sample_ops, "destination")) << "Undo of the remainder leaves the sample moved";
}

TEST_F(BatchCommands, ArgumentsAreCheckedInOrderBeforeAnyWork) {
  review();
  const common::json::Value blueprint = whole["blueprintId"];
  const common::json::Value item = whole["pendingItemIds"][0];
  // One million entries is still accepted by the count check, while one more is rejected with the
  // "choose" text, as the cases below show.
  common::json::Value million = common::json::Value::array();
  for (int i = 0; i < 1'000'000; ++i) million.push_back("x");
  common::json::Value too_many = million;
  too_many.push_back("x");
  // A folder that exists but was never chosen as a source, so it lies outside the workspaces.
  const fs::path foreign = data.dir() / "elsewhere";
  fs::create_directories(foreign);
  const std::string choose = "Choose at least one item to move.";
  struct Case {
    const char* name;
    const char* command;
    std::string arguments;
    std::string text;
  } cases[] = {
      {"blank blueprint before empty items", "move_batch_preview",
       args(project, {{"blueprintId", " \n"}, {"itemIds", common::json::Value::array()}}), "blueprint ID is required"},
      {"no items", "move_batch_preview",
       args(project, {{"blueprintId", blueprint}, {"itemIds", common::json::Value::array()}}), choose},
      {"too many items", "move_batch_preview", args(project, {{"blueprintId", blueprint}, {"itemIds", too_many}}),
       choose},
      // A million is allowed here; the selection preview then judges the ids.
      {"a million items", "move_batch_preview", args(project, {{"blueprintId", blueprint}, {"itemIds", million}}),
       move_batches::kSelectionItems},
      {"an unknown blueprint", "move_batch_preview",
       args(project, {{"blueprintId", "no-such-blueprint"}, {"itemIds", common::json::Value::array({item})}}),
       move_batches::kBlueprintUnavailable},
      {"a folder outside the workspaces", "move_batch_preview",
       args(foreign, {{"blueprintId", blueprint}, {"itemIds", common::json::Value::array({item})}}),
       "Workspace is unavailable"},
      {"blank blueprint", "move_remainder_preview", args(project, {{"blueprintId", ""}}), "blueprint ID is required"},
      {"remainder of an unknown blueprint", "move_remainder_preview",
       args(project, {{"blueprintId", "no-such-blueprint"}}), move_batches::kBlueprintUnavailable},
      {"remainder in a folder outside the workspaces", "move_remainder_preview",
       args(foreign, {{"blueprintId", blueprint}}), "Workspace is unavailable"},
  };
  // Each case must end in an error with exactly the listed text. The first case passes both a
  // blank blueprint and empty items and expects the blueprint message, which shows the blueprint
  // is checked first.
  for (const auto& c : cases) {
    auto reply = h.call(handler, c.command, c.arguments);
    EXPECT_EQ(reply.outcome, Outcome::kError) << c.name;
    EXPECT_EQ(reply.text, c.text) << c.name;
  }
  // Rejecting the foreign folder must not create a project file in it as a side effect.
  EXPECT_FALSE(fs::exists(foreign / "project.sqlite")) << "no project made in a foreign folder";
  // A single id instead of a list is rejected outright rather than answered with an error message.
  EXPECT_EQ(
      h.call(handler, "move_batch_preview", args(project, {{"blueprintId", blueprint}, {"itemIds", item}})).outcome,
      Outcome::kRejected)
      << "item IDs are a list";

  // The review's preview is still the one to apply: nothing was invalidated.
  EXPECT_EQ(apply("move_apply", whole["execution"])["status"], "APPLIED");
}

}  // namespace

// The page's edits of a review, through the real handler, on a folder of
// fixture media scanned by the real sidecar: arguments as the page sends
// them, the checks made before any lock, and the plan each edit answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "duplicates/install.hpp"
#include "move_batches/review.hpp"
#include "move_batches/validation.hpp"
#include "preparation/sidecar.hpp"
#include "preparation/stages.hpp"
#include "store/connection.hpp"
#include "support/sidecar_media.hpp"

namespace {

namespace fs = std::filesystem;
using command_test::args;
using command_test::value_of;
using commands::Outcome;

// Two afternoons of six photos each, dated by their names, and three copies
// of one photo, one of them in WhatsApp's "Sent" folder.
struct PlanCommands : ::testing::Test {
  // Runs the plan-editing and duplicate commands through the real handler on a photo folder the
  // constructor builds and scans with the real sidecar program. The constructor writes twelve
  // photos named for two days and three byte-identical copies of one picture, one of them in a
  // Sent subfolder, then chooses the folder as source, which gives the project path each call
  // passes. Every edit answers the whole plan, read with sizes and group_with; groups_get reads it
  // without change, and one reads single values straight from the project's database. The
  // destructor undoes the sidecar program and the duplicates stage the constructor set.
  command_test::DataFolder data;
  command_test::Harness h;
  commands::Handler handler{h.app, h.pool, h.status};
  fs::path photos = data.dir() / "Camera Roll";
  // Filled from the "projectPath" of the source choice in the constructor.
  std::string project;

  PlanCommands() {
    // The sidecar program path compiled into the test, used in place of the default program.
    preparation::sidecar::testing::set_program(NORVALE_REAL_SIDECAR);
    duplicates::install_hooks();  // the scan's duplicates stage, as at start-up
    fs::create_directories(photos);
    // One real picture is read once and written under every photo name.
    const std::string picture = test_support::read_file(test_support::sidecar_media() / "IMG_20191224_234846.jpg");
    for (const char* day : {"20240601", "20240815"})
      for (int i = 0; i < 6; ++i) {
        char name[40];
        // The minute runs 10 to 15, so each day gives IMG_<day>_141000.jpg through
        // IMG_<day>_141500.jpg.
        std::snprintf(name, sizeof name, "IMG_%s_14%02d00.jpg", day, 10 + i);
        // The day and index appended after the picture make the twelve files differ in their
        // bytes.
        std::ofstream(photos / name, std::ios::binary) << picture << day << i;
      }
    const fs::path sent = photos / "WhatsApp Media/WhatsApp Images/Sent";
    fs::create_directories(sent);
    // Three identical copies form the one duplicate set; the copy in Sent is the one the plan can
    // hide.
    for (const fs::path& to : {photos / "photo.jpg", photos / "photo copy.jpg", sent / "photo.jpg"})
      fs::copy_file(test_support::sidecar_media() / "photo.jpg", to);
    common::json::Value choice{{"path", photos.string()}};
    project = value_of(h.call(handler, "session_choose_source", common::json::write(choice)))["projectPath"];
  }
  ~PlanCommands() override {
    // Clears the duplicates stage so later tests start without it.
    preparation::stages::set_duplicates({});
    preparation::sidecar::testing::set_program(std::nullopt);
  }

  common::json::Value plan() { return value_of(h.call(handler, "groups_get", args(project))); }
  // The ordinary groups' item counts, in plan order.
  static std::vector<size_t> sizes(const common::json::Value& plan) {
    std::vector<size_t> out;
    for (const auto& g : plan["groups"]) out.push_back(g["itemIds"].size());
    return out;
  }
  // The group, ordinary or special, that holds the item.
  static common::json::Value group_with(const common::json::Value& plan, const std::string& item) {
    // Ordinary groups are searched before special ones; a null value is returned when no group
    // holds the item.
    for (const char* list : {"groups", "special"})
      for (const auto& g : plan[list])
        for (const auto& id : g["itemIds"])
          if (id == item) return g;
    return {};
  }
  // Returns the single text value the SQL yields, or an empty string when the query fails or gives
  // no value.
  std::string one(const std::string& sql) {
    auto conn = store::connect(project);
    EXPECT_TRUE(conn);
    auto v = conn->query_text(sql);
    EXPECT_TRUE(v && *v) << sql;
    return v && *v ? **v : "";
  }
};

TEST_F(PlanCommands, GroupsAreSplitRenamedCombinedAndUndone) {
  const common::json::Value before = plan();
  // One group per day, six photos each, in plan order.
  ASSERT_EQ(sizes(before), (std::vector<size_t>{6, 6})) << before.dump();
  const common::json::Value& june = before["groups"][0];

  // Splitting before the fourth item (index 3) turns June's 6 into 3 and 3, the new group starting
  // at that item.
  auto split = value_of(h.call(handler, "groups_split",
                               args(project, {{"groupId", june["id"]}, {"beforeItemId", june["itemIds"][3]}})));
  ASSERT_EQ(sizes(split), (std::vector<size_t>{3, 3, 6})) << split.dump();
  EXPECT_EQ(split["groups"][1]["anchorItemId"], june["itemIds"][3]);
  EXPECT_EQ(split["canUndoEdit"], true);
  // The later half first: only the earlier one is named as A.
  EXPECT_EQ(h.call(handler, "groups_combine",
                   args(project, {{"groupA", split["groups"][1]["id"]}, {"groupB", split["groups"][0]["id"]}}))
                .text,
            "Only neighbouring groups can be combined.");

  // The third group is August's after the split.
  auto renamed = value_of(h.call(handler, "groups_rename", args(project, {{"groupId", split["groups"][2]["id"]},
                                                                          {"name", "Summer"}})));
  EXPECT_EQ(renamed["groups"][2]["renamed"], true);
  EXPECT_NE(renamed["groups"][2]["folderName"].get<std::string>().find("Summer"), std::string::npos);
  // An empty name is refused with the folder-name rule, not taken as a return to the automatic
  // name.
  EXPECT_EQ(h.call(handler, "groups_rename", args(project, {{"groupId", split["groups"][2]["id"]}, {"name", ""}})).text,
            "Use a folder name without slashes, reserved characters, or a trailing dot or space.");
  // Without a "name" argument the group goes back to its automatic name.
  auto automatic = value_of(h.call(handler, "groups_rename", args(project, {{"groupId", split["groups"][2]["id"]}})));
  EXPECT_EQ(automatic["groups"][2]["renamed"], false);

  // Combining the two halves in order, earlier as A, restores two groups of six.
  auto combined = value_of(h.call(handler, "groups_combine", args(project, {{"groupA", split["groups"][0]["id"]},
                                                                            {"groupB", split["groups"][1]["id"]}})));
  EXPECT_EQ(sizes(combined), (std::vector<size_t>{6, 6}));
  // Four steps are undone: the split, the rename, the return to the automatic name and the
  // combine.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(h.call(handler, "groups_undo_edit", args(project)).outcome, Outcome::kValue);
  auto undone = plan();
  EXPECT_EQ(undone["groups"], before["groups"]);
  EXPECT_EQ(undone["hasAdjustments"], false);
  // The undone steps stay available for Redo.
  EXPECT_EQ(undone["canRedoEdit"], true);
}

TEST_F(PlanCommands, ArgumentsAndTheChecksBeforeTheLock) {
  const common::json::Value before = plan();
  const common::json::Value june = before["groups"][0];
  // The capitalised preset is refused as an argument, a kRejected outcome, before the command
  // runs.
  EXPECT_EQ(h.call(handler, "groups_set_preset", args(project, {{"preset", "Balanced"}})).outcome, Outcome::kRejected);
  // A string where an item list is expected is refused the same way.
  EXPECT_EQ(h.call(handler, "groups_new_group", args(project, {{"itemIds", "a"}})).outcome, Outcome::kRejected);
  EXPECT_EQ(h.call(handler, "duplicates_keep", args(project)).outcome, Outcome::kRejected);
  {
    // With the lock held, a check made before locking answers its own text; one made after answers
    // the lock's text.
    auto held = store::lock(project);
    ASSERT_TRUE(held);
    // An empty item list together with June's real group id.
    const std::string empty = args(project, {{"itemIds", common::json::Value::array()}, {"groupId", june["id"]}});
    // These three count the items before the lock, so the empty list is reported.
    for (const char* name : {"groups_send_to_random", "groups_send_to_deleted", "groups_move_to_group"})
      EXPECT_EQ(h.call(handler, name, empty).text, "Choose at least one photo (at most 50,000).") << name;
    // The text this command answers under the held lock, used as the reference for the checks
    // below.
    const std::string locked = h.call(handler, "groups_restore_items", empty).text;
    EXPECT_NE(locked, "Choose at least one photo (at most 50,000).") << "checked only under the lock";
    for (const char* name : {"keep_photo", "set_aside_photo", "groups_new_group"})
      EXPECT_EQ(h.call(handler, name, empty).text, locked) << name;
    // Empty and all-blank unit ids fail their argument check before the lock.
    for (const char* blank : {"", "  "})
      EXPECT_EQ(h.call(handler, "duplicates_keep", args(project, {{"unitId", blank}})).text, "copy is required");
    // A split naming an unknown item still reaches the lock before its item is checked.
    EXPECT_EQ(h.call(handler, "groups_split", args(project, {{"groupId", june["id"]}, {"beforeItemId", "x"}})).text,
              locked);
  }
  // The lowercase name is the preset already in force.
  auto same = value_of(h.call(handler, "groups_set_preset", args(project, {{"preset", "balanced"}})));
  EXPECT_EQ(same["canUndoEdit"], false) << "the preset in force records no undo step";
  auto coarser = value_of(h.call(handler, "groups_set_preset", args(project, {{"preset", "fewerLarger"}})));
  EXPECT_EQ(coarser["preset"], "fewerLarger");
  EXPECT_EQ(coarser["canUndoEdit"], true);
  auto reset = value_of(h.call(handler, "groups_reset_adjustments", args(project)));
  EXPECT_EQ(reset["canUndoEdit"], true) << "nothing to drop: no step of its own";
  // Undo returns to the earlier preset, so the reset did not sit on top of the preset change as a
  // step.
  EXPECT_EQ(value_of(h.call(handler, "groups_undo_edit", args(project)))["preset"], "balanced");
}

TEST_F(PlanCommands, PhotosAreMovedSentAwayAndRestored) {
  const common::json::Value before = plan();
  const common::json::Value june = before["groups"][0], august = before["groups"][1];
  const std::string first = june["itemIds"][0], second = june["itemIds"][1];
  auto moved = value_of(h.call(handler, "groups_move_to_group",
                               args(project, {{"itemIds", {first}}, {"groupId", august["id"]}})));
  // August now starts with the June photo, so it comes first.
  EXPECT_EQ(sizes(moved), (std::vector<size_t>{7, 5}));
  // The moved photo's group is the first group in the plan.
  EXPECT_EQ(group_with(moved, first)["id"], moved["groups"][0]["id"]);
  // A blank name leaves the new group on its automatic name.
  auto made = value_of(h.call(handler, "groups_new_group", args(project, {{"itemIds", {second}}, {"name", "  "}})));
  const common::json::Value own = group_with(made, second);
  EXPECT_EQ(own["itemIds"], common::json::Value::array({second}));
  EXPECT_EQ(own["renamed"], false);
  // Deleting the group puts its only photo into the special "deleted" group.
  auto deleted = value_of(h.call(handler, "groups_delete", args(project, {{"groupId", own["id"]}})));
  EXPECT_EQ(group_with(deleted, second)["kind"], "deleted");
  EXPECT_EQ(group_with(deleted, second)["itemIds"].size(), 1u);
  // Sending it to random takes it out of "deleted" into the "random" group.
  auto random = value_of(h.call(handler, "groups_send_to_random", args(project, {{"itemIds", {second}}})));
  EXPECT_EQ(group_with(random, second)["kind"], "random");
  // The third June photo never moved; restoring it with the others still brings the groups back as
  // they were.
  auto restored =
      value_of(h.call(handler, "groups_restore_items", args(project, {{"itemIds", {first, second, june["itemIds"][2]}}})));
  EXPECT_EQ(restored["groups"], before["groups"]);
  // Restoring photos already in their suggested groups is refused.
  EXPECT_EQ(h.call(handler, "groups_restore_items", args(project, {{"itemIds", {first}}})).text,
            "These photos are already in their suggested groups.");
  // Neither keep command applies: no quality rule set this photo aside and it belongs to no set of
  // similar photos.
  EXPECT_EQ(h.call(handler, "keep_photo", args(project, {{"itemIds", {first}}})).text,
            "Choose a photo currently set aside by an enabled photo quality rule.");
  EXPECT_EQ(h.call(handler, "keep_instead", args(project, {{"itemId", first}})).text,
            "Choose a photo from a set of similar photos.");
}

TEST_F(PlanCommands, AnotherCopyOfADuplicateIsKept) {
  const common::json::Value before = plan();
  ASSERT_TRUE(before.contains("duplicates")) << before.dump();
  // The plan shows the two copies outside the "Sent" folder.
  const common::json::Value& set = before["duplicates"]["sets"][0];
  // The plan shows one copy besides the retained one, the Sent copy being hidden.
  ASSERT_EQ(set["copies"].size(), 1u) << set.dump();
  const std::string retained = set["retained"]["id"], copy = set["copies"][0]["id"];
  // Two edits, then one undone, leave a Redo step open before the keep.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(h.call(handler, "groups_send_to_random", args(project, {{"itemIds", {before["groups"][0]["itemIds"][i]}}}))
                  .outcome,
              Outcome::kValue);
  ASSERT_EQ(h.call(handler, "groups_undo_edit", args(project)).outcome, Outcome::kValue);

  // A leading space makes the id match no shown copy.
  EXPECT_EQ(h.call(handler, "duplicates_keep", args(project, {{"unitId", " " + copy}})).text,
            "This copy changed. Go back to all groups.");
  // Asking to keep the copy already retained gets the same refusal.
  EXPECT_EQ(h.call(handler, "duplicates_keep", args(project, {{"unitId", retained}})).text,
            "This copy changed. Go back to all groups.");
  auto kept = value_of(h.call(handler, "duplicates_keep", args(project, {{"unitId", copy}})));
  // Keeping the copy swaps it with the formerly retained one.
  EXPECT_EQ(kept["duplicates"]["sets"][0]["retained"]["id"], copy);
  EXPECT_EQ(kept["duplicates"]["sets"][0]["copies"][0]["id"], retained);
  // The keep dropped the Redo step left open above.
  EXPECT_EQ(kept["canRedoEdit"], false);
  EXPECT_EQ(kept["canUndoEdit"], true);
  EXPECT_EQ(h.call(handler, "groups_redo_edit", args(project)).text, "There's nothing to redo.");
  // The stored report still holds the copy in "Sent" that the plan never showed.
  EXPECT_EQ(one("SELECT json_array_length(report_json,'$.sets[0].copies') FROM sort_scan_evidence"), "2");
  EXPECT_EQ(one("SELECT json_extract(report_json,'$.sets[0].retained.id') FROM sort_scan_evidence"), copy);
}

// The scan retains the first path of a set, here the copy in "Sent", which
// the plan hides while the setting is on. Keeping another copy must leave
// that hidden copy in the stored report: the move leaves it where it is
// while the setting stays on, and sends it into DUPLICATES with the other
// extra copy once the setting is turned off.
class HiddenCopy : public PlanCommands, public ::testing::WithParamInterface<bool> {
 protected:
  HiddenCopy() {
    // The move's own checks, as at start-up.
    move_batches::review::install_hooks();
    // Installs the move's own review and apply checks, which the base fixture does not.
    move_batches::install_apply_checks();
  }
};

TEST_P(HiddenCopy, KeepingAnotherCopyNeverLosesTheHiddenOne) {
  // True keeps the Sent exclusion setting on; false turns it off before the preview.
  const bool still_hidden = GetParam();
  const std::string sent = "WhatsApp Media/WhatsApp Images/Sent/photo.jpg";
  // The folder-relative path of a unit's first file.
  auto path_of = [](const common::json::Value& unit) { return unit["files"][0]["relativePath"].get<std::string>(); };
  const common::json::Value shown = plan()["duplicates"]["sets"][0];
  ASSERT_EQ(path_of(shown["retained"]), "photo copy.jpg") << shown.dump();
  ASSERT_EQ(shown["copies"].size(), 1u);
  ASSERT_EQ(path_of(shown["copies"][0]), "photo.jpg");
  // The id of the copy at "photo.jpg", the one kept below.
  const std::string keep = shown["copies"][0]["id"];

  auto kept = value_of(h.call(handler, "duplicates_keep", args(project, {{"unitId", keep}})));
  EXPECT_EQ(path_of(kept["duplicates"]["sets"][0]["retained"]), "photo.jpg");
  EXPECT_EQ(kept["duplicates"]["extraFiles"], 1);
  // The stored report is the whole one: the hidden copy is one of the copies now.
  EXPECT_EQ(one("SELECT json_extract(report_json,'$.sets[0].retained.files[0].relativePath') FROM sort_scan_evidence"),
            "photo.jpg");
  // The stored copies in report order: the former retained copy, then the hidden Sent copy.
  EXPECT_EQ(one("SELECT group_concat(json_extract(value,'$.files[0].relativePath'),'|') FROM sort_scan_evidence, "
                "json_each(report_json,'$.sets[0].copies')"),
            "photo copy.jpg|" + sent);
  EXPECT_EQ(one("SELECT json_extract(report_json,'$.extraFiles') FROM sort_scan_evidence"), "2");

  if (!still_hidden)
    value_of(h.call(handler, "settings_set", args(project, {{"patch", {{"excludeWhatsappSent", false}}}})));
  const common::json::Value report = plan()["duplicates"];
  // With the setting off, the plan shows the Sent copy too, raising the extra files from 1 to 2.
  EXPECT_EQ(report["extraFiles"], still_hidden ? 1 : 2);
  EXPECT_EQ(path_of(report["sets"][0]["retained"]), "photo.jpg");

  auto preview = value_of(h.call(handler, "move_preview", args(project)));
  // A std::map, so iteration follows the byte order of the relative paths.
  std::map<std::string, fs::path> moves;  // by the source's path in the folder
  for (const auto& op : preview["execution"]["operations"])
    moves[fs::path(op["source"].get<std::string>()).lexically_relative(photos).string()] =
        op["destination"].get<std::string>();
  std::vector<std::string> into_duplicates;
  for (const auto& [from, to] : moves) {
    const std::string destination = to.string();
    // The 12 skipped characters are "/DUPLICATES/" itself: ".../DUPLICATES/photo copy.jpg" leaves
    // "photo copy.jpg".
    const size_t at = destination.find("/DUPLICATES/");
    if (at == std::string::npos) continue;
    EXPECT_EQ(destination.substr(at + 12), from) << "a copy keeps its folder path";
    into_duplicates.push_back(from);
  }
  const std::vector<std::string> expected =
      still_hidden ? std::vector<std::string>{"photo copy.jpg"} : std::vector<std::string>{sent, "photo copy.jpg"};
  EXPECT_EQ(into_duplicates, expected);
  ASSERT_TRUE(moves.contains("photo.jpg")) << "the kept copy is sorted into a group";
  EXPECT_EQ(moves["photo.jpg"].string().find("/DUPLICATES/"), std::string::npos);
  // The hidden copy appears in the preview only once the setting is off.
  EXPECT_EQ(moves.contains(sent), !still_hidden);

  auto applied = value_of(h.call(handler, "move_apply", args(project, {{"previewId", preview["execution"]["id"]}})));
  ASSERT_EQ(applied["status"], "APPLIED") << applied.dump();
  // Every planned operation ends with the file at its destination and gone from its source.
  for (const auto& [from, to] : moves) {
    EXPECT_TRUE(fs::exists(to)) << from;
    EXPECT_FALSE(fs::exists(photos / from)) << from;
  }
  EXPECT_EQ(fs::exists(photos / sent), still_hidden) << "the hidden copy stays where it is";
}

// The parameter names the two runs in the test output.
INSTANTIATE_TEST_SUITE_P(Setting, HiddenCopy, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "StaysOn" : "TurnedOffBeforeTheMove"; });

}  // namespace

// Blueprints, bindings and saved review items: their JSON, their rows and
// the items of applied batches.
#include <gtest/gtest.h>

#include "batches_support.hpp"
#include "move_batches/records.hpp"

namespace {

using move_batches::Binding;
using move_batches::Blueprint;
using move_batches::review::SavedItem;
using namespace batches_test;

// Every field is set to a non-default value, so a field dropped by the saved form shows up as a
// mismatch. assigned and adjusted are page flags that the saved form does not keep.
grouping::Item item_with(std::optional<grouping::CaptureTime> time) {
  grouping::Item i;
  i.id = "g1";
  i.kind = grouping::MediaKind::Video;
  i.screenshot = true;
  i.origin = grouping::MediaOrigin::WhatsApp;
  i.assigned = true;
  i.adjusted = true;
  i.path = "Camera/VID_1.MOV";
  i.time = time;
  i.gps = grouping::Position{59.91, 10.75};
  i.place = 42;
  i.device = "Pixel 8";
  i.file_count = 2;
  i.has_raw = true;
  i.raw_only = false;
  return i;
}

TEST(SavedItems, ReadBackAsTheGroupingItemWithoutItsPageFlags) {
  // The 250,000,000 nanoseconds appear as ".250" in the written time.
  auto at = *grouping::DateTime::from_civil(2024, 7, 14, 9, 30, 5, 250000000);
  struct Case {
    std::optional<grouping::CaptureTime> time;
    std::string written;
  };
  // Time is written as [local text, offset or null, is-UTC], for example offset 120 gives
  // [...,120,false]. A missing time is written as plain null.
  for (const auto& c : std::vector<Case>{
           {grouping::CaptureTime::local(at, 120), R"(["2024-07-14T09:30:05.250",120,false])"},
           {grouping::CaptureTime::local(at), R"(["2024-07-14T09:30:05.250",null,false])"},
           {grouping::CaptureTime::utc(at), R"(["2024-07-14T09:30:05.250",null,true])"},
           {std::nullopt, "null"},
       }) {
    SCOPED_TRACE(c.written);
    auto saved = SavedItem::from_item(item_with(c.time));
    std::string text = common::json::to_text(saved);
    // Kind Video is written as "video":true and origin WhatsApp as "whatsapp":true. The page flags
    // are absent from the text.
    EXPECT_EQ(text, R"({"id":"g1","video":true,"screenshot":true,"whatsapp":true,"path":"Camera/VID_1.MOV","time":)" +
                        c.written +
                        R"(,"gps":[59.91,10.75],"place":42,"device":"Pixel 8","file_count":2,"has_raw":true,"raw_only":false})");
    auto read = common::json::from_text<SavedItem>(text);
    ASSERT_TRUE(read) << read.error();
    grouping::Item expected = item_with(c.time);
    // Reading back cannot restore the page flags, so the expectation clears them.
    expected.assigned = expected.adjusted = false;
    EXPECT_EQ(read->to_item(), expected);
  }
}

// A round trip must be exact. Missing optional fields read as empty and unknown keys are ignored,
// but a missing required field or a repeated key is an error.
TEST(Blueprints, ReadLenientlyButNeverGuess) {
  Blueprint b = blueprint("bp", "s", {});
  b.raw_export_plan = common::json::Value::object({{"anything", 1}});
  b.protected_directories = {{"/out/NORVALE", "unix:1:2"}};
  b.review_items = {SavedItem::from_item(item_with(std::nullopt))};
  auto back = common::json::from_text<Blueprint>(common::json::to_text(b));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, b);

  common::json::Value v = b.to_json();
  v.erase("raw_export_plan");
  v.erase("protected_directories");
  v["later_key"] = "ignored";
  auto lenient = common::json::from_value<Blueprint>(v);
  ASSERT_TRUE(lenient) << lenient.error();
  EXPECT_EQ(lenient->raw_export_plan, std::nullopt);
  EXPECT_TRUE(lenient->protected_directories.empty());

  v.erase("review_items");
  auto missing = common::json::from_value<Blueprint>(v);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `review_items`");
  auto twice = common::json::from_text<Binding>(R"({"selected_item_ids":[],"selected_item_ids":[]})");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().starts_with("duplicate field `selected_item_ids`")) << twice.error();
}

// latest returns an empty optional when the session has no blueprint, and otherwise the newest of
// that session only. The database rejects updates to blueprints and bindings.
TEST(Blueprints, LatestLoadAndImmutableRows) {
  Db db;
  db.session("s");
  db.session("other");
  auto empty = move_batches::latest(db.conn, "s");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(*empty);
  db.store(blueprint("first", "s", {}));
  db.store(blueprint("second", "s", {}));
  db.store(blueprint("elsewhere", "other", {}));
  auto newest = move_batches::latest(db.conn, "s");
  ASSERT_TRUE(newest && *newest);
  EXPECT_EQ((*newest)->id, "second");
  auto first = move_batches::load(db.conn, "first");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->session_id, "s");
  auto none = move_batches::load(db.conn, "nothing");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "This reviewed move is unavailable. Review again.");

  auto changed = db.conn.execute("UPDATE move_blueprints SET revision='x' WHERE id='first'");
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "Move blueprints are immutable");
  db.bind("move-1", "first", {"g1"});
  auto rebound = db.conn.execute("UPDATE move_batch_bindings SET binding_json='{}'");
  ASSERT_FALSE(rebound);
  EXPECT_EQ(rebound.error().message, "Move batch bindings are immutable");
}

// The completed items are the selected ids of this session's bindings whose move history is
// APPLIED. move-2 has no history, and move-3 belongs to another session. The history row is looked
// up by move id even when its current id differs. Undoing removes the items, and re-applying
// brings them back.
TEST(Blueprints, CompletedItemsFollowTheMovesHistory) {
  Db db;
  db.session("s");
  db.session("other");
  db.store(blueprint("bp", "s", {}));
  db.store(blueprint("bp-other", "other", {}));
  db.bind("move-1", "bp", {"g1", "file:7"});
  db.bind("move-2", "bp", {"g2"});  // previewed, never applied
  db.bind("move-3", "bp-other", {"g9"});
  db.history("move-1", "undo-1", "APPLIED");
  db.history("move-3", "move-3", "APPLIED");
  auto items = [&] {
    auto c = move_batches::completed(db.conn, "s");
    EXPECT_TRUE(c) << c.error();
    return c ? *c : std::set<std::string>{};
  };
  EXPECT_EQ(items(), (std::set<std::string>{"g1", "file:7"}));
  ASSERT_TRUE(db.conn.execute("UPDATE execution_move_history SET state='UNDONE' WHERE move_id='move-1'"));
  EXPECT_EQ(items(), std::set<std::string>{});
  ASSERT_TRUE(db.conn.execute("UPDATE execution_move_history SET state='APPLIED' WHERE move_id='move-1'"));
  EXPECT_EQ(items(), (std::set<std::string>{"g1", "file:7"}));
}

}  // namespace

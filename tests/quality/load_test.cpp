// What the plan derivation reads: the review's evidence with the capture
// instant each item's time stands on, and which items the stage analyses.
#include <gtest/gtest.h>

#include <fstream>

#include "fixtures.hpp"
#include "library.hpp"
#include "quality/evidence.hpp"
#include "quality/stage.hpp"

namespace {

namespace evidence = quality::evidence;
using grouping::CaptureTime;
using grouping::DateTime;
using Instant = quality::apply::CaptureInstant;

// This builds a civil time in May 2024. The result of from_civil is dereferenced without a check,
// so the day, hour and minute must form a valid time.
DateTime at(unsigned day, unsigned hour, unsigned minute = 0) {
  return *DateTime::from_civil(2024, 5, day, hour, minute, 0);
}

// The id and the path are the same string, which is also the media file id that Library::add
// returns. Every item starts with the same device label.
grouping::Item item_of(std::string id, std::optional<CaptureTime> time) {
  grouping::Item item;
  item.id = item.path = std::move(id);
  item.time = time;
  item.device = "Canon EOS R5";
  return item;
}

// This is the expected instant for at(day, hour) with zero minutes. For example, seconds(2, 9)
// adds one day of 86'400 seconds and 9 × 3'600 = 32'400 seconds to the base for day 1.
int64_t seconds(unsigned day, unsigned hour) { return (19'844 + day - 1) * 86'400 + hour * 3'600; }

class LoadForItems : public ::testing::Test {
 protected:
  // A photo file with its capture-time rows, and its grouping item.
  void add(const std::string& name, std::optional<CaptureTime> time,
           std::vector<std::array<const char*, 3>> rows, const char* state = "ready") {
    // Every photo is a copy of scene.jpg, so all of them share one size. Each evidence row gets
    // the id name + index, and its value is written to both the value and the raw columns, with
    // timezone_known set to 0.
    lib_.add(name, quality_fixtures::at("scene.jpg"));
    int n = 0;
    for (const auto& [source, value, strength] : rows)
      EXPECT_TRUE(lib_.conn().execute(
          "INSERT INTO capture_time_evidence(id,media_file_id,source,value_utc_or_local,raw_value,timezone_known,"
          "strength) VALUES(?1,?2,?3,?4,?4,0,?5)",
          {name + std::to_string(n++), name, source, value, strength}));
    // The grouping item is added whatever the evidence state, so the load also sees items that
    // have a failure record or no record at all.
    items_.push_back(item_of(name, time));
    // A null state leaves the file with capture-time rows but no pixel evidence.
    if (!state) return;
    // The file must come back as exactly one evidence candidate before a record can be stored
    // against it.
    auto found = evidence::candidates(lib_.conn(), "root", {name});
    ASSERT_TRUE(found && found->size() == 1);
    common::json::Value e{{"state", state}, {"analyzer", "pillow"}, {"analyzerVersion", "pixel-spike-5"}};
    // The "ready" state stores the full evidence record; any other state stores a failure record.
    if (std::string(state) == "ready")
      ASSERT_TRUE(evidence::store(lib_.conn(), found->front(), e, evidence::Kind::Pixel));
    else
      ASSERT_TRUE(evidence::store_failure(lib_.conn(), found->front(), evidence::Kind::Pixel, "error", "bad"));
  }
  quality_fixtures::Library lib_;
  std::vector<grouping::Item> items_;
};

TEST_F(LoadForItems, GivesEachAnalysedItemTheInstantItsTimeStandsOn) {
  // The offset of 120 minutes does not move the expected instant: it stays at the 10:00 wall-clock
  // time, with Kind::Local.
  add("original.jpg", CaptureTime::local(at(1, 10), 120), {{"EXIF_ORIGINAL", "2024:05:01 10:00:00+02:00", "STRONG"}});
  // The original reading says another time: the digitized one is behind it.
  add("digitized.jpg", CaptureTime::local(at(2, 9)),
      {{"EXIF_ORIGINAL", "2024:05:02 11:00:00", "STRONG"}, {"EXIF_DIGITIZED", "2024:05:02 09:00:00", "STRONG"}});
  add("modified.jpg", CaptureTime::local(at(3, 8)), {{"EXIF_DATETIME", "2024:05:03 08:00:00", "MEDIUM"}});
  add("utc.mov.jpg", CaptureTime::utc(at(4, 7)), {{"QUICKTIME_CREATED", "2024-05-04T07:00:00Z", "STRONG"}});
  add("IMG_20240505.jpg", CaptureTime::local(at(5, 0)), {{"FILENAME_DATE", "2024:05:05 00:00:00", "MEDIUM"}});
  add("weak.jpg", CaptureTime::local(at(6, 6)), {{"FILENAME_DATETIME", "2024:05:06 06:00:00", "WEAK"}});
  add("undated.jpg", std::nullopt, {});
  add("failed.jpg", CaptureTime::local(at(7, 5)), {{"EXIF_ORIGINAL", "2024:05:07 05:00:00", "STRONG"}}, "error");
  add("unanalysed.jpg", CaptureTime::local(at(8, 4)), {{"EXIF_ORIGINAL", "2024:05:08 04:00:00", "STRONG"}}, nullptr);
  // items_[0] is original.jpg. Its raw_only flag and device label must be carried through to the
  // loaded evidence, as the checks after the loop confirm.
  items_[0].raw_only = true;
  items_[0].device = "Other device";

  auto loaded = evidence::load_for_items(lib_.conn(), "root", items_, evidence::Kind::Pixel);
  ASSERT_TRUE(loaded) << loaded.error();
  struct Expect {
    const char* id;
    std::optional<Instant> capture;
    bool camera_clock;
  };
  // Entries are in id order. failed.jpg, which has a failure record, and unanalysed.jpg, which has
  // no evidence, are left out, and the size check confirms that only these seven load.
  // camera_clock is true only for the items whose time rests on EXIF_ORIGINAL or EXIF_DIGITIZED.
  const Expect expected[] = {
      {"IMG_20240505.jpg", std::nullopt, false},  // a date alone
      {"digitized.jpg", Instant{seconds(2, 9), Instant::Kind::Local}, true},
      {"modified.jpg", Instant{seconds(3, 8), Instant::Kind::Local}, false},
      {"original.jpg", Instant{seconds(1, 10), Instant::Kind::Local}, true},
      {"undated.jpg", std::nullopt, false},
      {"utc.mov.jpg", Instant{seconds(4, 7), Instant::Kind::Utc}, false},
      {"weak.jpg", std::nullopt, false},  // a weak file-name time backs nothing
  };
  ASSERT_EQ(loaded->size(), std::size(expected));
  // All files are copies of scene.jpg, so every item_bytes must equal its size.
  const uint64_t bytes = std::filesystem::file_size(quality_fixtures::at("scene.jpg"));
  for (const Expect& e : expected) {
    const auto* p = loaded->find(e.id);
    ASSERT_TRUE(p) << e.id;
    EXPECT_EQ(p->capture, e.capture) << e.id;
    EXPECT_EQ(p->camera_clock, e.camera_clock) << e.id;
    EXPECT_EQ(p->item_bytes, bytes) << e.id;
    EXPECT_EQ(p->kind, quality::types::EvidenceKind::Pixel);
    EXPECT_EQ(p->evidence["state"], "ready");
  }
  EXPECT_TRUE(loaded->find("original.jpg")->raw_only);
  EXPECT_EQ(loaded->find("original.jpg")->device_label, "Other device");
  EXPECT_EQ(loaded->find("weak.jpg")->device_label, "Canon EOS R5");

  // A file the inventory saw change has no evidence to give.
  std::ofstream(lib_.photos() / "modified.jpg", std::ios::binary | std::ios::trunc) << "changed";
  lib_.refresh("modified.jpg");
  loaded = evidence::load_for_items(lib_.conn(), "root", items_, evidence::Kind::Pixel);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->find("modified.jpg"), nullptr);
}

TEST(EligiblePhotos, AreThePhotosOfTheEventsTripsAndDayTrips) {
  std::vector<grouping::Item> items;
  // The lambda returns a reference into `items`. Each caller uses it at once, because the next
  // push_back may reallocate the vector.
  auto item = [&](std::string id, std::optional<DateTime> time) -> grouping::Item& {
    items.push_back(item_of(std::move(id), time ? std::optional(CaptureTime::local(*time)) : std::nullopt));
    return items.back();
  };
  // Four photos taken a minute apart on day 1 are enough to form an event.
  for (unsigned m = 0; m < 4; ++m) item("day1-" + std::to_string(m), at(1, 10, m));
  item("day1-clip", at(1, 10, 5)).kind = grouping::MediaKind::Video;
  item("day1-deleted", at(1, 10, 6));
  item("lonely", at(20, 12));  // too few for an event: random photos
  item("undated", std::nullopt);
  item("shot", at(1, 10, 7)).screenshot = true;
  item("wa", at(1, 10, 8)).origin = grouping::MediaOrigin::WhatsApp;
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.id < b.id; });

  store::grouping_config::Settings settings;
  // The SendToDeleted edit takes day1-deleted out of the event, so the first call leaves it out.
  // The second call passes no edits, and it is back.
  const std::vector<grouping::Adjustment> edits{{grouping::adjustment::SendToDeleted{"day1-deleted"}}};
  // The video clip, the lone photo, the undated photo, the screenshot and the WhatsApp picture are
  // all excluded.
  EXPECT_EQ(quality::stage::eligible_ids(items, settings, edits),
            (std::set<std::string>{"day1-0", "day1-1", "day1-2", "day1-3"}));
  // With the special folders off, screenshots and WhatsApp pictures join the
  // event but are still not analysed.
  settings.screenshots_folder = false;
  settings.whatsapp_folder = false;
  EXPECT_EQ(quality::stage::eligible_ids(items, settings, {}),
            (std::set<std::string>{"day1-0", "day1-1", "day1-2", "day1-3", "day1-deleted"}));
}

}  // namespace

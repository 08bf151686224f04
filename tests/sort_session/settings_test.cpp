/*
 * Checks the sort session's grouping settings in two layers. validate_settings is driven by a
 * table of single-field changes to default Settings, each with the exact message expected. A
 * fixture then opens a project store in a temporary directory so tests can compare the raw
 * sort_settings row (id 1) with what settings_get reads and store_settings writes. Store tests
 * seed that row through kUpsertSettings, and set TZ with tzset before reading, because the default
 * fallback offset comes from the local time zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "common/json.hpp"
#include "sort_session/settings.hpp"
#include "store/connection.hpp"
#include "support/temp_dir.hpp"

namespace {

using store::grouping_config::HomeSetting;
using store::grouping_config::Settings;

// Every numeric range failure reports this same text: group size, each event gap, away distance
// and UTC offset. A case can therefore only tell that some range check failed, not which field
// did.
constexpr const char* kBounds = "Choose 2\u201310 photos per group, a home distance of 1\u20131,000 km and a valid UTC offset.";
constexpr const char* kPlace = "Choose a home place with a valid location.";
// Returned for a bad label whether it is too long, empty, only whitespace or contains a control
// character.
constexpr const char* kLabel = "Choose a home label of 1\u2013240 characters without control characters.";

// Builds n copies of s. With the two-byte UTF-8 character U+00E9, 240 copies are 480 bytes, yet
// that case is accepted while 241 plain letters are refused, so the label limit counts characters,
// not bytes.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SortSessionValidate, BoundariesAndTheirMessages) {
  struct Case {
    std::string name;
    std::function<void(Settings&)> change;
    const char* error;  // nullptr: accepted
  };
  // NaN compares false against any bound, so these cases show it is refused by the same messages
  // as an out-of-range number, for both away distance and latitude.
  const double nan = std::nan("");
  // Cases breaking two rules show the order of checks: a range error wins over a bad place, and a
  // bad place wins over an empty label. place(lat, lon) with no label is accepted, but an empty
  // label passed explicitly is refused, as are whitespace-only labels including no-break and em
  // spaces; a leading space alone is allowed.
  const std::vector<Case> cases = {
      {"defaults", [](Settings&) {}, nullptr},
      {"min 2", [](Settings& s) { s.min_group_size = 2; }, nullptr},
      {"min 10", [](Settings& s) { s.min_group_size = 10; }, nullptr},
      {"min 1", [](Settings& s) { s.min_group_size = 1; }, kBounds},
      {"min 11", [](Settings& s) { s.min_group_size = 11; }, kBounds},
      {"gaps 1 168 168", [](Settings& s) { s.event_gap_hours = {1, 168, 168}; }, nullptr},
      {"gap 0", [](Settings& s) { s.event_gap_hours = {0, 8, 30}; }, kBounds},
      {"gap 169", [](Settings& s) { s.event_gap_hours = {4, 8, 169}; }, kBounds},
      {"away 1", [](Settings& s) { s.away_distance_km = 1; }, nullptr},
      {"away 1000", [](Settings& s) { s.away_distance_km = 1000; }, nullptr},
      {"away 0.999", [](Settings& s) { s.away_distance_km = 0.999; }, kBounds},
      {"away 1000.5", [](Settings& s) { s.away_distance_km = 1000.5; }, kBounds},
      {"away NaN", [nan](Settings& s) { s.away_distance_km = nan; }, kBounds},
      {"away inf", [](Settings& s) { s.away_distance_km = INFINITY; }, kBounds},
      {"offset -840", [](Settings& s) { s.fallback_utc_offset_minutes = -840; }, nullptr},
      {"offset 840", [](Settings& s) { s.fallback_utc_offset_minutes = 840; }, nullptr},
      {"offset -841", [](Settings& s) { s.fallback_utc_offset_minutes = -841; }, kBounds},
      {"offset 841", [](Settings& s) { s.fallback_utc_offset_minutes = 841; }, kBounds},
      {"bounds before place", [](Settings& s) { s.min_group_size = 1; s.home = HomeSetting::place(91, 0); }, kBounds},
      {"automatic", [](Settings& s) { s.home = HomeSetting::automatic(); }, nullptr},
      {"place 90 -180", [](Settings& s) { s.home = HomeSetting::place(90, -180); }, nullptr},
      {"place lat 90.0001", [](Settings& s) { s.home = HomeSetting::place(90.0001, 0); }, kPlace},
      {"place lon 180.5", [](Settings& s) { s.home = HomeSetting::place(0, 180.5); }, kPlace},
      {"place lat NaN", [nan](Settings& s) { s.home = HomeSetting::place(nan, 0); }, kPlace},
      {"place before label", [](Settings& s) { s.home = HomeSetting::place(95, 0, ""); }, kPlace},
      {"label 240", [](Settings& s) { s.home = HomeSetting::place(1, 1, repeat("a", 240)); }, nullptr},
      {"label 241", [](Settings& s) { s.home = HomeSetting::place(1, 1, repeat("a", 241)); }, kLabel},
      {"label 240 + space", [](Settings& s) { s.home = HomeSetting::place(1, 1, repeat("a", 240) + " "); }, kLabel},
      {"label 240 accented", [](Settings& s) { s.home = HomeSetting::place(1, 1, repeat("\u00e9", 240)); }, nullptr},
      {"label empty", [](Settings& s) { s.home = HomeSetting::place(1, 1, ""); }, kLabel},
      {"label spaces", [](Settings& s) { s.home = HomeSetting::place(1, 1, "   "); }, kLabel},
      {"label no-break spaces", [](Settings& s) { s.home = HomeSetting::place(1, 1, "\u00a0\u2003"); }, kLabel},
      {"label tab", [](Settings& s) { s.home = HomeSetting::place(1, 1, "a\tb"); }, kLabel},
      {"label U+0085", [](Settings& s) { s.home = HomeSetting::place(1, 1, "a\u0085b"); }, kLabel},
      {"label DEL", [](Settings& s) { s.home = HomeSetting::place(1, 1, "a\x7f"); }, kLabel},
      {"label leading space", [](Settings& s) { s.home = HomeSetting::place(1, 1, " Home"); }, nullptr},
  };
  for (const auto& c : cases) {
    Settings s;
    c.change(s);
    auto r = store::review_settings::validate_settings(s);
    if (c.error) {
      // ASSERT stops this case before r.error() could be read from a value that holds no error.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    } else {
      // gtest evaluates the streamed message only on failure, so r.error() is read only when r
      // actually holds an error.
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    }
  }
}

// Each test gets a fresh temporary directory and a store connection opened in SetUp. settings_get
// is given the same project path, so rows written through conn are the ones it reads.
class SortSessionStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = store::connect(dir.path() / "project");
    ASSERT_TRUE(c) << c.error();
    conn = std::move(*c);
  }
  // Yields the raw JSON of the single settings row, or nullopt when no row exists. A failing query
  // throws from value() instead of reading as absent.
  std::optional<std::string> row() { return conn.query_text("SELECT settings_json FROM sort_settings WHERE id=1").value(); }
  test_support::TempDir dir;
  common::sqlite::Connection conn;
};

// With no stored row, reading returns default Settings whose fallback offset is the local zone's.
// POSIX TZ signs count west of UTC, so NRV-1 is UTC+1 (60), NRV+5 is UTC-5 (-300) and NRV-5:45 is
// UTC+5:45 (345), the last showing that minutes are kept.
TEST_F(SortSessionStore, WithoutARowReadsTheDefaultsWithTheComputersOffset) {
  struct Case {
    const char* tz;
    int minutes;
  };
  for (const Case& c : {Case{"NRV-1", 60}, Case{"NRV+5", -300}, Case{"NRV-5:45", 345}}) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    // setenv alone does not change the zone the C library uses; the tzset above makes it reread TZ
    // before this call asks for the offset.
    auto s = sort_session::settings_get(dir.path() / "project");
    ASSERT_TRUE(s) << s.error();
    Settings expected;
    expected.fallback_utc_offset_minutes = c.minutes;
    EXPECT_EQ(*s, expected) << c.tz;
  }
  EXPECT_FALSE(row());  // reading writes nothing
}

// A stored record lacking fallbackUtcOffsetMinutes reads as 0, not as the local offset (UTC+2
// here, which would give 120), while the preset is still taken from the record.
TEST_F(SortSessionStore, StoredRecordWithoutOffsetReadsZero) {
  ::setenv("TZ", "NRV-2", 1);
  ::tzset();
  ASSERT_TRUE(conn.execute(store::review_settings::kUpsertSettings, {std::string(R"({"preset":"fewerLarger"})")}));
  auto s = sort_session::settings_get(dir.path() / "project");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->fallback_utc_offset_minutes, 0);
  EXPECT_EQ(s->preset, store::grouping_config::Preset::FewerLarger);
}

// Pins store_settings' exact text: all sixteen grouping keys sorted by byte order (nested home
// keys too), doubles written with a fraction such as 50.0, and offset 0 because default Settings
// carry 0 rather than the local zone.
TEST_F(SortSessionStore, CreatesTheRowWithTheGroupingKeysInByteOrder) {
  Settings s;
  s.home = HomeSetting::place(48.1, 11.6, "Munich");
  ASSERT_TRUE(store::review_settings::store_settings(conn, s));
  EXPECT_EQ(row().value(),
            R"({"awayDistanceKm":50.0,"badShots":true,"deviceFolders":"whenMixed","eventGapHours":[4,8,30],)"
            R"("excludeWhatsappSent":true,"fallbackUtcOffsetMinutes":0,"folderLanguage":"en",)"
            R"("folderNames":"dateFirst","home":{"label":"Munich","latitude":48.1,"longitude":11.6,"mode":"place"},)"
            R"("minGroupSize":3,"preset":"balanced","screenshotsFolder":true,"similarPhotos":true,)"
            R"("visualComparison":true,"whatsappFolder":true,"yearFolders":false})");
}

// Keys the grouping settings do not own (zeta, theme, includeSubfolders) survive a store, but home
// is replaced whole. The old label vanishes, integers 3 and 4 come back as 3.0 and 4.0, and a
// place without a label gets no label key. The size 19 is the 16 grouping keys plus the 3 kept.
TEST_F(SortSessionStore, KeepsOtherKeysAndReplacesHomeWhole) {
  ASSERT_TRUE(conn.execute(store::review_settings::kUpsertSettings,
                           {std::string(R"({"zeta":[1],"theme":"dark","includeSubfolders":false,)"
                                        R"("home":{"mode":"place","latitude":1,"longitude":2,"label":"Old"}})")}));
  Settings s;
  s.home = HomeSetting::place(3, 4);
  ASSERT_TRUE(store::review_settings::store_settings(conn, s));
  auto stored = common::json::parse(row().value()).value();
  EXPECT_EQ(stored["zeta"], common::json::Value::array({1}));
  EXPECT_EQ(stored["theme"], "dark");
  EXPECT_EQ(stored["includeSubfolders"], false);
  EXPECT_EQ(common::json::write(stored["home"]), R"({"latitude":3.0,"longitude":4.0,"mode":"place"})");
  EXPECT_EQ(stored.size(), 19u);
}

// store_settings merges into the stored text, so it must parse it first. Valid JSON that is not an
// object gives a fixed message, while unparsable text gives the parser's message with its
// position. The last check shows the bad text is left in the row.
TEST_F(SortSessionStore, RefusesAStoredTextThatIsNotAnObject) {
  ASSERT_TRUE(conn.execute(store::review_settings::kUpsertSettings, {std::string("[1,2]")}));
  auto r = store::review_settings::store_settings(conn, Settings{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid saved settings");

  ASSERT_TRUE(conn.execute(store::review_settings::kUpsertSettings, {std::string("{not json")}));
  r = store::review_settings::store_settings(conn, Settings{});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("line 1 column"), std::string::npos) << r.error();
  EXPECT_EQ(row().value(), "{not json");
}

// Storing settings turns an execution snapshot in PREVIEW status into INVALIDATED.
TEST_F(SortSessionStore, StoringInvalidatesPreviews) {
  ASSERT_TRUE(conn.execute(
      "INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES('e1','p','{}','PREVIEW')"));
  ASSERT_TRUE(store::review_settings::store_settings(conn, Settings{}));
  EXPECT_EQ(conn.query_text("SELECT status FROM execution_snapshots WHERE id='e1'").value(), "INVALIDATED");
}

}  // namespace

/*
 * Tests reading and patching a project's sort settings, plus parsing and applying SetupDefaults. A
 * fresh project reads defaults without writing a row. A patch is stored as JSON text in row id 1
 * of sort_settings, and it turns pending PREVIEW execution snapshots into INVALIDATED. Refused
 * patches, a held job slot or lock, an unfinished move and an unreadable stored row must all leave
 * that row as it was. The fixture keeps its own connection to the same project, so tests can seed
 * tables and inspect the row apart from the store's own calls.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "common/error.hpp"
#include "common/json.hpp"
#include "store/connection.hpp"
#include "store/job_slot.hpp"
#include "store/settings.hpp"
#include "support/temp_dir.hpp"

namespace {

// Expected error for any out-of-range value in these cases; minGroupSize 1 reaches it by falling
// under the lower bound of 2 that it names.
constexpr const char* kBounds = "Choose 2\u201310 photos per group, a home distance of 1\u20131,000 km and a valid UTC offset.";

class StoreSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "NRV-1", 1);
    ::tzset();
    project = dir.path() / "project";
    auto c = store::connect(project);
    // An ASSERT inside SetUp stops the test before its body runs, so no test works with an
    // unopened connection.
    ASSERT_TRUE(c) << c.error();
    conn = std::move(*c);
  }
  // An empty optional means no settings row exists, which is how tests prove that nothing was
  // written; .value() throws if the query itself fails.
  std::optional<std::string> row() { return conn.query_text("SELECT settings_json FROM sort_settings WHERE id=1").value(); }
  common::Result<store::settings::AppSettings> set(const std::string& patch) {
    // Every patch used here is valid JSON text (even "[]" and "null"), so .value() only unwraps;
    // shape errors come from store::settings::set.
    return store::settings::set(project, common::json::parse(patch).value());
  }
  test_support::TempDir dir;
  std::filesystem::path project;
  common::sqlite::Connection conn;
};

TEST_F(StoreSettings, FreshProjectReadsDefaultsAndWritesNothing) {
  auto s = store::settings::get(project);
  ASSERT_TRUE(s) << s.error();
  // body() lists keys in field order, while the stored row further down lists the same keys in
  // byte order.
  EXPECT_EQ(s->body(),
            R"({"preset":"balanced","eventGapHours":[4,8,30],"minGroupSize":3,"deviceFolders":"whenMixed",)"
            R"("screenshotsFolder":true,"whatsappFolder":true,"excludeWhatsappSent":true,"visualComparison":true,)"
            R"("similarPhotos":true,"badShots":true,"awayDistanceKm":50.0,"fallbackUtcOffsetMinutes":60,)"
            R"("folderNames":"dateFirst","yearFolders":false,"folderLanguage":"en","home":{"mode":"off"},)"
            R"("includeSubfolders":true,"checkDuplicates":true,"showRawThumbnails":false,"theme":"system",)"
            R"("textSize":"standard"})");
  // Reading defaults must not create the row.
  EXPECT_FALSE(row());
}

TEST_F(StoreSettings, EmptyPatchStoresTheRecordInByteOrderAndInvalidatesPreviews) {
  // One snapshot in each state: only the PREVIEW one ("a") should become INVALIDATED, and the
  // APPLIED one ("b") should stay.
  ASSERT_TRUE(conn.execute("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES"
                           "('a','p','{}','PREVIEW'),('b','p','{}','APPLIED')"));
  auto s = set("{}");
  ASSERT_TRUE(s) << s.error();
  // What set returns must equal what a later get reads back.
  EXPECT_EQ(*s, store::settings::get(project).value());
  // Keys run in byte order, awayDistanceKm first and yearFolders last, and 50.0 keeps its decimal
  // point.
  EXPECT_EQ(row().value(),
            R"({"awayDistanceKm":50.0,"badShots":true,"checkDuplicates":true,"deviceFolders":"whenMixed",)"
            R"("eventGapHours":[4,8,30],"excludeWhatsappSent":true,"fallbackUtcOffsetMinutes":60,)"
            R"("folderLanguage":"en","folderNames":"dateFirst","home":{"mode":"off"},"includeSubfolders":true,)"
            R"("minGroupSize":3,"preset":"balanced","screenshotsFolder":true,"showRawThumbnails":false,)"
            R"("similarPhotos":true,"textSize":"standard","theme":"system","visualComparison":true,)"
            R"("whatsappFolder":true,"yearFolders":false})");
  EXPECT_EQ(conn.query_text("SELECT group_concat(status) FROM (SELECT status FROM execution_snapshots ORDER BY id)")
                .value(),
            "INVALIDATED,APPLIED");
}

TEST_F(StoreSettings, PatchedValuesAreStoredAsGiven) {
  // "note" is not a home field, yet it is kept in the stored JSON, whereas unknown top-level keys
  // such as label are refused.
  auto s = set(R"({"awayDistanceKm":20,"home":{"mode":"place","latitude":48.1,"longitude":11.6,"note":"kept"},)"
               R"("theme":"dark"})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->grouping.away_distance_km, 20.0);
  EXPECT_EQ(s->grouping.home, store::grouping_config::HomeSetting::place(48.1, 11.6));
  EXPECT_EQ(s->theme, store::settings::Theme::Dark);
  auto stored = common::json::parse(row().value()).value();
  // The stored integer 20 stays "20" while the typed field reads 20.0.
  EXPECT_EQ(common::json::write(stored["awayDistanceKm"]), "20");
  EXPECT_EQ(common::json::write(stored["home"]), R"({"latitude":48.1,"longitude":11.6,"mode":"place","note":"kept"})");
  // Later reads take the stored values.
  EXPECT_EQ(store::settings::get(project).value(), *s);
}

TEST_F(StoreSettings, RefusedPatchesLeaveTheRowAsItWas) {
  // Creates the row first, so "unchanged" is compared against real stored text rather than against
  // absence.
  ASSERT_TRUE(set(R"({"theme":"light"})"));
  const std::string before = row().value();
  struct Case {
    const char* patch;
    std::string error;
  };
  // The foo/bar case expects bar to be named even though foo comes first in the text; latitude
  // 90.5 is past the 90 degree limit.
  const Case cases[] = {
      {"[]", "Settings patch must be an object"},
      {"\"x\"", "Settings patch must be an object"},
      {"null", "Settings patch must be an object"},
      {R"({"foo":1,"bar":2})", "Unknown setting: bar"},
      {R"({"label":"Home"})", "Unknown setting: label"},
      {R"({"theme":"Dark"})", "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {R"({"includeSubfolders":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"minGroupSize":1})", kBounds},
      {R"({"home":{"mode":"place","latitude":90.5,"longitude":0}})", "Choose a home place with a valid location."},
  };
  for (const auto& c : cases) {
    auto r = set(c.patch);
    ASSERT_FALSE(r) << c.patch;
    EXPECT_EQ(r.error(), c.error) << c.patch;
    // Every refused case must leave the stored text byte for byte as it was.
    EXPECT_EQ(row().value(), before) << c.patch;
  }
}

TEST_F(StoreSettings, RefusedWhileAnotherOperationHoldsTheProject) {
  {
    // The slot lives only to the end of this block and is released there.
    auto slot = store::job_slot::reserve(project);
    ASSERT_TRUE(slot);
    auto r = set("{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "A scan is already running");
  }
  {
    auto lock = store::lock(project);
    ASSERT_TRUE(lock);
    auto r = set("{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Another Norvale operation is using this workspace. Please wait and try again.");
  }
  // Neither refused attempt wrote a row.
  EXPECT_FALSE(row());
  EXPECT_TRUE(set("{}"));  // both released on every exit
  // Reserving again succeeds, so the successful set did not keep the job slot.
  EXPECT_TRUE(store::job_slot::reserve(project));
}

TEST_F(StoreSettings, RefusedWhileAMoveIsUnfinished) {
  // A RECOVERY_REQUIRED snapshot blocks settings changes, the same as a held lock does.
  ASSERT_TRUE(conn.execute(
      "INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES('a','p','{}','RECOVERY_REQUIRED')"));
  auto r = set(R"({"theme":"dark"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Resolve the interrupted Apply before changing review decisions or scanning");
  EXPECT_FALSE(row());
  // The refusal must not leave the test's own connection inside a transaction.
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(StoreSettings, UnreadableStoredRowFailsReading) {
  // Truncated JSON in the stored row.
  ASSERT_TRUE(conn.execute("INSERT INTO sort_settings(id,settings_json) VALUES(1,'{\"theme\":')"));
  auto g = store::settings::get(project);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(), store::settings::kSettingsUnavailable);
  auto s = set("{}");
  ASSERT_FALSE(s);
  // Set reports the read failure instead of writing over the broken row.
  EXPECT_EQ(s.error(), g.error());
}

TEST(StoreSetupDefaults, ReadingAndApplying) {
  auto d = common::json::from_text<store::settings::SetupDefaults>(
      R"({"home":{"mode":"automatic"},"folderLanguage":"de","folderNames":"nameFirst","yearFolders":true,)"
      R"("preferences":{"theme":"dark","minGroupSize":4}})");
  ASSERT_TRUE(d) << d.error();
  ASSERT_TRUE(d->preferences);
  EXPECT_EQ(d->preferences->theme, store::settings::Theme::Dark);
  store::grouping_config::Settings record;
  // Seven is set before apply; preferences carry minGroupSize 4, but it does not reach the record.
  record.min_group_size = 7;
  d->apply(record);
  EXPECT_EQ(record.home, store::grouping_config::HomeSetting::automatic());
  EXPECT_EQ(record.folder_language, store::grouping_config::FolderLanguage::De);
  EXPECT_EQ(record.folder_names, store::grouping_config::FolderNames::NameFirst);
  EXPECT_TRUE(record.year_folders);
  EXPECT_EQ(record.min_group_size, 7u);

  struct Case {
    const char* text;
    const char* error;
  };
  // Checked with starts_with, because messages may go on past these prefixes; the first one pins
  // the parser's line and column position.
  const Case cases[] = {
      {R"({"folderLanguage":"de"})", "missing field `home` at line 1 column 23"},
      {R"({"home":{"mode":"off"},"folderNames":"dateFirst","yearFolders":true})", "missing field `folderLanguage`"},
      {R"({"home":{"mode":"off"},"extra":1})",
       "unknown field `extra`, expected one of `preferences`, `home`, `folderLanguage`, `folderNames`, `yearFolders`"},
  };
  for (const auto& c : cases) {
    auto r = common::json::from_text<store::settings::SetupDefaults>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
  auto none = common::json::from_text<store::settings::SetupDefaults>(
      R"({"preferences":null,"home":{"mode":"off"},"folderLanguage":"en","folderNames":"dateFirst","yearFolders":false})");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->preferences);
}

}  // namespace

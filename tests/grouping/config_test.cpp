/*
 * Tests the JSON form of grouping settings and two input helpers. Reading "{}" gives the defaults,
 * and writing emits every key in a fixed order. A full read keeps out-of-range values, and writing
 * drops unknown keys. Home variants keep only the fields their mode uses. Errors from text give
 * the field and a line and column, while errors from an already parsed value give no position. The
 * rest checks the output-folder path test and how excludeWhatsappSent is read from the
 * sort_settings table of a fresh store.
 */
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "store/grouping_config.hpp"
#include "store/grouping_input.hpp"

namespace {

using store::grouping_config::HomeSetting;
using store::grouping_config::Preset;
using store::grouping_config::Settings;

// Floating fields are written with a decimal point even when whole, as 50.0 here.
constexpr const char* kDefaultsText =
    R"({"preset":"balanced","eventGapHours":[4,8,30],"minGroupSize":3,"deviceFolders":"whenMixed",)"
    R"("screenshotsFolder":true,"whatsappFolder":true,"excludeWhatsappSent":true,"visualComparison":true,)"
    R"("similarPhotos":true,"badShots":true,"awayDistanceKm":50.0,"fallbackUtcOffsetMinutes":0,)"
    R"("folderNames":"dateFirst","yearFolders":false,"folderLanguage":"en","home":{"mode":"off"}})";

TEST(GroupingConfig, EmptyObjectReadsAsDefaultsAndWritesInDeclarationOrder) {
  auto s = common::json::from_text<Settings>("{}");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, Settings{});
  EXPECT_EQ(common::json::to_text(*s), kDefaultsText);
}

// The expected output drops the unknown keys "includeSubfolders" and "extra". Whole numbers read
// into float fields are written back as 20.0 and 48.0. The label keeps its leading space.
TEST(GroupingConfig, ReadsEveryFieldAndIgnoresOtherKeys) {
  auto s = common::json::from_text<Settings>(
      R"({"preset":"moreSmaller","eventGapHours":[1,2,3],"minGroupSize":50,"deviceFolders":"never",)"
      R"("screenshotsFolder":false,"whatsappFolder":false,"excludeWhatsappSent":false,"visualComparison":false,)"
      R"("similarPhotos":false,"badShots":false,"awayDistanceKm":20,"fallbackUtcOffsetMinutes":-300,)"
      R"("folderNames":"nameFirst","yearFolders":true,"folderLanguage":"sk","includeSubfolders":"anything",)"
      R"("home":{"mode":"place","latitude":48,"longitude":11.5,"label":" Home","extra":1}})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->preset, Preset::MoreSmaller);
  EXPECT_EQ(s->min_group_size, 50u);  // reading never applies the bounds
  EXPECT_EQ(s->folder_language, store::grouping_config::FolderLanguage::Sk);
  EXPECT_EQ(s->home, HomeSetting::place(48, 11.5, " Home"));
  EXPECT_EQ(common::json::to_text(*s),
            R"({"preset":"moreSmaller","eventGapHours":[1,2,3],"minGroupSize":50,"deviceFolders":"never",)"
            R"("screenshotsFolder":false,"whatsappFolder":false,"excludeWhatsappSent":false,"visualComparison":false,)"
            R"("similarPhotos":false,"badShots":false,"awayDistanceKm":20.0,"fallbackUtcOffsetMinutes":-300,)"
            R"("folderNames":"nameFirst","yearFolders":true,"folderLanguage":"sk",)"
            R"("home":{"mode":"place","latitude":48.0,"longitude":11.5,"label":" Home"}})");
}

// The mode decides which fields count. Off and automatic ignore stray coordinates and labels, and
// place keeps its coordinates but writes nothing for a null label.
TEST(GroupingConfig, HomeVariants) {
  struct Case {
    const char* home;
    HomeSetting expected;
    const char* written;
  };
  const Case cases[] = {
      {R"({"mode":"off","latitude":5})", HomeSetting::off(), R"({"mode":"off"})"},
      {R"({"mode":"automatic","label":"x"})", HomeSetting::automatic(), R"({"mode":"automatic"})"},
      {R"({"mode":"place","latitude":1.5,"longitude":2.5})", HomeSetting::place(1.5, 2.5),
       R"({"mode":"place","latitude":1.5,"longitude":2.5})"},
      {R"({"mode":"place","latitude":1.5,"longitude":2.5,"label":null})", HomeSetting::place(1.5, 2.5),
       R"({"mode":"place","latitude":1.5,"longitude":2.5})"},
  };
  for (const auto& c : cases) {
    auto s = common::json::from_text<Settings>(std::string(R"({"home":)") + c.home + "}");
    ASSERT_TRUE(s) << c.home << ": " << s.error();
    EXPECT_EQ(s->home, c.expected) << c.home;
    EXPECT_EQ(common::json::to_text(s->home), c.written) << c.home;
  }
}

// Messages are matched exactly, with 1-based positions. For {"minGroupSize":3.5} the value spans
// columns 17 to 19, so column 19 is its last character. For the missing `mode`, column 22 is the
// inner closing brace. For the duplicate `preset`, column 29 is the end of the second key.
TEST(GroupingConfig, ReadingErrorsNameTheFault) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"home":{"latitude":1}})", "missing field `mode` at line 1 column 22"},
      {R"({"home":{"mode":"place","latitude":1}})", "missing field `longitude` at line 1 column 37"},
      {R"({"preset":"balanced","preset":"balanced"})", "duplicate field `preset` at line 1 column 29"},
      {R"({"minGroupSize":3.5})", "invalid type: floating point `3.5`, expected u64 at line 1 column 19"},
      {R"({"badShots":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 17"},
      {R"({"preset":"Balanced"})",
       "unknown variant `Balanced`, expected one of `moreSmaller`, `balanced`, `fewerLarger` at line 1 column 20"},
      {R"({"home":{"mode":"Place"}})",
       "unknown variant `Place`, expected one of `automatic`, `off`, `place` at line 1 column 23"},
      {R"({"eventGapHours":[4,8]})", "invalid length 2, expected an array of length 3 at line 1 column 22"},
      {R"({"eventGapHours":[4,8,70000]})", "invalid value: integer `70000`, expected u16 at line 1 column 27"},
      {R"({"fallbackUtcOffsetMinutes":3000000000})",
       "invalid value: integer `3000000000`, expected i32 at line 1 column 38"},
      {R"({"home":"off"})", "invalid type: string \"off\", expected a map at line 1 column 13"},
      {R"([])", "invalid type: sequence, expected a map at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto s = common::json::from_text<Settings>(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error(), c.error) << c.text;
  }
}

// Going through a parsed Value first loses the source position, so the message ends without "at
// line".
TEST(GroupingConfig, ReadingAValueGivesNoPosition) {
  auto v = common::json::parse(R"({"minGroupSize":-1})");
  ASSERT_TRUE(v);
  auto s = common::json::from_value<Settings>(*v);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "invalid value: integer `-1`, expected u64");
}

// Only the exact camelCase string is accepted. Other capitalisation or a number is refused.
TEST(GroupingConfig, PresetFromCommand) {
  EXPECT_EQ(Preset::from_command(common::json::Value("fewerLarger")).value(), Preset::FewerLarger);
  EXPECT_FALSE(Preset::from_command(common::json::Value("FewerLarger")));
  EXPECT_FALSE(Preset::from_command(common::json::Value(2)));
}

// A path counts as inside when a directory part before the last one equals NORVALE in any case,
// with either slash as separator. NORVALE as the last part, a longer name or an empty path do not
// count, while "//NORVALE/" does.
TEST(GroupingInput, OutputFolderTest) {
  struct Case {
    const char* path;
    bool inside;
  };
  const Case cases[] = {
      {"NORVALE/2019/a.jpg", true}, {"photos/norvale/a.jpg", true}, {"a\\NorVale\\b.jpg", true},
      {"photos/NORVALE", false},    {"NORVALEX/a.jpg", false},       {"a.jpg", false},
      {"//NORVALE/", true},         {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(store::grouping_input::in_output_folder(c.path), c.inside) << c.path;
}

}  // namespace

#include "store/connection.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(GroupingInput, ExcludeWhatsappSentSetting) {
  test_support::TempDir dir;
  auto conn = store::connect(dir.path() / "p").value();
  // This check runs before any row is written; with no row, the setting defaults to true.
  EXPECT_EQ(store::grouping_input::exclude_whatsapp_sent(conn), true);  // no row
  struct Case {
    const char* stored;
    bool expected;
  };
  for (const Case& c : {Case{"{}", true}, Case{R"({"excludeWhatsappSent":false})", false},
                        Case{R"({"excludeWhatsappSent":true})", true}}) {
    // The upsert replaces row 1 on each pass. "{}" falls back to true, and the two explicit values
    // are read as stored.
    ASSERT_TRUE(conn.execute(
        "INSERT INTO sort_settings(id,settings_json) VALUES(1,?1) ON CONFLICT(id) DO UPDATE SET "
        "settings_json=excluded.settings_json",
        {std::string(c.stored)}));
    EXPECT_EQ(store::grouping_input::exclude_whatsapp_sent(conn), c.expected) << c.stored;
  }
  // Once the table is gone, the store's own error text comes back instead of a default.
  ASSERT_TRUE(conn.exec("DROP TABLE sort_settings"));
  auto broken = store::grouping_input::exclude_whatsapp_sent(conn);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "no such table: sort_settings");
}

}  // namespace

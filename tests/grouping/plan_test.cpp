// A whole plan from a project database filled with the rows a scan writes:
// a summer at home in Prague, a trip to Rome, a day trip to Brno, WhatsApp
// pictures, screenshots, undated files and the user's edits.
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "store/connection.hpp"
#include "grouping/group.hpp"
#include "grouping/input.hpp"
#include "quality/plan_hooks.hpp"
#include "store/portable_paths.hpp"
#include "support/inventory.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::CaptureRow;
using test_support::InventoryFile;
using Language = store::grouping_config::FolderLanguage;

constexpr std::pair<double, double> kPrague{50.0755, 14.4378};
constexpr std::pair<double, double> kRome{41.9028, 12.4964};
constexpr std::pair<double, double> kBrno{49.1951, 16.6068};

// Pads to two digits: two(6) is "06" and two(12) is "12".
std::string two(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// The stored form of a camera's wall clock.
std::string exif(unsigned month, unsigned day, unsigned hour, const char* offset = "") {
  // For example, exif(6, 1, 9, "+02:00") gives "2024:06:01 09:00:00+02:00". With no offset the
  // time carries no zone.
  return "2024:" + two(month) + ":" + two(day) + " " + two(hour) + ":00:00" + offset;
}

class Plan : public ::testing::Test {
 protected:
  // The rows describe ten days at home, a three-day trip with a second camera that shoots RAW and
  // JPEG pairs, a day in Brno, WhatsApp and screenshot files, undated scans, and single outliers.
  // Every row goes under the root named "root".
  void SetUp() override {
    quality::grouping::install_hooks();
    conn = store::connect(dir.path() / "project").value();
    inventory.add_root("root", "/library");
    // Each phone photo gets a HEIC path under DCIM, the same make and model, one EXIF original
    // time with the given offset, and a position.
    auto phone = [&](std::string id, unsigned month, unsigned day, unsigned hour, std::pair<double, double> where,
                     const char* offset) {
      inventory.add("root", {.id = id, .relative_path = "DCIM/" + id + ".HEIC", .make = std::string("Apple"),
                             .model = std::string("iPhone 12"),
                             .times = {CaptureRow{"EXIF_ORIGINAL", exif(month, day, hour, offset)}}, .geo = where});
    };
    // Home, June 1 to 10, two photos a day.
    for (unsigned d = 1; d <= 10; ++d)
      for (unsigned h : {9u, 19u}) phone("home-06" + two(d) + "-" + two(h), 6, d, h, kPrague, "+02:00");
    // Rome, July 5 to 7: the phone, and a camera without position or offset
    // that shoots RAW and JPEG pairs.
    for (unsigned d = 5; d <= 7; ++d) {
      phone("rome-07" + two(d), 7, d, 11, kRome, "+02:00");
      const std::string n = "IMG_07" + two(d);
      // Both files of a pair share one asset group, "pair-" plus the base name. The CR2 file is
      // marked as RAW in both kind and role, and the JPEG is the primary.
      for (const char* ext : {".JPG", ".CR2"})
        inventory.add("root", {.id = n + ext, .relative_path = "Camera/" + n + ext,
                               .media_kind = ext == std::string(".CR2") ? "RAW" : "PHOTO",
                               .make = std::string("Canon"), .model = std::string("Canon EOS R5"),
                               .times = {CaptureRow{"EXIF_ORIGINAL", exif(7, d, 15)}}, .asset_group = "pair-" + n,
                               .role = ext == std::string(".CR2") ? "RAW" : "PRIMARY"});
    }
    // A phone video of the Rome trip, stored in UTC (10:00 local).
    inventory.add("root", {.id = "rome-video", .relative_path = "DCIM/rome-video.MOV", .media_kind = "VIDEO",
                           .make = std::string("Apple"), .model = std::string("iPhone 12"),
                           .times = {CaptureRow{"QUICKTIME_CREATED", "2024-07-06T08:00:00Z"}}});
    // Brno for a day, August 3.
    for (unsigned h : {10u, 12u, 16u}) phone("brno-" + two(h), 8, 3, h, kBrno, "+02:00");
    // WhatsApp: four in September, one in October, one sent (left out).
    for (unsigned d : {2u, 3u, 4u, 5u}) {
      const std::string name = "IMG-202409" + two(d) + "-WA0001.jpg";
      // These rows carry only a time taken from the file name, graded MEDIUM, and no device or
      // position.
      inventory.add("root", {.id = "wa-09" + two(d), .relative_path = "WhatsApp/Media/WhatsApp Images/" + name,
                             .times = {CaptureRow{"FILENAME_DATE", exif(9, d, 0), "MEDIUM"}}});
    }
    inventory.add("root", {.id = "wa-1001", .relative_path = "WhatsApp/Media/WhatsApp Images/IMG-20241001-WA0001.jpg",
                           .times = {CaptureRow{"FILENAME_DATE", exif(10, 1, 0), "MEDIUM"}}});
    inventory.add("root", {.id = "wa-sent",
                           .relative_path = "WhatsApp/Media/WhatsApp Media/WhatsApp Images/Sent/IMG-20241002-WA0001.jpg",
                           .times = {CaptureRow{"FILENAME_DATE", exif(10, 2, 0), "MEDIUM"}}});
    inventory.add("root", {.id = "shot-1", .relative_path = "Screenshots/Screenshot 2024-06-03.png",
                           .content_category = "SCREENSHOT",
                           .times = {CaptureRow{"FILENAME_DATETIME", exif(6, 3, 14), "MEDIUM"}}});
    inventory.add("root", {.id = "scan-1", .relative_path = "Scans/scan 1.jpg"});
    inventory.add("root", {.id = "scan-2", .relative_path = "Scans/scan 2.jpg"});
    // Alone at home on August 20: too few for a folder of its own.
    phone("lonely", 8, 20, 12, kPrague, "+02:00");
    inventory.add("root", {.id = "blurry", .relative_path = "DCIM/blurry.jpg",
                           .times = {CaptureRow{"EXIF_DATETIME", exif(6, 20, 12)}}});
    inventory.add("root", {.id = "moved", .relative_path = "NORVALE/2023/old.jpg",
                           .times = {CaptureRow{"EXIF_ORIGINAL", exif(6, 1, 9)}}});
    // This row is the only one of kind OTHER, set apart from the media rows.
    inventory.add("root", {.id = "notes", .relative_path = "notes.txt", .media_kind = "OTHER"});
  }

  test_support::TempDir dir;
  common::sqlite::Connection conn;
  // Members are built in the order they are declared, so conn exists, though it is not yet
  // connected, when inventory is built from it. SetUp then assigns the connection before any row
  // is added.
  test_support::Inventory inventory{conn};
};

// Reads a golden file under the source tree and strips its trailing newlines, so a file written
// with a final '\n' still equals a body without one. A file that is missing reads as an empty
// string and fails the comparison.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(NORVALE_SOURCE_DIR) + "/tests/grouping/golden/" + name);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST_F(Plan, FromTheInventory) {
  // Both tests load the same rows. Exactly one is expected to be skipped for lacking media, and
  // none for bad metadata.
  const auto input = grouping::input::load(conn, "root", places::Places::bundled());
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(input->skipped_without_media, 1u);
  EXPECT_EQ(input->skipped_metadata_errors, 0u);

  store::grouping_config::Settings settings;
  settings.home = store::grouping_config::HomeSetting::automatic();
  settings.year_folders = true;
  settings.folder_names = store::grouping_config::FolderNames::NameFirst;
  using namespace grouping::adjustment;
  const std::vector<grouping::Adjustment> edits{
      {SendToDeleted{"blurry"}}, {Rename{"home-0601-09", "Early summer"}}, {MoveToGroup{"scan-2", "brno-10"}}};
  // These names are already taken in the output folder, so the plan must choose others wherever it
  // would clash with them.
  const std::vector<std::string> reserved{"DUPLICATES", "2024/italy TRIP, Jul 2024"};
  auto plan = grouping::group(input->items, settings, edits, places::Places::bundled(), reserved);
  const std::string body = grouping::response_body(std::move(plan));
  // Setting NORVALE_WRITE_GOLDEN rewrites the golden file from this run before comparing, so the
  // check then passes by construction.
  if (std::getenv("NORVALE_WRITE_GOLDEN")) std::ofstream(std::string(NORVALE_SOURCE_DIR) + "/tests/grouping/golden/plan.json") << body << '\n';
  EXPECT_EQ(body, golden("plan.json"));
}

TEST_F(Plan, NamesAreUniqueInEveryLanguage) {
  const auto input = grouping::input::load(conn, "root", places::Places::bundled());
  ASSERT_TRUE(input) << input.error();
  for (const auto language : {Language::En, Language::Cs, Language::De, Language::Fr, Language::Es, Language::It,
                              Language::Pl, Language::Sk}) {
    store::grouping_config::Settings settings;
    settings.home = store::grouping_config::HomeSetting::automatic();
    settings.folder_language = language;
    // Every event starts a group of the same name, and the output folder
    // already holds the special folders' names.
    std::vector<grouping::Adjustment> edits;
    // The 20 home photos from June and the 3 from Brno each start their own group, and every one
    // of them is renamed to the same title. The plan must therefore tell 23 identical names apart.
    for (const auto& item : input->items)
      if (item.id.starts_with("home-06") || item.id.starts_with("brno"))
        edits.push_back({grouping::adjustment::StartGroup{item.id}}),
            edits.push_back({grouping::adjustment::Rename{item.id, "Same"}});
    const auto& names = grouping::special_names(language);
    const std::vector<std::string> reserved{std::string(names.random), std::string(names.no_date), "DELETED",
                                            "same"};
    const auto plan = grouping::group(input->items, settings, edits, places::Places::bundled(), reserved);
    std::set<std::string> keys;
    // The reserved names are seeded as collision keys, so a group whose folder path shares a key
    // with a reserved name, or with another group, fails the insert.
    for (const auto& r : reserved) keys.insert(store::portable_paths::collision_key(r));
    size_t groups = 0;
    for (const auto* list : {&plan.special, &plan.groups})
      for (const auto& g : *list) {
        ++groups;
        // Paths are compared including the parent folder, so two equal names under different year
        // folders do not clash.
        const std::string path = g.parent_folder ? *g.parent_folder + "/" + g.folder_name : g.folder_name;
        EXPECT_TRUE(keys.insert(store::portable_paths::collision_key(path)).second) << path;
      }
    EXPECT_EQ(groups, 29u);  // 23 started, the trip and five special folders
    ASSERT_EQ(plan.special.size(), 5u);
    // The random and no-date folders move to " (2)" because their plain names are reserved for
    // this language.
    EXPECT_EQ(plan.special[2].folder_name, std::string(names.random) + " (2)");
    EXPECT_EQ(plan.special[3].folder_name, std::string(names.no_date) + " (2)");
  }
}

}  // namespace

// The grouping input and plan of a folder scanned by the real inventory walk
// and the real sidecar, on media made by the fixture script.
#include <gtest/gtest.h>

#include "grouping/group.hpp"
#include "grouping/input.hpp"
#include "preparation/assets.hpp"
#include "preparation/thumbnails.hpp"
#include "quality/plan_hooks.hpp"
#include "scan_support.hpp"

namespace {

// Each test gets a fresh project with one root, "photos". It is filled with fixture media, scanned
// by the inventory walk, and then loaded as grouping input.
class ScannedTree : public ::testing::Test {
 protected:
  scan_test::RealSidecar sidecar;
  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
  scan_test::Project p;
  // Declared after p because it is set up from p; putting it earlier would read p before it is
  // built.
  std::string root = p.add_root("photos");

  // Groups are resolved only after the walk, so the assets exist by the time load reads them.
  void scan() {
    scan_test::Walker w;
    auto r = w.walk(p, root);
    ASSERT_TRUE(r) << r.error().text();
    auto groups = preparation::assets::resolve_groups(p.path());
    ASSERT_TRUE(groups) << groups.error().text();
  }
  grouping::input::SourceItems load() {
    auto r = grouping::input::load(p.conn(), root, places::Places::bundled());
    // On failure it returns empty items, so the test's comparisons fail instead of the test
    // crashing.
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? std::move(*r) : grouping::input::SourceItems{};
  }
};

// One line per item: path, file count, kind, device, capture time, place.
std::vector<std::string> lines(const grouping::input::SourceItems& s) {
  const auto& places = places::Places::bundled();
  std::vector<std::string> out;
  for (const auto& i : s.items) {
    std::string time = "-";
    if (i.time) time = common::json::write(i.time->to_json());
    // A place is an index into the bundled places table.
    const std::string place = i.place ? places.places[*i.place].name : "-";
    out.push_back(i.path + " | " + std::to_string(i.file_count) + " | " + std::string(grouping::word(i.kind)) +
                  " | " + i.device + " | " + time + " | " +
                  place + (i.screenshot ? " | screenshot" : "") +
                  (i.origin == grouping::MediaOrigin::WhatsApp ? " | whatsApp" : "") + (i.raw_only ? " | raw" : ""));
  }
  // Sorting makes the comparison independent of the order load returns items in.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(ScannedTree, ItemsAndPlan) {
  p.put("photos", "2021/paris.jpg", "photo.jpg");
  p.put("photos", "2021/paris-edit.heic", "photo.heic");
  p.put("photos", "2020/clip.mp4", "clip.mp4");
  p.put("photos", "old/IMG_20191224_234846.jpg", "IMG_20191224_234846.jpg");
  p.put("photos", "raw.dng", "raw.dng");
  p.put("photos", "still.webp", "still.webp");
  p.put("photos", "broken/corrupt.jpg", "corrupt.jpg");
  // A TIFF saved under a WhatsApp name. Its expected line keeps the camera and time read from the
  // file, and marks its origin as WhatsApp.
  p.put("photos", "Phone/WhatsApp Media/WhatsApp Images/IMG-20240101-WA0001.jpg", "still.tiff");
  // This file in the Sent folder is missing from the expected items, and neither skip counter
  // counts it.
  p.put("photos", "Phone/WhatsApp Media/WhatsApp Images/Sent/IMG-20240102-WA0001.jpg", "photo.jpg");
  p.put("photos", "Screenshots/Screenshot_2021-05-01-18-00-00.png", "Screenshot_2021-05-01-18-00-00.png");
  // A file that is not media: it must show up in skipped_without_media, not in the items.
  p.write("photos", "notes.txt", "not media");
  scan();

  const auto input = load();
  // Ten media files go in and eight items come out. The corrupt file and the Sent copy are the two
  // that drop out.
  EXPECT_EQ(lines(input), (std::vector<std::string>{
                              R"(2020/clip.mp4 | 1 | video | Other device | {"kind":"utc","time":"2020-01-01T12:00:00"} | City of Westminster)",
                              R"(2021/paris-edit.heic | 1 | photo | Canon EOS R5 | {"kind":"local","time":"2021-07-04T10:30:00","offset_minutes":120} | Neuilly-sur-Seine)",
                              R"(2021/paris.jpg | 1 | photo | Canon EOS R5 | {"kind":"local","time":"2021-07-04T10:30:00","offset_minutes":120} | Neuilly-sur-Seine)",
                              R"(Phone/WhatsApp Media/WhatsApp Images/IMG-20240101-WA0001.jpg | 1 | photo | Fujifilm X-T4 | {"kind":"local","time":"2018-02-03T04:05:06","offset_minutes":null} | - | whatsApp)",
                              R"(Screenshots/Screenshot_2021-05-01-18-00-00.png | 1 | photo | Other device | {"kind":"local","time":"2021-05-01T18:00:00","offset_minutes":null} | - | screenshot)",
                              R"(old/IMG_20191224_234846.jpg | 1 | photo | Other device | {"kind":"local","time":"2019-12-24T23:48:46","offset_minutes":null} | -)",
                              R"(raw.dng | 1 | photo | Norvale Test Sensor | {"kind":"local","time":"2022-03-04T05:06:07","offset_minutes":null} | - | raw)",
                              R"(still.webp | 1 | photo | Fujifilm X-T4 | {"kind":"local","time":"2018-02-03T04:05:06","offset_minutes":null} | -)",
                          }));
  EXPECT_EQ(input.skipped_without_media, 1u);    // notes.txt
  EXPECT_EQ(input.skipped_metadata_errors, 1u);  // corrupt.jpg

  quality::grouping::install_hooks();
  store::grouping_config::Settings settings;
  settings.home = store::grouping_config::HomeSetting::automatic();
  settings.min_group_size = 2;
  settings.year_folders = true;
  const std::vector<std::string> reserved{"DUPLICATES"};
  const auto plan = grouping::group(input.items, settings, {}, places::Places::bundled(), reserved);
  std::vector<std::string> folders;
  for (const auto* list : {&plan.groups, &plan.special})
    for (const auto& g : *list)
      folders.push_back((g.parent_folder ? *g.parent_folder + "/" : "") + g.folder_name + " (" +
                        std::to_string(g.item_ids.size()) + ")");
  // Regular groups come first, then special ones. The two Paris files share a day and meet the
  // minimum of two, so they go into a year folder. The counts, 2, 1, 4 and 1, add up to the eight
  // loaded items.
  EXPECT_EQ(folders, (std::vector<std::string>{"2021/2021-07-04 (2)", "WhatsApp, 2018 (1)", "Random photos (4)",
                                               "Screenshots (1)"}));
  // The home is set to automatic, but no home is picked from this input.
  EXPECT_EQ(plan.home, std::nullopt);  // no place seen on three days
}

}  // namespace

// The device subfolders of a move preview on a folder scanned for real: a
// phone's videos carry no make or model, and where they land follows the
// setting deviceFolders and the devices the rest of their group came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "move_batches/move_preview.hpp"
#include "platform/process.hpp"
#include "preview_support.hpp"
#include "support/fixture_media.hpp"
#include "support/time_zone.hpp"

namespace {

using namespace preview_test;

class DeviceFolders : public ::testing::Test {
 protected:
  // Rewrites the make and model of photos below the source folder.
  void retag(const std::vector<std::string>& names, const std::string& make, const std::string& model) {
    platform::process::Options o;
    o.argv = {"/usr/bin/env", "exiftool", "-q", "-q", "-overwrite_original", "-Make=" + make, "-Model=" + model};
    for (const auto& name : names) o.argv.push_back((f.source / name).string());
    auto r = platform::process::run(o, {}, std::chrono::minutes(1));
    ASSERT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
  }

  static const execution::Operation& operation(const execution::Execution& e, uint64_t ordinal) {
    const auto it = std::ranges::find(e.operations, ordinal, &execution::Operation::ordinal);
    EXPECT_NE(it, e.operations.end()) << ordinal;
    return it != e.operations.end() ? *it : e.operations.front();
  }

  // Where each file goes, below its group's folder: "" for the group's
  // folder itself, else the subfolder's name.
  std::map<std::string, std::string> subfolders(const execution::Execution& e) {
    std::map<std::string, std::string> out;
    for (const auto& group : e.previewGroups)
      for (uint64_t ordinal : group.operationOrdinals) {
        const auto& op = operation(e, ordinal);
        const fs::path parent = fs::path(op.destination).parent_path();
        out[fs::path(op.source).filename().string()] =
            parent == fs::path(group.destinationPath) ? "" : parent.lexically_relative(group.destinationPath).string();
      }
    return out;
  }

  // The clips are stored in UTC and take the computer's offset: in UTC
  // they fall between their group's photos on any computer.
  test_support::ScopedTimeZone utc{"UTC0"};
  ScannedFolder f;
};

TEST_F(DeviceFolders, VideosWithoutADeviceJoinTheOnlyDeviceOfTheirGroup) {
  const fs::path media = test_support::fixture_media("make-review-media", {});
  // One phone and a clip (16 May 2023); a camera, the phone and a clip
  // (2 July 2024); photos and nothing that names a device (14 May 2023).
  for (const char* name : {"park-1.jpg", "park-2.jpg", "park-3.jpg", "park.mp4", "hike-1.jpg", "hike-2.jpg",
                           "hike-3.jpg", "hike-4.jpg", "hike.mov", "beach-1.jpg", "beach-2.jpg", "beach-3.jpg"})
    fs::copy_file(media / name, f.source / name);
  retag({"hike-3.jpg", "hike-4.jpg"}, "Apple", "iPhone 13");
  retag({"beach-1.jpg", "beach-2.jpg", "beach-3.jpg"}, "", "");
  f.choose_and_scan();

  using Folders = std::map<std::string, std::string>;
  const Folders none{{"park-1.jpg", ""}, {"park-2.jpg", ""},  {"park-3.jpg", ""},  {"park.mp4", ""},
                     {"hike-1.jpg", ""}, {"hike-2.jpg", ""},  {"hike-3.jpg", ""},  {"hike-4.jpg", ""},
                     {"hike.mov", ""},   {"beach-1.jpg", ""}, {"beach-2.jpg", ""}, {"beach-3.jpg", ""}};
  const auto with = [&](Folders changes) {
    Folders out = none;
    for (auto& [name, folder] : changes) out[name] = folder;
    return out;
  };
  const Folders hike_split{{"hike-1.jpg", "Canon EOS R6"},
                           {"hike-2.jpg", "Canon EOS R6"},
                           {"hike-3.jpg", "iPhone 13"},
                           {"hike-4.jpg", "iPhone 13"},
                           {"hike.mov", "Other device"}};
  Folders always = with(hike_split);
  for (const char* name : {"park-1.jpg", "park-2.jpg", "park-3.jpg"}) always[name] = "iPhone 13";
  always["park.mp4"] = "Other device";
  for (const char* name : {"beach-1.jpg", "beach-2.jpg", "beach-3.jpg"}) always[name] = "Other device";

  struct Case {
    const char* setting;
    Folders folders;
  };
  const Case cases[] = {{"whenMixed", with(hike_split)}, {"always", always}, {"never", none}};
  for (const Case& c : cases) {
    auto conn = f.conn();
    ASSERT_TRUE(
        conn.execute("INSERT INTO sort_settings(id,settings_json) VALUES(1,json_object('deviceFolders',?1)) "
                     "ON CONFLICT(id) DO UPDATE SET settings_json=json_set(settings_json,'$.deviceFolders',?1)",
                     {std::string(c.setting)}));
    auto preview = move_batches::move_preview(f.project);
    ASSERT_TRUE(preview) << preview.error();
    const auto& e = preview->execution;
    EXPECT_TRUE(e.conflicts.empty()) << common::json::write(common::json::to_value(e.conflicts));
    ASSERT_EQ(e.previewGroups.size(), 3u) << c.setting;
    EXPECT_EQ(subfolders(e), c.folders) << c.setting;
    // The tree the page draws lists the same subfolders.
    for (const auto& group : e.previewGroups) {
      std::set<std::string> listed, used;
      for (const auto& folder : group.sourceSubfolders) listed.insert(fs::path(folder).filename().string());
      for (uint64_t ordinal : group.operationOrdinals) {
        const fs::path parent = fs::path(operation(e, ordinal).destination).parent_path();
        if (parent != fs::path(group.destinationPath)) used.insert(parent.filename().string());
      }
      EXPECT_EQ(listed, used) << c.setting << " " << group.name;
    }
  }
}

}  // namespace

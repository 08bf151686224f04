// A project with one photo folder chosen as the review's source, for the
// tests of the review: the real project database, real folders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/sqlite.hpp"
#include "preparation/scan_support.hpp"
#include "sort_session/session.hpp"
#include "store/connection.hpp"
#include "support/inventory.hpp"
#include "support/temp_dir.hpp"

namespace review_test {

namespace fs = std::filesystem;

using scan_test::one;
using scan_test::rows;

class Review {
 public:
  Review() {
    fs::create_directories(project);
    fs::create_directories(source);
    conn();  // the project exists before a folder is chosen for it
  }

  test_support::TempDir dir;
  fs::path project = dir / "project";
  fs::path source = dir / "photos";

  common::sqlite::Connection conn() {
    auto c = store::connect(project);
    EXPECT_TRUE(c) << (c ? "" : c.error());
    return c ? std::move(*c) : common::sqlite::Connection{};
  }

  // Chooses the source folder; visual comparison off unless asked, so that
  // the plan reads no quality evidence.
  sort_session::Session choose(bool visual_comparison = false) {
    auto s = sort_session::choose_source_with_defaults(project, source, true, visual_comparison, std::nullopt);
    EXPECT_TRUE(s) << (s ? "" : s.error());
    return s ? std::move(*s) : sort_session::Session{};
  }

  // Photos of the session's root, one item each, taken at the given local
  // times ("2021-07-04 10:00:00").
  void photos(const std::string& root_id, const std::vector<std::pair<std::string, std::string>>& id_and_time) {
    auto c = conn();
    test_support::Inventory inventory(c);
    for (const auto& [id, time] : id_and_time)
      inventory.add(root_id, {.id = id, .relative_path = id + ".jpg", .times = {{"EXIF_ORIGINAL", time}}});
  }

  // Two events: a1 to a4 on one morning, b1 to b3 half a year later.
  void two_events(const std::string& root_id) {
    photos(root_id, {{"a1", "2021:07:04 10:00:00"},
                     {"a2", "2021:07:04 10:05:00"},
                     {"a3", "2021:07:04 10:10:00"},
                     {"a4", "2021:07:04 10:15:00"},
                     {"b1", "2022:01:01 09:00:00"},
                     {"b2", "2022:01:01 09:01:00"},
                     {"b3", "2022:01:01 09:02:00"}});
  }
};

}  // namespace review_test

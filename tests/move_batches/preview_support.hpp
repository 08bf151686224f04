// A source folder chosen for a review and scanned for real (the real sidecar
// on fixture media), in a real project: what move previews are built from.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/sqlite.hpp"
#include "execution/hooks.hpp"
#include "move_batches/records.hpp"
#include "preparation/pipeline.hpp"
#include "preparation/scan_support.hpp"
#include "preparation/thumbnails.hpp"
#include "sort_session/session.hpp"
#include "store/connection.hpp"
#include "support/sidecar_media.hpp"
#include "support/temp_dir.hpp"

namespace preview_test {

namespace fs = std::filesystem;

class ScannedFolder {
 public:
  ScannedFolder() {
    fs::create_directories(project);
    fs::create_directories(source);
    conn();  // the project exists before a folder is chosen for it
  }

  scan_test::RealSidecar sidecar;
  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
  test_support::TempDir dir;
  fs::path project = dir / "project";
  fs::path source = dir / "photos";
  sort_session::Session session;

  // A fixture file copied to a path below the source folder.
  fs::path put(const std::string& relative, const std::string& fixture) {
    const fs::path to = source / relative;
    fs::create_directories(to.parent_path());
    fs::copy_file(test_support::sidecar_media() / fixture, to, fs::copy_options::overwrite_existing);
    return to;
  }
  // A fixture photo with bytes of its own after the picture, so that no two
  // are copies of each other.
  fs::path put_unique(const std::string& relative, const std::string& fixture) {
    const fs::path to = put(relative, fixture);
    std::ofstream(to, std::ios::binary | std::ios::app) << "unique " << relative;
    return to;
  }
  fs::path write(const std::string& relative, const std::string& content) {
    const fs::path to = source / relative;
    fs::create_directories(to.parent_path());
    std::ofstream(to, std::ios::binary) << content;
    return to;
  }

  common::sqlite::Connection conn() {
    auto c = store::connect(project);
    EXPECT_TRUE(c) << (c ? "" : c.error());
    return c ? std::move(*c) : common::sqlite::Connection{};
  }

  // Chooses the folder for a new review and scans it.
  void choose_and_scan(bool check_duplicates = false) {
    auto s = sort_session::choose_source_with_defaults(project, source, check_duplicates, false, std::nullopt);
    ASSERT_TRUE(s) << s.error();
    session = std::move(*s);
    rescan();
  }
  void rescan() {
    auto run = preparation::start(project, [](const preparation::PreparationRun&) {});
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->state, preparation::RunState::Completed) << common::json::write(run->to_json());
  }

  // The media file id of a path below the source folder.
  std::string file_id(const std::string& relative) {
    auto c = conn();
    return scan_test::one(c, "SELECT id FROM media_files WHERE relative_path=?1", {relative});
  }
  // The logical item a file belongs to: its asset group, else "file:<id>".
  std::string item_of(const std::string& relative) {
    auto c = conn();
    const std::string id = file_id(relative);
    auto group = c.query_text("SELECT asset_group_id FROM asset_group_members WHERE media_file_id=?1", {id});
    EXPECT_TRUE(group);
    return group && *group ? **group : "file:" + id;
  }
  std::string canonical_source() const { return fs::canonical(source).string(); }
  std::string output() const { return canonical_source() + "/NORVALE"; }
};

}  // namespace preview_test

// A real project database with one source folder whose inventory rows
// describe real files, for the evidence store and the visual stage.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/sqlite.hpp"
#include "platform/files.hpp"
#include "preparation/media.hpp"
#include "store/db.hpp"
#include "support/temp_dir.hpp"

namespace quality_fixtures {

// Each Library owns a fresh temporary directory holding a "photos" folder and a "project"
// database, and keeps one connection to that database. Every failed file or SQL step is reported
// through ADD_FAILURE, a non-fatal test failure, so a broken setup step lets the test carry on to
// its own checks.
class Library {
 public:
  // The steps run in a fixed order: the photos folder is created, the project is opened, and only
  // then is a connection made. The library_roots row has to exist before record() inserts media
  // rows that point at root_id 'root'.
  Library() {
    std::filesystem::create_directories(photos());
    auto project = store::db::open_project(dir_ / "project");
    if (!project) ADD_FAILURE() << project.error().text();
    auto conn = store::db::connect(dir_ / "project");
    if (!conn) ADD_FAILURE() << conn.error().text();
    conn_ = std::move(*conn);
    // This is the single root, with id 'root', that every media_files row written by record()
    // refers to. Its path is the photos folder.
    expect(conn_.execute("INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) VALUES('root',?1,"
                         "'UNSORTED','2024-01-01','2024-01-01')",
                         {photos().string()}));
  }

  // Every relative path given to add, add_bytes and refresh is resolved under this folder.
  std::filesystem::path photos() const { return dir_.path() / "photos"; }
  common::sqlite::Connection& conn() { return conn_; }

  // Copies `source` to the relative path and records it as the inventory
  // would; returns the media file id (the relative path).
  std::string add(const std::string& relative, const std::filesystem::path& source, const std::string& kind = "PHOTO") {
    const auto path = photos() / relative;
    std::filesystem::create_directories(path.parent_path());
    // If a file already exists at the path, the copy replaces it.
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    return record(relative, kind);
  }
  // This works like add(), but the file's content is the given bytes rather than a copy of a
  // fixture.
  std::string add_bytes(const std::string& relative, const std::string& bytes, const std::string& kind = "PHOTO") {
    const auto path = photos() / relative;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // record() reads the file's size and fingerprint.
    std::ofstream(path, std::ios::binary) << bytes;
    return record(relative, kind);
  }

  // Records the file's current size, time and fingerprint, as a rescan would.
  void refresh(const std::string& relative) {
    const auto path = photos() / relative;
    auto status = platform::status(path);
    if (!status) ADD_FAILURE() << path;
    const platform::FileStatus st = status.value_or(platform::FileStatus{});
    auto fingerprint = preparation::inventory::quick_fingerprint(path, static_cast<uint64_t>(st.size));
    // If no fingerprint can be computed, an empty string is stored.
    expect(conn_.execute("UPDATE media_files SET size_bytes=?2,modified_ns=?3,quick_fingerprint=?4 WHERE id=?1",
                         {relative, st.size, preparation::inventory::modified_ns(st), fingerprint.value_or("")}));
  }

  // Puts files into one asset group with their roles.
  void group(const std::string& group_id, const std::vector<std::pair<std::string, std::string>>& members) {
    // The first member becomes the group's primary file, so `members` must not be empty. Every
    // group is stored as a 'PAIR' with confidence 1.
    expect(conn_.execute("INSERT INTO asset_groups(id,primary_media_file_id,asset_type,confidence,reason,"
                         "last_resolved_token) VALUES(?1,?2,'PAIR',1,'test','t')",
                         {group_id, members.front().first}));
    for (const auto& [file, role] : members)
      expect(conn_.execute("INSERT INTO asset_group_members(asset_group_id,media_file_id,role) VALUES(?1,?2,?3)",
                           {group_id, file, role}));
  }

  int64_t count(const std::string& sql) {
    auto n = conn_.query_int(sql);
    // A failed query and a query with no value both return -1.
    return n && *n ? **n : -1;
  }

 private:
  // The relative path is used as the id, the relative_path and the returned value. The absolute
  // path, file name and extension all come from the path under photos().
  std::string record(const std::string& relative, const std::string& kind) {
    const auto path = photos() / relative;
    auto status = platform::status(path);
    if (!status) ADD_FAILURE() << path;
    const platform::FileStatus st = status.value_or(platform::FileStatus{});
    auto fingerprint = preparation::inventory::quick_fingerprint(path, static_cast<uint64_t>(st.size));
    const auto name = path.filename().string();
    expect(conn_.execute(
        "INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
        "modified_ns,quick_fingerprint,last_seen_at) VALUES(?1,'root',?2,?1,?3,?4,?5,?6,?7,?8,'2024-01-01')",
        {relative, path.string(), name, path.extension().string(), kind, st.size,
         preparation::inventory::modified_ns(st), fingerprint.value_or("")}));
    return relative;
  }
  // This accepts any result type that converts to bool and carries error().text().
  template <class R>
  static void expect(const R& r) {
    if (!r) ADD_FAILURE() << r.error().text();
  }

  test_support::TempDir dir_;
  common::sqlite::Connection conn_;
};

}  // namespace quality_fixtures

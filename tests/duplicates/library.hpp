// A project whose inventory rows name real files of a temporary folder, for
// the tests of duplicate detection: each file is written, then recorded with
// its real size and quick fingerprint, alone or in an asset group.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/sqlite.hpp"
#include "preparation/media.hpp"
#include "store/connection.hpp"
#include "support/temp_dir.hpp"

namespace duplicates_test {

namespace fs = std::filesystem;

template <class R>
void must(const R& r) {
  ASSERT_TRUE(r) << r.error().message;
}

class Library {
 public:
  Library() {
    auto c = store::connect(dir_ / "project");
    EXPECT_TRUE(c) << (c ? "" : c.error());
    if (c) conn_ = std::move(*c);
    fs::create_directories(root());
    must(conn_.execute("INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) "
                       "VALUES('root',?1,'UNSORTED','2024-01-01T00:00:00.000Z','2024-01-01T00:00:00.000Z')",
                       {root().string()}));
  }

  common::sqlite::Connection& conn() { return conn_; }
  fs::path project() const { return dir_ / "project"; }
  fs::path root() const { return dir_ / "library"; }
  fs::path path(const std::string& relative) const { return root() / relative; }

  // A review session of the root whose scan stored `report_json` (none for
  // std::nullopt).
  void session(const std::string& id, bool check_duplicates, const std::optional<std::string>& report_json) {
    must(conn_.execute("INSERT INTO sort_sessions(id,root_id,active,check_duplicates) VALUES(?1,'root',0,?2)",
                       {id, int64_t{check_duplicates}}));
    must(conn_.execute(
        "INSERT INTO sort_scan_evidence(session_id,run_id,report_json,directories_json) "
        "VALUES(?1,'run',?2,'[]')",
        {id, report_json ? common::sqlite::Param(*report_json) : common::sqlite::Param(common::sqlite::Null{})}));
  }

  void exclude_whatsapp_sent(bool on) {
    must(conn_.execute(
        "INSERT INTO sort_settings(id,settings_json) VALUES(1,json_object('excludeWhatsappSent',json(?1))) "
        "ON CONFLICT(id) DO UPDATE SET settings_json=excluded.settings_json",
        {on ? common::sqlite::Param(std::string("true")) : common::sqlite::Param(std::string("false"))}));
  }

  // Writes the file and records it; `group` empty for a file in no group.
  // The id is the relative path, which keeps expectations readable.
  void add(const std::string& relative, const std::string& content, const std::string& group = "",
           const std::string& role = "PRIMARY") {
    dir_.write("library/" + relative, content);
    record(relative, group, role);
  }

  // Records a file already on disk with its present size and fingerprint.
  void record(const std::string& relative, const std::string& group = "", const std::string& role = "PRIMARY") {
    fs::path p = path(relative);
    uint64_t size = fs::file_size(p);
    auto fingerprint = preparation::inventory::quick_fingerprint(p, size);
    ASSERT_TRUE(fingerprint) << fingerprint.error();
    std::string name = p.filename().string();
    std::string extension = p.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    must(conn_.execute(
        "INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
        "modified_ns,quick_fingerprint,metadata_status,missing,last_seen_at,content_category) "
        "VALUES(?1,'root',?2,?1,?3,?4,'PHOTO',?5,0,?6,'EXTRACTED',0,'2024','GALLERY')",
        {relative, p.string(), name, extension, static_cast<int64_t>(size), *fingerprint}));
    if (group.empty()) return;
    must(conn_.execute("INSERT OR IGNORE INTO asset_groups(id,primary_media_file_id,asset_type,confidence,reason,"
                       "last_resolved_token) VALUES(?1,?2,'RAW_PAIR',0.98,'same name','t')",
                       {group, relative}));
    must(conn_.execute("INSERT INTO asset_group_members(asset_group_id,media_file_id,role) VALUES(?1,?2,?3)",
                       {group, relative, role}));
  }

 private:
  test_support::TempDir dir_;
  common::sqlite::Connection conn_;
};

// Content of `size` bytes that differs from another made with another
// `variant` only in the middle, so that the two share size and quick
// fingerprint and only a full hash tells them apart.
inline std::string middle_differs(size_t size, char variant) {
  std::string s(size, 'x');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  s[size / 2] = variant;
  return s;
}

}  // namespace duplicates_test

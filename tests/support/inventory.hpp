// Fills a real project database with the inventory rows a scan writes
// (media files, asset groups, capture-time and position evidence), for tests
// and benchmarks of what is read from the inventory.
#pragma once

#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/sqlite.hpp"

namespace test_support {

// One row of capture-time evidence for a file. `value` is written into both value_utc_or_local and
// raw_value, and timezone_known is always stored as 0.
struct CaptureRow {
  std::string source;
  std::string value;
  std::string strength = "STRONG";
};

// The defaults describe an extracted gallery photo. An empty optional field becomes SQL NULL for
// make and model; an empty geo or asset_group means that row is not written at all.
struct InventoryFile {
  std::string id = {};
  std::string relative_path = {};
  std::string media_kind = "PHOTO";
  std::string content_category = "GALLERY";
  std::string metadata_status = "EXTRACTED";
  std::optional<std::string> make = std::nullopt;
  std::optional<std::string> model = std::nullopt;
  std::vector<CaptureRow> times = {};
  std::optional<std::pair<double, double>> geo = std::nullopt;
  std::optional<std::string> asset_group = std::nullopt;  // with `role`
  std::string role = "PRIMARY";
  bool missing = false;
};

class Inventory {
 public:
  explicit Inventory(common::sqlite::Connection& conn) : conn_(conn) {}

  // Every root gets kind UNSORTED and the same fixed created and last-seen timestamps.
  void add_root(const std::string& id, const std::string& path) {
    must(conn_.execute("INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) "
                       "VALUES(?1,?2,'UNSORTED','2024-01-01T00:00:00.000Z','2024-01-01T00:00:00.000Z')",
                       {id, path}));
  }

  // The filename is the text after the last '/', and the extension is the text after the last '.'
  // of that name, without the dot. For example, "2023/IMG_1.JPG" gives IMG_1.JPG and JPG, and a
  // name with no dot gives an empty extension. absolute_path is always "/library/" plus the
  // relative path, whatever the root's own path is.
  void add(const std::string& root, const InventoryFile& f) {
    const auto slash = f.relative_path.find_last_of('/');
    const std::string name = slash == std::string::npos ? f.relative_path : f.relative_path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    // Maps an empty optional to a NULL parameter.
    auto opt = [](const std::optional<std::string>& s) -> common::sqlite::Param {
      return s ? common::sqlite::Param{*s} : common::sqlite::Param{common::sqlite::Null{}};
    };
    must(conn_.execute(
        "INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
        "modified_ns,quick_fingerprint,metadata_status,camera_make,camera_model,missing,last_seen_at,"
        "content_category) VALUES(?1,?2,'/library/'||?3,?3,?4,?5,?6,1000,0,'00',?7,?8,?9,?10,'2024',?11)",
        {f.id, root, f.relative_path, name, extension, f.media_kind, f.metadata_status, opt(f.make), opt(f.model),
         int64_t{f.missing}, f.content_category}));
    // Each evidence id is the file id, a '/', and a counter shared by every file added through
    // this Inventory. So ids never collide across files, e.g. "a/1", "a/2", then "b/3".
    for (const CaptureRow& t : f.times)
      must(conn_.execute("INSERT INTO capture_time_evidence(id,media_file_id,source,value_utc_or_local,raw_value,"
                         "timezone_known,strength) VALUES(?1,?2,?3,?4,?4,0,?5)",
                         {f.id + "/" + std::to_string(++rows_), f.id, t.source, t.value, t.strength}));
    if (f.geo)
      must(conn_.execute("INSERT INTO geo_evidence(media_file_id,latitude,longitude,source) VALUES(?1,?2,?3,'EXIF')",
                         {f.id, f.geo->first, f.geo->second}));
    if (f.asset_group) {
      // The first member added stands as the group's primary file.
      must(conn_.execute("INSERT OR IGNORE INTO asset_groups(id,primary_media_file_id,asset_type,confidence,reason,"
                         "last_resolved_token) VALUES(?1,?2,'PAIR',1.0,'same name','t')",
                         {*f.asset_group, f.id}));
      // The role is stored per member only, so the group's primary stays the first file added even
      // if a later member has role PRIMARY.
      must(conn_.execute("INSERT INTO asset_group_members(asset_group_id,media_file_id,role) VALUES(?1,?2,?3)",
                         {*f.asset_group, f.id, f.role}));
    }
  }

 private:
  // Any failed result prints its error message and aborts the whole test process instead of
  // returning.
  template <class R>
  static void must(const R& r) {
    if (!r) {
      std::fprintf(stderr, "inventory fixture: %s\n", r.error().message.c_str());
      std::abort();
    }
  }
  // Held by reference, so the connection must outlive this Inventory.
  common::sqlite::Connection& conn_;
  int rows_ = 0;
};

}  // namespace test_support

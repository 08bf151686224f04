// Asset groups: the files that make one picture (a RAW and its JPEG, a Live
// Photo's still and movie, an edit record beside its image) grouped into one
// asset, recomputed from the whole present inventory on every scan.
//
// Files can only share a group when they lie in the same folder of the same
// root and carry the same content identifier or, lacking one, the same stem
// ignoring case. A group keeps its id for as long as the same file is its
// primary member.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "preparation/media.hpp"

namespace preparation::assets {

class AssetError {
 public:
  enum class Kind { Project, Database };
  static AssetError project(std::string text) { return {Kind::Project, std::move(text)}; }
  static AssetError database(std::string text) { return {Kind::Database, std::move(text)}; }
  Kind kind() const { return kind_; }
  std::string text() const;

 private:
  AssetError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// A file's part in its asset group, as asset_group_members.role keeps it: the
// Primary stands for the asset, the others are its sidecar, Live Photo movie,
// RAW or any other companion. A file in no group counts as Primary. The words
// live in assets.cpp alone and never change.
enum class MemberRole : uint8_t { Primary, Sidecar, VideoComponent, Raw, Auxiliary };

std::string_view word(MemberRole role);
// word as an owned string, for statement parameters.
std::string stored(MemberRole role);
// The role a stored row keeps as `text`; another word fails with a sentence
// that names it.
[[nodiscard]] common::Result<MemberRole> stored_member_role(std::string_view text);

// One present file as the grouping sees it.
struct Media {
  std::optional<int64_t> capture_time;  // UTC seconds of its best capture-time evidence
  std::string id;
  std::string relative_path;
  std::string stem;  // file name without its last extension, lower-cased
  std::string extension;
  inventory::MediaKind media_kind = inventory::MediaKind::Other;
};

// Regroups every present file of every root of the project in one
// transaction; the number of groups written. The caller holds the job slot
// and the workspace lock.
[[nodiscard]] std::expected<uint64_t, AssetError> resolve_groups(const std::filesystem::path& project);
// The same on the caller's connection to the project's database (foreign
// keys on, outside any transaction).
[[nodiscard]] std::expected<uint64_t, AssetError> resolve_groups(common::sqlite::Connection& conn);

namespace testing {
// Writes the record a regroup by the code `code` (a build id and ICU version
// as the record names them) leaves when it finds the stored groups to be the
// ones it decides for the stored inputs, whatever they are.
[[nodiscard]] common::Result<void> record_stored_groups_as(const std::filesystem::path& project,
                                                           const std::string& code);
// The code this program records its regroups as.
std::optional<std::string> grouping_code();
}  // namespace testing

// Writes one group (keeping the id of the group that already has this
// primary) and its members in list order.
[[nodiscard]] common::sqlite::Result<void> save_group(common::sqlite::Connection& conn, const std::string& primary_id,
                                                      const std::string& asset_type, const std::string& reason,
                                                      double confidence, const std::string& token,
                                                      const std::vector<Media>& members);

// True when every file has a capture time and they lie less than 6 seconds apart.
bool capture_times_are_close(const std::vector<const Media*>& files);

// Seconds since 1970 of an RFC 3339 time, an EXIF time with a numeric offset,
// or an EXIF time without one (read as UTC); nothing for anything else.
std::optional<int64_t> parse_capture_time(std::string_view text);

}  // namespace preparation::assets

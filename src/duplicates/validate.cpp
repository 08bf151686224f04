/*
 * Checks, just before a move, that a duplicates report still matches the database and the files.
 * validate compares the recorded membership of folders and units with what the file system and the
 * database hold now. It then re-proves each unit file's identity, signature, size and hash, and
 * finally compares every copy with its retained unit byte for byte. The first failure stops the
 * check and becomes its result.
 */
#include "duplicates/validate.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "duplicates/evidence.hpp"
#include "platform/file_reading.hpp"
#include "platform/filesystem.hpp"
#include "preparation/assets.hpp"

namespace duplicates {

using grouping::duplicates_report::Evidence;
using grouping::duplicates_report::Report;
using grouping::duplicates_report::Unit;

namespace {

namespace efs = platform::filesystem;

constexpr const char* kMembershipChanged = "Companion membership changed. Scan and review again.";
constexpr const char* kContentsChanged = "Duplicate contents changed; scan and review again";

// (file id, role) pairs of a unit.
using Members = std::vector<std::pair<std::string, std::string>>;

[[nodiscard]] common::Result<std::map<std::string, Members>> current_membership(common::sqlite::Connection& conn) {
  // Non-missing files only, so a unit whose file is marked missing no longer matches its recorded
  // members. A file in no group gets the unit id "file:" plus its id, and ORDER BY m.id lists each
  // unit's pairs in file id order, as the sorted list in check_unit does.
  auto st = conn.prepare(
      "SELECT coalesce(gm.asset_group_id,'file:'||m.id),m.id,coalesce(gm.role,?1) FROM media_files m "
      "LEFT JOIN asset_group_members gm ON gm.media_file_id=m.id WHERE m.missing=0 ORDER BY m.id");
  if (!st) return std::unexpected(st.error().message);
  // A file in no group stands for itself.
  st->bind(1, preparation::assets::stored(preparation::assets::MemberRole::Primary));
  std::map<std::string, Members> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) return out;
    out[st->text(0)].emplace_back(st->text(1), st->text(2));
  }
}

[[nodiscard]] common::Result<void> check_file(const Evidence& file, const std::atomic<bool>& never) {
  const std::filesystem::path path(file.absolute_path);
  auto changed = [&] {
    return std::unexpected(fmt::format("Duplicate evidence changed: {}. Scan and review again.", file.relative_path));
  };
  NORVALE_TRY(efs::no_symlinks(path));
  auto identity = efs::identity(path);
  NORVALE_TRY(identity);
  // Cheapest checks first; the whole file is hashed only when identity, signature and size all
  // still match.
  if (*identity != file.identity) return changed();
  auto signature = efs::metadata::signature_impl(path, false);
  NORVALE_TRY(signature);
  if (*signature != file.metadata_signature) return changed();
  auto size = platform::size_following_links(path);
  NORVALE_TRY(size);
  if (*size != file.size_bytes) return changed();
  auto sha256 = read_hash(path, never);
  NORVALE_TRY(sha256);
  if (*sha256 != file.sha256) return changed();
  return {};
}

[[nodiscard]] common::Result<void> check_unit(const Unit& unit, const std::map<std::string, Members>& membership,
                                              const std::atomic<bool>& never) {
  Members recorded;
  for (const auto& f : unit.files) recorded.emplace_back(f.id, f.role);
  std::sort(recorded.begin(), recorded.end());
  auto now = membership.find(unit.id);
  // A unit absent from the database now fails too, as does any added or removed member or a member
  // whose role changed.
  if (now == membership.end() || now->second != recorded) return std::unexpected(std::string(kMembershipChanged));
  for (const auto& file : unit.files)
    if (auto r = check_file(file, never); !r) return r;
  return {};
}

}  // namespace

common::Result<void> validate(const Report& report, common::sqlite::Connection& conn) {
  // A report without sets moves no duplicates, so neither the database nor any file is read.
  if (report.sets.empty()) return {};
  auto membership = current_membership(conn);
  NORVALE_TRY(membership);
  for (const auto& folder : report.membership_directories) {
    auto listed = directory_names(folder.path);
    NORVALE_TRY(listed);
    if (*listed != folder.names)
      return std::unexpected(fmt::format("Companion membership changed in {}. Scan and review again.", folder.path));
  }
  // Nothing stops this check halfway: the move waits for its answer.
  const std::atomic<bool> never{false};
  for (const auto& set : report.sets) {
    if (auto r = check_unit(set.retained, *membership, never); !r) return r;
    for (const auto& copy : set.copies)
      if (auto r = check_unit(copy, *membership, never); !r) return r;
    // Bytes are compared only after every unit of the set passed its own checks.
    for (const auto& copy : set.copies) {
      auto same = units_equal(set.retained, copy, never);
      NORVALE_TRY(same);
      if (!*same) return std::unexpected(std::string(kContentsChanged));
    }
  }
  return {};
}

}  // namespace duplicates

// The review plan, derived anew on every request: nothing of it is stored.
// (The pages of a group's items answer from groups and items kept in memory
// while nothing they depend on changed: kept_plan.hpp.)
//
// Inputs, in the order they are read: the active session; the health of its
// folder; the grouping input of its root (plus the items that completed move
// batches already took out of the inventory, minus the duplicate copies); the
// names already present in the output folder (and in its year folders when
// those are on), less the folders owned by completed batches, plus
// "DUPLICATES"; the edit list; the stored photo quality evidence when visual
// comparison is on. The grouping then makes the plan, which gets the
// duplicates report, the edit flags and the quality summary.
//
// A derivation takes no lock and writes nothing but the roots' last-seen
// stamps; its own connection is closed when it ends.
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
#include "grouping/input.hpp"
#include "grouping/records.hpp"
#include "sort_session/session.hpp"

namespace sort_session {

namespace plan {

// The derived review, owned by the caller.
struct Derived {
  grouping::GroupPlan plan;
  Session session;
  grouping::input::SourceItems source;
  // Paths relative to the output folder that counted as taken: "name" or
  // "year/name"; the last is always "DUPLICATES".
  std::vector<std::string> reserved_names;
  // The grouping input before the duplicate copies were left out, or none
  // when none were (it is then `source`). Only scans and moves change it,
  // and both are excluded while a change of the review holds its guards, so
  // the change's reply reuses it.
  std::optional<grouping::input::SourceItems> inventory;
  // What the output folder held as the plan read it ("name" or
  // "year/name"), before the names of completed batches were freed.
  std::vector<std::string> output_names;
  // Whether some photo's evidence was believed only after reading its file:
  // the plan then holds for those files as they were read.
  bool read_files = false;

  // The plan after a rename written in the caller's open transaction, grouped
  // again from the same items without reading quality evidence: the groups
  // keep their quality results and device folders. Refused when any group's
  // members or order changed.
  [[nodiscard]] common::Result<grouping::GroupPlan> renamed_plan(common::sqlite::Connection& conn) &&;
};

// What a derivation is for. A page of a group's items needs the groups and
// their items but not how much of the photo checks' evidence is usable: that
// count checks every analysed photo's file on disk and reads its evidence a
// second time, most of a page's time in a big library. `Members` leaves it
// out; the groups and items come out the same.
enum class Scope : uint8_t { Review, Members };

[[nodiscard]] common::Result<Derived> derive(const std::filesystem::path& project, Scope scope = Scope::Review);

// The two halves of a derivation, for a change that must answer from inside
// its own transaction: the active session, refused unless its folder is
// available; then the plan assembled through the given connection with the
// session's settings as given.
[[nodiscard]] common::Result<Session> available_session(const std::filesystem::path& project);
[[nodiscard]] common::Result<Derived> assemble(common::sqlite::Connection& conn, Session session,
                                               Scope scope = Scope::Review);
// The same from an inventory read before, under the same guards.
[[nodiscard]] common::Result<Derived> assemble(common::sqlite::Connection& conn, Session session,
                                               grouping::input::SourceItems inventory, Scope scope = Scope::Review);

// Every entry name directly inside the folder, in listing order, dot names
// included; a missing folder has none.
[[nodiscard]] common::Result<std::vector<std::string>> folder_names(const std::filesystem::path& folder);

// The names taken in the session's output folder, as a plan reads them:
// every entry of it and, with year folders on, "year/name" for each entry of
// its year folders. Refused when a folder of its path is a symbolic link.
[[nodiscard]] common::Result<std::vector<std::string>> output_names(const Session& session);

}  // namespace plan

// The plan of the active review.
[[nodiscard]] common::Result<grouping::GroupPlan> groups(const std::filesystem::path& project);

// Exactly four ASCII digits.
bool is_year_folder(std::string_view name);

inline constexpr const char* kNoSession = "Choose a photo folder first.";
inline constexpr const char* kFolderUnavailable = "The photo folder is unavailable or changed. Reconnect it and retry.";
inline constexpr const char* kDestinationEncoding = "Invalid destination encoding";
inline constexpr const char* kMembershipChanged = "Group membership changed while renaming. Try again.";

}  // namespace sort_session

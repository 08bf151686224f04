// The groups and items of the review last derived in this process, kept so
// that each page of a big group does not derive the whole review again (in a
// library of 20,000 analysed photos that is seconds a page, nearly all of it
// reading the photo checks' evidence).
//
// What is kept answers only while nothing it was derived from has changed:
// - the project's database: a connection of the keeper's own asks SQLite
//   whether any other connection, of this process or another, committed
//   since (`PRAGMA data_version`). Nothing is written through it but the
//   root's last-seen stamp that every derivation writes and no plan reads
//   (`stamped_roots`), so that deriving leaves what is kept in place; a
//   replaced database file is a different one;
// - what lies outside it, read again on every page and compared: the session
//   (its settings, and the root folder's health), the names in the output
//   folder and the time zone rules of this process.
// A plan whose evidence was believed only after reading photo files (RAW
// and portable evidence is checked against the file's content) depends on
// those files and is not kept. One project is kept at a time: the last one
// asked for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"
#include "grouping/records.hpp"
#include "sort_session/plan.hpp"
#include "sort_session/session.hpp"
#include "store/roots.hpp"

namespace sort_session::plan {

// What a page of a group's items reads of a derived review.
struct Members {
  Session session;
  std::vector<grouping::Item> items;  // ascending by id
  std::vector<grouping::Group> groups;
  std::vector<grouping::Group> special;
  std::unordered_map<std::string, int32_t> utc_offsets;
};

// The review's groups and items as `derive(project, Scope::Members)` gives
// them, from what is kept when nothing it depends on changed.
[[nodiscard]] common::Result<std::shared_ptr<const Members>> members(const std::filesystem::path& project);

// The whole review, derived anew as `derive(project)` does; its groups and
// items are kept for the pages that follow.
[[nodiscard]] common::Result<Derived> derive_and_keep(const std::filesystem::path& project);

// The project's roots as `store::roots::list_roots` gives them, the
// last-seen stamp written through the keeper's watch when it watches this
// project. Errors are the review's words.
[[nodiscard]] common::Result<std::vector<store::roots::LibraryRoot>> stamped_roots(
    const std::filesystem::path& project);

namespace testing {
// Whether the last call of `members` answered from what was kept.
bool last_answer_kept();
}  // namespace testing

}  // namespace sort_session::plan

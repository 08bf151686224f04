// The proof, just before files are moved, that a duplicates report still
// holds: the companion membership in the database, the listings of the
// member folders, every member file's identity, metadata, size and hash,
// and the byte equality of every copy with its retained unit. The move
// preview builder checks the loaded report; the apply path checks the copy
// frozen in the execution record. Partial matches are not read.
#pragma once

#include <expected>
#include <string>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "grouping/duplicates_report.hpp"

namespace duplicates {

// Nothing, or the first failure: the database's or the file system's text,
// "Companion membership changed in {folder}. Scan and review again.",
// "Companion membership changed. Scan and review again.", "Duplicate
// evidence changed: {relative path}. Scan and review again." or "Duplicate
// contents changed; scan and review again". Changes nothing.
[[nodiscard]] common::Result<void> validate(const grouping::duplicates_report::Report& report,
                                            common::sqlite::Connection& conn);

}  // namespace duplicates

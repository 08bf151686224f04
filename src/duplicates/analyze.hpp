// The duplicate check of a scan: which inventoried assets of a root are
// byte-identical copies of one another.
//
// A unit (an asset group such as RAW+JPEG, or a lone file) is a copy of
// another only when both hold the same number of files with the same roles
// and sizes, every pair of files has the same SHA-256 and every pair is equal
// byte for byte. The work is held down in three steps:
//
//   1. only files whose (size, quick fingerprint) occurs more than once are
//      hashed, on at most four worker threads;
//   2. units are compared only with units of an equal key (roles, sizes and
//      hashes of their files);
//   3. bytes are compared only for units of equal keys, and for files of
//      equal hash whose units differ (the partial matches).
//
// The workers share only the read-only job list, an atomic next-job counter
// and the cancel flag; they send each result to the calling thread, which
// alone touches the connection, the evidence and the progress callback.
//
//   auto report = duplicates::analyze(conn, root_id, cancel, [&](uint64_t checked) { ... });
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "grouping/duplicates_report.hpp"

namespace duplicates {

// Called on the calling thread after every hashing result with the number of
// results so far.
using Progress = std::function<void(uint64_t checked)>;

// The report of the root's present files, or the text that ended the check:
// a database error, "Duplicate check cancelled", a failed confirmation of a
// partial match, a member folder that cannot be listed, or "Companion
// membership changed in {folder}. Scan again.". Files that cannot be checked
// become issues of the report instead. Writes nothing.
[[nodiscard]] common::Result<grouping::duplicates_report::Report> analyze(common::sqlite::Connection& conn,
                                                                          const std::string& root_id,
                                                                          const std::atomic<bool>& cancel,
                                                                          const Progress& progress);

}  // namespace duplicates

// The review revision: one hash of everything a review's plan is derived
// from (the grouping settings row, the session's RAW export settings, its
// scan evidence and its edits). A blueprint frozen under one revision stays
// usable for further batches only while the session's revision is the same.
//
// The hashed text is a compact JSON array whose form is fixed, because
// revisions are stored: stored texts enter as JSON strings exactly as they
// are stored (so a settings row rewritten with other spacing is a change),
// edits enter as the records the edit list stores, and a missing row is
// null in its place:
//
//   [settings or null, RAW settings or null,
//    null or [run id, report or null, directories], [edit, ...]]
#pragma once

#include <string>

#include "common/error.hpp"
#include "common/sqlite.hpp"

namespace move_batches {

// The session's revision as 64 lower-case hex digits. Reads only, on the
// caller's connection and inside whatever transaction it has open.
[[nodiscard]] common::Result<std::string> revision(common::sqlite::Connection& conn, const std::string& session_id);

}  // namespace move_batches

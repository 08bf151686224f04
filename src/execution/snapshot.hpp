// The single place where the live rows of an execution are laid over its
// immutable snapshot.
#pragma once

#include <expected>
#include <string>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "execution/records.hpp"

namespace execution::snapshot {

// status and error, the journal's phases, states and errors, the planned
// folders once each, the source-folder cleanup results and the Undo status.
[[nodiscard]] common::Result<Execution> load_state(common::sqlite::Connection& conn, const std::string& id,
                                                   Execution execution);

}  // namespace execution::snapshot

// The single place where the live rows of an execution are laid over its
// immutable snapshot.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "execution/records.hpp"

namespace execution::snapshot {

// status and error, the journal's phases, states and errors, the planned
// folders once each, the source-folder cleanup results and the Undo status.
[[nodiscard]] common::Result<Execution> load_state(common::sqlite::Connection& conn, const std::string& id,
                                                   Execution execution);

// The stored values load_state replaces and reads again when it lays the
// state anew: the planned folders and each operation's phase, state and
// error. Everything else it lays comes from the database alone.
struct Replaced {
  std::vector<std::string> directories;
  std::vector<std::tuple<Phase, OperationState, std::optional<std::string>>> operations;
};
Replaced replaced_by_load(const Execution& stored);
// The execution as its snapshot holds it, from one loaded from that snapshot
// and what the load replaced: ready for load_state again without a copy of
// the whole plan kept beside it.
Execution as_stored(Execution loaded, Replaced replaced);

}  // namespace execution::snapshot

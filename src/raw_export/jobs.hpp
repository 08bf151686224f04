// RAW export jobs: one per applied move with an export plan.
#pragma once

#include <expected>
#include <string>

#include "common/sqlite.hpp"

namespace raw_export::jobs {

// Called inside the transaction that records an applied Undo: the undone
// move's export job may no longer export the files it has not exported yet.
std::expected<void, std::string> invalidate_undo(sqlite::Connection& conn, const std::string& move_id);

}  // namespace raw_export::jobs

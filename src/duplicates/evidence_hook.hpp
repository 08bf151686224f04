// HOOK for the duplicate-detection subsystem, which replaces the body of
// validate_evidence with its report check once its report record exists.
// Until then the evidence is an opaque JSON value that the move engine
// carries without looking inside.
#pragma once

#include <expected>
#include <string>

#include "common/json.hpp"
#include "common/sqlite.hpp"

namespace duplicates {

// Whether the duplicate-check report frozen in an execution still holds for
// the project as it is now: nothing, or the refusal text.
std::expected<void, std::string> validate_evidence(const json::Value& report, sqlite::Connection& conn);

}  // namespace duplicates

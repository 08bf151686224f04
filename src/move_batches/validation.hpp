// The move engine's questions to the batch layer: is a batch preview still
// the batch that was frozen, and which destination folders does it inherit
// from earlier batches of the same review.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "common/sqlite.hpp"
#include "execution/records.hpp"

namespace move_batches {

// Nothing, or the refusal text. An execution without a batch binding passes.
std::expected<void, std::string> validate_execution_conn(sqlite::Connection& conn, const execution::Execution& execution);

// (folder path, identity) pairs created by earlier completed batches; empty
// for an execution without a batch binding.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> inherited_directories_conn(
    sqlite::Connection& conn, const std::string& execution_id);

}  // namespace move_batches

// The status of an execution as execution_snapshots keeps it. It lives below
// the move engine because the review guard (connection.hpp) reads it too; the
// engine's states.hpp hands it out as execution::Status through this one
// table. The words never change, or stored projects stop reading.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/json.hpp"

namespace store::execution_status {

enum class Status : uint8_t { Preview, Applying, RecoveryRequired, Interrupted, Applied, Invalidated };

// The words, indexed by the enumerator's value: here alone.
inline constexpr std::array<std::string_view, 6> kWords{"PREVIEW",     "APPLYING", "RECOVERY_REQUIRED",
                                                        "INTERRUPTED", "APPLIED",  "INVALIDATED"};

// An Apply, Undo or Redo that started and has not finished: recovery resumes
// these, and no review decision or scan may change the project meanwhile.
inline constexpr std::array<Status, 3> kUnfinished{Status::Applying, Status::RecoveryRequired, Status::Interrupted};

std::string_view word(Status status);
bool unfinished(Status status);

// How JSON records read and write a status: as its word.
Status read_word(const common::json::In& in, std::type_identity<Status>);
std::string write_word(Status status);

}  // namespace store::execution_status

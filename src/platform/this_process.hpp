// What this process asks of the system about itself: a thread with a stack
// of a chosen size, an end as abrupt as a crash, and the identity of its code.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace platform {

// Runs the job on a thread of its own whose stack holds `stack_bytes`, and
// waits for it; the system's error text when the thread cannot be made.
[[nodiscard]] common::Result<void> run_with_stack(size_t stack_bytes, const std::function<void()>& job);

// Ends this process at once, as a kill would: no handler runs and nothing is
// flushed, so what is on disk is what a crash at this point leaves.
[[noreturn]] void end_abruptly();

// The build id the linker gave the loaded object holding this code, as hex:
// any change to the code gives another. None when it carries none.
std::optional<std::string> code_identity();

}  // namespace platform

// Applying a preview (a move, an Undo or a Redo) and finishing an execution
// an earlier run left unfinished: every check that must pass before a file
// is touched, the preparation in one transaction, then the move loop.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "execution/move_loop.hpp"
#include "execution/records.hpp"

namespace execution {

// Applies the preview; the execution after the move loop, with its live state.
[[nodiscard]] common::Result<Execution> apply_with_progress(const std::filesystem::path& project,
                                                            const std::string& preview_id,
                                                            const ProgressCallback& progress);

// Reconciles an unfinished execution and, when nothing conflicts, finishes it.
[[nodiscard]] common::Result<Execution> resume_impl(const std::filesystem::path& project, const std::string& id,
                                                    const ProgressCallback& progress);

inline constexpr const char* kUnfrozenPreview =
    "This move preview was not frozen with its review. Make a new move preview.";

// One sentence for the user about a technical failure text.
std::string plain_problem(std::string_view technical);

// The execution an Undo (undoOf) or Redo (redoOf) reverses, loaded with its
// live state; none for a plain move.
[[nodiscard]] common::Result<std::optional<Execution>> inverse_parent(common::sqlite::Connection& conn,
                                                                      const Execution& execution);

}  // namespace execution

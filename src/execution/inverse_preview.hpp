// Undo and Redo previews: new executions that move the files of the newest
// move back (Undo) or forward again after an Undo (Redo).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "common/error.hpp"
#include "execution/records.hpp"

namespace execution::undo {

// Builds and stores the PREVIEW execution reversing `id`, which must be the
// head of the move history. Files that cannot be put back become conflicts
// of the preview, never a failure.
[[nodiscard]] common::Result<Execution> inverse_preview(const std::filesystem::path& workspace, const std::string& id,
                                                        bool redo);

}  // namespace execution::undo

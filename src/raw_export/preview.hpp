// The look preview of one RAW photo of the review: staged under the
// process-wide preview lock, the workspace lock and the job slot, all three
// released before the render runs, so a preview waits only for another
// preview's staging and never for its rendering.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "common/error.hpp"
#include "raw_export/types.hpp"

namespace raw_export::renderer {

inline constexpr const char* kNoRawPhoto = "Choose a RAW photo from this review.";

// "data:image/jpeg;base64,…" of the item's first RAW file in the look, at
// most 1600 pixels on the longer side.
[[nodiscard]] common::Result<std::string> preview(const std::filesystem::path& project, const std::string& item_id,
                                                  types::Look look);

}  // namespace raw_export::renderer

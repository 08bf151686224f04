// The launcher of the embedded image preview helper (helpers/preview): one
// helper process per picture, at most 30 seconds each. The helper file lives
// in "cache/preview-helper" of the project folder and is hashed again only
// when its identity, modification time or change time differs from the copy
// this process last found good.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "preparation/embedded_helper.hpp"

namespace preparation::media::native_preview {

inline constexpr const char* kIntegrityFailed = "Bundled preview helper failed integrity validation";
inline constexpr const char* kTimedOut = "Preview helper timed out";

// Writes a JPEG rendition of `input` to `output`, no larger than
// `max_pixel_size` on its longest edge (0: full size). Failures: the texts
// of embedded_helper::install, kTimedOut, or "Preview helper failed: {}"
// with the helper's trimmed standard error. `output` should be a temporary
// name: a failed render may leave part of it behind.
[[nodiscard]] common::Result<void> render(const std::filesystem::path& project, const std::filesystem::path& input,
                                          const std::filesystem::path& output, uint32_t max_pixel_size);

namespace testing {
// Runs this program in place of the embedded helper (nothing: the helper again).
void set_program(std::optional<embedded_helper::Program> program);
// The time a render may take (nothing: 30 seconds again).
void set_limit(std::optional<std::chrono::milliseconds> limit);
}  // namespace testing

}  // namespace preparation::media::native_preview

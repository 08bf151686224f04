/*
 * Renders one picture by running the embedded preview helper. The helper is installed in, or
 * reused from, the project's "cache/preview-helper" and is then run with the input, output and
 * size as arguments under a time limit. A timeout and a non-zero exit become error texts. The test
 * hooks replace the program and the limit; each render reads them once, under a mutex.
 */
#include "preparation/native_preview.hpp"
#include "common/error.hpp"

#include <mutex>
#include <string_view>

NORVALE_EMBEDDED_HELPER(preview)

namespace preparation::media::native_preview {
namespace {

// Guards both overrides; render copies them under this lock, so a concurrent setter cannot change
// a render that has already started.
std::mutex overrides_mutex;
std::optional<embedded_helper::Program> program_override;
std::optional<std::chrono::milliseconds> limit_override;

// Text made only of whitespace gives an empty view; "  bad file\n" gives "bad file".
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

common::Result<void> render(const std::filesystem::path& project, const std::filesystem::path& input,
                            const std::filesystem::path& output, uint32_t max_pixel_size) {
  embedded_helper::Program program = embedded_helper::programs::preview();
  std::chrono::milliseconds limit = embedded_helper::kDefaultLimit;
  {
    std::lock_guard lock(overrides_mutex);
    if (program_override) program = *program_override;
    if (limit_override) limit = *limit_override;
  }
  auto helper = embedded_helper::install(program, {.folder = project / "cache" / "preview-helper",
                                                   .check = embedded_helper::Check::WhenChanged,
                                                   .integrity_text = kIntegrityFailed});
  NORVALE_TRY(helper);
  auto done = embedded_helper::run(*helper, {.args = {input.string(), output.string(), std::to_string(max_pixel_size)}},
                                   {}, {.timeout = limit, .max_err = 64 * 1024});
  NORVALE_TRY(done);
  // Checked before the exit status, so that a helper stopped for its time limit is reported as a
  // timeout rather than as a failure.
  if (done->timed_out) return std::unexpected(kTimedOut);
  if (!done->status.success()) return std::unexpected("Preview helper failed: " + std::string(trimmed(done->err)));
  return {};
}

namespace testing {
void set_program(std::optional<embedded_helper::Program> program) {
  std::lock_guard lock(overrides_mutex);
  program_override = program;
}
void set_limit(std::optional<std::chrono::milliseconds> limit) {
  std::lock_guard lock(overrides_mutex);
  limit_override = limit;
}
}  // namespace testing

}  // namespace preparation::media::native_preview

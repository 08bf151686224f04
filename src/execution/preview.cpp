/*
 * Hashes a plan's JSON text into its signature, and walks up a path's parents until one exists,
 * giving that ancestor's canonical path.
 */
#include "execution/preview.hpp"
#include "common/error.hpp"

#include "common/sha256.hpp"
#include "execution/paths.hpp"
#include "platform/files.hpp"

namespace execution::preview {

common::Result<std::string> signature(const MovePlan& plan) {
  std::string text;
  try {
    text = common::json::to_text(plan);
  } catch (const std::exception& e) {
    // A plan that cannot be turned into text yields the exception's message as the error instead
    // of throwing.
    return std::unexpected(std::string(e.what()));
  }
  return common::sha256_hex(text);
}

common::Result<std::string> nearest_existing(const std::string& path) {
  std::optional<std::string> current = path;
  while (current) {
    auto resolved = platform::resolved_path_if_present(*current);
    NORVALE_TRY(resolved);
    if (*resolved) return std::move(**resolved);
    // Once parent gives no path, the loop ends and the volume counts as unavailable.
    current = paths::parent(*current);
  }
  return std::unexpected(std::string("Destination volume is unavailable"));
}

}  // namespace execution::preview

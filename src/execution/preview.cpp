#include "execution/preview.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "execution/paths.hpp"

namespace execution::preview {

std::expected<std::string, std::string> signature(const MovePlan& plan) {
  std::string text;
  try {
    text = json::to_text(plan);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return common::sha256_hex(text);
}

std::expected<std::string, std::string> nearest_existing(const std::string& path) {
  std::optional<std::string> current = path;
  while (current) {
    struct stat st;
    if (::stat(current->c_str(), &st) == 0) {
      std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(current->c_str(), nullptr), &std::free);
      if (!resolved) return std::unexpected(common::last_os_error());
      return std::string(resolved.get());
    }
    if (errno != ENOENT) return std::unexpected(common::last_os_error());
    current = paths::parent(*current);
  }
  return std::unexpected(std::string("Destination volume is unavailable"));
}

}  // namespace execution::preview

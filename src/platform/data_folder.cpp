#include "platform/data_folder.hpp"

#include <cstdlib>

namespace platform {

std::expected<std::filesystem::path, std::string> application_data_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg) / "norvale";
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::unexpected("The application data folder is unavailable: HOME is not set");
  return std::filesystem::path(home) / ".local" / "share" / "norvale";
}

}  // namespace platform

namespace platform {

std::optional<std::filesystem::path> resource_folder() {
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  auto folder = program.parent_path();
  auto installed = folder.parent_path() / "share" / "norvale";
  if (std::filesystem::is_directory(installed, ec)) return installed;
  // build/src/app/norvale or build/tests/x/y: the build folder is where the
  // sidecar program was built.
  for (auto up = folder; !up.empty() && up != up.root_path(); up = up.parent_path()) {
    if (std::filesystem::is_regular_file(up / "sidecar" / "norvale-sidecar", ec)) return up;
  }
  return std::nullopt;
}

}  // namespace platform

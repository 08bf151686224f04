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

#include "sort_session/settings.hpp"

#include "store/connection.hpp"

namespace sort_session {

std::expected<grouping::config::Settings, std::string> settings_get(const std::filesystem::path& project) {
  auto conn = execution::connect(project);
  if (!conn) return std::unexpected(conn.error());
  return read_settings(*conn);
}

}  // namespace sort_session

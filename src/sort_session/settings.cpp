#include "sort_session/settings.hpp"

#include "store/connection.hpp"

namespace sort_session {

std::expected<store::grouping_config::Settings, std::string> settings_get(const std::filesystem::path& project) {
  auto conn = store::connect(project);
  if (!conn) return std::unexpected(conn.error());
  return store::review_settings::read_settings(*conn);
}

}  // namespace sort_session

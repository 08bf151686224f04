/*
 * Reads the grouping settings on a fresh connection, so callers see only committed settings, never
 * their own transaction's.
 */
#include "sort_session/settings.hpp"
#include "common/error.hpp"

#include "store/connection.hpp"

namespace sort_session {

common::Result<store::grouping_config::Settings> settings_get(const std::filesystem::path& project) {
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  return store::review_settings::read_settings(*conn);
}

}  // namespace sort_session

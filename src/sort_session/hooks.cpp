#include "sort_session/hooks.hpp"

namespace sort_session::hooks {

Hooks defaults() {
  Hooks h;
  h.restore_review_items = [](common::sqlite::Connection&, const std::string&,
                              std::vector<grouping::Item>&) -> std::expected<void, std::string> { return {}; };
  h.reserve_owned_names = [](common::sqlite::Connection&, const std::string&,
                             std::vector<std::string>&) -> std::expected<void, std::string> { return {}; };
  h.raw_export_job_completed = [](const std::string&) -> std::expected<bool, std::string> { return false; };
  h.copy_group_rule = [](common::sqlite::Connection&, const std::string&, const std::string&,
                         const std::string&) -> std::expected<void, std::string> { return {}; };
  return h;
}

Hooks& installed() {
  static Hooks hooks = defaults();
  return hooks;
}

}  // namespace sort_session::hooks

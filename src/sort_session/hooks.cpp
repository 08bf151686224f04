/*
 * Builds the answers a review gives when no subsystem has filled a slot, and holds the single set
 * of slots that every caller reads and start-up fills.
 */
#include "sort_session/hooks.hpp"
#include "common/error.hpp"

namespace sort_session::hooks {

Hooks defaults() {
  Hooks h;
  h.restore_review_items = [](common::sqlite::Connection&, const std::string&,
                              std::vector<grouping::Item>&) -> common::Result<void> { return {}; };
  h.reserve_owned_names = [](common::sqlite::Connection&, const std::string&,
                             std::vector<std::string>&) -> common::Result<void> { return {}; };
  h.raw_export_job_completed = [](const std::string&) -> common::Result<bool> { return false; };
  h.copy_group_rule = [](common::sqlite::Connection&, const std::string&, const std::string&,
                         const std::string&) -> common::Result<void> { return {}; };
  return h;
}

Hooks& installed() {
  // A function-local static, built from defaults() on the first call only; every later call hands
  // back the same object, so slots assigned through this reference stay in force for the rest of
  // the program.
  static Hooks hooks = defaults();
  return hooks;
}

}  // namespace sort_session::hooks

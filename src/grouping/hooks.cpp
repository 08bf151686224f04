/*
 * Builds the grouping's neutral hook answers and keeps one process-wide set of slots, which starts
 * from them until start-up code fills them.
 */
#include "grouping/hooks.hpp"

namespace grouping::hooks {

Hooks defaults() {
  Hooks h;
  h.reserved_folder_names = [](store::grouping_config::FolderLanguage) { return std::vector<std::string>{"RAW"}; };
  h.apply_group_quality = [](std::span<Group>, const store::grouping_config::Settings&, const QualityEvidence*,
                             std::span<const Adjustment>) {};
  return h;
}

Hooks& installed() {
  // Built from defaults() on the first call only; later calls return the same object.
  static Hooks hooks = defaults();
  return hooks;
}

}  // namespace grouping::hooks

// The grouping's questions to the photo quality review, which is built above
// it. The grouping cannot include it, so it declares each question as a slot
// here and the quality review fills it at start-up, before any plan is made;
// the slots are read without a lock afterwards.
//
// An unfilled slot keeps the grouping's own neutral answer: device folders
// avoid only "RAW", and no group gets a quality result.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "grouping/adjustments.hpp"
#include "store/grouping_config.hpp"
#include "grouping/records.hpp"

namespace grouping::hooks {

// The quality review's evidence of a plan's photos, which the grouping only
// hands on: the review's own evidence record derives from it, and the
// review's filled slot reads it back as that record.
class QualityEvidence {
 protected:
  QualityEvidence() = default;
  ~QualityEvidence() = default;
};

struct Hooks {
  // The names a device subfolder may not take in a folder language: the
  // quality review's set-aside folders and "RAW".
  std::function<std::vector<std::string>(store::grouping_config::FolderLanguage)> reserved_folder_names;
  // Classifies the ordinary groups of a plan, in plan order, from the
  // evidence (never null) and the keep and set-aside edits among the
  // adjustments.
  std::function<void(std::span<Group> groups, const store::grouping_config::Settings& settings,
                     const QualityEvidence* evidence, std::span<const Adjustment> adjustments)>
      apply_group_quality;
};

// The grouping's own answers, used by every slot nobody filled.
Hooks defaults();

// The slots in force. Fill them at start-up only.
Hooks& installed();

}  // namespace grouping::hooks

// One plan group's quality result: which near-identical photos form similar
// sets, which of them stay in the group folder and why the others go, which
// photos are bad shots and why, how many bytes that sets aside and whether
// the group needs its two set-aside subfolders. Recomputed from the stored
// evidence and the user's overrides on every plan derivation, so a keep or
// set-aside choice acts only through here.
//
// Outcomes for one photo of the group:
//   in a similar set and kept            stays, "best"
//   in a similar set, not kept           similar-photos folder, with its reasons
//   not in a set, keep override          stays, even when it looks bad
//   not in a set, set-aside override     bad shot, automatic reason when ready and one applies, else "manual"
//   not in a set, automatic reason       bad shot with that reason
//   no evidence, set-aside override      bad shot "manual"
//   everything else                      stays
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quality/types.hpp"

namespace quality::bad_shots {

// blank, blurry or (vision evidence only) accidental; none for a photo that
// is fine, not ready or has portable evidence.
std::optional<types::QualityReason> reason(const apply::PhotoEvidence& photo, const types::QualityTuning& tuning);

}  // namespace quality::bad_shots

namespace quality::apply {

// The group to classify.
struct GroupInput {
  std::vector<std::string> item_ids;  // plan order
  bool enabled = true;
  std::string similar_folder;
  std::string bad_shots_folder;
};

// The review's three quality switches.
struct Options {
  bool visual_comparison = true;
  bool similar_photos = true;
  bool bad_shots = true;
};

types::GroupQuality classify_group(const GroupInput& group, const Evidence& evidence, const Options& options,
                                   std::span<const QualityOverride> overrides);

}  // namespace quality::apply

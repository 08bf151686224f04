// Orders near-identical photos best first and explains why a photo lost to
// the kept one. The order is a strict lexicographic comparison of a fixed
// list of keys ending with the item id, so it is total and repeatable; its
// doubles compare in the IEEE total order, in which -0 lies below +0.
//
// Best-first keys (`compare`): fewer face faults, the camera's own clock,
// more pixels, a higher face score, a sharper best tile, less clipping,
// better aesthetics, less tilt, a capture instant, UTC before local, earlier,
// and finally the smaller item id.
#pragma once

#include <compare>
#include <optional>
#include <span>
#include <vector>

#include "common/json.hpp"
#include "quality/portable.hpp"
#include "quality/types.hpp"

namespace quality::rank {

using apply::PhotoEvidence;
using types::QualityReason;
using types::QualityTuning;

// The part of a face's normalised box that lies inside the image, 0 to 1.
double face_area(const common::json::Value& face);

// Vision evidence only: faceCutOff and faceBlurred of the largest face.
std::vector<QualityReason> faults(const PhotoEvidence& photo, double face_sharpness_limit);

// darkClip + brightClip when both are valid fractions whose sum is at most 1.
std::optional<double> clipping(const PhotoEvidence& photo);

// less: `a` ranks before `b`.
std::strong_ordering compare(const PhotoEvidence& a, const PhotoEvidence& b, const QualityTuning& tuning);

// The order of photos that all carry portable evidence.
std::strong_ordering portable_compare(const PhotoEvidence& a, const PhotoEvidence& b,
                                      const std::optional<portable::PortableEvidence>& ra,
                                      const std::optional<portable::PortableEvidence>& rb, bool same_face_count,
                                      bool all_horizons);

// The component's positions, best first; stable.
std::vector<size_t> ranked_indices(std::span<const PhotoEvidence* const> photos, std::span<const size_t> positions,
                                   const QualityTuning& tuning);

// Why `photo` is set aside in favour of the kept `reference`; never empty.
std::vector<QualityReason> reason(const PhotoEvidence& photo, const PhotoEvidence& reference,
                                  const QualityTuning& tuning);

}  // namespace quality::rank

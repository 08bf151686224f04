// Which photos of one group are near-identical frames of the same moment.
//
// Two photos can only be similar when they come from the same known device
// and were shot in a burst (capture instants at most three seconds apart) or
// have the same picture shape; the image comparison that must then agree
// depends on who made the evidence: the feature-print distance for vision
// evidence, three colour descriptors for pixel evidence. Portable evidence
// never links. Everything here reads the in-memory evidence records only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "quality/types.hpp"

namespace quality::similar {

using apply::PhotoEvidence;
using types::QualityTuning;

// The photo's evidence may take part in similarity and bad-shot checks.
bool ready(const PhotoEvidence& photo);

// The finite number under `key` of an evidence object; none otherwise.
std::optional<double> number(const common::json::Value& evidence, std::string_view key);
// An array whose elements are all finite numbers; none otherwise.
std::optional<std::vector<double>> vector(const common::json::Value& value);

// Seconds between the two capture instants when both exist and are of one
// kind (both local or both UTC).
std::optional<uint64_t> burst_distance(const PhotoEvidence& a, const PhotoEvidence& b);

// Pixel evidence: the three descriptor distances, each absent when either
// photo lacks the vector or the lengths differ.
struct Distances {
  std::optional<double> gray, colour, hue;
};
Distances descriptors(const PhotoEvidence& a, const PhotoEvidence& b);

// Symmetric in a and b.
bool linked(const PhotoEvidence& a, const PhotoEvidence& b, const QualityTuning& tuning);

// Positions into the photo list, at least two.
using Component = std::vector<size_t>;

// Candidate sets: linked pairs merged closest burst first, never beyond the
// tuning's largest set; in increasing order of their first-merged position.
std::vector<Component> components(std::span<const PhotoEvidence* const> photos, const QualityTuning& tuning);

}  // namespace quality::similar

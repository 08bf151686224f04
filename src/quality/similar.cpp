/*
 * Decides which photos of a group are near-identical frames and gathers them into candidate sets.
 * member, number and vector read the evidence records, turning missing, non-numeric or non-finite
 * JSON into empty optionals. linked first rejects pairs on readiness, kind, device label and
 * capture timing or shape. It then hands the remaining pairs to pixel_linked, which compares the
 * three descriptor distances from descriptors, or to vision_linked, which compares feature prints.
 * components tests every pair with linked and merges the linked pairs, closest capture times
 * first.
 */
#include "quality/similar.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>

#include "quality/evidence.hpp"
#include "quality/portable.hpp"

namespace quality::similar {
namespace {

using types::EvidenceKind;

const common::json::Value* member(const common::json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The descriptor vector under `key`, none when the object or vector is missing.
std::optional<std::vector<double>> descriptor(const PhotoEvidence& photo, std::string_view key) {
  const common::json::Value* d = member(photo.evidence, "descriptor");
  if (!d) return std::nullopt;
  const common::json::Value* v = member(*d, key);
  return v ? vector(*v) : std::nullopt;
}

// Returns one minus the Pearson correlation, clamped to 0..2. For a={1,2,3} and b={2,4,6}: means 2
// and 4, cross 4, sa 2, sb 8, so r is 1 and the distance is 0; b={6,4,2} gives r -1 and distance
// 2. b is indexed by a's size, so it must be at least as long as a; the caller passes equal
// lengths. Two empty vectors score 0.
std::optional<double> gray_distance(const std::vector<double>& a, const std::vector<double>& b) {
  double r = 1;
  if (!a.empty()) {
    const double n = static_cast<double>(a.size());
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= n, mb /= n;
    double cross = 0, sa = 0, sb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      cross += (a[i] - ma) * (b[i] - mb);
      sa += (a[i] - ma) * (a[i] - ma);
      sb += (b[i] - mb) * (b[i] - mb);
    }
    // Flat vectors have no correlation: equal ones are the same picture.
    if (sa * sb > 0) r = cross / std::sqrt(sa * sb);
    else r = a == b ? 1 : 0;
  }
  return std::clamp(1 - r, 0.0, 2.0);
}

// Compares width over height within 0.01: 4000x3000 (1.333) matches 1500x1120 (1.339) but not
// 3000x4000 (0.75). A missing size never matches, and a zero height yields an infinite or NaN
// ratio that fails the test.
bool same_shape(const PhotoEvidence& a, const PhotoEvidence& b) {
  auto wa = number(a.evidence, "width"), ha = number(a.evidence, "height");
  auto wb = number(b.evidence, "width"), hb = number(b.evidence, "height");
  if (!wa || !ha || !wb || !hb) return false;
  return std::abs(*wa / *ha - *wb / *hb) <= 0.01;
}

// Only integer-typed JSON values equal to 2 pass, whether stored signed or unsigned; a
// floating-point number or a string does not.
bool is_integer_two(const common::json::Value* v) {
  if (!v) return false;
  if (v->is_number_unsigned()) return v->get<uint64_t>() == 2;
  if (v->is_number_integer()) return v->get<int64_t>() == 2;
  return false;
}

// Both records need feature revision 2 and feature prints of equal length. Their Euclidean
// distance must then be within the burst limit for a burst pair, or within the shape limit for a
// same-shape pair; either route suffices.
bool vision_linked(const PhotoEvidence& a, const PhotoEvidence& b, bool burst, bool shape,
                   const QualityTuning& tuning) {
  if (!is_integer_two(member(a.evidence, "featureRevision")) || !is_integer_two(member(b.evidence, "featureRevision")))
    return false;
  const common::json::Value* pa = member(a.evidence, "featurePrint");
  const common::json::Value* pb = member(b.evidence, "featurePrint");
  auto va = pa ? vector(*pa) : std::nullopt;
  auto vb = pb ? vector(*pb) : std::nullopt;
  if (!va || !vb || va->size() != vb->size()) return false;
  double sum = 0;
  for (size_t i = 0; i < va->size(); ++i) sum += ((*va)[i] - (*vb)[i]) * ((*va)[i] - (*vb)[i]);
  const double d = std::sqrt(sum);
  return (burst && d <= tuning.feature_print_burst_limit) || (shape && d <= tuning.feature_print_shape_limit);
}

// All three distances must exist, and all must be within one route's limits, burst or shape; a
// pair that is both may pass on either set.
bool pixel_linked(const PhotoEvidence& a, const PhotoEvidence& b, bool burst, bool shape,
                  const QualityTuning& tuning) {
  const Distances d = descriptors(a, b);
  if (!d.gray || !d.colour || !d.hue) return false;
  return (burst && *d.gray <= tuning.gray_burst_limit && *d.colour <= tuning.colour_burst_limit &&
          *d.hue <= tuning.hue_burst_limit) ||
         (shape && *d.gray <= tuning.gray_shape_limit && *d.colour <= tuning.colour_shape_limit &&
          *d.hue <= tuning.hue_shape_limit);
}

}  // namespace

std::optional<double> number(const common::json::Value& evidence, std::string_view key) {
  const common::json::Value* v = member(evidence, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  return std::isfinite(d) ? std::optional(d) : std::nullopt;
}

std::optional<std::vector<double>> vector(const common::json::Value& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<double> out;
  out.reserve(value.size());
  for (const auto& e : value) {
    if (!e.is_number()) return std::nullopt;
    const double d = e.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    out.push_back(d);
  }
  return out;
}

// Portable records must not be RAW-only and must validate at 64 pixels or more per side. Other
// kinds need the Ready state and at least 64 pixels per side, read from the decoded size for
// RAW-only photos. Pixel evidence of a RAW-only photo also needs a valid preview.
bool ready(const PhotoEvidence& photo) {
  if (photo.kind == EvidenceKind::Portable) {
    if (photo.raw_only) return false;
    auto valid = portable::validate(photo.evidence);
    return valid && valid->width > 63 && valid->height > 63;
  }
  if (evidence::state_of(photo.evidence) != evidence::EvidenceState::Ready) return false;
  auto width = number(photo.evidence, photo.raw_only ? "decodedWidth" : "width");
  auto height = number(photo.evidence, photo.raw_only ? "decodedHeight" : "height");
  if (!width || !height || *width < 64 || *height < 64) return false;
  if (photo.kind == EvidenceKind::Pixel && photo.raw_only) return evidence::valid_raw_preview(photo.evidence);
  return true;
}

// Capture seconds 100 and 97 give 3 in either order; a local instant against a UTC one gives none.
std::optional<uint64_t> burst_distance(const PhotoEvidence& a, const PhotoEvidence& b) {
  if (!a.capture || !b.capture || a.capture->kind != b.capture->kind) return std::nullopt;
  // In unsigned arithmetic the difference cannot overflow.
  const auto x = static_cast<uint64_t>(a.capture->seconds), y = static_cast<uint64_t>(b.capture->seconds);
  return a.capture->seconds >= b.capture->seconds ? x - y : y - x;
}

// colour is the root-mean-square channel difference over 255, so {0,0} against {255,255} gives 1.
// hue is half the summed absolute difference, so {0.6,0.4} against {0.4,0.6} gives 0.2. gray comes
// from gray_distance.
Distances descriptors(const PhotoEvidence& a, const PhotoEvidence& b) {
  Distances out;
  auto pair = [&](std::string_view key) {
    auto va = descriptor(a, key), vb = descriptor(b, key);
    if (!va || !vb || va->size() != vb->size()) return std::optional<std::pair<std::vector<double>, std::vector<double>>>{};
    return std::optional(std::pair(std::move(*va), std::move(*vb)));
  };
  if (auto g = pair("gray")) out.gray = gray_distance(g->first, g->second);
  if (auto c = pair("rgb")) {
    double sum = 0;
    for (size_t i = 0; i < c->first.size(); ++i) sum += (c->first[i] - c->second[i]) * (c->first[i] - c->second[i]);
    // Two empty vectors give 0 / 0: a value no limit lets through.
    out.colour = std::sqrt(sum) / std::sqrt(static_cast<double>(c->first.size())) / 255.0;
  }
  if (auto h = pair("hsv")) {
    double sum = 0;
    for (size_t i = 0; i < h->first.size(); ++i) sum += std::abs(h->first[i] - h->second[i]);
    out.hue = 0.5 * sum;
  }
  return out;
}

// The cheap checks come first, so no image data is compared for portable or unready records, mixed
// kinds, or empty, differing or "Other device" labels.
bool linked(const PhotoEvidence& a, const PhotoEvidence& b, const QualityTuning& tuning) {
  if (a.kind == EvidenceKind::Portable || b.kind == EvidenceKind::Portable) return false;
  if (!ready(a) || !ready(b)) return false;
  if (a.kind != b.kind) return false;
  if (a.device_label.empty() || a.device_label != b.device_label || a.device_label == "Other device") return false;
  const auto distance = burst_distance(a, b);
  const bool burst = distance && *distance <= tuning.burst_window_seconds;
  const bool shape = same_shape(a, b);
  if (!burst && !shape) return false;
  return a.kind == EvidenceKind::Pixel ? pixel_linked(a, b, burst, shape, tuning)
                                       : vision_linked(a, b, burst, shape, tuning);
}

// label maps each position to the root whose list holds it. Linked pairs become edges sorted by
// burst distance, with pairs that have none sorted last and ties broken by position. An edge moves
// the second root's members into the first unless they already share a root or the union would
// exceed largest_set; sizes 3 and 2 under a limit of 4 stay apart. Lists shorter than two are
// dropped.
std::vector<Component> components(std::span<const PhotoEvidence* const> photos, const QualityTuning& tuning) {
  const size_t n = photos.size();
  std::vector<size_t> label(n);
  std::vector<Component> members(n);
  for (size_t i = 0; i < n; ++i) label[i] = i, members[i] = {i};

  using Edge = std::tuple<uint64_t, size_t, size_t>;
  std::vector<Edge> edges;
  for (size_t j = 0; j < n; ++j)
    for (size_t k = j + 1; k < n; ++k)
      if (linked(*photos[j], *photos[k], tuning))
        edges.emplace_back(burst_distance(*photos[j], *photos[k]).value_or(std::numeric_limits<uint64_t>::max()), j, k);
  std::sort(edges.begin(), edges.end());

  for (const auto& [distance, j, k] : edges) {
    const size_t rj = label[j], rk = label[k];
    if (rj == rk || members[rj].size() + members[rk].size() > tuning.largest_set) continue;
    for (size_t p : members[rk]) {
      members[rj].push_back(p);
      label[p] = rj;
    }
    members[rk].clear();
  }

  std::vector<Component> out;
  for (auto& m : members)
    if (m.size() >= 2) out.push_back(std::move(m));
  return out;
}

}  // namespace quality::similar

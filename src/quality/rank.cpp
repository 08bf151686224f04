/*
 * Orders photos of the same moment best first and names why each lesser one was set aside. compare
 * ranks vision or mixed evidence by a fixed chain: fewer face faults, camera clock, more pixels,
 * face score, tile sharpness, less clipping, aesthetics, less tilt, capture time and item id.
 * ranked_indices stable-sorts positions and uses portable_compare when every photo is portable. It
 * adds face and horizon keys only when every record validates and supports them. reason compares
 * one photo with its reference through its own order of checks.
 */
#include "quality/rank.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "quality/similar.hpp"

namespace quality::rank {
namespace {

using types::EvidenceKind;
using similar::number;

// Missing, non-number and non-finite values read as 0.
double value_or_zero(const common::json::Value& evidence, std::string_view key) {
  return number(evidence, key).value_or(0);
}

// A photo missing either dimension counts 0 pixels, so it sorts after any photo that has both.
double pixel_count(const PhotoEvidence& photo) {
  return value_or_zero(photo.evidence, "width") * value_or_zero(photo.evidence, "height");
}

// Non-object evidence or a missing faces key gives null.
const common::json::Value* faces_of(const PhotoEvidence& photo) {
  if (!photo.evidence.is_object()) return nullptr;
  auto it = photo.evidence.find("faces");
  return it == photo.evidence.end() ? nullptr : &*it;
}

// Larger first / smaller first, in the IEEE total order.
std::strong_ordering larger_first(double a, double b) { return std::strong_order(b, a); }
// The total order separates −0.0 from +0.0, which face_score relies on, and gives NaN a definite
// place; larger_first just swaps the arguments.
std::strong_ordering smaller_first(double a, double b) { return std::strong_order(a, b); }

double face_score(const PhotoEvidence& photo) {
  // Only vision evidence contributes. Each face adds captureQuality times its visible area; for
  // example, faces of 0.5 quality over area 0.1 and 0.8 over 0.05 give 0.05 + 0.04 = 0.09.
  const common::json::Value* faces = photo.kind == EvidenceKind::Vision ? faces_of(photo) : nullptr;
  if (!faces || !faces->is_array()) return +0.0;
  double sum = -0.0;  // an empty list scores below a missing one
  for (const auto& face : *faces) sum += number(face, "captureQuality").value_or(0) * face_area(face);
  return sum;
}

double aesthetics(const PhotoEvidence& photo) {
  // Non-vision photos all score +0. A vision photo without aesthetics scores −1, so it ranks after
  // them.
  if (photo.kind != EvidenceKind::Vision) return +0.0;
  return number(photo.evidence, "aesthetics").value_or(-1.0);
}

double tilt(const PhotoEvidence& photo) {
  if (photo.kind != EvidenceKind::Vision) return +0.0;
  // A missing angle reads as 90 degrees, the worst tilt, and the sign is dropped.
  return std::abs(number(photo.evidence, "horizonDegrees").value_or(90.0));
}

// Present first, then UTC before local, then earlier.
std::strong_ordering capture_order(const PhotoEvidence& a, const PhotoEvidence& b) {
  if (a.capture.has_value() != b.capture.has_value()) return a.capture ? std::strong_ordering::less
                                                                       : std::strong_ordering::greater;
  if (!a.capture) return std::strong_ordering::equal;
  // UTC ranks 0 and local ranks 1; seconds are compared only when both kinds match.
  auto rank_of = [](const apply::CaptureInstant& c) { return c.kind == apply::CaptureInstant::Kind::Utc ? 0 : 1; };
  if (auto c = rank_of(*a.capture) <=> rank_of(*b.capture); c != 0) return c;
  return a.capture->seconds <=> b.capture->seconds;
}

std::strong_ordering camera_clock_first(const PhotoEvidence& a, const PhotoEvidence& b) {
  // The arguments are reversed, so the greater camera_clock sorts first.
  return b.camera_clock <=> a.camera_clock;
}

// The item id byte by byte; std::string compares its chars as unsigned.
std::strong_ordering id_order(const PhotoEvidence& a, const PhotoEvidence& b) {
  const int c = a.item_id.compare(b.item_id);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// Invalid or missing clipping counts the same as no clipping.
double clip_or_zero(const PhotoEvidence& photo) { return clipping(photo).value_or(0); }

// The smallest face in pixels of a portable record.
double smallest_face(const portable::PortableEvidence& record) {
  // Faces are given as fractions, so their area is scaled by the pixel dimensions: 0.1×0.2 of a
  // 4000×3000 photo is 240,000 pixels. Callers pass records with a non-empty faces list.
  double smallest = std::numeric_limits<double>::infinity();
  for (const auto& face : *record.faces)
    smallest = std::min(smallest, face.box[2] * face.box[3] * record.width * record.height);
  return smallest;
}

size_t cut_off_faces(const portable::PortableEvidence& record) {
  // Expects faces to be present.
  return static_cast<size_t>(std::count_if(record.faces->begin(), record.faces->end(),
                                           [](const portable::Face& f) { return f.cut_off; }));
}

bool valid_clip(const std::optional<double>& v) { return v && *v >= 0 && *v <= 1; }

}  // namespace

// The box may extend past the frame, with width and height up to 2; only the part inside the unit
// square counts. For example, x −0.2 with width 0.5 leaves 0.3 visible.
double face_area(const common::json::Value& face) {
  if (!face.is_object()) return 0;
  auto it = face.find("box");
  if (it == face.end()) return 0;
  auto box = similar::vector(*it);
  if (!box || box->size() != 4) return 0;
  const double x = (*box)[0], y = (*box)[1], w = (*box)[2], h = (*box)[3];
  if (!(w > 0 && w <= 2 && h > 0 && h <= 2)) return 0;
  const double visible_w = std::min(x + w, 1.0) - std::max(x, 0.0);
  const double visible_h = std::min(y + h, 1.0) - std::max(y, 0.0);
  return visible_w > 0 && visible_h > 0 ? visible_w * visible_h : 0;
}

// Only the largest face by visible area is judged, and a photo can report both a cut-off face and
// a blurred one.
std::vector<QualityReason> faults(const PhotoEvidence& photo, double face_sharpness_limit) {
  if (photo.kind != EvidenceKind::Vision) return {};
  const common::json::Value* faces = faces_of(photo);
  if (!faces || !faces->is_array() || faces->empty()) return {};
  const common::json::Value* largest = nullptr;
  double largest_area = 0;
  for (const auto& face : *faces) {
    const double area = face_area(face);
    if (!largest || area >= largest_area) largest = &face, largest_area = area;  // a later equal face wins
  }
  // If every box is invalid or falls outside the frame, no face is judged.
  if (!(largest_area > 0)) return {};
  std::vector<QualityReason> out;
  if (largest->is_object()) {
    auto cut = largest->find("cutOff");
    if (cut != largest->end() && cut->is_boolean() && cut->get<bool>()) out.push_back(QualityReason::FaceCutOff);
  }
  // Sharpness at or below the limit counts as blurred.
  if (auto sharpness = number(*largest, "sharpness"); sharpness && *sharpness <= face_sharpness_limit)
    out.push_back(QualityReason::FaceBlurred);
  return out;
}

std::optional<double> clipping(const PhotoEvidence& photo) {
  const auto dark = number(photo.evidence, "darkClip"), bright = number(photo.evidence, "brightClip");
  // Each clip must be within 0 to 1, and the sum may exceed 1 only by a rounding margin.
  if (!valid_clip(dark) || !valid_clip(bright)) return std::nullopt;
  const double sum = *dark + *bright;
  if (sum > 1.000000001) return std::nullopt;
  return sum;
}

std::strong_ordering compare(const PhotoEvidence& a, const PhotoEvidence& b, const QualityTuning& tuning) {
  // Two portable photos compared here skip the face and horizon keys, since no parsed records are
  // at hand.
  if (a.kind == EvidenceKind::Portable && b.kind == EvidenceKind::Portable)
    return portable_compare(a, b, std::nullopt, std::nullopt, false, false);
  // Fewer faults sort first.
  if (auto c = faults(a, tuning.face_sharpness).size() <=> faults(b, tuning.face_sharpness).size(); c != 0) return c;
  if (auto c = camera_clock_first(a, b); c != 0) return c;
  if (auto c = larger_first(pixel_count(a), pixel_count(b)); c != 0) return c;
  if (auto c = larger_first(face_score(a), face_score(b)); c != 0) return c;
  if (auto c = larger_first(value_or_zero(a.evidence, "sharpnessTileMax"), value_or_zero(b.evidence, "sharpnessTileMax"));
      c != 0)
    return c;
  if (auto c = smaller_first(clip_or_zero(a), clip_or_zero(b)); c != 0) return c;
  if (auto c = larger_first(aesthetics(a), aesthetics(b)); c != 0) return c;
  if (auto c = smaller_first(tilt(a), tilt(b)); c != 0) return c;
  if (auto c = capture_order(a, b); c != 0) return c;
  return id_order(a, b);
}

std::strong_ordering portable_compare(const PhotoEvidence& a, const PhotoEvidence& b,
                                      const std::optional<portable::PortableEvidence>& ra,
                                      const std::optional<portable::PortableEvidence>& rb, bool same_face_count,
                                      bool all_horizons) {
  // Only when the whole set shares one non-zero face count: fewer cut-off faces first, then the
  // larger smallest face.
  if (same_face_count && ra && rb && ra->faces && rb->faces) {
    if (auto c = cut_off_faces(*ra) <=> cut_off_faces(*rb); c != 0) return c;
    if (auto c = larger_first(smallest_face(*ra), smallest_face(*rb)); c != 0) return c;
  }
  if (auto c = camera_clock_first(a, b); c != 0) return c;
  if (auto c = larger_first(pixel_count(a), pixel_count(b)); c != 0) return c;
  if (auto c = larger_first(value_or_zero(a.evidence, "sharpnessTileMax"), value_or_zero(b.evidence, "sharpnessTileMax"));
      c != 0)
    return c;
  if (auto c = smaller_first(clip_or_zero(a), clip_or_zero(b)); c != 0) return c;
  // Smaller absolute horizon angle first, used only when every record in the set has an angle.
  if (all_horizons && ra && rb && ra->horizon && ra->horizon->degrees && rb->horizon && rb->horizon->degrees)
    if (auto c = smaller_first(std::abs(*ra->horizon->degrees), std::abs(*rb->horizon->degrees)); c != 0) return c;
  if (auto c = capture_order(a, b); c != 0) return c;
  return id_order(a, b);
}

std::vector<size_t> ranked_indices(std::span<const PhotoEvidence* const> photos, std::span<const size_t> positions,
                                   const QualityTuning& tuning) {
  // The positions index into photos, and the result is those positions reordered.
  std::vector<size_t> order(positions.begin(), positions.end());
  const bool all_portable = std::all_of(order.begin(), order.end(), [&](size_t p) {
    return photos[p]->kind == EvidenceKind::Portable;
  });
  // A single non-portable photo sends the whole set through compare.
  if (!all_portable) {
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return compare(*photos[x], *photos[y], tuning) < 0; });
    return order;
  }
  // Indexed by photo position. A record that fails validation stays none, which turns both flags
  // off.
  std::vector<std::optional<portable::PortableEvidence>> records(photos.size());
  bool same_face_count = true, all_horizons = true;
  std::optional<size_t> face_count;
  for (size_t p : order) {
    if (auto valid = portable::validate(photos[p]->evidence)) records[p] = std::move(*valid);
    const auto& r = records[p];
    // Every record must be valid with a non-empty faces list of the same length; counts 2, 2, 3
    // turn the flag off.
    if (!r || !r->faces || r->faces->empty() || (face_count && *face_count != r->faces->size()))
      same_face_count = false;
    if (r && r->faces) face_count = r->faces->size();
    if (!r || !r->horizon || !r->horizon->degrees) all_horizons = false;
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    return portable_compare(*photos[x], *photos[y], records[x], records[y], same_face_count, all_horizons) < 0;
  });
  return order;
}

// The first check that separates the photo from its reference decides. Only the fault case can
// return two reasons.
std::vector<QualityReason> reason(const PhotoEvidence& photo, const PhotoEvidence& reference,
                                  const QualityTuning& tuning) {
  auto own = faults(photo, tuning.face_sharpness);
  if (own.size() > faults(reference, tuning.face_sharpness).size()) return own;
  if (pixel_count(photo) < pixel_count(reference)) return {QualityReason::SmallerCopy};
  // A photo lacking the reference's camera clock is also reported as a smaller copy.
  if (reference.camera_clock && !photo.camera_clock) return {QualityReason::SmallerCopy};
  const auto sharp = number(photo.evidence, "sharpnessTileMax");
  const auto reference_sharp = number(reference.evidence, "sharpnessTileMax");
  // If the reference has a sharpness value, a photo with none or a lower one is less sharp.
  if (reference_sharp && (!sharp || *sharp < *reference_sharp)) return {QualityReason::LessSharp};
  // The dereferences below rely on clipping having found both values valid. Dark clipping is
  // compared before bright.
  if (clipping(photo) && clipping(reference)) {
    if (*number(photo.evidence, "darkClip") > *number(reference.evidence, "darkClip")) return {QualityReason::TooDark};
    if (*number(photo.evidence, "brightClip") > *number(reference.evidence, "brightClip"))
      return {QualityReason::TooBright};
  }
  if (const auto angle = number(photo.evidence, "horizonDegrees")) {
    const auto reference_angle = number(reference.evidence, "horizonDegrees");
    // Tilted when the reference has no angle or a smaller absolute one.
    if (!reference_angle || std::abs(*angle) > std::abs(*reference_angle)) return {QualityReason::Tilted};
  }
  // When nothing else separates the two, the photo is just a similar frame.
  return {QualityReason::SimilarFrame};
}

}  // namespace quality::rank

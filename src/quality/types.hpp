// The records of the photo quality review: what a group's quality result and
// the plan-wide summary look like on the wire (written only, never read back),
// the in-memory evidence of one photo, the user's keep / set-aside overrides
// and the fixed tuning numbers of similarity, ranking and bad-shot rules.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "grouping/hooks.hpp"

namespace quality {

// a + b, stopping at the largest value instead of wrapping round.
inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace quality

namespace quality::types {

// Why a photo is kept or set aside. The declaration order is the stored
// numeric order; nothing sorts by it.
enum class QualityReason : uint8_t {
  Best,
  EyesClosed,
  FaceBlurred,
  FaceCutOff,
  LessSharp,
  Tilted,
  TooDark,
  TooBright,
  SmallerCopy,
  Blank,
  Blurry,
  Accidental,
  Manual,
  SimilarFrame,
};
std::string_view word(QualityReason reason);

enum class QualityState : uint8_t { Off, Ready, Unavailable };
std::string_view word(QualityState state);

// Which analyser made a photo's evidence; the rules that read evidence branch
// on it. Vision evidence comes from a platform vision analyser, pixel
// evidence from this system's own analyser, portable evidence from a
// model-based analyser elsewhere.
enum class EvidenceKind : uint8_t { Vision, Pixel, Portable };

// What the portable evidence producer can do; nothing in this system fills it.
struct PortableCapabilities {
  bool inference_ready = false;
  std::string calibration_status;
  bool automatic_similarity = false;
  bool automatic_bad_shots = false;
  std::optional<std::string> reason;
  std::optional<bool> face_inference_ready;  // left out when unknown
  std::optional<std::string> face_reason;    // left out when none
  std::optional<std::string> horizon_method; // left out when none

  common::json::Value to_json() const;
  bool operator==(const PortableCapabilities&) const = default;
};

// What the photo quality checks can do on this computer.
struct QualityCapabilities {
  bool visual_comparison = false;
  bool faces = false;
  bool aesthetics = false;
  std::optional<std::string> reason;  // always written; null when available
  std::optional<PortableCapabilities> portable;  // left out when none

  common::json::Value to_json() const;
  bool operator==(const QualityCapabilities&) const = default;
};

struct SimilarSet {
  std::string id;  // the smallest member id in byte order
  std::vector<std::string> item_ids;       // best-ranked first
  std::vector<std::string> kept_item_ids;
  std::map<std::string, std::vector<QualityReason>> reasons;  // byte order of ids
  bool adjusted = false;

  common::json::Value to_json() const;
};

struct BadShot {
  std::string item_id;
  std::vector<QualityReason> reasons;

  common::json::Value to_json() const;
};

struct GroupQuality {
  std::vector<SimilarSet> similar_sets;  // sorted by id
  std::vector<BadShot> bad_shots;        // in the order found
  std::optional<std::string> similar_folder;
  std::optional<std::string> bad_shots_folder;
  uint64_t set_aside_bytes = 0;

  common::json::Value to_json() const;
};

struct QualityCoverage {
  uint64_t analyzed = 0;
  uint64_t skipped = 0;
  uint64_t failed = 0;

  common::json::Value to_json() const;
};

struct GroupPlanQuality {
  QualityState state = QualityState::Off;
  QualityCapabilities capabilities;
  uint64_t similar_set_aside = 0;
  uint64_t bad_shots_set_aside = 0;
  uint64_t set_aside_bytes = 0;
  std::optional<QualityCoverage> coverage;  // left out when none

  common::json::Value to_json() const;
};

// The fixed numbers of the review. The pixel limits were calibrated on this
// system's own analyser (OpenCV measurements of a 2,048-pixel decode): see the
// descriptor notes in helpers/quality/measure.hpp for what each distance is.
struct QualityTuning {
  uint64_t burst_window_seconds = 3;
  double feature_print_burst_limit = 0.42;
  double feature_print_shape_limit = 0.06;
  double gray_burst_limit = 0.04;
  double colour_burst_limit = 0.08;
  double hue_burst_limit = 0.25;
  double gray_shape_limit = 0.002;
  double colour_shape_limit = 0.012;
  double hue_shape_limit = 0.04;
  uint64_t largest_set = 8;
  double blank_uniformity = 0.007;
  double blank_sharpness = 5.0;
  double blurry_sharpness = 3.0;
  double face_sharpness = 10.0;
  double accidental_aesthetics = -0.9;
};

}  // namespace quality::types

namespace quality::apply {

// When a photo was taken, the wall-clock time counted as if it were UTC.
struct CaptureInstant {
  enum class Kind : uint8_t { Local, Utc };
  int64_t seconds = 0;
  Kind kind = Kind::Local;
  bool operator==(const CaptureInstant&) const = default;
};

// One logical item's evidence for the review.
struct PhotoEvidence {
  std::string item_id;
  std::optional<CaptureInstant> capture;  // none: kind "none"
  bool camera_clock = false;  // confirmed by the camera's own EXIF clock
  std::string device_label = "Other device";
  bool raw_only = false;
  common::json::Value evidence;  // the stored evidence object or a failure object
  uint64_t item_bytes = 0;
  types::EvidenceKind kind = types::EvidenceKind::Pixel;
};

// Item id -> evidence, in ascending byte order of the id. The grouping hands
// it on to the review's slots without knowing what it holds.
class Evidence : public ::grouping::hooks::QualityEvidence {
 public:
  // Adds the record under its own item id; a record already there is replaced.
  void insert(PhotoEvidence record);
  const std::map<std::string, PhotoEvidence>& items() const { return items_; }
  const PhotoEvidence* find(const std::string& item_id) const;
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // Whether some record was believed only after reading its photo's file
  // (RAW evidence stands for the file whose preview was analysed): such
  // evidence holds for the file as it was read, not for a stored row.
  bool read_files() const { return read_files_; }
  void note_files_read() { read_files_ = true; }

 private:
  std::map<std::string, PhotoEvidence> items_;
  bool read_files_ = false;
};

// One user decision on one photo; handled as an ordered list in which a later
// decision on the same item wins.
struct QualityOverride {
  enum class Kind : uint8_t { Keep, SetAside };
  Kind kind = Kind::Keep;
  std::string item_id;
  bool operator==(const QualityOverride&) const = default;
};

}  // namespace quality::apply

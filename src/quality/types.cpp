/*
 * Turns quality results and capabilities into JSON objects and keeps the per-item evidence lookup.
 * Reasons and states become words by indexing fixed arrays with the enum value. Nested results
 * reuse their parts' to_json: a GroupPlanQuality embeds its capabilities, which may in turn embed
 * portable capabilities. Evidence holds one PhotoEvidence per item id.
 */
#include "quality/types.hpp"

namespace quality::types {

namespace {

// word indexes this array by the QualityReason value, so the words must follow the enum's
// declaration order; index 3, for example, is written as faceCutOff, and every reason value must
// be below 14.
constexpr std::array<std::string_view, 14> kReasonWords{
    "best",     "eyesClosed", "faceBlurred", "faceCutOff", "lessSharp", "tilted", "tooDark",
    "tooBright", "smallerCopy", "blank",      "blurry",     "accidental", "manual", "similarFrame"};
// Indexed by the QualityState value in the same way, so these three words must also follow that
// enum's order.
constexpr std::array<std::string_view, 3> kStateWords{"off", "ready", "unavailable"};

// Absent text becomes JSON null, so the key is present either way.
common::json::Value optional_text(const std::optional<std::string>& text) {
  return text ? common::json::Value(*text) : common::json::Value(nullptr);
}

common::json::Value reason_list(const std::vector<QualityReason>& reasons) {
  common::json::Value out = common::json::Value::array();
  for (QualityReason r : reasons) out.push_back(std::string(word(r)));
  return out;
}

}  // namespace

std::string_view word(QualityReason reason) { return kReasonWords[static_cast<size_t>(reason)]; }
std::string_view word(QualityState state) { return kStateWords[static_cast<size_t>(state)]; }

// reason is always written, as null when absent, while the face and horizon fields are left out
// entirely when they hold no value.
common::json::Value PortableCapabilities::to_json() const {
  common::json::Value out = common::json::Value::object();
  out["inferenceReady"] = inference_ready;
  out["calibrationStatus"] = calibration_status;
  out["automaticSimilarity"] = automatic_similarity;
  out["automaticBadShots"] = automatic_bad_shots;
  out["reason"] = optional_text(reason);
  if (face_inference_ready) out["faceInferenceReady"] = *face_inference_ready;
  if (face_reason) out["faceReason"] = *face_reason;
  if (horizon_method) out["horizonMethod"] = *horizon_method;
  return out;
}

common::json::Value QualityCapabilities::to_json() const {
  common::json::Value out = common::json::Value::object();
  out["visualComparison"] = visual_comparison;
  out["faces"] = faces;
  out["aesthetics"] = aesthetics;
  out["reason"] = optional_text(reason);
  // The portable object appears only when portable capabilities are set.
  if (portable) out["portable"] = portable->to_json();
  return out;
}

common::json::Value SimilarSet::to_json() const {
  common::json::Value out = common::json::Value::object();
  out["id"] = id;
  out["itemIds"] = item_ids;
  out["keptItemIds"] = kept_item_ids;
  common::json::Value by_item = common::json::Value::object();
  // Each item id maps to its own array of reason words.
  for (const auto& [item, list] : reasons) by_item[item] = reason_list(list);
  out["reasons"] = std::move(by_item);
  out["adjusted"] = adjusted;
  return out;
}

common::json::Value BadShot::to_json() const {
  common::json::Value out = common::json::Value::object();
  out["itemId"] = item_id;
  out["reasons"] = reason_list(reasons);
  return out;
}

common::json::Value GroupQuality::to_json() const {
  common::json::Value out = common::json::Value::object();
  common::json::Value sets = common::json::Value::array();
  for (const auto& s : similar_sets) sets.push_back(s.to_json());
  common::json::Value shots = common::json::Value::array();
  for (const auto& b : bad_shots) shots.push_back(b.to_json());
  out["similarSets"] = std::move(sets);
  out["badShots"] = std::move(shots);
  out["similarFolder"] = optional_text(similar_folder);
  out["badShotsFolder"] = optional_text(bad_shots_folder);
  out["setAsideBytes"] = set_aside_bytes;
  return out;
}

common::json::Value QualityCoverage::to_json() const {
  common::json::Value out = common::json::Value::object();
  out["analyzed"] = analyzed;
  out["skipped"] = skipped;
  out["failed"] = failed;
  return out;
}

common::json::Value GroupPlanQuality::to_json() const {
  common::json::Value out = common::json::Value::object();
  out["state"] = std::string(word(state));
  out["capabilities"] = capabilities.to_json();
  out["similarSetAside"] = similar_set_aside;
  out["badShotsSetAside"] = bad_shots_set_aside;
  out["setAsideBytes"] = set_aside_bytes;
  // coverage is written only when it is set.
  if (coverage) out["coverage"] = coverage->to_json();
  return out;
}

}  // namespace quality::types

namespace quality::apply {

// The key is copied before the record is moved into the map. A second record with the same item id
// replaces the first.
void Evidence::insert(PhotoEvidence record) {
  std::string key = record.item_id;
  items_.insert_or_assign(std::move(key), std::move(record));
}

// Returns a pointer to the stored record, or null when no record has that id.
const PhotoEvidence* Evidence::find(const std::string& item_id) const {
  auto it = items_.find(item_id);
  return it == items_.end() ? nullptr : &it->second;
}

}  // namespace quality::apply

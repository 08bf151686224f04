/*
 * Checks and caches evidence that an outside analyser reports for one photo. The read_json
 * functions turn the JSON into a PortableEvidence, and validate then applies its rules in a fixed
 * order: required keys, identity and readiness, the embedding, the face model and each face, the
 * horizon, and RAW preview provenance. The first rule that fails supplies the error text. cached
 * and store both validate again and tie each row to the media file's size, modification time and
 * quick fingerprint, and to the current source's digest and byte count. They read the source
 * twice, so a file that changes in between yields nothing.
 */
#include "quality/portable.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/words.hpp"

namespace quality::portable {

namespace {

// Exactly 64 lowercase hex digits; a digest written in capitals fails.
bool hex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Both bounds are inclusive, and a non-finite value always fails.
bool within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// Listed in the order of ReadinessState's enumerators, as kHorizonWords follows HorizonState's.
constexpr std::array<std::string_view, 8> kReadinessWords{
    "ready",         "missingModel",   "corruptModel",   "sessionError",
    "invalidOutput", "invalidRuntime", "missingRuntime", "unsupportedPlatform",
};
constexpr std::array<std::string_view, 2> kHorizonWords{"candidate", "unknown"};

// A providers list must equal this one-element list exactly, so an extra provider or a different
// order fails.
const std::vector<std::string> kCpuOnly{"CPUExecutionProvider"};
constexpr std::string_view kRuntime = "1.23.2";

// The record must claim Ready, name the portable analyser and this file's exact analyser, model,
// digest and preprocessing constants, and be unmeasured. It may claim neither automatic similarity
// nor automatic bad-shot decisions.
bool identity_ok(const PortableEvidence& e) {
  if (evidence::parse_state(e.state) != evidence::EvidenceState::Ready || e.analyzer != "portable" ||
      e.analyzer_version != kAnalyzerVersion || e.model_id != kModelId || e.model_sha256 != kModelSha256 ||
      e.preprocessing_version != kPreprocessing || e.calibration_status != "unmeasured" || e.automatic_similarity ||
      e.automatic_bad_shots)
    return false;
  // The dimensions are widened to 64 bits so the product cannot wrap. For example, 8000×5000 is
  // exactly 40,000,000 and passes, while 8001×5000 fails. The ratio caps let 3200×100 pass and
  // 3201×100 fail.
  const uint64_t w = e.width, h = e.height;
  if (w == 0 || h == 0 || w * h > 40'000'000 || w > 32 * h || h > 32 * w) return false;
  // The byte count must lie between 1 and kMaxSourceBytes, inclusive.
  if (e.source_bytes < 1 || e.source_bytes > evidence::kMaxSourceBytes || !hex64(e.source_sha256)) return false;
  // The main model must be ready to infer and still give a non-empty reason, with the one accepted
  // runtime version and the CPU-only providers.
  const Readiness& r = e.model_readiness;
  return r.state == ReadinessState::Ready && r.inference_ready && !r.reason.empty() && r.model_id == kModelId &&
         r.preprocessing_version == kPreprocessing && r.calibration_status == "unmeasured" &&
         r.runtime_version == kRuntime && r.providers == kCpuOnly;
}

// Expects face_readiness to be present; validate checks this before calling.
bool face_model_ok(const PortableEvidence& e, const common::json::Value& raw) {
  const FaceReadiness& f = *e.face_readiness;
  // Inference runs exactly when the model is ready; every other state says why not.
  if (!f.state) return false;
  const bool ready = *f.state == ReadinessState::Ready;
  if (f.inference_ready != ready) return false;
  if (f.reason.empty() || f.model_id != kFaceModelId || f.model_sha256 != kFaceModelSha256 ||
      f.preprocessing_version != "yunet-letterbox640-bgr255-v1" ||
      f.extractor_version != "yunet-candidate-0.6-nms0.3-top500-v1" || f.calibration_status != "unmeasured")
    return false;
  // Runtime and providers are pinned only for a ready model. A ready model with no runtime version
  // fails, because none compares unequal to kRuntime.
  if (ready && (f.runtime_version != kRuntime || f.providers != kCpuOnly)) return false;
  // The faces list must be present exactly when the face model is ready. A ready model with null
  // faces fails, and so does a model that is not ready but has a list, even an empty one.
  if (e.faces.has_value() != ready) return false;
  // At most 32 faces per photo.
  if (e.faces && e.faces->size() > 32) return false;
  // validate has already required these keys to exist; here both must be null, since portable
  // evidence carries no aesthetics or utility score.
  return raw["aesthetics"].is_null() && raw["utility"].is_null();
}

// The box is x, y, width and height as fractions of the image. The 1.000001 limit lets rounding
// push an edge just past 1; for example, x 0.5 with width 0.5000005 passes.
bool face_ok(const Face& f) {
  const auto& [x, y, w, h] = f.box;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return false;
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1.000001 || y + h > 1.000001) return false;
  // Detections below 0.6 confidence are rejected rather than ignored.
  if (!within(f.confidence, 0.6, 1)) return false;
  // Exactly five landmarks, each inside the unit square.
  if (f.landmarks.size() != 5) return false;
  for (const auto& [lx, ly] : f.landmarks)
    if (!within(lx, 0, 1) || !within(ly, 0, 1)) return false;
  // cut_off is not checked here; any value is accepted.
  return f.visibility == "unknown" && f.eye_state == "unknown";
}

// The top-level horizonDegrees must mirror horizon.degrees: both absent, or both present and
// equal.
bool horizon_ok(const PortableEvidence& e) {
  const Horizon& h = *e.horizon;
  if (h.method != "horizontal-edge-v1" || h.calibration_status != "unmeasured") return false;
  if (e.horizon_degrees.has_value() != h.degrees.has_value()) return false;
  if (h.degrees && *e.horizon_degrees != *h.degrees) return false;
  // A candidate needs a finite angle within ±15 degrees and a confidence from 0 to 1; −15 passes
  // and 15.1 fails.
  if (h.state == HorizonState::Candidate)
    return h.degrees && std::isfinite(*h.degrees) && std::fabs(*h.degrees) <= 15 && h.confidence &&
           within(*h.confidence, 0, 1);
  // An Unknown horizon carries neither an angle nor a confidence. A state word outside the set
  // parses to none, reaches this line and fails.
  return h.state == HorizonState::Unknown && !h.degrees && !h.confidence;
}

// A single RAW field is enough to trigger the full RAW check in validate, so a partial set fails
// instead of being skipped.
bool has_raw_keys(const PortableEvidence& e) {
  return e.raw_preview_decoder || e.raw_preview_codec || e.raw_preview_orientation_source || e.decoded_width ||
         e.decoded_height || e.sensor_width || e.sensor_height;
}

// The decoder must match exactly, while the codec and orientation source may each take one of two
// words.
bool raw_ok(const PortableEvidence& e) {
  if (e.raw_preview_decoder != kRawPreviewDecoder) return false;
  if (e.raw_preview_codec != "bitmap-jpeg" && e.raw_preview_codec != "jpeg") return false;
  if (e.raw_preview_orientation_source != "embeddedExif" && e.raw_preview_orientation_source != "rawContainer")
    return false;
  // Decoded dimensions must equal the reported width and height and be at least 64 pixels on each
  // side.
  if (e.decoded_width != e.width || e.decoded_height != e.height || e.width < 64 || e.height < 64) return false;
  if (!e.sensor_width || !e.sensor_height || *e.sensor_width == 0 || *e.sensor_height == 0) return false;
  // Widened before multiplying, so the cap of 200,000,000 sensor pixels is exact; 20000×10000 just
  // passes.
  return uint64_t(*e.sensor_width) * *e.sensor_height <= 200'000'000;
}

}  // namespace

// An unknown word gives none rather than an error, so the record still parses and the check that
// reads the state fails with its own message.
std::optional<ReadinessState> parse_readiness_state(std::string_view text) {
  return common::words::parse<ReadinessState>(kReadinessWords, text);
}
std::optional<HorizonState> parse_horizon_state(std::string_view text) {
  return common::words::parse<HorizonState>(kHorizonWords, text);
}

Readiness Readiness::read_json(const common::json::In& in) {
  return {parse_readiness_state(in.req<std::string>("state")),
          in.req<bool>("inferenceReady"),
          in.req<std::string>("reason"),
          in.req<std::string>("modelId"),
          in.req<std::string>("preprocessingVersion"),
          in.req<std::string>("calibrationStatus"),
          in.req<std::string>("runtimeVersion"),
          in.req<std::vector<std::string>>("providers")};
}

// Every field is required except runtimeVersion, which may be missing when the model is not ready.
FaceReadiness FaceReadiness::read_json(const common::json::In& in) {
  FaceReadiness f;
  f.state = parse_readiness_state(in.req<std::string>("state"));
  f.inference_ready = in.req<bool>("inferenceReady");
  f.reason = in.req<std::string>("reason");
  f.model_id = in.req<std::string>("modelId");
  f.model_sha256 = in.req<std::string>("modelSha256");
  f.preprocessing_version = in.req<std::string>("preprocessingVersion");
  f.extractor_version = in.req<std::string>("extractorVersion");
  f.calibration_status = in.req<std::string>("calibrationStatus");
  f.runtime_version = in.maybe<std::string>("runtimeVersion");
  f.providers = in.req<std::vector<std::string>>("providers");
  return f;
}

// degrees and confidence are optional here; horizon_ok decides when each must appear.
Horizon Horizon::read_json(const common::json::In& in) {
  return {parse_horizon_state(in.req<std::string>("state")), in.req<std::string>("method"),
          in.req<std::string>("calibrationStatus"), in.maybe<double>("degrees"), in.maybe<double>("confidence")};
}

// The box must hold exactly four numbers and each landmark exactly two; a wrong length is reported
// through fail at that element. Any number of landmarks is read here, and face_ok later demands
// five.
Face Face::read_json(const common::json::In& in) {
  Face f;
  auto box = in.req<std::vector<double>>("box");
  if (box.size() != 4) in.at("box").fail("invalid length " + std::to_string(box.size()) + ", expected 4 numbers");
  std::copy(box.begin(), box.end(), f.box.begin());
  const common::json::In marks = in.at("landmarks");
  for (size_t i = 0; i < marks.size(); ++i) {
    auto pair = marks[i].as<std::vector<double>>();
    if (pair.size() != 2) marks[i].fail("invalid length " + std::to_string(pair.size()) + ", expected 2 numbers");
    f.landmarks.push_back({pair[0], pair[1]});
  }
  f.confidence = in.req<double>("confidence");
  f.cut_off = in.req<bool>("cutOff");
  f.visibility = in.req<std::string>("visibility");
  f.eye_state = in.req<std::string>("eyeState");
  return f;
}

// Optional members read as none when absent. validate separately demands that several of these
// keys exist.
PortableEvidence PortableEvidence::read_json(const common::json::In& in) {
  PortableEvidence e;
  e.state = in.req<std::string>("state");
  e.analyzer = in.req<std::string>("analyzer");
  e.analyzer_version = in.req<std::string>("analyzerVersion");
  e.model_id = in.req<std::string>("modelId");
  e.model_sha256 = in.req<std::string>("modelSha256");
  e.preprocessing_version = in.req<std::string>("preprocessingVersion");
  e.source_sha256 = in.req<std::string>("sourceSha256");
  e.source_bytes = in.req<uint64_t>("sourceBytes");
  e.calibration_status = in.req<std::string>("calibrationStatus");
  e.automatic_similarity = in.req<bool>("automaticSimilarity");
  e.automatic_bad_shots = in.req<bool>("automaticBadShots");
  e.width = in.req<uint32_t>("width");
  e.height = in.req<uint32_t>("height");
  // Non-finite numbers cannot be written in JSON; a number is all it needs to be here.
  e.embedding = in.req<std::vector<double>>("embedding");
  e.model_readiness = in.req<Readiness>("modelReadiness");
  e.face_readiness = in.maybe<FaceReadiness>("faceReadiness");
  e.faces = in.maybe<std::vector<Face>>("faces");
  e.horizon = in.maybe<Horizon>("horizon");
  e.horizon_degrees = in.maybe<double>("horizonDegrees");
  e.raw_preview_decoder = in.maybe<std::string>("rawPreviewDecoder");
  e.raw_preview_codec = in.maybe<std::string>("rawPreviewCodec");
  e.raw_preview_orientation_source = in.maybe<std::string>("rawPreviewOrientationSource");
  e.decoded_width = in.maybe<uint32_t>("decodedWidth");
  e.decoded_height = in.maybe<uint32_t>("decodedHeight");
  e.sensor_width = in.maybe<uint32_t>("sensorWidth");
  e.sensor_height = in.maybe<uint32_t>("sensorHeight");
  return e;
}

// Because the checks run in a fixed order, a record breaking several rules reports only the
// earliest.
common::Result<PortableEvidence> validate(const common::json::Value& value) {
  auto parsed = common::json::from_value<PortableEvidence>(value);
  if (!parsed) return std::unexpected("invalid portable evidence: " + parsed.error());
  const PortableEvidence& e = *parsed;
  // These six keys must exist even when null. faces and horizonDegrees may be null, and aesthetics
  // and utility must be (see face_model_ok).
  for (const char* key : {"faces", "faceReadiness", "horizon", "horizonDegrees", "aesthetics", "utility"})
    if (!value.contains(key)) return std::unexpected("portable face and horizon evidence is incomplete");
  // faceReadiness and horizon are objects, never null.
  if (!e.face_readiness || !e.horizon) return std::unexpected("portable face and horizon evidence is incomplete");
  if (!identity_ok(e)) return std::unexpected("portable identity, source, or readiness mismatch");
  // For example, 384 values each equal to 1/√384 (about 0.05103) have squares summing to 1 and
  // pass the length check below.
  if (e.embedding.size() != 384 || !std::all_of(e.embedding.begin(), e.embedding.end(), [](double v) { return std::isfinite(v); }))
    return std::unexpected("portable embedding must contain 384 finite values");
  double sum = 0;
  for (double v : e.embedding) sum += v * v;
  const double length = std::sqrt(sum);
  // The length may differ from 1 by at most 0.0001.
  if (!std::isfinite(length) || std::fabs(length - 1) > 0.0001) return std::unexpected("portable embedding is not a unit vector");
  if (!face_model_ok(e, value)) return std::unexpected("portable face capability or calibration mismatch");
  if (e.faces)
    for (const Face& f : *e.faces)
      if (!face_ok(f)) return std::unexpected("portable face geometry or visibility is invalid");
  if (!horizon_ok(e)) return std::unexpected("portable horizon candidate is invalid");
  if (has_raw_keys(e) && !raw_ok(e)) return std::unexpected("portable RAW preview provenance mismatch");
  return parsed;
}

// Looks up a row by media file, the analyser constants and the current source's digest and byte
// count. It joins the media file row, which must still match the candidate's size, modification
// time and fingerprint and must not be missing. No current source is a miss, not an error.
evidence::Result<std::optional<common::json::Value>> cached(common::sqlite::Connection& conn,
                                                            const evidence::Candidate& candidate) {
  auto source = portable_cache::current_source(candidate);
  if (!source) return std::optional<common::json::Value>();
  auto text = conn.query_text(
      "SELECT q.evidence_json FROM portable_photo_quality q JOIN media_files m ON m.id=q.media_file_id WHERE "
      "q.media_file_id=?1 AND q.analyzer_version=?2 AND q.model_id=?3 AND q.model_sha256=?4 AND "
      "q.preprocessing_version=?5 AND q.source_sha256=?6 AND q.source_bytes=?7 AND m.size_bytes=?8 AND "
      "m.modified_ns=?9 AND m.quick_fingerprint=?10 AND m.missing=0",
      {candidate.media_file_id, std::string(kAnalyzerVersion), std::string(kModelId), std::string(kModelSha256),
       std::string(kPreprocessing), source->sha256, static_cast<int64_t>(source->bytes), candidate.size_bytes,
       candidate.modified_ns, candidate.quick_fingerprint});
  if (!text) return std::unexpected(text.error().text());
  // No matching row is a miss.
  if (!*text) return std::optional<common::json::Value>();
  // A stored row that no longer parses or validates is returned as an error, not treated as a
  // miss.
  auto value = common::json::parse(**text);
  NORVALE_TRY(value);
  auto valid = validate(*value);
  NORVALE_TRY(valid);
  // RAW provenance must be present exactly when the candidate's path is a RAW file.
  if (valid->raw_preview_decoder.has_value() != evidence::is_raw_path(candidate.path))
    return std::unexpected("portable RAW source/provenance mismatch");
  if (valid->source_sha256 != source->sha256 || valid->source_bytes != source->bytes)
    return std::unexpected("portable cache source identity mismatch");
  // The source is read a second time. If it changed since the first read, the result is a miss, so
  // no evidence is returned for bytes that are gone.
  if (portable_cache::current_source(candidate) != source) return std::optional<common::json::Value>();
  return std::optional<common::json::Value>(std::move(*value));
}

// A RAW mismatch is an error. A source that is missing, differs from the record or changes during
// the call returns false, and nothing is written.
evidence::Result<bool> store(common::sqlite::Connection& conn, const evidence::Candidate& candidate,
                             const common::json::Value& value) {
  auto valid = validate(value);
  NORVALE_TRY(valid);
  if (valid->raw_preview_decoder.has_value() != evidence::is_raw_path(candidate.path))
    return std::unexpected("portable RAW source/provenance mismatch");
  auto source = portable_cache::current_source(candidate);
  if (!source || source->sha256 != valid->source_sha256 || source->bytes != valid->source_bytes) return false;
  if (portable_cache::current_source(candidate) != source) return false;
  // The SELECT writes a row only while the media file still matches the candidate. On the conflict
  // key, which leaves out source_bytes, the byte count and JSON are replaced. The caller's JSON is
  // stored as given, not the parsed struct.
  auto changed = conn.execute(
      "INSERT INTO portable_photo_quality(media_file_id,analyzer_version,model_id,model_sha256,"
      "preprocessing_version,source_sha256,source_bytes,evidence_json) SELECT ?1,?2,?3,?4,?5,?6,?7,?8 FROM "
      "media_files WHERE id=?1 AND size_bytes=?9 AND modified_ns=?10 AND quick_fingerprint=?11 AND missing=0 "
      "ON CONFLICT(media_file_id,analyzer_version,model_id,model_sha256,preprocessing_version,source_sha256) DO "
      "UPDATE SET source_bytes=excluded.source_bytes,evidence_json=excluded.evidence_json",
      {candidate.media_file_id, std::string(kAnalyzerVersion), std::string(kModelId), std::string(kModelSha256),
       std::string(kPreprocessing), source->sha256, static_cast<int64_t>(source->bytes), common::json::write(value),
       candidate.size_bytes, candidate.modified_ns, candidate.quick_fingerprint});
  if (!changed) return std::unexpected(changed.error().text());
  // True only when exactly one row was inserted or updated; zero means the media file no longer
  // matched.
  return *changed == 1;
}

}  // namespace quality::portable

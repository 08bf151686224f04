// Portable evidence: what a model-based analyser elsewhere may deliver for a
// photo (an image embedding, face detections, a horizon candidate and, for
// RAW files, the provenance of the analysed preview). Nothing in this system
// makes it; the system checks it field by field and keeps it in its own
// cache table, tied to the exact bytes of the file it describes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/sqlite.hpp"
#include "quality/evidence.hpp"

namespace quality::portable {

inline constexpr std::string_view kAnalyzerVersion = "portable-dinov2-4";
inline constexpr std::string_view kModelId = "dinov2-small-cls-l2-v1";
inline constexpr std::string_view kPreprocessing = "dinov2-imagenet-center224-srgb-v1";
inline constexpr std::string_view kFaceModelId = "opencv-zoo-yunet-2023mar-v1";
inline constexpr std::string_view kRawPreviewDecoder = "rawpy-0.27.1-libraw-0.22.1-job384-v1";
// The two model digests this system accepts. No model ships with it, so they
// are fixed names for the configurations rather than digests of files here.
inline constexpr std::string_view kModelSha256 = "854d78e83304c473f4a2a6b4e85cc4d51126a83c433340c37eeb5a0865be1dd8";
inline constexpr std::string_view kFaceModelSha256 = "21a49a2175e2a7b5d362f7acc69d955186ec65b69ee1dad6df001b1e3fbbcdbd";

// What an analyser reports of one of its models: Ready, or why it cannot run
// it. A horizon is a Candidate angle, or Unknown when none was found. The
// words live in portable.cpp alone; a record's word outside its set reads as
// none, which fails the check that reads it with that check's sentence.
enum class ReadinessState : uint8_t {
  Ready,
  MissingModel,
  CorruptModel,
  SessionError,
  InvalidOutput,
  InvalidRuntime,
  MissingRuntime,
  UnsupportedPlatform,
};
enum class HorizonState : uint8_t { Candidate, Unknown };

// The state whose word is exactly `text`; none for any other text.
std::optional<ReadinessState> parse_readiness_state(std::string_view text);
std::optional<HorizonState> parse_horizon_state(std::string_view text);

struct Readiness {
  std::optional<ReadinessState> state;
  bool inference_ready = false;
  std::string reason, model_id, preprocessing_version, calibration_status, runtime_version;
  std::vector<std::string> providers;
  static Readiness read_json(const common::json::In& in);
};

struct FaceReadiness {
  std::optional<ReadinessState> state;
  bool inference_ready = false;
  std::string reason, model_id, model_sha256, preprocessing_version, extractor_version, calibration_status;
  std::optional<std::string> runtime_version;
  std::vector<std::string> providers;
  static FaceReadiness read_json(const common::json::In& in);
};

struct Horizon {
  std::optional<HorizonState> state;
  std::string method, calibration_status;
  std::optional<double> degrees, confidence;
  static Horizon read_json(const common::json::In& in);
};

struct Face {
  std::array<double, 4> box{};
  std::vector<std::array<double, 2>> landmarks;
  double confidence = 0;
  bool cut_off = false;
  std::string visibility, eye_state;
  static Face read_json(const common::json::In& in);
};

struct PortableEvidence {
  std::string state, analyzer, analyzer_version, model_id, model_sha256, preprocessing_version;
  std::string source_sha256;
  uint64_t source_bytes = 0;
  std::string calibration_status;
  bool automatic_similarity = false, automatic_bad_shots = false;
  uint32_t width = 0, height = 0;
  std::vector<double> embedding;
  Readiness model_readiness;
  std::optional<FaceReadiness> face_readiness;
  std::optional<std::vector<Face>> faces;
  std::optional<Horizon> horizon;
  std::optional<double> horizon_degrees;
  std::optional<std::string> raw_preview_decoder, raw_preview_codec, raw_preview_orientation_source;
  std::optional<uint32_t> decoded_width, decoded_height, sensor_width, sensor_height;
  static PortableEvidence read_json(const common::json::In& in);
};

// Checks one evidence value; the first failing rule gives its sentence.
[[nodiscard]] common::Result<PortableEvidence> validate(const common::json::Value& value);

// The cache table behind `evidence::cached` and `evidence::store` of the
// portable kind.
[[nodiscard]] evidence::Result<std::optional<common::json::Value>> cached(common::sqlite::Connection& conn,
                                                                          const evidence::Candidate& candidate);
[[nodiscard]] evidence::Result<bool> store(common::sqlite::Connection& conn, const evidence::Candidate& candidate,
                                           const common::json::Value& evidence);

}  // namespace quality::portable

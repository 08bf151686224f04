// Portable evidence: each validation rule on synthetic records, and the cache
// table tied to the exact bytes of a real file.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "fixtures.hpp"
#include "library.hpp"
#include "quality/evidence.hpp"
#include "quality/portable.hpp"

namespace {

namespace portable = quality::portable;
using quality::evidence::Kind;

// Each of the n entries is length / sqrt(n), so the Euclidean norm comes out as exactly `length`.
// For example, n = 384 and length 1 gives 384 entries of about 0.051 each, with norm 1. The
// validation cases use 1.00005 (accepted) and 1.0002 (refused), which places the unit-vector
// tolerance between those two values.
common::json::Value unit_embedding(size_t n = 384, double length = 1) {
  common::json::Value e = common::json::Value::array();
  for (size_t i = 0; i < n; ++i) e.push_back(length / std::sqrt(double(n)));
  return e;
}

// Builds a record that `validate` accepts, as the first assertion of the validation test checks.
// The source digest and byte count are parameters so the cache test can tie the same record to a
// real file's digest and size.
common::json::Value valid_record(const std::string& sha = std::string(64, 'a'), uint64_t bytes = 1000) {
  // A single face with a box, five landmarks, confidence 0.9 and not cut off. The cases below show
  // that dropping one landmark, or lowering confidence to 0.5, makes the geometry rule refuse it.
  common::json::Value face = {
      {"box", {0.1, 0.2, 0.3, 0.4}}, {"landmarks", {{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}, {0.4, 0.4}, {0.5, 0.5}}},
      {"confidence", 0.9},           {"cutOff", false},
      {"visibility", "unknown"},     {"eyeState", "unknown"}};
  // `horizon.degrees` and `horizonDegrees` both hold 2.5, because the "degrees differ" case shows
  // they must agree. `aesthetics` and `utility` are present but null: erasing `utility` reads as
  // incomplete, and a number in `aesthetics` is refused.
  return {{"state", "ready"},
          {"analyzer", "portable"},
          {"analyzerVersion", "portable-dinov2-4"},
          {"modelId", "dinov2-small-cls-l2-v1"},
          {"modelSha256", std::string(portable::kModelSha256)},
          {"preprocessingVersion", "dinov2-imagenet-center224-srgb-v1"},
          {"sourceSha256", sha},
          {"sourceBytes", bytes},
          {"calibrationStatus", "unmeasured"},
          {"automaticSimilarity", false},
          {"automaticBadShots", false},
          {"width", 640},
          {"height", 480},
          {"embedding", unit_embedding()},
          {"modelReadiness",
           {{"state", "ready"},
            {"inferenceReady", true},
            {"reason", "loaded"},
            {"modelId", "dinov2-small-cls-l2-v1"},
            {"preprocessingVersion", "dinov2-imagenet-center224-srgb-v1"},
            {"calibrationStatus", "unmeasured"},
            {"runtimeVersion", "1.23.2"},
            {"providers", {"CPUExecutionProvider"}}}},
          {"faceReadiness",
           {{"state", "ready"},
            {"inferenceReady", true},
            {"reason", "loaded"},
            {"modelId", "opencv-zoo-yunet-2023mar-v1"},
            {"modelSha256", std::string(portable::kFaceModelSha256)},
            {"preprocessingVersion", "yunet-letterbox640-bgr255-v1"},
            {"extractorVersion", "yunet-candidate-0.6-nms0.3-top500-v1"},
            {"calibrationStatus", "unmeasured"},
            {"runtimeVersion", "1.23.2"},
            {"providers", {"CPUExecutionProvider"}}}},
          {"faces", {face}},
          {"horizon",
           {{"state", "candidate"},
            {"method", "horizontal-edge-v1"},
            {"calibrationStatus", "unmeasured"},
            {"degrees", 2.5},
            {"confidence", 0.7}}},
          {"horizonDegrees", 2.5},
          {"aesthetics", nullptr},
          {"utility", nullptr}};
}

// Each case starts from a fresh valid record and applies one change. It then expects either
// acceptance (empty error) or an error that begins with that rule's sentence. A prefix is matched
// because some messages, such as "invalid portable evidence: ", continue with detail.
TEST(PortableValidation, EachRuleRefusesWithItsOwnSentence) {
  ASSERT_TRUE(portable::validate(valid_record())) << portable::validate(valid_record()).error();
  const std::string incomplete = "portable face and horizon evidence is incomplete";
  const std::string identity = "portable identity, source, or readiness mismatch";
  const std::string embedding = "portable embedding must contain 384 finite values";
  const std::string unit = "portable embedding is not a unit vector";
  const std::string face_model = "portable face capability or calibration mismatch";
  const std::string geometry = "portable face geometry or visibility is invalid";
  const std::string horizon = "portable horizon candidate is invalid";
  const std::string raw = "portable RAW preview provenance mismatch";
  // A missing face model with `faces` null is a consistent pair that `validate` accepts. Other
  // cases build on it to show which variations are refused.
  auto not_ready = [](common::json::Value& r) {
    r["faceReadiness"]["state"] = "missingModel";
    r["faceReadiness"]["inferenceReady"] = false;
    r["faces"] = nullptr;
  };
  struct Case {
    const char* what;
    std::function<void(common::json::Value&)> change;
    std::string error;  // empty: passes
  } cases[] = {
      {"no utility", [](common::json::Value& r) { r.erase("utility"); }, incomplete},
      {"no faces key", [](common::json::Value& r) { r.erase("faces"); }, incomplete},
      {"wrong type", [](common::json::Value& r) { r["width"] = "wide"; }, "invalid portable evidence: "},
      {"analyzer", [](common::json::Value& r) { r["analyzer"] = "vision"; }, identity},
      {"automatic", [](common::json::Value& r) { r["automaticSimilarity"] = true; }, identity},
      {"too thin", [](common::json::Value& r) { r["width"] = 33 * 480; }, identity},
      {"digest case", [](common::json::Value& r) { r["sourceSha256"] = std::string(64, 'A'); }, identity},
      {"no bytes", [](common::json::Value& r) { r["sourceBytes"] = 0; }, identity},
      {"runtime", [](common::json::Value& r) { r["modelReadiness"]["runtimeVersion"] = "1.22"; }, identity},
      {"length 1.00005", [](common::json::Value& r) { r["embedding"] = unit_embedding(384, 1.00005); }, ""},
      {"length 1.0002", [](common::json::Value& r) { r["embedding"] = unit_embedding(384, 1.0002); }, unit},
      {"383 values", [](common::json::Value& r) { r["embedding"] = unit_embedding(383); }, embedding},
      {"missing model, no faces", not_ready, ""},
      {"missing model, empty faces",
       [&](common::json::Value& r) {
         // With the face model missing, an empty face array is refused, while null (the plain
         // `not_ready` case) passes.
         not_ready(r);
         r["faces"] = common::json::Value::array();
       },
       face_model},
      {"model not ready",
       [](common::json::Value& r) {
         // A face-free readiness change on the embedding model counts as an identity mismatch, not
         // a face-capability one.
         r["modelReadiness"]["state"] = "missingModel";
         r["modelReadiness"]["inferenceReady"] = false;
       },
       identity},
      {"face readiness outside the set",
       [&](common::json::Value& r) {
         // "loading" is outside the accepted set of face readiness states, even with face
         // inference off and faces null.
         not_ready(r);
         r["faceReadiness"]["state"] = "loading";
       },
       face_model},
      {"ready without faces", [](common::json::Value& r) { r["faces"] = nullptr; }, face_model},
      {"aesthetics", [](common::json::Value& r) { r["aesthetics"] = 0.5; }, face_model},
      {"box 0.5 + 0.5000005",
       [](common::json::Value& r) {
         // x plus width is 1.0000005, just past the right edge by 5e-7, and is still accepted. The
         // next case reaches 1.01 and is refused, so the edge tolerance lies between the two.
         r["faces"][0]["box"] = {0.5, 0.1, 0.5000005, 0.2};
       },
       ""},
      {"box 0.5 + 0.51",
       [](common::json::Value& r) {
         r["faces"][0]["box"] = {0.5, 0.1, 0.51, 0.2};
       },
       geometry},
      {"four landmarks", [](common::json::Value& r) { r["faces"][0]["landmarks"].erase(4); }, geometry},
      {"low confidence", [](common::json::Value& r) { r["faces"][0]["confidence"] = 0.5; }, geometry},
      {"degrees 15",
       [](common::json::Value& r) {
         // Both horizon fields change together so that only the size limit is tested, not the rule
         // that they must agree. 15 degrees passes and 15.5 is refused.
         r["horizon"]["degrees"] = 15;
         r["horizonDegrees"] = 15;
       },
       ""},
      {"degrees 15.5",
       [](common::json::Value& r) {
         r["horizon"]["degrees"] = 15.5;
         r["horizonDegrees"] = 15.5;
       },
       horizon},
      {"unknown with confidence",
       [](common::json::Value& r) {
         // An unknown horizon must not carry a confidence value, even with null degrees.
         r["horizon"] = {{"state", "unknown"}, {"method", "horizontal-edge-v1"}, {"calibrationStatus", "unmeasured"},
                         {"degrees", nullptr}, {"confidence", 0.3}};
         r["horizonDegrees"] = nullptr;
       },
       horizon},
      {"horizon state outside the set", [](common::json::Value& r) { r["horizon"]["state"] = "level"; }, horizon},
      {"degrees differ", [](common::json::Value& r) { r["horizonDegrees"] = 3; }, horizon},
      {"raw provenance",
       [](common::json::Value& r) {
         // The full set of RAW preview fields passes on its own. The following case sets only
         // `rawPreviewCodec` and is refused as a provenance mismatch.
         r.update(common::json::Value{{"rawPreviewDecoder", "rawpy-0.27.1-libraw-0.22.1-job384-v1"},
                                      {"rawPreviewCodec", "jpeg"},
                                      {"rawPreviewOrientationSource", "rawContainer"},
                                      {"decodedWidth", 640},
                                      {"decodedHeight", 480},
                                      {"sensorWidth", 6000},
                                      {"sensorHeight", 4000}});
       },
       ""},
      {"raw without sensor", [](common::json::Value& r) { r["rawPreviewCodec"] = "jpeg"; }, raw},
  };
  // A fresh record per case keeps each change from leaking into later cases.
  for (const auto& c : cases) {
    common::json::Value record = valid_record();
    c.change(record);
    auto result = portable::validate(record);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.what << ": " << result.error();
    } else {
      // A wrongly accepted case stops the test here, because reading `error()` from a success
      // would not be meaningful.
      ASSERT_FALSE(result) << c.what;
      EXPECT_TRUE(result.error().starts_with(c.error)) << c.what << ": " << result.error();
    }
  }
}

// `store` and `cached` tie portable evidence to the digest and byte count that `current_source`
// reports for the file on disk.
TEST(PortableCache, KeepsEvidenceOnlyForTheExactBytesOfTheFile) {
  quality_fixtures::Library lib;
  lib.add("p.jpg", quality_fixtures::at("scene.jpg"));
  auto found = quality::evidence::candidates(lib.conn(), "root", {"p.jpg"});
  ASSERT_TRUE(found && found->size() == 1);
  const auto& c = found->front();
  auto source = quality::portable_cache::current_source(c);
  ASSERT_TRUE(source);

  // Another file's digest: not stored, and no error.
  auto other = quality::evidence::store(lib.conn(), c, valid_record(std::string(64, 'b'), source->bytes), Kind::Portable);
  // The outer result reports an error and the inner bool reports whether a row was written. A
  // digest naming another file gives success with false.
  ASSERT_TRUE(other) << other.error();
  EXPECT_FALSE(*other);

  // RAW provenance on a JPEG is refused.
  common::json::Value with_raw = valid_record(source->sha256, source->bytes);
  with_raw.update(common::json::Value{{"rawPreviewDecoder", "rawpy-0.27.1-libraw-0.22.1-job384-v1"},
                                      {"rawPreviewCodec", "jpeg"},
                                      {"rawPreviewOrientationSource", "embeddedExif"},
                                      {"decodedWidth", 640},
                                      {"decodedHeight", 480},
                                      {"sensorWidth", 6000},
                                      {"sensorHeight", 4000}});
  ASSERT_TRUE(portable::validate(with_raw));
  EXPECT_EQ(quality::evidence::store(lib.conn(), c, with_raw, Kind::Portable).error(),
            "portable RAW source/provenance mismatch");

  // With the real digest and size, the record is stored, read back identical once serialized, and
  // kept as exactly one row for its model id.
  const common::json::Value good = valid_record(source->sha256, source->bytes);
  auto stored = quality::evidence::store(lib.conn(), c, good, Kind::Portable);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(*stored);
  auto back = quality::evidence::cached(lib.conn(), c, Kind::Portable);
  // The message shows "none" when `cached` succeeded but found no row.
  ASSERT_TRUE(back && *back) << (back ? "none" : back.error());
  EXPECT_EQ(common::json::write(**back), common::json::write(good));
  EXPECT_EQ(lib.count("SELECT count(*) FROM portable_photo_quality WHERE model_id='dinov2-small-cls-l2-v1'"), 1);

  // A stored row whose record names other bytes is an error, not a miss.
  ASSERT_TRUE(lib.conn().execute("UPDATE portable_photo_quality SET evidence_json=?1",
                                 {common::json::write(valid_record(std::string(64, 'c'), source->bytes))}));
  // The stored row now names digest 'c' while the file is unchanged. `cached` reports an identity
  // error instead of treating it as absent.
  auto mismatch = quality::evidence::cached(lib.conn(), c, Kind::Portable);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "portable cache source identity mismatch");
  // A row that parses but fails validation surfaces the validator's own "invalid portable
  // evidence" prefix.
  ASSERT_TRUE(lib.conn().execute("UPDATE portable_photo_quality SET evidence_json='{\"state\":\"ready\"}'"));
  auto invalid = quality::evidence::cached(lib.conn(), c, Kind::Portable);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().starts_with("invalid portable evidence: ")) << invalid.error();
}

}  // namespace

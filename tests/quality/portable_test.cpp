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

json::Value unit_embedding(size_t n = 384, double length = 1) {
  json::Value e = json::Value::array();
  for (size_t i = 0; i < n; ++i) e.push_back(length / std::sqrt(double(n)));
  return e;
}

json::Value valid_record(const std::string& sha = std::string(64, 'a'), uint64_t bytes = 1000) {
  json::Value face = {{"box", {0.1, 0.2, 0.3, 0.4}},
                      {"landmarks", {{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}, {0.4, 0.4}, {0.5, 0.5}}},
                      {"confidence", 0.9},
                      {"cutOff", false},
                      {"visibility", "unknown"},
                      {"eyeState", "unknown"}};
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
  auto not_ready = [](json::Value& r) {
    r["faceReadiness"]["state"] = "missingModel";
    r["faceReadiness"]["inferenceReady"] = false;
    r["faces"] = nullptr;
  };
  struct Case {
    const char* what;
    std::function<void(json::Value&)> change;
    std::string error;  // empty: passes
  } cases[] = {
      {"no utility", [](json::Value& r) { r.erase("utility"); }, incomplete},
      {"no faces key", [](json::Value& r) { r.erase("faces"); }, incomplete},
      {"wrong type", [](json::Value& r) { r["width"] = "wide"; }, "invalid portable evidence: "},
      {"analyzer", [](json::Value& r) { r["analyzer"] = "vision"; }, identity},
      {"automatic", [](json::Value& r) { r["automaticSimilarity"] = true; }, identity},
      {"too thin", [](json::Value& r) { r["width"] = 33 * 480; }, identity},
      {"digest case", [](json::Value& r) { r["sourceSha256"] = std::string(64, 'A'); }, identity},
      {"no bytes", [](json::Value& r) { r["sourceBytes"] = 0; }, identity},
      {"runtime", [](json::Value& r) { r["modelReadiness"]["runtimeVersion"] = "1.22"; }, identity},
      {"length 1.00005", [](json::Value& r) { r["embedding"] = unit_embedding(384, 1.00005); }, ""},
      {"length 1.0002", [](json::Value& r) { r["embedding"] = unit_embedding(384, 1.0002); }, unit},
      {"383 values", [](json::Value& r) { r["embedding"] = unit_embedding(383); }, embedding},
      {"missing model, no faces", not_ready, ""},
      {"missing model, empty faces", [&](json::Value& r) { not_ready(r); r["faces"] = json::Value::array(); }, face_model},
      {"ready without faces", [](json::Value& r) { r["faces"] = nullptr; }, face_model},
      {"aesthetics", [](json::Value& r) { r["aesthetics"] = 0.5; }, face_model},
      {"box 0.5 + 0.5000005", [](json::Value& r) { r["faces"][0]["box"] = {0.5, 0.1, 0.5000005, 0.2}; }, ""},
      {"box 0.5 + 0.51", [](json::Value& r) { r["faces"][0]["box"] = {0.5, 0.1, 0.51, 0.2}; }, geometry},
      {"four landmarks", [](json::Value& r) { r["faces"][0]["landmarks"].erase(4); }, geometry},
      {"low confidence", [](json::Value& r) { r["faces"][0]["confidence"] = 0.5; }, geometry},
      {"degrees 15", [](json::Value& r) { r["horizon"]["degrees"] = 15; r["horizonDegrees"] = 15; }, ""},
      {"degrees 15.5", [](json::Value& r) { r["horizon"]["degrees"] = 15.5; r["horizonDegrees"] = 15.5; }, horizon},
      {"unknown with confidence",
       [](json::Value& r) {
         r["horizon"] = {{"state", "unknown"}, {"method", "horizontal-edge-v1"}, {"calibrationStatus", "unmeasured"},
                         {"degrees", nullptr}, {"confidence", 0.3}};
         r["horizonDegrees"] = nullptr;
       },
       horizon},
      {"degrees differ", [](json::Value& r) { r["horizonDegrees"] = 3; }, horizon},
      {"raw provenance",
       [](json::Value& r) {
         r.update(json::Value{{"rawPreviewDecoder", "rawpy-0.27.1-libraw-0.22.1-job384-v1"}, {"rawPreviewCodec", "jpeg"},
                              {"rawPreviewOrientationSource", "rawContainer"}, {"decodedWidth", 640},
                              {"decodedHeight", 480}, {"sensorWidth", 6000}, {"sensorHeight", 4000}});
       },
       ""},
      {"raw without sensor", [](json::Value& r) { r["rawPreviewCodec"] = "jpeg"; }, raw},
  };
  for (const auto& c : cases) {
    json::Value record = valid_record();
    c.change(record);
    auto result = portable::validate(record);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.what << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_TRUE(result.error().starts_with(c.error)) << c.what << ": " << result.error();
    }
  }
}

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
  ASSERT_TRUE(other) << other.error();
  EXPECT_FALSE(*other);

  // RAW provenance on a JPEG is refused.
  json::Value with_raw = valid_record(source->sha256, source->bytes);
  with_raw.update(json::Value{{"rawPreviewDecoder", "rawpy-0.27.1-libraw-0.22.1-job384-v1"}, {"rawPreviewCodec", "jpeg"},
                              {"rawPreviewOrientationSource", "embeddedExif"}, {"decodedWidth", 640},
                              {"decodedHeight", 480}, {"sensorWidth", 6000}, {"sensorHeight", 4000}});
  ASSERT_TRUE(portable::validate(with_raw));
  EXPECT_EQ(quality::evidence::store(lib.conn(), c, with_raw, Kind::Portable).error(),
            "portable RAW source/provenance mismatch");

  const json::Value good = valid_record(source->sha256, source->bytes);
  auto stored = quality::evidence::store(lib.conn(), c, good, Kind::Portable);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(*stored);
  auto back = quality::evidence::cached(lib.conn(), c, Kind::Portable);
  ASSERT_TRUE(back && *back) << (back ? "none" : back.error());
  EXPECT_EQ(json::write(**back), json::write(good));
  EXPECT_EQ(lib.count("SELECT count(*) FROM portable_photo_quality WHERE model_id='dinov2-small-cls-l2-v1'"), 1);

  // A stored row whose record names other bytes is an error, not a miss.
  ASSERT_TRUE(lib.conn().execute("UPDATE portable_photo_quality SET evidence_json=?1",
                                 {json::write(valid_record(std::string(64, 'c'), source->bytes))}));
  auto mismatch = quality::evidence::cached(lib.conn(), c, Kind::Portable);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "portable cache source identity mismatch");
  ASSERT_TRUE(lib.conn().execute("UPDATE portable_photo_quality SET evidence_json='{\"state\":\"ready\"}'"));
  auto invalid = quality::evidence::cached(lib.conn(), c, Kind::Portable);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().starts_with("invalid portable evidence: ")) << invalid.error();
}

}  // namespace

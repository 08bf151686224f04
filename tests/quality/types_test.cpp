// The quality records as the page reads them: key order, nulls and left-out
// keys, and the evidence map's replacement rule.
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "quality/types.hpp"

namespace {

using namespace quality::types;

// Keys come out in a fixed order, not sorted, and a default group still writes every key, with
// empty arrays, null folders and zero bytes.
TEST(QualityRecords, WriteTheirKeysInOrderWithNullsAndLeftOutKeys) {
  EXPECT_EQ(common::json::write(GroupQuality{}.to_json()),
            R"({"similarSets":[],"badShots":[],"similarFolder":null,"badShotsFolder":null,"setAsideBytes":0})");

  GroupPlanQuality plan;
  plan.state = QualityState::Ready;
  // Of the two empty optionals, one is written as a null reason and the other is left out
  // entirely.
  plan.capabilities = {true, false, false, std::nullopt, std::nullopt};
  plan.similar_set_aside = 2;
  EXPECT_EQ(common::json::write(plan.to_json()),
            R"({"state":"ready","capabilities":{"visualComparison":true,"faces":false,"aesthetics":false,)"
            R"("reason":null},"similarSetAside":2,"badShotsSetAside":0,"setAsideBytes":0})");
  plan.coverage = QualityCoverage{3, 1, 0};
  const common::json::Value with = plan.to_json();
  // Coverage is written only once it is set, and then as the last key.
  EXPECT_EQ(std::prev(with.end()).key(), "coverage");
  EXPECT_EQ(common::json::write(with["coverage"]), R"({"analyzed":3,"skipped":1,"failed":0})");

  PortableCapabilities portable;
  portable.calibration_status = "unmeasured";
  portable.horizon_method = "horizontal-edge-v1";
  EXPECT_EQ(common::json::write(portable.to_json()),
            R"({"inferenceReady":false,"calibrationStatus":"unmeasured","automaticSimilarity":false,)"
            R"("automaticBadShots":false,"reason":null,"horizonMethod":"horizontal-edge-v1"})");
}

// Reasons are keyed by id in byte order: "B" (0x42) sorts before "a" (0x61), which sorts before
// "b", whatever order itemIds or the ranking give.
TEST(QualityRecords, SetReasonsFollowTheByteOrderOfIdsNotTheRanking) {
  SimilarSet set;
  set.id = "B";
  set.item_ids = {"b", "B", "a"};
  set.kept_item_ids = {"b"};
  set.reasons = {{"b", {QualityReason::Best}}, {"B", {QualityReason::LessSharp, QualityReason::TooDark}},
                 {"a", {QualityReason::SimilarFrame}}};
  set.adjusted = true;
  EXPECT_EQ(common::json::write(set.to_json()),
            R"({"id":"B","itemIds":["b","B","a"],"keptItemIds":["b"],)"
            R"("reasons":{"B":["lessSharp","tooDark"],"a":["similarFrame"],"b":["best"]},"adjusted":true})");
  EXPECT_EQ(common::json::write(BadShot{"x", {QualityReason::Blurry}}.to_json()),
            R"({"itemId":"x","reasons":["blurry"]})");
}

TEST(QualityRecords, EveryReasonHasItsWord) {
  const char* words[] = {"best",      "eyesClosed",  "faceBlurred", "faceCutOff", "lessSharp",
                         "tilted",    "tooDark",     "tooBright",   "smallerCopy", "blank",
                         "blurry",    "accidental",  "manual",      "similarFrame"};
  // word is checked by enum value from 0 to 13, so reordering the enum or this list breaks the
  // test.
  for (size_t i = 0; i < std::size(words); ++i) EXPECT_EQ(word(static_cast<QualityReason>(i)), words[i]);
}

// Inserting an id that is already present replaces its record, items() iterates in byte order, and
// find returns nullptr for an absent id.
TEST(EvidenceMap, TheLastInsertOfAnIdWinsAndIdsStayInByteOrder) {
  auto record = [](std::string id, int n) {
    quality::apply::PhotoEvidence p;
    p.item_id = std::move(id);
    p.evidence = {{"n", n}};
    return p;
  };
  quality::apply::Evidence map;
  map.insert(record("b", 1));
  map.insert(record("B", 2));
  map.insert(record("b", 3));
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.find("b")->evidence["n"], 3);
  EXPECT_EQ(map.items().begin()->first, "B");
  EXPECT_EQ(map.find("c"), nullptr);
}

}  // namespace

// Which photos of a group count as frames of one moment: the pair rules and
// how pairs merge into components.
#include <gtest/gtest.h>

#include <functional>

#include "photo_evidence.hpp"
#include "quality/similar.hpp"

namespace {

using namespace quality_evidence;
namespace similar = quality::similar;
// Every linked and components call in this file uses this default-built tuning, so each expected
// outcome holds for its default limits only, such as colour_burst_limit below.
const quality::types::QualityTuning kTuning;

// The pointers address the caller's elements, so the vector must outlive the returned list and
// must not grow while the list is in use.
std::vector<const PhotoEvidence*> refs(const std::vector<PhotoEvidence>& photos) {
  std::vector<const PhotoEvidence*> out;
  for (const auto& p : photos) out.push_back(&p);
  return out;
}

// Each case starts from two fresh photos, edits them, and checks linked in both argument orders,
// so the pair rule must give the same answer whichever photo comes first.
TEST(SimilarPairs, LinkOnlyFromOneKnownDeviceInABurstOrOfOneShape) {
  struct Case {
    const char* name;
    std::function<void(PhotoEvidence&, PhotoEvidence&)> change;
    bool linked;
  };
  // The default photo has aspect 1.5, so 800x1200 turns b upright (aspect about 0.67) and makes it
  // another shape.
  auto shape = [](PhotoEvidence& p, int width, int height) {
    p.evidence["width"] = width;
    p.evidence["height"] = height;
  };
  // The capture is dereferenced directly, so a case may call apart only while b still has its
  // instant.
  auto apart = [](PhotoEvidence& b, int64_t seconds) { b.capture->seconds += seconds; };
  // Time decides first: up to 3 seconds apart links whatever the shape, and at 4 seconds only a
  // pair of the same shape links. Without instants, aspects 1.5 and 1.505 (1204/800) are close
  // enough to link, but 1.5 and 1.52 (1216/800) are not. A brighter frame links inside a burst but
  // not on shape alone, so a shape-only pair must pass a tighter descriptor test than a burst.
  const Case cases[] = {
      {"the same frame", [](auto&, auto&) {}, true},
      {"3 seconds apart", [&](auto&, auto& b) { apart(b, 3); }, true},
      {"4 seconds apart, another shape", [&](auto&, auto& b) { apart(b, 4), shape(b, 800, 1200); }, false},
      {"4 seconds apart, the same shape", [&](auto&, auto& b) { apart(b, 4); }, true},
      {"a local and a UTC instant",
       [&](auto&, auto& b) { b.capture->kind = CaptureInstant::Kind::Utc, shape(b, 800, 1200); }, false},
      {"no instant, aspect 1.5 and 1.505", [&](auto& a, auto& b) { a.capture.reset(), b.capture.reset(), shape(b, 1204, 800); }, true},
      {"no instant, aspect 1.5 and 1.52", [&](auto& a, auto& b) { a.capture.reset(), b.capture.reset(), shape(b, 1216, 800); }, false},
      {"both from Other device", [](auto& a, auto& b) { a.device_label = b.device_label = "Other device"; }, false},
      {"both without a device", [](auto& a, auto& b) { a.device_label = b.device_label = ""; }, false},
      {"two devices", [](auto&, auto& b) { b.device_label = "iPhone 12"; }, false},
      {"one not ready", [](auto&, auto& b) { b.evidence["state"] = "error"; }, false},
      {"one 63 pixels high", [&](auto&, auto& b) { shape(b, 1200, 63); }, false},
      {"one portable", [](auto&, auto& b) { b.kind = EvidenceKind::Portable; }, false},
      {"vision beside pixel", [](auto&, auto& b) { b.kind = EvidenceKind::Vision; }, false},
      {"one without descriptors", [](auto&, auto& b) { b.evidence.erase("descriptor"); }, false},
      {"descriptors of another length", [](auto&, auto& b) { b.evidence["descriptor"]["rgb"] = {1, 2, 3}; }, false},
      {"a burst of another picture", [](auto&, auto& b) { b.evidence["descriptor"]["hsv"][3] = 0, b.evidence["descriptor"]["hsv"][4] = 0.5; }, false},
      {"a brighter frame of a burst", [](auto&, auto& b) { b.evidence["descriptor"] = descriptor(12); }, true},
      {"a brighter frame, same shape only",
       [&](auto& a, auto& b) { a.capture.reset(), b.evidence["descriptor"] = descriptor(12); }, false},
  };
  for (const Case& c : cases) {
    // Fresh photos for every case keep one case's edits from reaching the next.
    PhotoEvidence a = photo("a"), b = photo("b");
    c.change(a, b);
    EXPECT_EQ(similar::linked(a, b, kTuning), c.linked) << c.name;
    EXPECT_EQ(similar::linked(b, a, kTuning), c.linked) << c.name << " (swapped)";
  }
}

// The revision must be the integer 2: the double 2.0 and a missing key are both refused. A print
// must be all numbers and as long as the first photo's two values. A distance of 0.3 links only
// inside a burst, while 0.05 also links a pair of the same shape only.
TEST(SimilarPairs, VisionPhotosLinkByFeaturePrintWithRevisionTwoOnly) {
  struct Case {
    const char* name;
    common::json::Value revision;
    common::json::Value print;
    bool burst;
    bool linked;
  };
  // Distance 0.3 from the first photo's print [0, 0].
  const Case cases[] = {
      {"0.3 in a burst", 2, {0.3, 0}, true, true},
      {"0.3 of the same shape only", 2, {0.3, 0}, false, false},
      {"0.05 of the same shape only", 2, {0.05, 0}, false, true},
      {"revision 1", 1, {0.0, 0}, true, false},
      {"revision 2.0", 2.0, {0.0, 0}, true, false},
      {"no revision", nullptr, {0.0, 0}, true, false},
      {"a text in the print", 2, {"0", 0}, true, false},
      {"a print of another length", 2, {0.0, 0, 0}, true, false},
  };
  for (const Case& c : cases) {
    // b starts with an empty print, which the next line always replaces with the case's value.
    PhotoEvidence a = vision("a", {0.0, 0.0}), b = vision("b", {});
    b.evidence["featurePrint"] = c.print;
    // A null revision in the table means the key is removed, which is not the same as storing a
    // JSON null.
    if (c.revision.is_null()) b.evidence.erase("featureRevision");
    else b.evidence["featureRevision"] = c.revision;
    // Dropping both instants leaves the pair only the same-shape route to a link.
    if (!c.burst) a.capture.reset(), b.capture.reset();
    EXPECT_EQ(similar::linked(a, b, kTuning), c.linked) << c.name;
  }
  // A non-finite value is no vector at all.
  EXPECT_EQ(similar::vector(common::json::Value::array({1.0, std::numeric_limits<double>::infinity()})), std::nullopt);
  // An empty array is a valid, empty vector rather than nullopt, unlike an array holding a
  // non-finite value.
  EXPECT_EQ(similar::vector(common::json::Value::array()), std::vector<double>{});
}

TEST(SimilarPairs, DescriptorDistancesOfFlatAndEmptyVectors) {
  PhotoEvidence a = photo("a"), b = photo("b");
  auto set = [](PhotoEvidence& p, common::json::Value gray, common::json::Value rgb, common::json::Value hsv) {
    p.evidence["descriptor"] = {{"gray", gray}, {"rgb", rgb}, {"hsv", hsv}};
  };
  set(a, {5, 5, 5}, {0, 0}, {0.5, 0.5});
  set(b, {5, 5, 5}, {255, 255}, {0.0, 1.0});
  // rgb values {0,0} against {255,255} score the full colour distance 1.0, and hsv {0.5,0.5}
  // against {0,1} scores hue 0.5.
  auto d = similar::descriptors(a, b);
  EXPECT_EQ(d.gray, 0.0);  // equal flat vectors
  EXPECT_EQ(d.colour, 1.0);
  EXPECT_EQ(d.hue, 0.5);
  set(b, {7, 7, 7}, {0, 0}, {0.5, 0.5});
  d = similar::descriptors(a, b);
  // Two constant gray vectors that differ score the full 1.0, whatever the size of the gap between
  // 5 and 7.
  EXPECT_EQ(d.gray, 1.0);  // different flat vectors
  EXPECT_EQ(d.colour, 0.0);
  set(a, common::json::Value::array(), common::json::Value::array(), common::json::Value::array());
  set(b, common::json::Value::array(), common::json::Value::array(), common::json::Value::array());
  // With every vector empty, gray and hue come out 0 but colour is still present and fails the
  // burst limit, so empty descriptors never link.
  d = similar::descriptors(a, b);
  EXPECT_EQ(d.gray, 0.0);
  EXPECT_EQ(d.hue, 0.0);
  ASSERT_TRUE(d.colour);
  // The negated form also holds for NaN, since every comparison with NaN is false.
  EXPECT_FALSE(*d.colour <= kTuning.colour_burst_limit);  // passes no limit
  EXPECT_FALSE(similar::linked(a, b, kTuning));
  b.evidence["descriptor"].erase("hsv");
  // A missing hsv key gives no hue distance at all, not a distance of 0.
  EXPECT_EQ(similar::descriptors(a, b).hue, std::nullopt);
}

// A raw-only photo is ready only with decoded sizes, only as vision evidence rather than pixel
// evidence, and not when its decoded height is 63, the same cutoff that applies to stored sizes.
TEST(SimilarPairs, RawOnlyPhotosNeedTheirDecodedSizeAndPreviewRecord) {
  PhotoEvidence raw = photo("raw");
  raw.raw_only = true;
  EXPECT_FALSE(similar::ready(raw));  // no decoded size
  raw.evidence["decodedWidth"] = 1200;
  raw.evidence["decodedHeight"] = 800;
  EXPECT_FALSE(similar::ready(raw));  // pixel evidence without its preview's provenance
  raw.kind = EvidenceKind::Vision;
  EXPECT_TRUE(similar::ready(raw));
  raw.evidence["decodedHeight"] = 63;
  EXPECT_FALSE(similar::ready(raw));
}

// The instants are base plus i/4: p0 to p3 share a second, p4 to p7 are one second later, and p8
// is two seconds later. Every pair is within 3 seconds and links, yet the component stops at eight
// members and p8 is left out.
TEST(SimilarComponents, GrowClosestFirstAndStopAtEight) {
  std::vector<PhotoEvidence> burst;
  for (int i = 0; i < 9; ++i) burst.push_back(photo("p" + std::to_string(i), 1'700'000'000 + i / 4));
  auto parts = similar::components(refs(burst), kTuning);
  ASSERT_EQ(parts.size(), 1u);
  // Components compare as ordered index lists, so this also checks the order of growth.
  EXPECT_EQ(parts[0], (similar::Component{0, 1, 2, 3, 4, 5, 6, 7}));  // the ninth stays alone

  // a and c are shot together and link; b, a second later, links c but not
  // a. The closer pair merges first, then b's edge moves that pair behind b.
  std::vector<PhotoEvidence> chain{photo("a", 100), photo("b", 101), photo("c", 100)};
  // b and c get descriptors that differ from a's, and the assert below confirms that a and b do
  // not link directly.
  chain[1].evidence["descriptor"] = descriptor(30);
  chain[2].evidence["descriptor"] = descriptor(15);
  ASSERT_FALSE(similar::linked(chain[0], chain[1], kTuning));
  parts = similar::components(refs(chain), kTuning);
  ASSERT_EQ(parts.size(), 1u);
  // The list is in merge order, not index order.
  EXPECT_EQ(parts[0], (similar::Component{1, 0, 2}));

  // A lone photo yields no component, because components only report groups of two or more.
  EXPECT_TRUE(similar::components(refs({photo("alone")}), kTuning).empty());
  std::vector<PhotoEvidence> apart{photo("x", 0), photo("y", 100)};
  apart[1].evidence["width"] = 800;
  // Photos 100 seconds apart and of different widths meet neither rule, so nothing groups.
  EXPECT_TRUE(similar::components(refs(apart), kTuning).empty());
}

}  // namespace

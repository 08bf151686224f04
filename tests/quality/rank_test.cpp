// The best-first order of near-identical photos and why a photo lost.
#include <gtest/gtest.h>

#include <functional>

#include "photo_evidence.hpp"
#include "quality/rank.hpp"

namespace {

using namespace quality_evidence;
namespace rank = quality::rank;
using quality::types::QualityReason;
// Default tuning, shared by every comparison below.
const quality::types::QualityTuning kTuning;

// A face carrying only the fields ranking reads: box, capture quality, sharpness and cut-off flag.
common::json::Value face(common::json::Value box, double quality = 0.5, double sharpness = 50, bool cut_off = false) {
  return {{"box", box}, {"captureQuality", quality}, {"sharpness", sharpness}, {"cutOff", cut_off}};
}

// The area counts only the part of the box inside the unit square. For {0.9, 0.1, 0.2, 0.2}, x
// spans 0.9 to 1.1, which is clipped to 0.9 to 1.0, giving 0.1 × 0.2 = 0.02. For {-0.5, 0, 1, 1},
// x is clipped to 0 to 0.5, giving 0.5. Malformed boxes give 0.
TEST(PhotoRanking, FaceAreaIsThePartOfTheBoxInsideTheImage) {
  struct Case {
    common::json::Value box;
    double area;
  };
  const Case cases[] = {
      {{0.9, 0.1, 0.2, 0.2}, 0.1 * 0.2},
      {{0.25, 0.25, 0.5, 0.5}, 0.25},
      {{-0.5, 0.0, 1.0, 1.0}, 0.5},
      {{0.1, 0.1, 0.0, 0.5}, 0},   // no width
      {{0.1, 0.1, 2.5, 0.5}, 0},   // wider than twice the image
      {{1.2, 0.1, 0.3, 0.3}, 0},   // entirely outside
      {{0.1, "0.1", 0.3, 0.3}, 0}, // not a number
      {{0.1, 0.1, 0.3}, 0},        // three elements
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(rank::face_area(face(c.box)), c.area) << c.box;
}

// Only the largest face is judged. Here it is the 0.3 by 0.3 face, cut off with sharpness 10, so
// both faults appear. At 10.01 the blur fault goes, so a face counts as blurred when its sharpness
// is at most the threshold.
TEST(PhotoRanking, FaultsComeFromTheLargestVisibleFaceOfVisionEvidence) {
  PhotoEvidence p = vision("p", {});
  p.evidence["faces"] = {face({0.1, 0.1, 0.1, 0.1}, 0.5, 1.0), face({0.4, 0.4, 0.3, 0.3}, 0.5, 10.0, true)};
  EXPECT_EQ(rank::faults(p, 10.0), (std::vector{QualityReason::FaceCutOff, QualityReason::FaceBlurred}));
  p.evidence["faces"][1]["sharpness"] = 10.01;
  EXPECT_EQ(rank::faults(p, 10.0), std::vector{QualityReason::FaceCutOff});
  // Equal areas: the later face counts.
  p.evidence["faces"] = {face({0.0, 0.0, 0.5, 0.5}, 0.5, 1.0), face({0.5, 0.5, 0.5, 0.5})};
  EXPECT_TRUE(rank::faults(p, 10.0).empty());
  // A largest face of area 0 gives nothing, even cut off.
  p.evidence["faces"] = {face({1.5, 0.1, 0.2, 0.2}, 0.5, 1.0, true)};
  EXPECT_TRUE(rank::faults(p, 10.0).empty());
  // Pixel evidence never yields face faults, even for a large cut-off face.
  p.kind = EvidenceKind::Pixel;
  p.evidence["faces"] = {face({0.4, 0.4, 0.3, 0.3}, 0.5, 1.0, true)};
  EXPECT_TRUE(rank::faults(p, 10.0).empty());
}

// Each case changes one key in the winner's favour, while sometimes also giving the loser an
// advantage on a later key. This checks that the earlier key decides.
TEST(PhotoRanking, TheFirstDifferingKeyDecides) {
  struct Case {
    const char* name;
    std::function<void(PhotoEvidence& winner, PhotoEvidence& loser)> change;
  };
  // Both start as identical vision photos; the loser gets the smaller id
  // so that only the changed key can put the winner first.
  const Case cases[] = {
      {"a cut-off face loses whatever its size",
       [](auto& w, auto& l) {
         // The faces are the same size, but the loser's is cut off, and its 6000 pixel width does
         // not save it.
         w.evidence["faces"] = {face({0.2, 0.2, 0.3, 0.3})};
         l.evidence["faces"] = {face({0.2, 0.2, 0.3, 0.3}, 0.5, 50, true)};
         l.evidence["width"] = 6000;
       }},
      {"the camera's clock", [](auto& w, auto& l) { w.camera_clock = true, l.evidence["width"] = 6000; }},
      {"more pixels", [](auto& w, auto& l) { w.evidence["height"] = 900, l.evidence["sharpnessTileMax"] = 90.0; }},
      {"a better face score",
       [](auto& w, auto& l) {
         // Same box and no faults, so the higher capture quality alone decides: 0.9 against 0.4.
         w.evidence["faces"] = {face({0.2, 0.2, 0.3, 0.3}, 0.9)};
         l.evidence["faces"] = {face({0.2, 0.2, 0.3, 0.3}, 0.4)};
       }},
      {"no faces key beats an empty list (+0 over -0)",
       [](auto& w, auto& l) { w.evidence.erase("faces"), l.evidence["faces"] = common::json::Value::array(); }},
      {"sharper", [](auto& w, auto& l) { w.evidence["sharpnessTileMax"] = 60.0, l.evidence["darkClip"] = 0.0; }},
      {"less clipping", [](auto&, auto& l) { l.evidence["brightClip"] = 0.2; }},
      {"clipping over 1 counts as none",
       [](auto& w, auto&) { w.evidence["darkClip"] = 0.6, w.evidence["brightClip"] = 0.5; }},
      {"missing aesthetics read -1",
       [](auto& w, auto& l) { w.evidence["aesthetics"] = -0.5, l.evidence.erase("aesthetics"); }},
      {"less tilt", [](auto& w, auto& l) { w.evidence["horizonDegrees"] = 2.0, l.evidence["horizonDegrees"] = -3.0; }},
      {"a capture instant", [](auto&, auto& l) { l.capture.reset(); }},
      {"UTC before local",
       [](auto& w, auto&) { w.capture->kind = CaptureInstant::Kind::Utc, w.capture->seconds += 60; }},
      {"earlier", [](auto&, auto& l) { l.capture->seconds += 1; }},
  };
  // Faces, aesthetics and tilt are set explicitly on both photos, so each case changes only what
  // it names. Comparing in both directions checks that the order is antisymmetric.
  for (const Case& c : cases) {
    PhotoEvidence winner = vision("w", {}), loser = vision("l", {});
    for (auto* p : {&winner, &loser}) {
      p->evidence["faces"] = common::json::Value::array();
      p->evidence["aesthetics"] = 0.0;
      p->evidence["horizonDegrees"] = 0.0;
    }
    c.change(winner, loser);
    EXPECT_TRUE(rank::compare(winner, loser, kTuning) < 0) << c.name;
    EXPECT_TRUE(rank::compare(loser, winner, kTuning) > 0) << c.name;
  }
  // All keys equal: the smaller id, byte by byte.
  EXPECT_TRUE(rank::compare(photo("a"), photo("b"), kTuning) < 0);
  EXPECT_TRUE(rank::compare(photo("B"), photo("a"), kTuning) < 0);
  EXPECT_TRUE(rank::compare(photo("a"), photo("ab"), kTuning) < 0);
  EXPECT_TRUE(rank::compare(photo("a"), photo("a"), kTuning) == 0);
}

// Photo d is sharper, so it leads. The rest tie on every key and fall back to id order a, b, c,
// which gives indices 3, 1, 2, 0. A subset such as {2, 0} is reordered the same way, giving b then
// c.
TEST(PhotoRanking, RankedIndicesSortAComponentBestFirst) {
  std::vector<PhotoEvidence> photos{photo("c"), photo("a"), photo("b"), photo("d")};
  photos[3].evidence["sharpnessTileMax"] = 80.0;
  std::vector<const PhotoEvidence*> refs;
  for (const auto& p : photos) refs.push_back(&p);
  const std::vector<size_t> component{0, 1, 2, 3};
  EXPECT_EQ(rank::ranked_indices(refs, component, kTuning), (std::vector<size_t>{3, 1, 2, 0}));
  const std::vector<size_t> part{2, 0};
  EXPECT_EQ(rank::ranked_indices(refs, part, kTuning), (std::vector<size_t>{2, 0}));
}

TEST(PhotoRanking, ReasonNamesTheFirstWayThePhotoFallsShort) {
  struct Case {
    const char* name;
    std::function<void(PhotoEvidence& photo, PhotoEvidence& kept)> change;
    std::vector<QualityReason> reason;
  };
  using R = QualityReason;
  // The reason is the first key on which the photo falls short of the kept one. Resolution is
  // checked before sharpness, and clipping on the kept photo that is out of range cancels the
  // brightness reason, leaving SimilarFrame.
  const Case cases[] = {
      {"nothing to tell them apart", [](auto&, auto&) {}, {R::SimilarFrame}},
      {"12 MP against 24 MP, though sharper",
       [](auto& p, auto& k) { p.evidence["width"] = 4000, p.evidence["height"] = 3000, k.evidence["width"] = 6000,
                              k.evidence["height"] = 4000, p.evidence["sharpnessTileMax"] = 99.0; },
       {R::SmallerCopy}},
      {"a copy without the camera's clock", [](auto&, auto& k) { k.camera_clock = true; }, {R::SmallerCopy}},
      {"less sharp", [](auto& p, auto&) { p.evidence["sharpnessTileMax"] = 20.0; }, {R::LessSharp}},
      {"no sharpness beside a sharpness", [](auto& p, auto&) { p.evidence.erase("sharpnessTileMax"); }, {R::LessSharp}},
      {"darker", [](auto& p, auto&) { p.evidence["darkClip"] = 0.2; }, {R::TooDark}},
      {"brighter", [](auto& p, auto&) { p.evidence["brightClip"] = 0.2; }, {R::TooBright}},
      {"brighter beside invalid clipping",
       [](auto& p, auto& k) { p.evidence["brightClip"] = 0.2, k.evidence["darkClip"] = 2.0; }, {R::SimilarFrame}},
      {"more tilted", [](auto& p, auto& k) { p.evidence["horizonDegrees"] = -4.0, k.evidence["horizonDegrees"] = 1.0; }, {R::Tilted}},
      {"a horizon where the kept has none", [](auto& p, auto&) { p.evidence["horizonDegrees"] = 0.5; }, {R::Tilted}},
      {"more face faults",
       [](auto& p, auto& k) {
         // Face faults are read only from vision evidence, so both photos are switched to it. A
         // cut-off face with sharpness 5 gives both face reasons.
         p.kind = k.kind = EvidenceKind::Vision;
         p.evidence["faces"] = {face({0.2, 0.2, 0.3, 0.3}, 0.5, 5.0, true)};
       },
       {R::FaceCutOff, R::FaceBlurred}},
  };
  // Each case compares photo "p" against kept photo "k" after its change.
  for (const Case& c : cases) {
    PhotoEvidence p = photo("p"), kept = photo("k");
    c.change(p, kept);
    EXPECT_EQ(rank::reason(p, kept, kTuning), c.reason) << c.name;
  }
}

}  // namespace

// A group's quality result: similar sets split around their best photo, the
// user's keep and set-aside choices, bad shots and the bytes set aside.
#include <gtest/gtest.h>

#include "photo_evidence.hpp"
#include "quality/classify.hpp"

namespace {

using namespace quality_evidence;
using quality::apply::Evidence;
using quality::apply::GroupInput;
using quality::apply::Options;
using quality::apply::QualityOverride;
using quality::types::GroupQuality;
using R = quality::types::QualityReason;
const quality::types::QualityTuning kTuning;

constexpr auto kKeep = QualityOverride::Kind::Keep;
constexpr auto kAside = QualityOverride::Kind::SetAside;

// A photo of a burst at `second`, with its sharpness and picture shade.
PhotoEvidence frame(std::string id, int64_t second, double sharpness, double shade = 0) {
  PhotoEvidence p = photo(std::move(id), 1'000 + second);
  p.evidence["sharpnessTileMax"] = sharpness;
  p.evidence["descriptor"] = descriptor(shade);
  return p;
}

// A picture of its own (`picture` tells them apart), shot much later and in
// another shape than the frames: it links with nothing.
PhotoEvidence single(std::string id, double sharpness, double uniformity = 0.3, int picture = 0) {
  PhotoEvidence p = frame(std::move(id), 9'000, sharpness);
  p.evidence["width"] = 800;
  p.evidence["uniformity"] = uniformity;
  auto& hue = p.evidence["descriptor"]["hsv"];
  hue[40] = 0.0;
  hue[41 + picture] = 0.5;
  return p;
}

struct Group {
  explicit Group(std::vector<PhotoEvidence> photos, std::vector<std::string> extra_ids = {})
      : photos(std::move(photos)), extra_ids(std::move(extra_ids)) {}
  std::vector<PhotoEvidence> photos;
  std::vector<std::string> extra_ids;  // items without evidence
  Options options;

  GroupQuality classify(const std::vector<QualityOverride>& overrides = {}) const {
    Evidence evidence;
    GroupInput input{{}, true, "Multiple similar photos", "Bad shots"};
    for (const auto& p : photos) {
      evidence.insert(p);
      input.item_ids.push_back(p.item_id);
    }
    input.item_ids.insert(input.item_ids.end(), extra_ids.begin(), extra_ids.end());
    return quality::apply::classify_group(input, evidence, options, overrides);
  }
};

// "id: kept | members | reasons in member order" of each set.
std::vector<std::string> sets(const GroupQuality& q) {
  std::vector<std::string> out;
  for (const auto& s : q.similar_sets) {
    std::string line = s.id + ":";
    for (const auto& k : s.kept_item_ids) line += " " + k;
    line += " |";
    for (const auto& m : s.item_ids) {
      line += " " + m + "=";
      for (R r : s.reasons.at(m)) line += std::string(word(r)) + ",";
      line.pop_back();
    }
    if (s.adjusted) line += " | adjusted";
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> bad(const GroupQuality& q) {
  std::vector<std::string> out;
  for (const auto& b : q.bad_shots) out.push_back(b.item_id + "=" + std::string(word(b.reasons.at(0))));
  return out;
}

using Lines = std::vector<std::string>;

TEST(GroupQuality, SetsSplitAroundTheirBestPhoto) {
  // a is linked to b, b to c, a not to c: a and b form a set; c stays.
  Group chain{{frame("a", 0, 90), frame("b", 1, 70, 15), frame("c", 2, 50, 30)}};
  auto q = chain.classify();
  EXPECT_EQ(sets(q), (Lines{"a: a | a=best b=lessSharp"}));
  EXPECT_TRUE(q.bad_shots.empty());
  EXPECT_EQ(q.similar_folder, "Multiple similar photos");
  EXPECT_EQ(q.bad_shots_folder, std::nullopt);
  EXPECT_EQ(q.set_aside_bytes, 1000u);

  // c is linked to a and b, a not to b: a and c form a set; b stays.
  Group fork{{frame("a", 0, 90), frame("b", 0, 70, 30), frame("c", 0, 50, 15)}};
  EXPECT_EQ(sets(fork.classify()), (Lines{"a: a | a=best c=lessSharp"}));

  // Sets are written in id order, not in ranking order.
  Group two{{frame("z1", 0, 90), frame("z2", 0, 50), frame("a1", 100, 40, 15), frame("a2", 100, 80, 15)}};
  EXPECT_EQ(sets(two.classify()), (Lines{"a1: a2 | a2=best a1=lessSharp", "z1: z1 | z1=best z2=lessSharp"}));
}

TEST(GroupQuality, TheUsersChoicesDecideTheKeptPhotos) {
  Group burst{{frame("a", 0, 90), frame("b", 0, 70), frame("c", 0, 50), single("solo", 40)}};
  struct Case {
    const char* name;
    std::vector<QualityOverride> overrides;
    Lines sets;
    Lines bad;
  };
  const Case cases[] = {
      {"none", {}, {"a: a | a=best b=lessSharp c=lessSharp"}, {}},
      // b is now compared with c, which it beats on sharpness.
      {"keep the third", {{kKeep, "c"}}, {"a: c | a=manual b=similarFrame c=best | adjusted"}, {}},
      {"keep two", {{kKeep, "b"}, {kKeep, "c"}}, {"a: b c | a=manual b=best c=best | adjusted"}, {}},
      {"set the best aside", {{kAside, "a"}}, {"a: b | a=manual b=best c=lessSharp | adjusted"}, {}},
      {"set every one aside", {{kAside, "a"}, {kAside, "b"}, {kAside, "c"}}, {"a: a | a=best b=manual c=manual"}, {}},
      {"keep after set aside", {{kAside, "b"}, {kKeep, "b"}}, {"a: b | a=manual b=best c=lessSharp | adjusted"}, {}},
      {"set aside after keep", {{kKeep, "b"}, {kAside, "b"}}, {"a: a | a=best b=manual c=lessSharp"}, {}},
      {"set aside a photo outside the set", {{kAside, "solo"}}, {"a: a | a=best b=lessSharp c=lessSharp"}, {"solo=manual"}},
      {"keep a photo outside the set", {{kKeep, "solo"}}, {"a: a | a=best b=lessSharp c=lessSharp"}, {}},
  };
  for (const Case& c : cases) {
    auto q = burst.classify(c.overrides);
    EXPECT_EQ(sets(q), c.sets) << c.name;
    EXPECT_EQ(bad(q), c.bad) << c.name;
  }
}

TEST(GroupQuality, BadShotsAndTheSwitches) {
  auto blank = single("blank", 4, 0.005, 1);
  auto blurry = single("blurry", 2, 0.2, 2);
  auto fine = single("fine", 40, 1.2, 3);  // uniformity out of range: no reason at all
  Group g{{frame("a", 0, 90), frame("b", 0, 70), blank, blurry, fine}, {"gone"}};
  auto q = g.classify({{kAside, "gone"}, {kAside, "a"}, {kAside, "b"}});
  EXPECT_EQ(sets(q), (Lines{"a: a | a=best b=manual"}));
  EXPECT_EQ(bad(q), (Lines{"blank=blank", "blurry=blurry", "gone=manual"}));
  EXPECT_EQ(q.bad_shots_folder, "Bad shots");
  // b, blank and blurry; "gone" has no record to count.
  EXPECT_EQ(q.set_aside_bytes, 3000u);

  // A keep override saves a bad shot; a set-aside override on a bad shot
  // keeps its own reason.
  EXPECT_EQ(bad(g.classify({{kKeep, "blank"}, {kAside, "blurry"}})), (Lines{"blurry=blurry"}));

  Group similar_off = g;
  similar_off.options.similar_photos = false;
  q = similar_off.classify();
  EXPECT_TRUE(q.similar_sets.empty());
  EXPECT_EQ(q.similar_folder, std::nullopt);
  EXPECT_EQ(bad(q), (Lines{"blank=blank", "blurry=blurry"}));

  Group bad_off = g;
  bad_off.options.bad_shots = false;
  q = bad_off.classify({{kAside, "fine"}, {kAside, "a"}});
  EXPECT_EQ(sets(q), (Lines{"a: b | a=manual b=best | adjusted"}));
  EXPECT_TRUE(q.bad_shots.empty());
  EXPECT_EQ(q.set_aside_bytes, 1000u);

  Group off = g;
  off.options.visual_comparison = false;
  EXPECT_EQ(common::json::write(off.classify({{kAside, "fine"}}).to_json()),
            R"({"similarSets":[],"badShots":[],"similarFolder":null,"badShotsFolder":null,"setAsideBytes":0})");
}

TEST(GroupQuality, BadShotRules) {
  struct Case {
    const char* name;
    double sharpness;
    double uniformity;
    std::optional<R> reason;
  };
  const Case cases[] = {
      {"blank", 4, 0.005, R::Blank},        {"blurry", 2, 0.2, R::Blurry},
      {"uniform but sharp", 6, 0.005, {}},  {"out of range", 2, 1.2, {}},
      {"negative sharpness", -1, 0.2, {}},  {"fine", 40, 0.3, {}},
  };
  for (const Case& c : cases) {
    auto p = single("p", c.sharpness, c.uniformity);
    EXPECT_EQ(quality::bad_shots::reason(p, kTuning), c.reason) << c.name;
  }
  auto p = single("p", 2, 0.2);
  p.evidence["state"] = "error";
  EXPECT_EQ(quality::bad_shots::reason(p, kTuning), std::nullopt);

  // Only vision evidence can be accidental.
  auto shot = vision("v", {});
  shot.evidence["sharpnessTileMax"] = 15.0;
  shot.evidence["aesthetics"] = -0.95;
  shot.evidence["utility"] = false;
  EXPECT_EQ(quality::bad_shots::reason(shot, kTuning), R::Accidental);
  shot.evidence["utility"] = true;
  EXPECT_EQ(quality::bad_shots::reason(shot, kTuning), std::nullopt);
  shot.evidence.erase("utility");
  shot.evidence["sharpnessTileMax"] = 30.0;
  EXPECT_EQ(quality::bad_shots::reason(shot, kTuning), std::nullopt);
  shot.evidence["darkClip"] = 0.9, shot.evidence["brightClip"] = 0.09;
  EXPECT_EQ(quality::bad_shots::reason(shot, kTuning), R::Accidental);
  shot.kind = EvidenceKind::Pixel;
  EXPECT_EQ(quality::bad_shots::reason(shot, kTuning), std::nullopt);
}

}  // namespace

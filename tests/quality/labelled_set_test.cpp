// The labelled set of real photos (scripts/fixtures/make-quality-set) as a
// person would sort it: scanned by the real scan with the real analyser,
// then judged by the review's pair rule and by the plan. Each scene is one
// burst (a sharp frame and three lesser ones; in three scenes two more, shot
// one stop darker and half a stop brighter), three other framings of the same
// place and three bad shots. The figures of each run are printed, so that a
// change of the analyser can be weighed by them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "fixtures.hpp"
#include "grouping/group.hpp"
#include "grouping/input.hpp"
#include "preparation/pipeline.hpp"
#include "preparation/scan_support.hpp"
#include "preparation/stages.hpp"
#include "preparation/thumbnails.hpp"
#include "quality/classify.hpp"
#include "quality/evidence.hpp"
#include "quality/plan_hooks.hpp"
#include "quality/similar.hpp"
#include "quality/stage.hpp"
#include "quality/vision.hpp"

namespace {

namespace fs = std::filesystem;
using quality::types::QualityReason;

struct Photo {
  std::string scene, kind;
  bool burst() const { return kind.starts_with("burst-"); }
  bool exposed() const { return kind == "burst-darker" || kind == "burst-brighter"; }
  bool good() const { return burst() || kind.starts_with("frame-"); }
};

// Found of all, as a fraction and as counts.
struct Share {
  size_t found = 0, all = 0;
  void add(bool counts, bool hit) { all += counts, found += counts && hit; }
  std::string text() const {
    char out[64];
    std::snprintf(out, sizeof out, "%.3f (%zu of %zu)", all ? double(found) / double(all) : 1.0, found, all);
    return out;
  }
};

// What the plan does with one photo.
enum class Outcome { Kept, SetAsideAsSimilar, Stays, BadShot };

const char* text(Outcome o) {
  switch (o) {
    case Outcome::Kept:
      return "kept as the best of its burst";
    case Outcome::SetAsideAsSimilar:
      return "set aside as a lesser frame";
    case Outcome::Stays:
      return "stays";
    case Outcome::BadShot:
      return "set aside as a bad shot";
  }
  return "";
}

class LabelledSet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    quality::vision::testing::reset_capabilities();
    quality::vision::testing::set_program(std::vector<std::string>{NORVALE_QUALITY_HELPER});
    quality::stage::install();
    quality::grouping::install_hooks();
    sidecar_ = new scan_test::RealSidecar;
    hold_ = new preparation::inventory::thumbnail_dispatcher::testing::Hold;
    project_ = new scan_test::Project;
    scan();
  }
  static void TearDownTestSuite() {
    delete project_;
    delete hold_;
    delete sidecar_;
    preparation::stages::set_visual({});
    quality::vision::testing::set_program(std::nullopt);
    quality::vision::testing::reset_capabilities();
  }

  // One scan of the whole set, shared by the checks below.
  static void scan() {
    const fs::path photos = project_->folder("photos");
    fs::create_directories(photos);
    for (const auto& e : fs::directory_iterator(quality_fixtures::labelled_set())) {
      fs::copy_file(e.path(), photos / e.path().filename());
      const std::string name = e.path().stem().string();
      const auto dash = name.find('-');
      photo_of_name_[e.path().filename().string()] = {name.substr(0, dash), name.substr(dash + 1)};
    }
    root_ = project_->add_root("photos");
    ASSERT_TRUE(project_->conn().execute(
        "INSERT INTO sort_sessions(id,root_id,active,check_duplicates,last_opened) VALUES('session',?1,1,0,1)",
        {root_}));
    project_->set_setting("visualComparison", "true");
    auto run = preparation::start(project_->path(), [](const preparation::PreparationRun&) {});
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->state, preparation::RunState::Completed);
    ASSERT_EQ(run->visual_files_checked, photo_of_name_.size());

    auto input = grouping::input::load(project_->conn(), root_, places::Places::bundled());
    ASSERT_TRUE(input) << input.error();
    items_ = input->items;
    for (const auto& item : items_) name_of_[item.id] = fs::path(item.path).filename().string();
    auto evidence = quality::evidence::load_for_items(project_->conn(), root_, items_, quality::evidence::Kind::Pixel);
    ASSERT_TRUE(evidence) << evidence.error();
    evidence_ = *evidence;
  }

  static const Photo& photo(const std::string& item_id) { return photo_of_name_.at(name_of_.at(item_id)); }

  // The measurements that decide, for a failure message.
  static std::string measured(const std::string& item_id) {
    const auto& e = evidence_.items().at(item_id).evidence;
    return name_of_.at(item_id) + " (sharpnessTileMax " + e.value("sharpnessTileMax", common::json::Value()).dump() +
           ", uniformity " + e.value("uniformity", common::json::Value()).dump() + ")";
  }

  static inline scan_test::RealSidecar* sidecar_ = nullptr;
  static inline preparation::inventory::thumbnail_dispatcher::testing::Hold* hold_ = nullptr;
  static inline scan_test::Project* project_ = nullptr;
  static inline std::string root_;
  static inline std::map<std::string, Photo> photo_of_name_;
  static inline std::map<std::string, std::string> name_of_;  // item id -> file name
  static inline std::vector<grouping::Item> items_;
  static inline quality::apply::Evidence evidence_;
};

// Every pair of good photos, as if all were shot within three seconds by one
// camera (the burst limits, the looser ones): frames of one burst link, and
// no frame links with another framing of its place or with another scene.
TEST_F(LabelledSet, BurstFramesLinkAndOtherFramingsDoNot) {
  const quality::types::QualityTuning tuning;
  std::vector<quality::apply::PhotoEvidence> photos;
  for (const auto& [id, e] : evidence_.items()) {
    if (!photo(id).good()) continue;
    quality::apply::PhotoEvidence p = e;
    p.capture = quality::apply::CaptureInstant{0, quality::apply::CaptureInstant::Kind::Local};
    photos.push_back(std::move(p));
  }
  ASSERT_EQ(photos.size(), 48u);
  Share recall, precision, exposed_recall;
  for (size_t i = 0; i < photos.size(); ++i)
    for (size_t j = i + 1; j < photos.size(); ++j) {
      const Photo &a = photo(photos[i].item_id), &b = photo(photos[j].item_id);
      const bool expected = a.scene == b.scene && a.burst() && b.burst();
      const bool linked = quality::similar::linked(photos[i], photos[j], tuning);
      recall.add(expected, linked);
      precision.add(linked, expected);
      exposed_recall.add(expected && (a.exposed() || b.exposed()), linked);
      const auto d = quality::similar::descriptors(photos[i], photos[j]);
      EXPECT_EQ(linked, expected) << name_of_.at(photos[i].item_id) << " and " << name_of_.at(photos[j].item_id)
                                  << ": gray " << d.gray.value_or(-1) << ", colour " << d.colour.value_or(-1)
                                  << ", hue " << d.hue.value_or(-1);
    }
  std::printf("similar pairs: recall %s, precision %s; pairs with a frame at another exposure: recall %s\n",
              recall.text().c_str(), precision.text().c_str(), exposed_recall.text().c_str());
}

TEST_F(LabelledSet, ThePlanKeepsTheSharpFrameAndSetsAsideWhatAPersonWould) {
  store::grouping_config::Settings settings;
  const auto plan = grouping::group(items_, settings, {}, places::Places::bundled(), {}, &evidence_);
  std::map<std::string, Outcome> outcome;
  std::map<std::string, std::vector<std::string>> reasons;
  std::map<std::string, std::string> set_of;  // item id -> the id of its similar set
  for (const auto& group : plan.groups) {
    ASSERT_TRUE(group.quality) << "every photo has a capture time, so every group is an event";
    const common::json::Value& q = *group.quality;
    for (const auto& id : group.item_ids) outcome[id] = Outcome::Stays;
    for (const auto& set : q["similarSets"]) {
      for (const auto& id : set["itemIds"]) {
        outcome[id] = Outcome::SetAsideAsSimilar;
        set_of[id] = set["id"];
      }
      for (const auto& id : set["keptItemIds"]) outcome[id] = Outcome::Kept;
    }
    for (const auto& shot : q["badShots"]) {
      outcome[shot["itemId"]] = Outcome::BadShot;
      for (const auto& r : shot["reasons"]) reasons[shot["itemId"]].push_back(r);
    }
  }
  ASSERT_EQ(outcome.size(), photo_of_name_.size());

  struct Expected {
    const char* kind;
    Outcome outcome;
    std::vector<std::vector<std::string>> reasons;  // any of these
  };
  const Expected table[] = {
      {"burst-0", Outcome::Kept, {}},
      {"burst-1", Outcome::SetAsideAsSimilar, {}},
      {"burst-2", Outcome::SetAsideAsSimilar, {}},
      {"burst-3", Outcome::SetAsideAsSimilar, {}},
      {"burst-darker", Outcome::SetAsideAsSimilar, {}},
      {"burst-brighter", Outcome::SetAsideAsSimilar, {}},
      {"frame-left", Outcome::Stays, {}},
      {"frame-right", Outcome::Stays, {}},
      {"frame-zoom", Outcome::Stays, {}},
      {"blur", Outcome::BadShot, {{"blurry"}}},
      {"noise", Outcome::BadShot, {{"blank"}}},
      {"dark", Outcome::BadShot, {{"blank"}, {"blurry"}}},
  };
  size_t checked = 0;
  Share lesser_frames, exposed_frames, bad_shots, good_set_aside;
  for (const auto& [id, got] : outcome) {
    const Photo& p = photo(id);
    lesser_frames.add(p.burst() && p.kind != "burst-0", got == Outcome::SetAsideAsSimilar);
    exposed_frames.add(p.exposed(), got == Outcome::SetAsideAsSimilar);
    bad_shots.add(!p.good(), got == Outcome::BadShot);
    good_set_aside.add(p.good(), got == Outcome::BadShot);
    const Expected* want = nullptr;
    for (const auto& row : table) {
      if (p.kind == row.kind) want = &row;
    }
    ASSERT_NE(want, nullptr) << p.kind;
    ++checked;
    EXPECT_EQ(text(got), std::string(text(want->outcome))) << measured(id);
    if (!want->reasons.empty() && got == Outcome::BadShot) {
      EXPECT_TRUE(std::ranges::find(want->reasons, reasons[id]) != want->reasons.end())
          << name_of_.at(id) << ": " << reasons[id].front();
    }
    // A burst's lesser frames sit in the set of its own sharp frame: no set
    // mixes two scenes and none leaves a frame of its burst out.
    if (p.burst() && set_of.contains(id)) {
      for (const auto& [other, set] : set_of)
        EXPECT_EQ(set == set_of.at(id), photo(other).scene == p.scene && photo(other).burst())
            << name_of_.at(id) << " and " << name_of_.at(other);
    }
  }
  EXPECT_EQ(checked, 66u);
  std::printf(
      "lesser burst frames set aside as similar: %s, of them at another exposure: %s; bad shots found: %s; "
      "good photos set aside as bad shots: %s\n",
      lesser_frames.text().c_str(), exposed_frames.text().c_str(), bad_shots.text().c_str(),
      good_set_aside.text().c_str());
}

}  // namespace

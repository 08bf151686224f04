// The quality review inside the plan: set-aside folder names, the device
// subfolders of a classified group and the plan-wide summary.
#include <gtest/gtest.h>

#include "photo_evidence.hpp"
#include "quality/folder_names.hpp"
#include "quality/plan_hooks.hpp"

namespace {

using namespace quality_evidence;
using Language = store::grouping_config::FolderLanguage;
using grouping::GroupKind;

// The reserved names are the two set-aside folders followed by "RAW". folder_names gives only the
// pair of similar-photos and bad-shots names.
TEST(SetAsideFolders, NamesByLanguageAndTheReservedThree) {
  EXPECT_EQ(quality::grouping::reserved_folder_names(Language::Fr),
            (std::vector<std::string>{"Plusieurs photos similaires", "Photos ratées", "RAW"}));
  EXPECT_EQ(quality::grouping::folder_names(Language::En),
            (std::pair<std::string, std::string>{"Multiple similar photos", "Bad shots"}));
  EXPECT_EQ(quality::grouping::folder_names(Language::Pl),
            (std::pair<std::string, std::string>{"Wiele podobnych zdjęć", "Nieudane ujęcia"}));
  EXPECT_EQ(quality::grouping::folder_names(Language::Sk),
            (std::pair<std::string, std::string>{"Viacero podobných fotiek", "Nepodarené zábery"}));
}

// Evidence exists only for "best", "frame" and "blurry". "clip" is in the group and in a device
// folder but has no evidence.
class ClassifiedGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two frames of one burst and a blurry shot of another picture.
    auto blurry = photo("blurry", 2'000'000'000);
    blurry.evidence["sharpnessTileMax"] = 1.0;
    blurry.evidence["width"] = 800;
    auto best = photo("best");
    // A tile maximum of 90 beats frame's default of 50, so best is the one kept, and frame is set
    // aside as lessSharp.
    best.evidence["sharpnessTileMax"] = 90.0;
    for (auto& p : {best, photo("frame"), blurry}) evidence.insert(p);
    group.kind = GroupKind::Event;
    group.item_ids = {"best", "frame", "blurry", "clip"};
    group.device_folders = {{"Canon EOS R5", "Canon EOS R5", {"best", "frame"}},
                            {"Other device", "Other device", {"blurry"}},
                            {"iPhone", "iPhone", {"clip"}}};
  }
  store::grouping_config::Settings settings;
  quality::apply::Evidence evidence;
  grouping::Group group;
};

TEST_F(ClassifiedGroup, LosesItsSetAsidePhotosFromItsDeviceFolders) {
  settings.folder_language = Language::De;
  quality::grouping::apply_group_quality(group, settings, evidence, {});
  ASSERT_TRUE(group.quality);
  // setAsideBytes is 2000: frame and blurry are set aside at 1000 bytes each. The folder names
  // follow the German language setting.
  EXPECT_EQ(common::json::write(*group.quality),
            R"({"similarSets":[{"id":"best","itemIds":["best","frame"],"keptItemIds":["best"],)"
            R"("reasons":{"best":["best"],"frame":["lessSharp"]},"adjusted":false}],)"
            R"("badShots":[{"itemId":"blurry","reasons":["blurry"]}],"similarFolder":"Mehrere ähnliche Fotos",)"
            R"("badShotsFolder":"Misslungene Fotos","setAsideBytes":2000})");
  // frame and blurry leave their device folders, and the folder for "Other device" is emptied and
  // disappears. item_ids are left unchanged.
  EXPECT_EQ(group.device_folders,
            (std::vector<grouping::DeviceFolder>{{"Canon EOS R5", "Canon EOS R5", {"best"}}, {"iPhone", "iPhone", {"clip"}}}));
  EXPECT_EQ(group.item_ids, (std::vector<std::string>{"best", "frame", "blurry", "clip"}));

  // Quality off still leaves a result, an empty one, and every photo.
  SetUp();
  settings.visual_comparison = false;
  quality::grouping::apply_group_quality(group, settings, evidence, {});
  EXPECT_EQ(common::json::write(*group.quality),
            R"({"similarSets":[],"badShots":[],"similarFolder":null,"badShotsFolder":null,"setAsideBytes":0})");
  // With the comparison off, no photo is set aside, so all three device folders remain.
  EXPECT_EQ(group.device_folders.size(), 3u);
}

TEST_F(ClassifiedGroup, SpecialGroupsGetNoResult) {
  for (GroupKind kind : {GroupKind::WhatsApp, GroupKind::Screenshots, GroupKind::Random, GroupKind::NoDate,
                         GroupKind::Deleted}) {
    SetUp();
    group.kind = kind;
    const auto before = group;
    // For a special kind, the whole group, compared with a copy taken beforehand, must come out
    // unchanged.
    quality::grouping::apply_group_quality(group, settings, evidence, {});
    EXPECT_EQ(group, before) << grouping::word(kind);
  }
}

TEST_F(ClassifiedGroup, ThePlanSummaryAddsUpItsGroups) {
  grouping::GroupPlan plan;
  quality::grouping::apply_group_quality(group, settings, evidence, {});
  // The two identical groups each set aside one similar frame and one bad shot at 1000 bytes each.
  // That gives 2, 2 and 4000 in the summary.
  plan.groups = {group, group};
  // A special group never counts, even carrying a result.
  plan.special = {group};
  plan.special[0].kind = GroupKind::Random;
  const quality::types::QualityCapabilities can{true, false, false, std::nullopt, std::nullopt};
  const quality::types::QualityCapabilities cannot{false, false, false, "Not here", std::nullopt};

  auto summary = quality::grouping::plan_summary(plan, can, true);
  EXPECT_EQ(common::json::write(summary.to_json()),
            R"({"state":"ready","capabilities":{"visualComparison":true,"faces":false,"aesthetics":false,)"
            R"("reason":null},"similarSetAside":2,"badShotsSetAside":2,"setAsideBytes":4000})");
  // With the review switched off, the state is Off even when the capabilities allow it.
  EXPECT_EQ(quality::grouping::plan_summary(plan, can, false).state, quality::types::QualityState::Off);
  summary = quality::grouping::plan_summary(plan, cannot, true);
  // Without the capability, the state is Unavailable, and the capabilities given are reported as
  // they are.
  EXPECT_EQ(summary.state, quality::types::QualityState::Unavailable);
  EXPECT_EQ(summary.capabilities, cannot);

  (*plan.groups[0].quality)["setAsideBytes"] = UINT64_MAX - 1;
  EXPECT_EQ(quality::grouping::plan_summary(plan, can, true).set_aside_bytes, UINT64_MAX);
  // A group with no result adds nothing, so only the other group's bad shot is counted.
  plan.groups[1].quality.reset();
  EXPECT_EQ(quality::grouping::plan_summary(plan, can, true).bad_shots_set_aside, 1u);
}

}  // namespace

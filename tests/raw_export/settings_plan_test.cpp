// RAW export settings, the overview and the frozen plan on real project
// databases and folders.
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "export_fixture.hpp"
#include "quality/folder_names.hpp"
#include "raw_export/candidates.hpp"
#include "raw_export/preview.hpp"
#include "raw_export/settings.hpp"

namespace {

using namespace export_test;
namespace settings = raw_export::settings;
namespace types = raw_export::types;
using types::Choice;

// Settings are read strictly: warm is read as film (see the written form), quality must fit an
// unsigned byte, unknown formats, looks or fields are refused, and every field is required. Errors
// use the reader's own wording.
TEST(RawExportRecords, SettingsAndChangesReadStrictly) {
  struct Case {
    std::string text;
    std::string outcome;  // the written form, or the reader's error text
  };
  const std::vector<Case> cases = {
      {R"({"enabled":true,"format":"heic","quality":80,"defaultLook":"warm","groups":[{"anchorItemId":"a","look":"off"}],"items":[]})",
       R"({"enabled":true,"format":"heic","quality":80,"defaultLook":"film","groups":[{"anchorItemId":"a","look":"off"}],"items":[]})"},
      {R"({"enabled":true,"format":"jpg","quality":256,"defaultLook":"film","groups":[],"items":[]})",
       "invalid value: integer `256`, expected u8"},
      {R"({"enabled":true,"format":"png","quality":2,"defaultLook":"film","groups":[],"items":[]})",
       "unknown variant `png`, expected one of `jpg`, `heic`"},
      {R"({"enabled":true,"format":"jpg","quality":2,"defaultLook":"sepia","groups":[],"items":[]})",
       "unknown variant `sepia`, expected one of `off`, `original`, `natural`, `film`, `warm`, `blackAndWhite`, "
       "`vintage`"},
      {R"({"enabled":true,"format":"jpg","quality":2,"defaultLook":"off","groups":[],"items":[],"x":1})",
       "unknown field `x`, expected one of `enabled`, `format`, `quality`, `defaultLook`, `groups`, `items`"},
      {R"({"enabled":true,"format":"jpg","quality":2,"defaultLook":"off","groups":[]})", "missing field `items`"},
  };
  for (const auto& c : cases) {
    auto read = common::json::from_value<types::Settings>(*common::json::parse(c.text));
    // Compares either the written form of what was read or the reader's error text.
    EXPECT_EQ(read ? common::json::to_text(*read) : read.error(), c.outcome) << c.text;
  }
  // A change needs kind; global has no look field, groups needs groupIds, and an empty expected
  // text means accepted, so resetGroups ignores extra keys.
  const std::vector<std::pair<std::string, std::string>> changes = {
      {R"({"quality":3})", "missing field `kind`"},
      {R"({"kind":"later"})", "unknown variant `later`, expected one of `global`, `groups`, `items`, `resetGroups`"},
      {R"({"kind":"global","quality":256})", "invalid value: integer `256`, expected u8"},
      {R"({"kind":"global","look":"film"})",
       "unknown field `look`, expected one of `kind`, `enabled`, `format`, `quality`, `defaultLook`"},
      {R"({"kind":"groups","look":"film"})", "missing field `groupIds`"},
      {R"({"kind":"resetGroups","extra":1})", ""},
      {R"({"kind":"items","itemIds":["a"],"look":"warm"})", ""},
  };
  for (const auto& [text, error] : changes) {
    auto read = common::json::from_value<types::Change>(*common::json::parse(text));
    EXPECT_EQ(read ? std::string() : read.error(), error) << text;
  }
  auto warm = common::json::from_value<types::Change>(
      *common::json::parse(R"({"kind":"items","itemIds":["a"],"look":"warm"})"));
  // A change asking for warm is read as film, as settings are.
  EXPECT_EQ(std::get<types::ItemsChange>(warm->kind).look, Choice{types::Look::Film});
}

TEST(RawExportRecords, PlansAndJobsReadBackAndIgnoreUnknownKeys) {
  const std::string plan =
      R"({"moveExecutionId":"m","format":"jpg","quality":90,"files":[{"mediaFileId":"r","groupId":"g",)"
      R"("movedRawPath":"/a/RAW/x.CR3","outputPath":"/a/RAW Export/x.jpg","look":"blackAndWhite","later":1}]})";
  auto read = common::json::from_text<types::Plan>(plan);
  ASSERT_TRUE(read) << read.error();
  // Unknown keys such as later are accepted and dropped; the replace removes the 10 characters of
  // ,"later":1 so the rest must round-trip unchanged.
  EXPECT_EQ(common::json::to_text(*read), std::string(plan).replace(plan.find(",\"later\":1"), 10, ""));
  auto missing = common::json::from_text<types::Plan>(R"({"moveExecutionId":"m","format":"jpg","quality":90})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `files`"), std::string::npos);
}

// Three review groups: g1 anchored on anchor-1 with the pair item, g2 anchored on anchor-2 with
// lone-raw, and a deleted special group holding only anchor-3.
class RawExportSettings : public MovedProject {
 protected:
  void SetUp() override {
    MovedProject::SetUp();
    plan_groups_.groups.push_back(group("g1", "anchor-1", {"anchor-1", "pair"}));
    plan_groups_.groups.push_back(group("g2", "anchor-2", {"anchor-2", "lone-raw"}));
    plan_groups_.special.push_back(group("deleted", "anchor-3", {"anchor-3"}, grouping::GroupKind::Deleted));
    // The review plan service returns a copy of plan_groups_ on each call, so a test that edits
    // plan_groups_ later is seen by the next call.
    raw_export::services().review_plan = [this](const fs::path&) -> common::Result<grouping::GroupPlan> {
      return plan_groups_;
    };
    // The review's RAW files, still in the source folder: a RAW+JPEG pair
    // (one item), a lone RAW (its own id), one in the deleted group, and one
    // an earlier move sorted (never a candidate).
    raw_file("raw-pair", "pair.CR3", "pair");
    raw_file("lone-raw", "lone.NEF", std::nullopt);
    raw_file("raw-deleted", "gone.CR3", "anchor-3");
    raw_file("raw-sorted", "NORVALE/Old/RAW/old.CR3", "anchor-2");
  }

  // Groups default to the Event kind; only the deleted group passes another.
  static grouping::Group group(const std::string& id, const std::string& anchor, std::vector<std::string> items,
                               grouping::GroupKind kind = grouping::GroupKind::Event) {
    grouping::Group g;
    g.id = id;
    g.anchor_item_id = anchor;
    g.kind = kind;
    g.item_ids = std::move(items);
    return g;
  }

  // Writes the file under the source folder and a media_files row for it as a RAW; with
  // asset_group the file joins that asset group as its RAW member, and that group id becomes its
  // item id. Without one the media file id is its item id.
  void raw_file(const std::string& id, const std::string& relative, const std::optional<std::string>& asset_group) {
    write(source_ / relative, "raw " + id);
    run("INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
        "modified_ns,quick_fingerprint,metadata_status,missing,last_seen_at,content_category) "
        "VALUES(?1,'root',?2,?3,?3,'CR3','RAW',5,0,'00','EXTRACTED',0,'2024','GALLERY')",
        {id, (source_ / relative).string(), relative});
    if (asset_group) {
      // INSERT OR IGNORE keeps the asset group row from failing if a second RAW names the same
      // group.
      run("INSERT OR IGNORE INTO asset_groups(id,primary_media_file_id,asset_type,confidence,reason,"
          "last_resolved_token) VALUES(?1,?2,'RAW_JPEG',1,'pair','t')",
          {*asset_group, id});
      run("INSERT INTO asset_group_members(asset_group_id,media_file_id,role) VALUES(?1,?2,'RAW')", {*asset_group, id});
    }
  }

  // Parses the change text and applies it, returning the new overview or the refusal text.
  common::Result<types::Overview> change(const std::string& text) {
    auto c = common::json::from_value<types::Change>(*common::json::parse(text));
    EXPECT_TRUE(c) << c.error();
    return settings::update(project_, *c);
  }

  // A failed read is reported and the defaults are returned so that comparisons still run.
  types::Settings stored() {
    auto s = settings::get(project_);
    EXPECT_TRUE(s) << s.error();
    return s.value_or(types::Settings{});
  }

  grouping::GroupPlan plan_groups_;
};

TEST_F(RawExportSettings, ChangesAreStoredOneAtATime) {
  // The defaults: export off, jpg at quality 90, original look and no rules.
  EXPECT_EQ(common::json::to_text(stored()),
            R"({"enabled":false,"format":"jpg","quality":90,"defaultLook":"original","groups":[],"items":[]})");
  // The first change inserts the row and makes open move previews stale.
  execution::Execution preview;
  preview.id = "preview";
  preview.planId = "p";
  // An open move preview, so the test can see the first change invalidate it.
  run("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES('preview','p',?1,'PREVIEW')",
      {common::json::to_text(preview)});
  ASSERT_TRUE(change(R"({"kind":"global","quality":75})"));
  auto status = conn_.query_text("SELECT status FROM execution_snapshots WHERE id='preview'");
  EXPECT_EQ(**status, "INVALIDATED");

  // Quality 0 and 101 are outside the range while 75 was accepted; the deleted group cannot take a
  // look, and one unknown id refuses the whole change. anchor-1 has no RAW, and anchor-3 has one
  // but only in the deleted group, so both are refused as not RAW items.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"({"kind":"global","quality":0})", settings::kQualityRange},
      {R"({"kind":"global","quality":101})", settings::kQualityRange},
      {R"({"kind":"groups","groupIds":["deleted"],"look":"film"})", settings::kGroupChanged},
      {R"({"kind":"groups","groupIds":["g1","nope"],"look":"film"})", settings::kGroupChanged},
      {R"({"kind":"items","itemIds":[]})", settings::kIdCount},
      {R"({"kind":"items","itemIds":["pair","pair"]})", settings::kRepeatedId},
      {R"({"kind":"items","itemIds":["anchor-1"],"look":"film"})", settings::kNotRawItem},
      {R"({"kind":"items","itemIds":["anchor-3"]})", settings::kNotRawItem},
  };
  for (const auto& [text, error] : refusals) {
    auto refused = change(text);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error(), error) << text;
  }
  EXPECT_EQ(stored().quality, 75) << "a refused change stores nothing";

  // A later change to the same group replaces its look, and rules are stored by the group's anchor
  // item, not its group id.
  ASSERT_TRUE(change(R"({"kind":"groups","groupIds":["g1"],"look":"film"})"));
  ASSERT_TRUE(change(R"({"kind":"groups","groupIds":["g1"],"look":"vintage"})"));
  ASSERT_TRUE(change(R"({"kind":"items","itemIds":["pair"],"look":"natural"})"));
  ASSERT_TRUE(change(R"({"kind":"items","itemIds":["lone-raw","pair"],"look":"off"})"));
  EXPECT_EQ(common::json::to_text(stored().groups), R"([{"anchorItemId":"anchor-1","look":"vintage"}])");
  EXPECT_EQ(common::json::to_text(stored().items),
            R"([{"itemId":"lone-raw","look":"off"},{"itemId":"pair","look":"off"}])");
  // A groups change without a look removes the rule.
  ASSERT_TRUE(change(R"({"kind":"groups","groupIds":["g1"]})"));
  EXPECT_TRUE(stored().groups.empty());
  ASSERT_TRUE(change(R"({"kind":"groups","groupIds":["g2"],"look":"film"})"));
  // resetGroups clears every group rule and keeps the photo rules.
  ASSERT_TRUE(change(R"({"kind":"resetGroups","extra":1})"));
  EXPECT_TRUE(stored().groups.empty());
  EXPECT_EQ(stored().items.size(), 2u) << "photo rules stay";

  // Turning the export on asks the renderer; off, the renderer does not matter.
  use_renderer(std::make_shared<FakeRenderer>(nlohmann::json{{"exit", 1}}));
  auto refused = change(R"({"kind":"global","enabled":true})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "RAW helper failed.");
  EXPECT_TRUE(change(R"({"kind":"global","defaultLook":"off"})"));

  // A stored record that cannot be read counts as the defaults.
  run("UPDATE raw_export_settings SET settings_json='{\"enabled\":true}'");
  EXPECT_EQ(stored(), types::Settings{});
}

TEST_F(RawExportSettings, TheOverviewCountsRawFilesByTheExportDecision) {
  auto base = stored();
  // Maps each item to its RAW media files; pair, lone-raw and anchor-3 are candidates, and the one
  // already under the NORVALE sorted folder is not.
  auto raw = raw_export::candidates::by_item(project_);
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(raw->size(), 3u) << "the sorted RAW is no candidate";
  EXPECT_EQ(raw->at("pair"), (std::vector<std::string>{"raw-pair"}));
  EXPECT_EQ(raw->at("lone-raw"), (std::vector<std::string>{"lone-raw"}));

  // g2's lone RAW set aside as a similar frame.
  plan_groups_.groups[1].quality =
      common::json::parse(
          R"({"similarSets":[{"itemIds":["anchor-2","lone-raw"],"keptItemIds":["anchor-2"]}],"badShots":[]})")
          .value();
  struct Case {
    std::string name;
    std::function<void(types::Settings&)> settings;
    uint64_t exported;
    std::string groups;
  };
  // Each group prints as id:RAW count/export count. With the original default the kept pair
  // exports and the set-aside lone RAW does not; a photo rule brings it back, and an off rule on a
  // photo or group wins over the default. The total of 2 leaves out the deleted group's RAW.
  const std::vector<Case> cases = {
      {"defaults", [](types::Settings&) {}, 1, R"(g1:1/1 g2:1/0)"},
      {"default off", [](types::Settings& s) { s.defaultLook = Choice::off(); }, 0, R"(g1:1/0 g2:1/0)"},
      {"photo rule brings a set-aside RAW back",
       [](types::Settings& s) { s.items.push_back({"lone-raw", Choice{types::Look::Film}}); }, 2, R"(g1:1/1 g2:1/1)"},
      {"photo rule off on a kept RAW",
       [](types::Settings& s) { s.items.push_back({"pair", Choice::off()}); }, 0, R"(g1:1/0 g2:1/0)"},
      {"group rule", [](types::Settings& s) { s.groups.push_back({"anchor-1", Choice::off()}); }, 0,
       R"(g1:1/0 g2:1/0)"},
  };
  for (const auto& c : cases) {
    types::Settings s = base;
    c.settings(s);
    auto o = raw_export::overview::summarize(plan_groups_, s, *raw);
    std::string groups;
    for (const auto& g : o.groups)
      groups += (groups.empty() ? "" : " ") + g.groupId + ":" + std::to_string(g.rawCount) + "/" +
                std::to_string(g.exportCount);
    EXPECT_EQ(groups, c.groups) << c.name;
    EXPECT_EQ(o.exportCount, c.exported) << c.name;
    EXPECT_EQ(o.rawCount, 2u) << c.name;
  }
  types::Settings ruled = base;
  ruled.groups.push_back({"anchor-1", Choice{types::Look::Vintage}});
  // A rule for anchor-9, which anchors no group, is not counted: customizedGroups stays 1, and
  // items without a photo rule show a null look.
  ruled.groups.push_back({"anchor-9", Choice{types::Look::Vintage}});
  auto o = raw_export::overview::summarize(plan_groups_, ruled, *raw);
  EXPECT_EQ(common::json::to_text(o),
            R"({"enabled":false,"format":"jpg","quality":90,"defaultLook":"original","rawCount":2,"exportCount":1,)"
            R"("customizedGroups":1,"groups":[{"groupId":"g1","rawCount":1,"look":"vintage","exportCount":1,)"
            R"("rawItems":[{"itemId":"pair","rawFiles":1,"look":null}]},{"groupId":"g2","rawCount":1,"look":null,)"
            R"("exportCount":0,"rawItems":[{"itemId":"lone-raw","rawFiles":1,"look":null}]}]})");
}

TEST_F(RawExportSettings, ASplitGroupKeepsItsLook) {
  ASSERT_TRUE(change(R"({"kind":"groups","groupIds":["g1"],"look":"film"})"));
  // Copies g1's film rule from anchor-1 to pair as a new anchor, leaving the original rule in
  // place.
  ASSERT_TRUE(settings::copy_group_rule(conn_, "session", "anchor-1", "pair"));
  EXPECT_EQ(common::json::to_text(stored().groups),
            R"([{"anchorItemId":"anchor-1","look":"film"},{"anchorItemId":"pair","look":"film"}])");
  ASSERT_TRUE(settings::copy_group_rule(conn_, "session", "anchor-2", "lone-raw"));
  EXPECT_EQ(stored().groups.size(), 2u) << "a group without its own look gives none";
}

TEST_F(RawExportSettings, ThePreviewOfAnItemWithoutRawIsRefused) {
  // anchor-1 has no RAW file, so no preview is rendered.
  auto refused = raw_export::renderer::preview(project_, "anchor-1", types::Look::Film);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), raw_export::renderer::kNoRawPhoto);
}

TEST(RawExportNames, CollisionsAreFoundByCaseAndNormalisation) {
  test_support::TempDir tmp;
  const fs::path folder = tmp / "Group" / "RAW Export";
  struct Case {
    std::string name;
    std::vector<std::string> on_disk;
    std::vector<std::string> reserved;
    std::string candidate;
    std::string outcome;
  };
  // A name is taken if a file differs only in case or in Unicode normalisation, or if this plan
  // has already reserved it; numbering then adds " (n)" before the extension and skips taken
  // numbers. A name without an extension or with a stem that is not UTF-8 is refused.
  const std::vector<Case> cases = {
      {"free", {}, {}, "IMG_0001.jpg", "IMG_0001.jpg"},
      {"taken in another case", {"img_0001.JPG"}, {}, "IMG_0001.jpg", "IMG_0001 (1).jpg"},
      {"given out in this plan", {}, {"IMG_0001.jpg"}, "IMG_0001.jpg", "IMG_0001 (1).jpg"},
      {"both", {"img_0001.JPG"}, {"IMG_0001 (1).jpg"}, "IMG_0001.jpg", "IMG_0001 (2).jpg"},
      {"another normalisation", {"Cafe\xCC\x81.jpg"}, {}, "Caf\xC3\xA9.jpg", "Caf\xC3\xA9 (1).jpg"},
      {"no extension", {}, {}, "IMG_0001", "Invalid format"},
      {"stem not UTF-8", {}, {}, "IMG_\xFF.jpg", "Invalid RAW filename"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& name : c.on_disk) write(folder / name, "x");
    raw_export::plan::Reserved reserved;
    for (const auto& name : c.reserved) reserved.insert(raw_export::plan::key(folder / name));
    auto got = raw_export::plan::available(folder / c.candidate, reserved);
    EXPECT_EQ(got ? got->filename().string() : got.error(), c.outcome) << c.name;
  }
  // A folder that does not exist yet is free; a link on the way is refused.
  EXPECT_EQ(raw_export::plan::available(tmp / "new" / "a.jpg", {}).value(), tmp / "new" / "a.jpg");
  fs::create_directory_symlink(folder, tmp / "link");
  auto linked = raw_export::plan::available(tmp / "link" / "a.jpg", {});
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().find("Symbolic link"), std::string::npos) << linked.error();
  // Every numbered name taken.
  fs::remove_all(folder);
  fs::create_directories(folder);
  raw_export::plan::Reserved all;
  // Reserves a.jpg and a (1).jpg through a (9999).jpg, 10,000 names, so the error shows that no
  // number above 9999 is tried.
  for (int n = 0; n <= 9999; ++n)
    all.insert(raw_export::plan::key(folder / (n == 0 ? std::string("a.jpg") : "a (" + std::to_string(n) + ").jpg")));
  EXPECT_EQ(raw_export::plan::available(folder / "a.jpg", all).error(), raw_export::plan::kTooManyCollisions);
}

// The pair and twin RAWs both go to Alps/RAW, so their exports collide on the name pair; lone-raw
// goes to Coast's similar-photos RAW folder.
class RawExportPlan : public RawExportSettings {
 protected:
  // A move preview that puts the pair into g1's RAW folder, a second RAW of
  // the same name beside it, and the lone RAW into g2's similar-photos folder.
  execution::Execution preview() {
    execution::Execution e;
    e.id = "preview-1";
    e.planId = "p";
    e.planSignature = "base";
    const std::string g1 = (dest_root_ / "Alps").string();
    const std::string g2 = (dest_root_ / "Coast").string();
    // Appends an operation with the given ordinal, item, media file and destination to the
    // preview.
    auto op = [&](uint64_t n, std::string item, std::string media, std::string destination) {
      execution::Operation o;
      o.ordinal = n;
      o.itemId = std::move(item);
      o.mediaFileId = std::move(media);
      o.destination = std::move(destination);
      e.operations.push_back(o);
    };
    op(0, "pair", "raw-pair", g1 + "/RAW/pair.CR3");
    op(1, "file:lone-raw", "lone-raw", g2 + "/" + similar_ + "/RAW/lone.NEF");
    // twin belongs to item anchor-2 yet is moved into g1's RAW folder next to pair.CR3.
    op(2, "anchor-2", "twin", g1 + "/RAW/pair.NEF");
    // Each group lists the ordinals of its operations: g1 has 0 and 2, g2 has 1.
    e.previewGroups.push_back({"g1", "Alps", g1, {}, 1, 2, {0, 2}});
    e.previewGroups.push_back({"g2", "Coast", g2, {}, 1, 1, {1}});
    return e;
  }
  void SetUp() override {
    RawExportSettings::SetUp();
    // twin is written in the source root as pair.NEF, a second RAW with the stem pair.
    raw_file("twin", "pair.NEF", std::nullopt);
    // A folder name of another language than the session's.
    similar_ = quality::grouping::folder_names(store::grouping_config::FolderLanguage::De).first;
  }
  std::string similar_;
  // Maps each group id to the anchor item under which its rules are stored.
  raw_export::plan::Anchors anchors_{{"g1", "anchor-1"}, {"g2", "anchor-2"}};
};

TEST_F(RawExportPlan, FreezesTheExportedRawFilesWithFreeNames) {
  auto e = preview();
  // With the export off, build returns no plan and leaves the preview's signature unchanged.
  auto none = raw_export::plan::build(project_, anchors_, e);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none) << "export off: no plan";
  EXPECT_EQ(e.planSignature, "base");

  ASSERT_TRUE(change(R"({"kind":"global","enabled":true})"));
  auto built = raw_export::plan::build(project_, anchors_, e);
  ASSERT_TRUE(built) << built.error();
  ASSERT_TRUE(*built);
  const auto& plan = **built;
  // pair and twin are planned; lone-raw's destination is in the similar-photos folder and, without
  // a photo rule, it stays out.
  ASSERT_EQ(plan.files.size(), 2u) << "the set-aside RAW has no photo rule";
  EXPECT_EQ(plan.files[0].outputPath, (dest_root_ / "Alps" / "RAW Export" / "pair.jpg").string());
  // twin comes second and gets (1), because pair.jpg is already reserved by this plan.
  EXPECT_EQ(plan.files[1].outputPath, (dest_root_ / "Alps" / "RAW Export" / "pair (1).jpg").string());
  EXPECT_EQ(plan.files[1].groupId, "g1");
  // The signature becomes the SHA-256 hex of the old signature, the recipe version and the plan
  // text, so any change to the plan changes it.
  EXPECT_EQ(e.planSignature, common::sha256_hex("base:norvale-raw-v3-adaptive:" + common::json::to_text(plan)));

  // A photo rule brings the set-aside RAW in, into its own folder's export.
  ASSERT_TRUE(change(R"({"kind":"items","itemIds":["lone-raw"],"look":"film"})"));
  auto e2 = preview();
  auto with_rule = raw_export::plan::build(project_, anchors_, e2);
  ASSERT_TRUE(with_rule && *with_rule);
  ASSERT_EQ((*with_rule)->files.size(), 3u);
  // Files follow operation order, so lone-raw at ordinal 1 is second, with its export beside its
  // own RAW folder inside the similar-photos folder.
  EXPECT_EQ((*with_rule)->files[1].outputPath,
            (dest_root_ / "Coast" / similar_ / "RAW Export" / "lone.jpg").string());
  EXPECT_EQ((*with_rule)->files[1].look, types::Look::Film);

  // Everything off while RAW files would be kept.
  ASSERT_TRUE(change(R"({"kind":"global","defaultLook":"off"})"));
  ASSERT_TRUE(change(R"({"kind":"items","itemIds":["lone-raw"]})"));
  auto e3 = preview();
  auto nothing = raw_export::plan::build(project_, anchors_, e3);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), raw_export::plan::kNothingToExport);

  // Stored plans never change and are refused under another recipe.
  run("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES(?1,'p',?2,'PREVIEW')",
      {e.id, common::json::to_text(e)});
  auto inserted = raw_export::plan::insert(conn_, plan);
  ASSERT_TRUE(inserted) << inserted.error();
  auto loaded = raw_export::plan::load(conn_, plan.moveExecutionId);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, plan);
  // Triggers refuse both updating and deleting a stored plan.
  auto update = conn_.execute("UPDATE raw_export_plans SET recipe_version='x'");
  ASSERT_FALSE(update);
  EXPECT_NE(update.error().message.find("RAW export plans are immutable"), std::string::npos);
  ASSERT_FALSE(conn_.execute("DELETE FROM raw_export_plans"));
  // Dropping the update trigger lets the test store an older recipe version, which load then
  // refuses.
  run("DROP TRIGGER raw_export_plan_immutable_update");
  run("UPDATE raw_export_plans SET recipe_version='norvale-raw-v2'");
  EXPECT_EQ(raw_export::plan::load(conn_, plan.moveExecutionId).error(), raw_export::plan::kRecipeChanged);
  // An unknown move execution id gives an empty result, not an error.
  auto absent = raw_export::plan::load(conn_, "other");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
}

TEST_F(RawExportPlan, ADestinationOutsideARawFolderIsRefused) {
  ASSERT_TRUE(change(R"({"kind":"global","enabled":true})"));
  auto e = preview();
  // The pair's destination no longer lies in a RAW folder of the group.
  e.operations[0].destination = (dest_root_ / "Alps" / "pair.CR3").string();
  auto refused = raw_export::plan::build(project_, anchors_, e);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Selected RAW destination is unavailable. Rescan.");
}

}  // namespace

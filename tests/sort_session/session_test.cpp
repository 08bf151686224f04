// Choosing a source folder, and reading the active review back.
#include <gtest/gtest.h>

#include <unistd.h>

#include "execution/move_test_support.hpp"
#include "review_support.hpp"
#include "sort_session/settings.hpp"
#include "platform/filesystem.hpp"
#include "store/job_slot.hpp"

namespace {

namespace fs = std::filesystem;
using review_test::one;
using review_test::Review;
using review_test::rows;

TEST(SortSessionValidate, FolderChecksAndTheirTexts) {
  test_support::TempDir dir;
  struct Case {
    std::string folder;  // made under dir unless it starts with '!' (not made)
    std::string error;   // empty: accepted
  };
  // Only the upper-case NORVALE as a path part is refused. A .photoslibrary suffix is matched in
  // any case, on the folder itself or any folder above it, while photoslibrary without the dot is
  // accepted. The last case meets both rules and reports the photos library.
  const std::vector<Case> cases = {
      {"plain", ""},
      {"Norvale", ""},
      {"a/norvale/b", ""},
      {"!missing", sort_session::kUnavailable},
      {"NORVALE", sort_session::kOutputFolder},
      {"x/NORVALE/inside", sort_session::kOutputFolder},
      {"Lib.PhotosLibrary", sort_session::kPhotosLibrary},
      {"y/My.photoslibrary/Masters", sort_session::kPhotosLibrary},
      {".photoslibrary", sort_session::kPhotosLibrary},
      {"z/photoslibrary", ""},
      {"bad-\xff-name", sort_session::kInvalidUtf8},
      // The folder itself is checked before the folders above it.
      {"NORVALE/Pics.photoslibrary", sort_session::kPhotosLibrary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::path folder;
    // A leading '!' names a folder under dir that is never created.
    if (c.folder.starts_with('!')) {
      folder = dir / c.folder.substr(1);
    } else {
      folder = dir / c.folder;
      fs::create_directories(folder);
    }
    auto r = sort_session::validate_source(folder);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      // An accepted folder comes back in canonical form.
      EXPECT_EQ(*r, fs::canonical(folder));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(SortSessionValidate, LinksDotsAndUnwritableFolders) {
  test_support::TempDir dir;
  fs::create_directories(dir / "real/sub");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // A saved review's folder is checked as stored: a folder above it that
  // became a link is refused.
  auto linked = sort_session::validate_source(dir / "link/sub");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), std::string(sort_session::kLinkedPath) +
                                "\nDetails: Symbolic link in execution path: " + (dir / "link").string());
  // With a trailing slash the link itself is the folder, so the text is kLinkedFolder.
  auto itself = sort_session::validate_source(dir / "link/");
  ASSERT_FALSE(itself);
  EXPECT_EQ(itself.error(), std::string(sort_session::kLinkedFolder) +
                                "\nDetails: Symbolic link in execution path: " + (dir / "link").string());

  // "real/sub/.." is accepted and resolves to real.
  auto dotted = sort_session::validate_source(dir / "real/sub/..");
  ASSERT_TRUE(dotted) << dotted.error();
  EXPECT_EQ(*dotted, fs::canonical(dir / "real"));

  fs::create_directories(dir / "locked");
  move_test::Unwritable locked(dir / "locked");
  // Running as root can still write to the folder, in which case the refusal cannot be shown and
  // the test is skipped.
  if (!locked.effective()) GTEST_SKIP() << "this file system cannot make a folder unwritable for root";
  auto refused = sort_session::validate_source(dir / "locked");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), sort_session::kNotWritable);
}

// A home reached through a link (/home -> /var/home) and a Pictures folder
// linked to another disk: the folders above the choice are resolved once.
TEST(SortSessionValidate, AChoiceResolvesTheFoldersAboveIt) {
  test_support::TempDir dir;
  fs::create_directories(dir / "var/home/ana");
  fs::create_directories(dir / "disk/Pictures/2019/Beach");
  fs::create_directory_symlink(dir / "var/home", dir / "home");
  fs::create_directory_symlink(dir / "disk/Pictures", dir / "var/home/ana/Pictures");
  const std::string link_text = "\nDetails: Symbolic link in execution path: ";
  struct Case {
    std::string chosen;
    std::string resolved;  // under dir; empty when refused
    std::string error;
  } const cases[] = {
      {"home/ana/Pictures/2019", "disk/Pictures/2019", ""},
      {"home/ana/Pictures/2019/", "disk/Pictures/2019", ""},
      {"home/ana/Pictures/2019/Beach/..", "disk/Pictures/2019", ""},
      {"home/ana/Pictures/2019/.", "disk/Pictures/2019", ""},
      {"home/ana", "var/home/ana", ""},
      {"disk/Pictures/2019", "disk/Pictures/2019", ""},
      {"home/ana/Pictures", "",
       sort_session::kLinkedFolder + link_text + fs::canonical(dir / "var/home/ana").string() + "/Pictures"},
      {"home", "", sort_session::kLinkedFolder + link_text + fs::canonical(dir.path()).string() + "/home"},
      {"home/ana/Pictures/missing", "", sort_session::kUnavailable},
  };
  for (const auto& c : cases) {
    auto r = sort_session::validate_choice(dir / c.chosen);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.chosen << ": " << r.error();
      EXPECT_EQ(*r, fs::canonical(dir / c.resolved)) << c.chosen;
    } else {
      ASSERT_FALSE(r) << c.chosen;
      EXPECT_EQ(r.error(), c.error) << c.chosen;
    }
  }
}

TEST(SortSessionChoose, NewSessionWithoutChoicesLeavesTheSettingsRowAlone) {
  Review r;
  // With duplicates off, visual comparison unset and no first-run choices, no sort_settings row is
  // written and the session gets fresh settings.
  auto chosen = sort_session::choose_source_with_defaults(r.project, r.source, false, std::nullopt, std::nullopt);
  ASSERT_TRUE(chosen) << chosen.error();
  auto c = r.conn();
  EXPECT_EQ(one(c, "SELECT count(*) FROM sort_settings"), "0");
  // One row checks the id, the canonical path, kind UNSORTED, the folder's identity,
  // check_duplicates 0 and counter 1 together.
  EXPECT_EQ(one(c, "SELECT s.id=?1,r.path,r.kind,r.filesystem_identity,s.check_duplicates,s.last_opened "
                   "FROM sort_sessions s JOIN library_roots r ON r.id=s.root_id WHERE s.active=1",
                {chosen->id}),
            "1|" + fs::canonical(r.source).string() + "|UNSORTED|" +
                *platform::filesystem::identity(fs::canonical(r.source)) + "|0|1");
  EXPECT_EQ(chosen->project_path, fs::canonical(r.project).string());
  EXPECT_EQ(chosen->source_path, fs::canonical(r.source).string());
  EXPECT_FALSE(chosen->check_duplicates);
  EXPECT_EQ(chosen->settings, store::review_settings::fresh_settings());

  auto body = common::json::parse(chosen->body()).value();
  std::vector<std::string> keys;
  // Key order is compared, so the body must write its fields in exactly this order.
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "projectPath", "rootId", "sourcePath", "checkDuplicates", "settings",
                                            "createdAt", "cloudProvider"}));
  EXPECT_TRUE(body["cloudProvider"].is_null());
  EXPECT_TRUE(body["createdAt"].is_string());
  EXPECT_EQ(body["settings"], chosen->settings.to_json());
}

TEST(SortSessionChoose, ChoosingAgainKeepsTheFirstAsASavedReview) {
  Review r;
  auto first = r.choose();
  // A setting changed during the first review is what the first keeps.
  {
    auto c = r.conn();
    // A change made during the first review, which the first review keeps when the second is
    // chosen.
    ASSERT_TRUE(c.execute("UPDATE sort_settings SET settings_json=json_set(settings_json,'$.minGroupSize',7)"));
  }
  // Choosing again with visual comparison on saves the first review's settings (7), makes the
  // second review active with counter 2 and no saved settings, and reuses the same root.
  auto second = r.choose(true);
  ASSERT_NE(first.id, second.id);
  EXPECT_EQ(first.root_id, second.root_id);
  auto c = r.conn();
  EXPECT_EQ(rows(c, "SELECT id=?1,active,last_opened,json_extract(grouping_settings_json,'$.minGroupSize') "
                    "FROM sort_sessions ORDER BY last_opened",
                 {first.id}),
            (std::vector<std::string>{"1|0|1|7", "0|1|2|NULL"}));
  EXPECT_EQ(one(c, "SELECT count(*) FROM library_roots"), "1");
  EXPECT_TRUE(second.settings.visual_comparison);
  // The new review takes the settings in force, 7, with visual comparison switched on.
  EXPECT_EQ(second.settings.min_group_size, 7u);
}

TEST(SortSessionChoose, FirstRunChoicesSeedTheSettings) {
  Review r;
  store::settings::SetupDefaults choices;
  choices.home = store::grouping_config::HomeSetting::automatic();
  choices.folder_language = store::grouping_config::FolderLanguage::Cs;
  choices.year_folders = true;
  store::settings::AppSettings preferences = store::settings::fresh();
  preferences.theme = store::settings::Theme::Dark;
  preferences.grouping.min_group_size = 4;
  choices.preferences = preferences;
  // The first-run choices seed the shared settings row, including the dark theme, while visual
  // comparison stays off as passed.
  auto chosen = sort_session::choose_source_with_defaults(r.project, r.source, true, false, choices);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->settings.min_group_size, 4u);
  EXPECT_EQ(chosen->settings.folder_language, store::grouping_config::FolderLanguage::Cs);
  EXPECT_TRUE(chosen->settings.year_folders);
  EXPECT_FALSE(chosen->settings.visual_comparison);
  EXPECT_EQ(chosen->settings.home, store::grouping_config::HomeSetting::automatic());
  auto c = r.conn();
  EXPECT_EQ(one(c, "SELECT json_extract(settings_json,'$.theme') FROM sort_settings"), "dark");

  // Preferences that fail the checks refuse the whole choice and change nothing.
  Review refused;
  // A group size of 1 fails the checks, so the whole choice is refused, and the new project gets
  // no settings, review or root.
  choices.preferences->grouping.min_group_size = 1;
  auto bad = sort_session::choose_source_with_defaults(refused.project, refused.source, true, std::nullopt, choices);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Choose 2\u201310 photos per group, a home distance of 1\u20131,000 km and a valid UTC offset.");
  auto rc = refused.conn();
  EXPECT_EQ(one(rc, "SELECT (SELECT count(*) FROM sort_settings)+(SELECT count(*) FROM sort_sessions)+"
                    "(SELECT count(*) FROM library_roots)"),
            "0");
}

TEST(SortSessionChoose, RefusalsAndTheirTexts) {
  Review r;
  // The source holds the project, or lies inside it.
  for (const fs::path& source : {r.dir.path(), r.project / "inner"}) {
    fs::create_directories(source);
    auto overlap = sort_session::choose_source_with_defaults(r.project, source, true, std::nullopt, std::nullopt);
    ASSERT_FALSE(overlap);
    EXPECT_EQ(overlap.error(), sort_session::kOverlap);
  }
  {
    // While the workspace lock is held, choosing is refused with the busy text.
    auto lock = store::lock(r.project);
    ASSERT_TRUE(lock);
    auto held = sort_session::choose_source_with_defaults(r.project, r.source, true, std::nullopt, std::nullopt);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), "Another Norvale operation is using this workspace. Please wait and try again.");
  }
  {
    // A reserved job slot refuses the choice with kSlotTaken.
    auto slot = store::job_slot::reserve(r.project);
    ASSERT_TRUE(slot);
    auto busy = sort_session::choose_source_with_defaults(r.project, r.source, true, std::nullopt, std::nullopt);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), store::job_slot::kSlotTaken);
  }
  auto c = r.conn();
  // An interrupted Apply refuses the choice, and no review or root is created.
  ASSERT_TRUE(c.execute("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES('u','p','{}','APPLYING')"));
  auto unfinished = sort_session::choose_source_with_defaults(r.project, r.source, true, true, std::nullopt);
  ASSERT_FALSE(unfinished);
  EXPECT_EQ(unfinished.error(), "Resolve the interrupted Apply before changing review decisions or scanning");
  EXPECT_EQ(one(c, "SELECT (SELECT count(*) FROM sort_sessions)+(SELECT count(*) FROM library_roots)"), "0");
}

TEST(SortSessionChoose, AStoredRootIsReusedOnlyWhileItsFolderIsTheSame) {
  Review r;
  const std::string path = fs::canonical(r.source).string();
  auto c = r.conn();
  // A root recorded without an identity is reused unchecked.
  ASSERT_TRUE(c.execute("INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) VALUES('old',?1,'ORGANIZED','t','t')",
                        {path}));
  auto reused = r.choose();
  EXPECT_EQ(reused.root_id, "old");
  EXPECT_EQ(one(c, "SELECT kind,filesystem_identity FROM library_roots"), "ORGANIZED|NULL");

  // An identity that does not match the folder makes the stored root count as a different folder,
  // so choosing is refused with kReplaced and no new review is added.
  ASSERT_TRUE(c.execute("UPDATE library_roots SET filesystem_identity='unix:1:1'"));
  auto replaced = sort_session::choose_source_with_defaults(r.project, r.source, true, std::nullopt, std::nullopt);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), sort_session::kReplaced);
  EXPECT_EQ(one(c, "SELECT count(*) FROM sort_sessions"), "1");
}

TEST(SortSessionRestore, NoneWithoutAnActiveSession) {
  Review r;
  // Before any choice, restore succeeds with no session. After a choice, it returns the same body
  // that choose gave.
  auto none = sort_session::restore(r.project);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  auto chosen = r.choose();
  auto back = sort_session::restore(r.project);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->body(), chosen.body());
}

}  // namespace

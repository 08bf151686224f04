/*
 * Tests how a storage folder picks, remembers and lists workspaces. default_workspace sends every
 * source to workspaces/default unless that workspace already records a root at the same canonical
 * path with a different filesystem identity. Such a source gets workspaces/sources/<64-hex name>
 * of its own, seeded from the default's settings. Choosing is refused for sources that overlap
 * storage or are missing, and for a workspace that is locked or mid-apply. remember_workspace and
 * restore_workspace keep recent-workspace.json; session_workspaces lists projects with the
 * remembered one first, and the session lookups walk that list. The last tests cover XDG data and
 * cache folders and error texts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

#include "common/error.hpp"
#include "common/json.hpp"
#include "platform/data_folder.hpp"
#include "platform/filesystem.hpp"
#include "store/connection.hpp"
#include "store/settings.hpp"
#include "store/workspaces.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using fs::path;

class StoreWorkspaces : public ::testing::Test {
 protected:
  // Storage itself is not created here; the workspace calls must create it, and one test moves it
  // under parents that do not exist.
  void SetUp() override {
    storage = dir.path() / "Storage";
    photos = dir.path() / "photos";
    fs::create_directories(photos);
  }
  // Resolved through symlinks so it compares equal to the canonical paths the workspace calls
  // return.
  path default_folder() { return fs::weakly_canonical(storage / "workspaces" / "default"); }
  store::db::Project choose(const path& source) {
    auto r = store::workspaces::default_workspace(storage, source);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    // On failure it returns an empty Project, so later path comparisons fail instead of
    // dereferencing an error.
    return r ? *r : store::db::Project{};
  }
  void add_root(const path& project, const path& folder, std::optional<std::string> identity,
                const std::string& id = "root") {
    auto c = store::connect(project).value();
    auto r = c.execute(
        "INSERT INTO library_roots(id,path,kind,created_at,last_seen_at,filesystem_identity) "
        "VALUES(?1,?2,'UNSORTED','t','t',?3)",
        {id, fs::canonical(folder).string(), identity ? common::sqlite::Param(*identity) : common::sqlite::Param(common::sqlite::Null{})});
    ASSERT_TRUE(r) << r.error().message;
  }
  test_support::TempDir dir;
  path storage;
  path photos;
};

TEST_F(StoreWorkspaces, EverySourceJoinsTheDefaultWorkspace) {
  auto first = choose(photos);
  EXPECT_EQ(first.path, default_folder());
  EXPECT_TRUE(fs::is_regular_file(first.path / "project.sqlite"));
  // Records photos with its real identity, so a later choice of it matches this root.
  add_root(first.path, photos, platform::filesystem::identity(fs::canonical(photos)).value());

  fs::create_directories(dir.path() / "other");
  // An unrecorded folder also goes to the default workspace.
  EXPECT_EQ(choose(dir.path() / "other").path, default_folder());
  EXPECT_EQ(choose(photos).path, default_folder());  // same folder again
  EXPECT_FALSE(fs::exists(storage / "workspaces" / "sources"));
}

TEST_F(StoreWorkspaces, AReplacedFolderGetsAWorkspaceOfItsOwnSeededWithTheDefaultsSettings) {
  auto def = choose(photos);
  // This identity differs from the folder's real one, so photos now looks like a different folder
  // at the same path.
  add_root(def.path, photos, "unix:1:1");  // the folder that used to be here
  // Settings set on the default workspace before the second choice, so seeding has something to
  // copy.
  ASSERT_TRUE(store::settings::set(def.path, common::json::parse(R"({"theme":"dark","minGroupSize":5})").value()));

  auto own = choose(photos);
  ASSERT_NE(own.path, def.path);
  EXPECT_EQ(own.path.parent_path(), fs::canonical(storage / "workspaces" / "sources"));
  // The name is 64 lowercase hex characters and equals identity_name of the canonical path and its
  // current identity.
  EXPECT_TRUE(std::regex_match(own.path.filename().string(), std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(own.path.filename().string(),
            store::workspaces::identity_name(fs::canonical(photos),
                                      platform::filesystem::identity(fs::canonical(photos)).value()));
  auto seeded = store::settings::get(own.path);
  ASSERT_TRUE(seeded);
  EXPECT_EQ(seeded->theme, store::settings::Theme::Dark);
  EXPECT_EQ(seeded->grouping.min_group_size, 5u);

  // Chosen again: the same workspace, its own settings kept.
  ASSERT_TRUE(store::settings::set(own.path, common::json::parse(R"({"theme":"light"})").value()));
  // Choosing again reuses the workspace without reseeding: light stays instead of the default's
  // dark.
  EXPECT_EQ(choose(photos).path, own.path);
  EXPECT_EQ(store::settings::get(own.path)->theme, store::settings::Theme::Light);

  // Once the per-source workspace records the folder, it serves it.
  add_root(own.path, photos, platform::filesystem::identity(fs::canonical(photos)).value());
  EXPECT_EQ(choose(photos).path, own.path);
}

TEST_F(StoreWorkspaces, ARootWithoutIdentityCountsAsTheSameFolder) {
  auto def = choose(photos);
  // A NULL identity cannot show a replacement, so photos stays in the default workspace.
  add_root(def.path, photos, std::nullopt);
  EXPECT_EQ(choose(photos).path, def.path);
}

TEST_F(StoreWorkspaces, SourcesOverlappingTheStorageAreRefused) {
  fs::create_directories(dir.path() / "Storage2");
  // Storage2 starts with the text "Storage" but is a separate path component, so it is accepted.
  EXPECT_TRUE(store::workspaces::default_workspace(storage, dir.path() / "Storage2"));  // whole components compared
  fs::create_directories(storage / "workspaces" / "default" / "inner");
  // Storage itself, folders inside it, and dir.path(), which contains storage, are each refused.
  for (const path& source : {storage, storage / "workspaces", storage / "workspaces" / "default" / "inner",
                             dir.path()}) {
    auto r = store::workspaces::default_workspace(storage, source);
    ASSERT_FALSE(r) << source;
    EXPECT_EQ(r.error().text(), "Choose a photo folder separate from Norvale storage") << source;
  }

  auto missing = store::workspaces::default_workspace(storage, dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Selected photo folder is unavailable");
}

TEST_F(StoreWorkspaces, StorageFolderThatDoesNotExistYet) {
  storage = dir.path() / "a" / "b" / "norvale";
  // Resolves the existing prefix canonically and appends the missing parts, a/b/norvale here.
  auto abs = store::workspaces::absolute_with_existing_parent(storage);
  ASSERT_TRUE(abs);
  EXPECT_EQ(*abs, fs::canonical(dir.path()) / "a" / "b" / "norvale");
  // A ".." after a missing component cannot be resolved, so it is refused.
  EXPECT_FALSE(store::workspaces::absolute_with_existing_parent(dir.path() / "x" / ".."));
  EXPECT_EQ(choose(photos).path, default_folder());
}

TEST_F(StoreWorkspaces, ABusyWorkspaceBlocksChoosing) {
  auto def = choose(photos);
  {
    auto lock = store::lock(def.path);
    ASSERT_TRUE(lock);
    auto r = store::workspaces::default_workspace(storage, photos);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Another Norvale operation is using this workspace. Please wait and try again.");
  }
  auto c = store::connect(def.path).value();
  // An APPLYING snapshot blocks choosing even with no lock held.
  ASSERT_TRUE(c.execute("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES('e','p','{}','APPLYING')"));
  auto r = store::workspaces::default_workspace(storage, photos);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Resolve the interrupted Apply before changing review decisions or scanning");
}

TEST_F(StoreWorkspaces, RemembersAndRestoresTheRecentWorkspace) {
  auto none = store::workspaces::restore_workspace(storage);
  ASSERT_TRUE(none);
  // No record: success carrying an empty optional, not an error.
  EXPECT_FALSE(*none);

  auto def = choose(photos);
  ASSERT_TRUE(store::workspaces::remember_workspace(storage, def.path));
  EXPECT_EQ(test_support::read_file(storage / "recent-workspace.json"), "{\"path\":\"" + def.path.string() + "\"}");
  // No leftover .tmp file remains in storage after the write.
  for (const auto& e : fs::directory_iterator(storage)) EXPECT_FALSE(e.path().extension() == ".tmp") << e.path();
  auto restored = store::workspaces::restore_workspace(storage);
  ASSERT_TRUE(restored);
  ASSERT_TRUE(*restored);
  EXPECT_EQ((*restored)->path, def.path);
}

TEST_F(StoreWorkspaces, AStaleOrCorruptRecordIsIgnoredAndReplaced) {
  auto def = choose(photos);
  const path record = storage / "recent-workspace.json";
  // Broken JSON, a non-string path, a missing key, and a path to a folder that is gone.
  const std::string stale[] = {"{not json", R"({"path":5})", R"({})",
                               R"({"path":")" + (dir.path() / "gone").string() + R"("})"};
  for (const auto& text : stale) {
    std::ofstream(record, std::ios::trunc) << text;
    auto r = store::workspaces::restore_workspace(storage);
    ASSERT_TRUE(r) << text << ": " << r.error().text();
    EXPECT_FALSE(*r) << text;
    // Choosing a folder is not blocked by it.
    auto listed = store::workspaces::session_workspaces(storage);
    ASSERT_TRUE(listed) << text;
    // The bad record adds no entry; only the default workspace is listed.
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(choose(photos).path, def.path);
  }
  ASSERT_TRUE(store::workspaces::remember_workspace(storage, def.path));
  EXPECT_EQ((*store::workspaces::restore_workspace(storage))->path, def.path);
}

TEST_F(StoreWorkspaces, KnownWorkspacesInOrderAndSessionsFoundInThem) {
  auto def = choose(photos);
  // Two real projects, b and a; the plain folder and the symlink c to a are added to check they
  // are not listed.
  for (const char* name : {"b", "a"}) ASSERT_TRUE(store::db::open_project(storage / "workspaces" / "sources" / name));
  fs::create_directories(storage / "workspaces" / "sources" / "not-a-project");
  fs::create_directory_symlink(storage / "workspaces" / "sources" / "a", storage / "workspaces" / "sources" / "c");
  ASSERT_TRUE(store::workspaces::remember_workspace(storage, storage / "workspaces" / "sources" / "b"));

  auto listed = store::workspaces::session_workspaces(storage);
  ASSERT_TRUE(listed) << listed.error().text();
  std::vector<std::string> names;
  for (const auto& p : *listed) names.push_back(p.path.filename().string());
  // The remembered b comes first, then default, then a; not-a-project and c do not appear.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "default", "a"}));

  auto a = storage / "workspaces" / "sources" / "a";
  add_root(a, photos, std::nullopt, "r");
  ASSERT_TRUE(store::connect(a)->execute("INSERT INTO sort_sessions(id,root_id,active) VALUES('s1','r',1)"));
  auto found = store::workspaces::session_workspace(storage, "s1");
  ASSERT_TRUE(found) << found.error().text();
  // The session is found in the workspace whose sort_sessions holds s1, and its path comes back
  // canonical.
  EXPECT_EQ(found->path, fs::canonical(a));
  auto missing = store::workspaces::session_workspace(storage, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "This saved review is unavailable.");

  // Recent reviews: workspace order, the first five, no sorting across.
  std::map<std::string, int> counts{{"b", 3}, {"default", 4}, {"a", 2}};
  std::function<common::Result<std::vector<std::string>>(const path&)> recent =
      [&](const path& p) -> common::Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (int i = 0; i < counts[p.filename().string()]; ++i) out.push_back(p.filename().string() + std::to_string(i));
    return out;
  };
  auto sessions = store::workspaces::recent_sessions<std::string>(storage, recent);
  ASSERT_TRUE(sessions);
  // Three from b plus two of default's four make five; a contributes none.
  EXPECT_EQ(*sessions, (std::vector<std::string>{"b0", "b1", "b2", "default0", "default1"}));
}

TEST(StoreWorkspaceDataFolder, FollowsXdgDataHome) {
  ::setenv("HOME", "/home/someone", 1);
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* expected;
  };
  // An absolute XDG_DATA_HOME gets /norvale appended; an unset, empty or relative one falls back
  // to HOME/.local/share/norvale.
  for (const Case& c : {Case{"/data", "/data/norvale"}, Case{nullptr, "/home/someone/.local/share/norvale"},
                        Case{"", "/home/someone/.local/share/norvale"},
                        Case{"relative", "/home/someone/.local/share/norvale"}}) {
    if (c.xdg)
      ::setenv("XDG_DATA_HOME", c.xdg, 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(platform::application_data_folder().value(), c.expected) << (c.xdg ? c.xdg : "unset");
  }
}

TEST(StoreWorkspaceCacheFolder, FollowsXdgCacheHome) {
  ::setenv("HOME", "/home/someone", 1);
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* expected;
  };
  for (const Case& c : {Case{"/fast/cache", "/fast/cache/norvale"}, Case{nullptr, "/home/someone/.cache/norvale"},
                        Case{"", "/home/someone/.cache/norvale"}, Case{"relative", "/home/someone/.cache/norvale"}}) {
    if (c.xdg)
      ::setenv("XDG_CACHE_HOME", c.xdg, 1);
    else
      ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(platform::application_cache_folder().value(), c.expected) << (c.xdg ? c.xdg : "unset");
  }
  ::unsetenv("HOME");
  ::unsetenv("XDG_CACHE_HOME");
  // With HOME unset as well, there is no fallback, so the call errors.
  EXPECT_EQ(platform::application_cache_folder().error(), "The application cache folder is unavailable: HOME is not set");
}

TEST(StoreWorkspaceErrors, Texts) {
  using E = store::workspaces::WorkspaceError;
  // Each kind prefixes its own label to the detail, and message passes the detail unchanged.
  EXPECT_EQ(E::project("x").text(), "Workspace is unavailable: x");
  EXPECT_EQ(E::json("x").text(), "Workspace settings could not be read: x");
  EXPECT_EQ(E::filesystem("x").text(), "Filesystem error: x");
  EXPECT_EQ(E::database("x").text(), "database error: x");
  EXPECT_EQ(E::message("x").text(), "x");
}

}  // namespace

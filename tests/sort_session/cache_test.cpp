/*
 * Checks the image-cache lock and the listing and removal of one library root's cached images. The
 * lock admits many shared readers or a single exclusive holder within one process. It keeps an
 * image-cache.lock file in the given directory and reports contention with fixed busy messages,
 * but other failures with the OS text and error number. owned_paths looks up the root's media ids
 * in the store. It returns matching thumbnails (id.jpg and id.<token>.pending.jpg) and then
 * previews (id-<size>.jpg), ignoring other roots' files even when their ids share a prefix. It
 * refuses directories named like owned files and a symlinked cache folder. remove deletes in the
 * given order, treats already-missing files as success and stops at the first real failure.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "sort_session/cache.hpp"
#include "store/connection.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace cache = sort_session::cache;
namespace cache_lock = store::image_cache_lock;
using std::filesystem::path;

TEST(SortSessionCacheLock, SharedAndExclusiveExcludeEachOtherWithinOneProcess) {
  test_support::TempDir dir;
  {
    // Holders release when they go out of scope at the closing brace, which the later blocks
    // depend on.
    auto a = cache_lock::read(dir.path());
    auto b = cache_lock::read(dir.path());
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    auto x = cache_lock::exclusive(dir.path());
    // Any held reader blocks the exclusive lock with the previews message.
    ASSERT_FALSE(x);
    EXPECT_EQ(x.error(), "Image previews are still being generated; retry shortly");
  }
  {
    auto x = cache_lock::exclusive(dir.path());
    ASSERT_TRUE(x) << x.error();
    auto r = cache_lock::read(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Image cache cleanup is running; retry shortly");
    // A second exclusive request while one is held gets the same previews message, not the cleanup
    // one.
    auto x2 = cache_lock::exclusive(dir.path());
    ASSERT_FALSE(x2);
    EXPECT_EQ(x2.error(), "Image previews are still being generated; retry shortly");
  }
  EXPECT_TRUE(cache_lock::read(dir.path()));  // free again at once
  // Releasing leaves the lock file in place.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "image-cache.lock"));
}

TEST(SortSessionCacheLock, RealErrorsAreNotReportedAsBusy) {
  test_support::TempDir dir;
  // A nonexistent directory must surface as an OS error, not be mistaken for a busy lock.
  auto missing = cache_lock::read(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  // A lock file that cannot be locked for another reason than a holder: a
  // directory in its place cannot be opened for writing.
  std::filesystem::create_directory(dir.path() / "image-cache.lock");
  auto x = cache_lock::exclusive(dir.path());
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error(), "Is a directory (os error 21)");
}

class SortSessionCacheFiles : public ::testing::Test {
 protected:
  // touch never creates directories, so the tests rely on cache/thumbnails and cache/previews
  // existing once connect has set up the project.
  void SetUp() override {
    project = dir.path() / "project";
    auto c = store::connect(project);
    ASSERT_TRUE(c) << c.error();
    conn = std::move(*c);
    for (const char* root : {"r1", "r2"})
      ASSERT_TRUE(conn.execute("INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) "
                               "VALUES(?1,?2,'UNSORTED','t','t')",
                               {std::string(root), (dir.path() / root).string()}));
  }
  // The id is reused as path and filename; only id and root_id matter to the listing.
  void media(const std::string& id, const std::string& root) {
    auto r = conn.execute(
        "INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
        "modified_ns,quick_fingerprint,last_seen_at) VALUES(?1,?2,?1,?1,?1,'jpg','PHOTO',1,1,'f','t')",
        {id, root});
    ASSERT_TRUE(r) << r.error().message;
  }
  path touch(const std::string& rel) {
    // The temporary stream is closed at the end of this statement, so the file exists and is
    // flushed before the path is returned.
    std::ofstream(project / rel) << "x";
    return project / rel;
  }
  std::vector<path> owned(const std::string& root) {
    auto r = cache::owned_paths(project, conn, root);
    EXPECT_TRUE(r) << r.error();
    // A failed listing is recorded as a test failure and read as empty, so callers can still
    // iterate.
    if (!r) return {};
    return *r;
  }

  test_support::TempDir dir;
  path project;
  common::sqlite::Connection conn;
};

TEST_F(SortSessionCacheFiles, ListsTheRootsThumbnailsThenPreviews) {
  media("abc", "r1");
  media("abcd", "r2");  // longer id beginning with an owned one
  media("zz", "r2");
  std::vector<path> expected_thumbs = {touch("cache/thumbnails/abc.jpg"), touch("cache/thumbnails/abc.tok.pending.jpg")};
  path expected_preview = touch("cache/previews/abc-1024.jpg");
  for (const char* other : {"cache/thumbnails/abc", "cache/thumbnails/abc-1.jpg", "cache/previews/abc.jpg",
                            "cache/thumbnails/abcd.jpg", "cache/previews/abcd-1.jpg", "cache/thumbnails/zz.jpg",
                            "cache/thumbnails/unknown.jpg"})
    touch(other);
  // A directory named like a file of root r2 does not make the r1 listing fail.
  std::filesystem::create_directory(project / "cache/thumbnails/zz.dir");  // another root's: ignored

  auto got = owned("r1");
  ASSERT_EQ(got.size(), 3u);
  // Thumbnail order within the group is unspecified, so only the first two are sorted and
  // compared; the preview must come last.
  std::vector<path> thumbs(got.begin(), got.begin() + 2);
  std::sort(thumbs.begin(), thumbs.end());
  std::sort(expected_thumbs.begin(), expected_thumbs.end());
  EXPECT_EQ(thumbs, expected_thumbs);
  EXPECT_EQ(got[2], expected_preview);

  ASSERT_TRUE(cache::remove(got));
  EXPECT_FALSE(std::filesystem::exists(expected_preview));
  EXPECT_TRUE(std::filesystem::exists(project / "cache/thumbnails/abcd.jpg"));
  // Removing paths that no longer exist still succeeds, as does an empty list.
  EXPECT_TRUE(cache::remove(got));  // already gone: fine
  EXPECT_TRUE(cache::remove({}));
}

TEST_F(SortSessionCacheFiles, RefusesUnexpectedCacheShapes) {
  media("abc", "r1");
  // A directory named like an owned thumbnail fails the whole listing rather than being skipped.
  std::filesystem::create_directory(project / "cache/thumbnails/abc.d");
  auto r = cache::owned_paths(project, conn, "r1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Preview cache contains an unexpected directory");

  std::filesystem::remove(project / "cache/thumbnails/abc.d");
  std::filesystem::rename(project / "cache/thumbnails", project / "thumbs");
  // Replaces the thumbnails folder with a symlink to an identical real folder, which must still be
  // refused.
  std::filesystem::create_directory_symlink(project / "thumbs", project / "cache/thumbnails");
  r = cache::owned_paths(project, conn, "r1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Preview cache is invalid");

  std::filesystem::remove(project / "cache/thumbnails");
  std::filesystem::rename(project / "thumbs", project / "cache/thumbnails");
  // With the previews folder gone, the error comes from the OS.
  std::filesystem::remove(project / "cache/previews");
  r = cache::owned_paths(project, conn, "r1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST_F(SortSessionCacheFiles, RemovalStopsAtARealFailure) {
  media("abc", "r1");
  path a = touch("cache/thumbnails/abc.jpg");
  std::filesystem::create_directory(project / "cache/previews/abc-dir");
  // The first path is deleted, the directory fails, and the third is never reached.
  auto r = cache::remove({a, project / "cache/previews/abc-dir", touch("cache/previews/abc-2.jpg")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not remove cached images: Is a directory (os error 21)");
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::exists(project / "cache/previews/abc-2.jpg"));
}

// 100,000 media files with as many cached thumbnails, their ids prefixes of
// one another ("id-1", "id-10", "id-100" …) and the roots interleaved: the
// listing finds exactly the root's own files. How fast it does so is measured
// outside the test suite, where load cannot fail it.
TEST_F(SortSessionCacheFiles, ListsExactlyTheRootsFilesAmongOneHundredThousand) {
  constexpr int kItems = 100'000;
  // The recursive query generates i from 0 to kItems-1, giving ids id-0 to id-99999; odd i go to
  // r1, even i to r2.
  ASSERT_TRUE(conn.execute(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i+1<?1) "
      "INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
      "modified_ns,quick_fingerprint,last_seen_at) "
      "SELECT 'id-'||i,CASE i%2 WHEN 1 THEN 'r1' ELSE 'r2' END,'id-'||i,'id-'||i,'id-'||i,'jpg','PHOTO',1,1,'f','t' "
      "FROM n",
      {int64_t(kItems)}));
  std::vector<std::string> expected;
  for (int i = 0; i < kItems; ++i) {
    std::string name = "id-" + std::to_string(i) + ".jpg";
    int fd = ::creat((project / "cache/thumbnails" / name).c_str(), 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Only the odd-numbered, r1-owned names are expected, although id-1 is a prefix of id-10 and
    // both roots' ids share prefixes.
    if (i % 2 == 1) expected.push_back(name);
  }
  std::vector<std::string> got;
  for (const auto& p : owned("r1")) {
    // Every result must be a thumbnail, since no previews were created.
    EXPECT_EQ(p.parent_path(), project / "cache/thumbnails");
    got.push_back(p.filename().string());
  }
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

}  // namespace

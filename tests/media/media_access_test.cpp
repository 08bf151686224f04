// Media access on a real project database and real pictures: the checks
// against the inventory, the preview cache (buckets, names, versions,
// pruning), the sidecar fallback, thumbnails inline, videos and the scope of
// granted files.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/uuid.hpp"
#include "platform/process.hpp"
#include "preparation/media.hpp"
#include "preparation/media_access.hpp"
#include "preparation/sidecar.hpp"
#include "preparation/thumbnails.hpp"
#include "store/db.hpp"
#include "support/preview_media.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using test_support::TempDir;

namespace {

// Folder of the fixture pictures that `add` copies into the photo root.
const fs::path& media_dir() { return test_support::preview_media(); }

// Asks the external `identify` program, found through the search path, for "width height" of a
// rendered file, allowing two minutes. Any failure to run, or a non-zero exit, yields the empty
// string, which never equals an expected size, so the caller's comparison fails instead of the
// helper.
std::string identify(const fs::path& jpeg) {
  platform::process::Options o;
  o.argv = {"identify", "-format", "%w %h", jpeg.string()};
  o.search_path = true;
  auto r = platform::process::run(o, {}, std::chrono::minutes(2));
  return r && r->status.success() ? r->out : "";
}

// Each test gets a fresh temporary folder holding a project, a photo root registered as library
// root 'root', an open connection to the project database and an empty FileScope that collects
// what the media calls grant.
class MediaAccess : public ::testing::Test {
 protected:
  // Points the sidecar at the real sidecar program, opens the project, connects to it, then
  // creates the photo folder and records it as the UNSORTED root that every `record` row refers
  // to.
  void SetUp() override {
    preparation::sidecar::testing::set_program(NORVALE_REAL_SIDECAR);
    auto opened = store::db::open_project(project);
    ASSERT_TRUE(opened) << opened.error().text();
    auto c = store::db::connect(project);
    ASSERT_TRUE(c);
    conn = std::move(*c);
    fs::create_directories(root_folder);
    ASSERT_TRUE(conn.execute("INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) "
                             "VALUES('root',?1,'UNSORTED','2024-01-01T00:00:00Z','2024-01-01T00:00:00Z')",
                             {root_folder.string()}));
  }
  // Clears the sidecar program and the active-review hook that tests set, so each test starts
  // without them.
  void TearDown() override {
    preparation::sidecar::testing::set_program(std::nullopt);
    preparation::media::set_active_review(nullptr);
  }

  // Copies a fixture picture into the root and records it as scanned.
  fs::path add(const std::string& id, const std::string& fixture, const std::string& name, const std::string& kind,
               std::optional<int> width, std::optional<int> height, const std::string& status = "READY") {
    // Overwrites an existing copy, so a name can be reused within one test.
    fs::path to = root_folder / name;
    fs::copy_file(media_dir() / fixture, to, fs::copy_options::overwrite_existing);
    record(id, to, kind, width, height, status);
    return to;
  }
  // Reads size, modified time and quick fingerprint from the file as it is now and upserts the row
  // with INSERT OR REPLACE, so calling it again for the same id after the file changed stands in
  // for a rescan. Missing width or height become SQL NULL; filename and relative path both get the
  // bare file name, and the extension loses its leading dot.
  void record(const std::string& id, const fs::path& file, const std::string& kind, std::optional<int> width,
              std::optional<int> height, const std::string& status = "READY") {
    auto size = fs::file_size(file);
    auto modified = preparation::inventory::modified_ns(file);
    auto fingerprint = preparation::inventory::quick_fingerprint(file, size);
    // ASSERT inside a void helper only returns from the helper; the test itself carries on with
    // the failure recorded.
    ASSERT_TRUE(modified && fingerprint);
    auto r = conn.execute(
        "INSERT OR REPLACE INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,"
        "size_bytes,modified_ns,quick_fingerprint,last_seen_at,width,height,thumbnail_status) "
        "VALUES(?1,'root',?2,?3,?3,?4,?5,?6,?7,?8,'t',?9,?10,?11)",
        {id, file.string(), file.filename().string(), file.extension().string().substr(1), kind,
         static_cast<int64_t>(size), *modified, *fingerprint,
         width ? common::sqlite::Param{int64_t(*width)} : common::sqlite::Param{common::sqlite::Null{}},
         height ? common::sqlite::Param{int64_t(*height)} : common::sqlite::Param{common::sqlite::Null{}}, status});
    ASSERT_TRUE(r) << r.error().message;
  }
  // Prefix of every cached rendition name: id, size in bytes, modified time in nanoseconds as
  // `primary` reports them, then "sdr-v1-". Tests append a bucket such as "2048" or "full" and
  // ".jpg". On failure it records an error and returns "".
  std::string version_key(const std::string& id) {
    auto p = preparation::media::primary(project, "file:" + id);
    EXPECT_TRUE(p) << p.error();
    return p ? fmt::format("{}-{}-{}-sdr-v1-", id, p->size_bytes, p->modified_ns) : "";
  }

  // Declared first because the path members below are initialised from it, and members initialise
  // in declaration order.
  TempDir dir;
  fs::path project = dir / "project";
  fs::path root_folder = dir / "photos";
  fs::path previews = project / "cache/previews";
  common::sqlite::Connection conn;
  preparation::media::FileScope scope;
};

}  // namespace

// nullopt asks for the largest bucket, 4096; otherwise an edge rounds up to the next multiple of
// 1024 within 1024..4096, e.g. 0 → 1024, 1025 → 2048, 3073 → 4096, and anything above 4096 is
// clamped to 4096.
TEST(MediaRules, BucketsAndBrowserReadableFiles) {
  const std::pair<std::optional<uint32_t>, uint32_t> buckets[] = {
      {std::nullopt, 4096}, {0, 1024}, {500, 1024}, {1024, 1024}, {1025, 2048}, {1500, 2048},
      {2048, 2048},         {2049, 3072}, {3072, 3072}, {3073, 4096}, {100000, 4096}};
  // A missing edge prints as -1 in the failure message.
  for (auto [edge, bucket] : buckets) EXPECT_EQ(preparation::media::edge_bucket(edge), bucket) << (edge ? *edge : -1);

  // The extension check ignores case, and the size limit is inclusive: 40,000,000 bytes passes,
  // one byte more does not. "/a/jpg" has no extension at all, so it is refused.
  EXPECT_TRUE(preparation::media::browser_readable("/a/b.JPG", 40'000'000));
  EXPECT_FALSE(preparation::media::browser_readable("/a/b.jpg", 40'000'001));
  EXPECT_TRUE(preparation::media::browser_readable("/a/b.webp", 1));
  EXPECT_FALSE(preparation::media::browser_readable("/a/b.heic", 1));
  EXPECT_FALSE(preparation::media::browser_readable("/a/jpg", 1));
  EXPECT_TRUE(preparation::media::may_animate("/a/b.GiF"));
  EXPECT_FALSE(preparation::media::may_animate("/a/b.png"));
}

// A request for edge 1500 falls in bucket 2048, so the rendition is named with that bucket; only
// that exact file is granted, never the preview folder.
TEST_F(MediaAccess, PreviewsAreCachedUnderTheirVersionKeyAndBucketAndGranted) {
  add("big", "big.jpg", "big.jpg", "PHOTO", 6000, 4000);
  auto first = preparation::media::preview(project, "file:big", 1500, scope);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  fs::path cached = previews / (version_key("big") + "2048.jpg");
  EXPECT_EQ(**first, cached.string());
  EXPECT_TRUE(scope.allows(cached.string()));
  EXPECT_FALSE(scope.allows(previews.string()));
  // The longer edge becomes the bucket and the other scales with it: 2048 × 4000 / 6000 ≈ 1365.
  EXPECT_EQ(identify(cached), "1365 2048");

  // Answered from the cache: the same file, untouched.
  auto before = fs::last_write_time(cached);
  // 2000 rounds to the same 2048 bucket, so the cached file is returned, and its unchanged write
  // time shows nothing was rendered again.
  auto again = preparation::media::preview(project, "file:big", 2000, scope);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, cached.string());
  EXPECT_EQ(fs::last_write_time(cached), before);

  // Nothing left behind but the cached files.
  for (auto& e : fs::directory_iterator(previews)) EXPECT_FALSE(e.path().filename().string().starts_with("pending-"));
}

TEST_F(MediaAccess, OriginalsAndAnimatedPictures) {
  add("small", "small.jpg", "small.jpg", "PHOTO", 1000, 800);
  add("big", "big.jpg", "big.jpg", "PHOTO", 6000, 4000);
  fs::path small_gif = add("small-gif", "small.gif", "small.gif", "PHOTO", 800, 600);
  add("big-gif", "big.gif", "big.gif", "PHOTO", 3000, 2000);
  add("heic", "photo.heic", "photo.heic", "PHOTO", 1200, 800);

  // A 1000×800 photo with a 1024 preview already shown has nothing larger to offer, so the answer
  // is an empty optional, not an error.
  auto none = preparation::media::original(project, "file:small", 1024, scope);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none) << "the preview is already as large as the original";

  // The 6000×4000 photo beyond a 2048 preview gets a full-size JPEG cached under the "full"
  // suffix.
  auto full = preparation::media::original(project, "file:big", 2048, scope);
  ASSERT_TRUE(full && *full) << (full ? "none" : full.error());
  EXPECT_EQ(**full, (previews / (version_key("big") + "full.jpg")).string());
  EXPECT_EQ(identify(**full), "4000 6000");

  auto heic = preparation::media::original(project, "file:heic", 1024, scope);
  ASSERT_TRUE(heic) << heic.error();
  EXPECT_FALSE(*heic) << "not browser-readable";

  // A small GIF may animate, so the original file itself is answered, by its canonical path, and
  // granted.
  auto gif = preparation::media::preview(project, "file:small-gif", 500, scope);
  ASSERT_TRUE(gif && *gif);
  EXPECT_EQ(**gif, fs::canonical(small_gif).string());
  EXPECT_TRUE(scope.allows(fs::canonical(small_gif).string()));

  // A GIF of 3000×2000 asked for at 1024 is rendered as a JPEG in bucket 1024 instead.
  auto big_gif = preparation::media::preview(project, "file:big-gif", 1024, scope);
  ASSERT_TRUE(big_gif && *big_gif);
  EXPECT_EQ(**big_gif, (previews / (version_key("big-gif") + "1024.jpg")).string());
}

TEST_F(MediaAccess, FilesThatChangedOrVanishedAreRefused) {
  fs::path photo = add("photo", "small.jpg", "photo.jpg", "PHOTO", 1000, 800);
  // An id absent from the inventory is an error, not an empty answer.
  auto missing = preparation::media::preview(project, "file:nope", 1024, scope);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Photo not found; scan again");

  // Appending four bytes changes the size, so the file no longer matches its recorded row.
  std::ofstream(photo, std::ios::app) << "more";
  auto changed = preparation::media::preview(project, "file:photo", 1024, scope);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "Photo changed; scan again");

  // A root whose reviews were all removed from the recent list.
  add("hidden", "small.jpg", "hidden.jpg", "PHOTO", 1000, 800);
  // One inactive session with last_opened 0 for the root is enough for `primary` to refuse the
  // file, although the file itself is unchanged.
  ASSERT_TRUE(conn.execute("INSERT INTO sort_sessions(id,root_id,active,last_opened) VALUES('s','root',0,0)"));
  auto hidden = preparation::media::primary(project, "file:hidden");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), "Photo not found; scan again");
}

TEST_F(MediaAccess, ANewVersionReplacesTheOldRenditionsAndTheSidecarStepsIn) {
  fs::path photo = add("photo", "small.jpg", "photo.jpg", "PHOTO", 1000, 800);
  auto first = preparation::media::preview(project, "file:photo", 1024, scope);
  ASSERT_TRUE(first && *first);
  std::string old_version = version_key("photo");

  // The file changes and is scanned again: the old rendition goes.
  fs::copy_file(media_dir() / "small.gif", photo.parent_path() / "other.jpg");
  // Copying under another name and renaming over the photo swaps its bytes in a single step;
  // `record` then stores the new size and time, which give a new version key.
  fs::rename(photo.parent_path() / "other.jpg", photo);
  record("photo", photo, "PHOTO", 800, 600);
  // Other bytes under the same name (libvips reads by content).
  auto second = preparation::media::preview(project, "file:photo", 1024, scope);
  ASSERT_TRUE(second && *second) << (second ? "none" : second.error());
  EXPECT_NE(version_key("photo"), old_version);
  // Rendering the new version removed the rendition of the old one.
  EXPECT_FALSE(fs::exists(**first));
  EXPECT_TRUE(fs::exists(**second));

  // Not a picture at all: the helper fails, the sidecar says it cannot
  // either, and nothing is cached.
  add("corrupt", "corrupt.jpg", "corrupt.jpg", "PHOTO", std::nullopt, std::nullopt);
  // A picture that neither the helper nor the sidecar can read is a successful call with an empty
  // answer.
  auto corrupt = preparation::media::preview(project, "file:corrupt", 1024, scope);
  ASSERT_TRUE(corrupt) << corrupt.error();
  EXPECT_FALSE(*corrupt);
  for (auto& e : fs::directory_iterator(previews)) EXPECT_FALSE(e.path().filename().string().starts_with("corrupt"));
}

TEST_F(MediaAccess, PruningKeepsEightHundredAndNeverTheFileJustAnswered) {
  add("photo", "small.jpg", "photo.jpg", "PHOTO", 1000, 800);
  // 1,000 older files, each a second apart.
  for (int i = 0; i < 1000; ++i) {
    fs::path f = previews / fmt::format("old-{:04}.jpg", i);
    std::ofstream(f) << "x";
    // Two hours ago plus i seconds, so old-0000 is the oldest and old-0999 the newest.
    fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(2) + std::chrono::seconds(i));
  }
  // The 1,001st: rendered now, answered, and the newest.
  auto answered = preparation::media::preview(project, "file:photo", 1024, scope);
  ASSERT_TRUE(answered && *answered);
  size_t count = 0;
  for (auto& e : fs::directory_iterator(previews)) {
    (void)e;
    ++count;
  }
  // 1,000 old files plus the new rendition make 1,001; keeping 800 removes the 201 oldest,
  // old-0000 to old-0200.
  EXPECT_EQ(count, 800u);
  EXPECT_TRUE(fs::exists(**answered));
  EXPECT_FALSE(fs::exists(previews / "old-0200.jpg")) << "the 201 oldest go";
  EXPECT_TRUE(fs::exists(previews / "old-0201.jpg"));

  // A file answered a moment ago survives even when it is the oldest.
  for (int i = 0; i < 201; ++i) std::ofstream(previews / fmt::format("new-{:04}.jpg", i)) << "x";
  // Made the oldest file on purpose; the 201 new files bring the count back to 1,001, so 201 go
  // again. The answered file is spared, so the 201 oldest of the rest go instead: old-0201 to
  // old-0401.
  fs::last_write_time(**answered, fs::file_time_type::clock::now() - std::chrono::hours(3));
  preparation::media::prune_previews(previews);
  EXPECT_TRUE(fs::exists(**answered));
  EXPECT_FALSE(fs::exists(previews / "old-0401.jpg"));
  EXPECT_TRUE(fs::exists(previews / "old-0402.jpg"));
}

TEST_F(MediaAccess, VideosComeOnlyFromTheReviewedFolderAndUnchanged) {
  fs::path clip = dir.write("photos/clip.mp4", std::string(200'000, 'v'));
  record("clip", clip, "VIDEO", 320, 240, "UNSUPPORTED");
  add("photo", "small.jpg", "photo.jpg", "PHOTO", 1000, 800);

  // With no active-review hook set, no video is served.
  auto no_review = preparation::media::video_url(project, "file:clip", scope);
  ASSERT_FALSE(no_review);
  EXPECT_EQ(no_review.error(), "Choose a source folder first");
  // From here on the active review's folder is the photo root, so the clip lies inside it.
  preparation::media::set_active_review(
      [&](const fs::path&) -> preparation::media::Result<std::optional<preparation::media::ReviewFolder>> {
        return preparation::media::ReviewFolder{"review", "root", root_folder};
      });
  auto not_video = preparation::media::video_url(project, "file:photo", scope);
  ASSERT_FALSE(not_video);
  EXPECT_EQ(not_video.error(), "This asset is not a video");

  // The answer is the canonical path, and that path is granted.
  auto ok = preparation::media::video_url(project, "file:clip", scope);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, fs::canonical(clip).string());
  EXPECT_TRUE(scope.allows(*ok));

  // The clip's times as recorded, restored before and after each change so that only the intended
  // property differs.
  struct stat st {};
  ::stat(clip.c_str(), &st);
  const struct {
    const char* name;
    std::function<void()> change;
  } changes[] = {
      {"time", [&] {
         // Keeps the access time and moves the modification time 60 seconds forward; size and
         // content stay the same.
         timespec t[2] = {st.st_atim, st.st_mtim};
         t[1].tv_sec += 60;
         ::utimensat(AT_FDCWD, clip.c_str(), t, 0);
       }},
      {"size", [&] { std::ofstream(clip, std::ios::app) << "more"; }},
      {"content, same size and time", [&] {
         // Overwrites seven bytes at offset 10 in place, so size is unchanged and, with the times
         // restored, only the content differs.
         std::fstream f(clip, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(10);
         f << "changed";
         f.close();
         timespec t[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, clip.c_str(), t, 0);
       }},
  };
  // Each case first rewrites the clip and restores its times so it matches the row again, checks
  // that it is served, then applies the change and expects refusal.
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    dir.write("photos/clip.mp4", std::string(200'000, 'v'));
    timespec t[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, clip.c_str(), t, 0);
    ASSERT_TRUE(preparation::media::video_url(project, "file:clip", scope));
    c.change();
    auto refused = preparation::media::video_url(project, "file:clip", scope);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Video changed; scan again");
  }

  // The active review now points at another root and folder, so the clip falls outside it.
  preparation::media::set_active_review(
      [&](const fs::path&) -> preparation::media::Result<std::optional<preparation::media::ReviewFolder>> {
        return preparation::media::ReviewFolder{"review", "other-root", dir / "elsewhere"};
      });
  auto outside = preparation::media::video_url(project, "file:clip", scope);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "Video is outside the selected source folder");
}

TEST_F(MediaAccess, ThumbnailsInlineUpToTheirLimit) {
  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
  add("photo", "small.jpg", "photo.jpg", "PHOTO", 1000, 800);
  fs::path thumbnail = project / "cache/thumbnails/photo.jpg";
  // Exactly 5,000,000 bytes of 0xFF, which is still accepted.
  std::ofstream(thumbnail, std::ios::binary) << std::string(5'000'000, '\xff');
  auto ready = preparation::media::thumbnail_result(project, "file:photo", false);
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ(ready->status, preparation::media::ThumbnailResult::Status::Ready);
  EXPECT_TRUE(ready->url.starts_with("data:image/jpeg;base64,////"));
  // Base64 of 5,000,000 bytes: 1,666,666 whole groups of three give 6,666,664 characters, and the
  // two bytes left give one padded group of 4; 0xFF bytes encode as "/" characters.
  EXPECT_EQ(ready->url.size(), std::string("data:image/jpeg;base64,").size() + 5'000'000 / 3 * 4 + 4);
  EXPECT_EQ(ready->to_json().dump(), R"({"status":"ready","url":")" + ready->url + "\"}");

  // One more byte, 5,000,001 in all, is past the limit and turns the call into an error.
  std::ofstream(thumbnail, std::ios::app) << "x";
  auto too_large = preparation::media::thumbnail_result(project, "file:photo", false);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "Preview cache is invalid");

  // A RAW file while RAW thumbnails are off: unavailable, the queue untouched.
  add("raw", "raw.dng", "raw.dng", "RAW", 256, 160, "PENDING");
  auto raw = preparation::media::thumbnail_result(project, "file:raw", true);
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(raw->to_json().dump(), R"({"status":"unavailable"})");

  // A photo in ERROR stays an error, retried or not.
  add("broken", "corrupt.jpg", "broken.jpg", "PHOTO", std::nullopt, std::nullopt, "ERROR");
  auto broken = preparation::media::thumbnail_result(project, "file:broken", true);
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->to_json().dump(), R"({"status":"error"})");
}

TEST(MediaGrant, ExactPathsOnlyAsTheyWereWhenGranted) {
  TempDir dir;
  const fs::path picture = dir.write("a/b.jpg", "first");
  const std::string path = fs::canonical(picture).string();
  preparation::media::FileScope scope;
  // No path is a success with nothing granted.
  auto none = preparation::media::grant(std::nullopt, scope);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // The 0xFF byte makes the path invalid UTF-8, which is refused before any file is looked at.
  auto bad = preparation::media::grant(fs::path("/tmp/bad-\xff.jpg"), scope);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid photo path encoding");
  EXPECT_FALSE(preparation::media::grant(fs::path(path + ".missing"), scope));
  EXPECT_FALSE(preparation::media::grant(fs::canonical(dir.path() / "a"), scope)) << "a folder is never granted";
  auto good = preparation::media::grant(fs::path(path), scope);
  ASSERT_TRUE(good && *good);
  EXPECT_EQ(**good, path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // A grant remembers the file's inode and size at grant time; "first" is 5 bytes.
  auto version = scope.allows(path);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->inode, st.st_ino);
  EXPECT_EQ(version->size, 5);
  // Matching is by exact string: no folder, trailing slash or ".." form of a granted path is
  // allowed.
  EXPECT_FALSE(scope.allows(fs::canonical(dir.path() / "a").string()));
  EXPECT_FALSE(scope.allows(path + "/"));
  EXPECT_FALSE(scope.allows(dir.path().string() + "/a/../a/b.jpg"));
}

TEST(MediaGrant, AnEndedReviewsGrantsAreGoneAndItGrantsNoMore) {
  TempDir dir;
  const std::string first = fs::canonical(dir.write("first.jpg", "1")).string();
  const std::string second = fs::canonical(dir.write("second.jpg", "2")).string();
  const std::string loose = fs::canonical(dir.write("loose.jpg", "3")).string();
  preparation::media::FileScope scope;
  // Grants tagged with a review are dropped when that review ends; the untagged grant of `loose`
  // is not.
  ASSERT_TRUE(preparation::media::grant(fs::path(first), scope, "review-a"));
  ASSERT_TRUE(preparation::media::grant(fs::path(second), scope, "review-b"));
  ASSERT_TRUE(preparation::media::grant(fs::path(loose), scope));
  scope.end_review("review-a");
  EXPECT_FALSE(scope.allows(first));
  EXPECT_TRUE(scope.allows(second));
  EXPECT_TRUE(scope.allows(loose));
  // A command that read the review before it ended grants too late.
  ASSERT_TRUE(preparation::media::grant(fs::path(first), scope, "review-a"));
  EXPECT_FALSE(scope.allows(first));
  // Granted again for the review now open, the same file is served again.
  ASSERT_TRUE(preparation::media::grant(fs::path(first), scope, "review-b"));
  EXPECT_TRUE(scope.allows(first));
  // Ending review-b drops both of its grants, including `first`, which it granted again.
  scope.end_review("review-b");
  EXPECT_FALSE(scope.allows(first));
  EXPECT_FALSE(scope.allows(second));
}

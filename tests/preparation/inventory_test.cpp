// The inventory walk on real folders with the real sidecar.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "preparation/fingerprint_memo.hpp"
#include "preparation/inventory.hpp"
#include "preparation/thumbnails.hpp"
#include "scan_support.hpp"
#include "support/fake_sidecar.hpp"

namespace {

namespace fs = std::filesystem;
using scan_test::one;
using scan_test::rows;

class InventoryWalk : public ::testing::Test {
 protected:
  scan_test::RealSidecar sidecar;
  // The thumbnail worker stays out of the way of what these tests read.
  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
  scan_test::Project p;
  std::string root = p.add_root("photos");

  preparation::inventory::WalkCounts walk(scan_test::Walker& w) {
    auto r = w.walk(p, root);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : preparation::inventory::WalkCounts{};
  }
  preparation::inventory::WalkCounts walk() {
    scan_test::Walker w;
    return walk(w);
  }
};

TEST_F(InventoryWalk, RecordsKindsAndSkipsWhatIsNotTheUsers) {
  p.put("photos", "photo.jpg", "photo.jpg");
  p.put("photos", "IMG.JPG", "live.jpg");
  p.put("photos", "sub/deep/clip.mp4", "clip.mp4");
  p.put("photos", "raw.dng", "raw.dng");
  p.write("photos", "notes.txt", "not media");
  p.write("photos", "noextension", "x");
  p.write("photos", "thumbs.db", "x");
  p.write("photos", "edit.XMP", "<x/>");
  // Never recorded: hidden files, Thumbs.db, the output folder at any depth
  // and in any case, links.
  p.write("photos", ".hidden.jpg", "x");
  p.write("photos", ".DS_Store", "x");
  p.write("photos", "Thumbs.db", "x");
  p.put("photos", "NORVALE/a.jpg", "photo.jpg");
  p.put("photos", "sub/norvale/b.jpg", "photo.jpg");
  p.put("photos", "Norvale/c.jpg", "photo.jpg");
  p.put("photos", "NORVALE2/d.jpg", "photo.jpg");
  fs::create_symlink(p.folder("photos") / "photo.jpg", p.folder("photos") / "link.jpg");
  fs::create_directory_symlink(p.folder("photos") / "sub", p.folder("photos") / "linked-folder");

  auto counts = walk();
  EXPECT_EQ(counts.files_found, 9u);
  EXPECT_EQ(counts.cloud_only, 0u);
  EXPECT_EQ(p.media(root, "filename,extension,media_kind,thumbnail_status,content_category,missing"),
            (std::vector<std::string>{
                "IMG.JPG|IMG.JPG|jpg|PHOTO|PENDING|GALLERY|0",
                "NORVALE2/d.jpg|d.jpg|jpg|PHOTO|PENDING|GALLERY|0",
                "edit.XMP|edit.XMP|xmp|SIDECAR|UNSUPPORTED|MANUAL|0",
                "noextension|noextension||OTHER|UNSUPPORTED|MANUAL|0",
                "notes.txt|notes.txt|txt|OTHER|UNSUPPORTED|MANUAL|0",
                "photo.jpg|photo.jpg|jpg|PHOTO|PENDING|GALLERY|0",
                "raw.dng|raw.dng|dng|RAW|UNSUPPORTED|GALLERY|0",
                "sub/deep/clip.mp4|clip.mp4|mp4|VIDEO|PENDING|GALLERY|0",
                "thumbs.db|thumbs.db|db|OTHER|UNSUPPORTED|MANUAL|0",
            }));
  // Photos and videos wait for a thumbnail with a token; a RAW has none
  // until the page asks for one.
  EXPECT_EQ(one(p.conn(), "SELECT count(*) FROM media_files WHERE thumbnail_status='PENDING' AND "
                          "thumbnail_token IS NOT NULL"),
            "4");
  EXPECT_EQ(one(p.conn(), "SELECT thumbnail_token FROM media_files WHERE filename='raw.dng'"), "NULL");
  EXPECT_EQ(one(p.conn(), "SELECT absolute_path FROM media_files WHERE filename='clip.mp4'"),
            (p.folder("photos") / "sub/deep/clip.mp4").string());
}

TEST_F(InventoryWalk, StoresWhatTheSidecarReads) {
  p.put("photos", "photo.jpg", "photo.jpg");
  p.put("photos", "clip.mp4", "clip.mp4");
  p.put("photos", "corrupt.jpg", "corrupt.jpg");
  p.write("photos", "notes.txt", "not media");
  walk();
  EXPECT_EQ(p.media(root, "metadata_status,width,height,camera_make,camera_model"),
            (std::vector<std::string>{
                "clip.mp4|EXTRACTED|240|320|NULL|NULL",
                "corrupt.jpg|ERROR|NULL|NULL|NULL|NULL",
                "notes.txt|UNSUPPORTED|NULL|NULL|NULL|NULL",
                "photo.jpg|EXTRACTED|480|640|Canon|Canon EOS R5",
            }));
  std::string photo = p.id_of(root, "photo.jpg");
  EXPECT_EQ(one(p.conn(), "SELECT value_utc_or_local||'|'||timezone_known FROM capture_time_evidence WHERE "
                          "media_file_id=?1 AND source='EXIF_ORIGINAL'",
                {photo}),
            "2021:07:04 10:30:00+02:00|1");
  EXPECT_EQ(one(p.conn(), "SELECT round(latitude,4)||'|'||round(longitude,4) FROM geo_evidence WHERE media_file_id=?1",
                {photo}),
            "48.8584|2.2945");
}

TEST_F(InventoryWalk, RenamedFileKeepsItsRowMetadataAndThumbnail) {
  p.put("photos", "photo.jpg", "photo.jpg");
  p.put("photos", "other.jpg", "live.jpg");
  walk();
  std::string id = p.id_of(root, "photo.jpg");
  auto evidence = rows(p.conn(), "SELECT id FROM capture_time_evidence WHERE media_file_id=?1 ORDER BY id", {id});
  ASSERT_FALSE(evidence.empty());
  ASSERT_TRUE(p.conn().execute("UPDATE media_files SET thumbnail_status='READY' WHERE id=?1", {id}));
  std::ofstream(preparation::inventory::thumbnail_path(p.path(), id)) << "jpeg";
  std::string token = one(p.conn(), "SELECT thumbnail_token FROM media_files WHERE id=?1", {id});

  fs::create_directories(p.folder("photos") / "2021 Paris");
  fs::rename(p.folder("photos") / "photo.jpg", p.folder("photos") / "2021 Paris/Eiffel.JPEG");
  walk();
  EXPECT_EQ(one(p.conn(), "SELECT count(*) FROM media_files"), "2");
  EXPECT_EQ(one(p.conn(),
                "SELECT relative_path||'|'||filename||'|'||extension||'|'||metadata_status||'|'||thumbnail_status||"
                "'|'||(thumbnail_token=?2)||'|'||missing FROM media_files WHERE id=?1",
                {id, token}),
            "2021 Paris/Eiffel.JPEG|Eiffel.JPEG|jpeg|EXTRACTED|READY|1|0");
  // The evidence was not read again: the same rows are still there.
  EXPECT_EQ(rows(p.conn(), "SELECT id FROM capture_time_evidence WHERE media_file_id=?1 ORDER BY id", {id}), evidence);
}

TEST_F(InventoryWalk, TwoCopiesMovedTogetherAreNotAMove) {
  p.put("photos", "a/one.jpg", "photo.jpg");
  p.put("photos", "a/two.jpg", "photo.jpg");
  // Byte-identical and with the same time: the same size, time and fingerprint.
  auto t = fs::last_write_time(p.folder("photos") / "a/one.jpg");
  fs::last_write_time(p.folder("photos") / "a/two.jpg", t);
  walk();
  std::string one_id = p.id_of(root, "a/one.jpg"), two_id = p.id_of(root, "a/two.jpg");
  fs::rename(p.folder("photos") / "a", p.folder("photos") / "b");
  walk();
  EXPECT_EQ(p.media(root, "missing,metadata_status"),
            (std::vector<std::string>{"a/one.jpg|1|EXTRACTED", "a/two.jpg|1|EXTRACTED", "b/one.jpg|0|EXTRACTED",
                                      "b/two.jpg|0|EXTRACTED"}));
  EXPECT_EQ(p.id_of(root, "a/one.jpg"), one_id);
  EXPECT_EQ(p.id_of(root, "a/two.jpg"), two_id);
}

TEST_F(InventoryWalk, MissingFilesAreMarkedAndRevived) {
  p.put("photos", "photo.jpg", "photo.jpg");
  p.put("photos", "sub/clip.mp4", "clip.mp4");
  walk();
  std::string clip = p.id_of(root, "sub/clip.mp4");

  // With subfolders off only the root's own files count.
  p.set_setting("includeSubfolders", "false");
  EXPECT_EQ(walk().files_found, 1u);
  EXPECT_EQ(p.media(root, "missing"), (std::vector<std::string>{"photo.jpg|0", "sub/clip.mp4|1"}));

  p.set_setting("includeSubfolders", "true");
  fs::remove(p.folder("photos") / "photo.jpg");
  walk();
  EXPECT_EQ(p.media(root, "missing"), (std::vector<std::string>{"photo.jpg|1", "sub/clip.mp4|0"}));
  EXPECT_EQ(p.id_of(root, "sub/clip.mp4"), clip);

  // Found again at its path: the same row comes back.
  std::string photo = p.id_of(root, "photo.jpg");
  p.put("photos", "photo.jpg", "photo.jpg");
  walk();
  EXPECT_EQ(p.media(root, "missing"), (std::vector<std::string>{"photo.jpg|0", "sub/clip.mp4|0"}));
  EXPECT_EQ(p.id_of(root, "photo.jpg"), photo);
}

// A rescan writes a row only where a value changes: the columns of the
// per-file upsert are logged by a trigger, the seen-mark is not. The walks
// remember the fingerprints of files just written, so that a rescan takes
// the remembered ones wherever it may.
class RescanWrites : public InventoryWalk {
 protected:
  void TearDown() override { preparation::inventory::fingerprint_memo::testing::remember_fresh_files(false); }
  void SetUp() override {
    preparation::inventory::fingerprint_memo::testing::remember_fresh_files(true);
    ASSERT_TRUE(p.conn().exec(
        "CREATE TABLE rewritten(relative_path TEXT);"
        "CREATE TRIGGER log_rewrite AFTER UPDATE OF absolute_path, size_bytes, modified_ns, quick_fingerprint, "
        "metadata_status, thumbnail_status, sha256, missing ON media_files "
        "BEGIN INSERT INTO rewritten VALUES (new.relative_path); END;"));
  }
  // Thumbnails made for every photo and video, so that none is renewed.
  void thumbnails_made() {
    ASSERT_TRUE(
        p.conn().execute("UPDATE media_files SET sha256='known', thumbnail_status='READY' WHERE root_id=?1 AND "
                         "thumbnail_status='PENDING'",
                         {root}));
    for (const auto& id : rows(p.conn(), "SELECT id FROM media_files WHERE thumbnail_status='READY'"))
      std::ofstream(preparation::inventory::thumbnail_path(p.path(), id)) << "jpeg";
    rewritten();
  }
  std::vector<std::string> rewritten() {
    auto out = rows(p.conn(), "SELECT DISTINCT relative_path FROM rewritten ORDER BY relative_path");
    EXPECT_TRUE(p.conn().exec("DELETE FROM rewritten"));
    return out;
  }
  std::string row(const std::string& relative) {
    return one(p.conn(),
               "SELECT size_bytes||'|'||modified_ns||'|'||quick_fingerprint||'|'||metadata_status||'|'||"
               "thumbnail_status||'|'||coalesce(thumbnail_token,'-')||'|'||coalesce(sha256,'-')||'|'||missing "
               "FROM media_files WHERE root_id=?1 AND relative_path=?2",
               {root, relative});
  }
  // Every present row carries the last walk's mark, every missing row an older one.
  void expect_one_seen_mark() {
    EXPECT_EQ(
        one(p.conn(), "SELECT count(DISTINCT last_seen_at) FROM media_files WHERE root_id=?1 AND missing=0", {root}),
        "1");
    EXPECT_EQ(one(p.conn(),
                  "SELECT count(*) FROM media_files m WHERE root_id=?1 AND missing=1 AND last_seen_at IN "
                  "(SELECT last_seen_at FROM media_files WHERE root_id=?1 AND missing=0)",
                  {root}),
              "0");
  }
};

TEST_F(RescanWrites, OneChangedFileAmongUnchangedOnesIsTheOnlyRowWritten) {
  p.put("photos", "a.jpg", "photo.jpg");
  p.put("photos", "b.jpg", "live.jpg");
  p.put("photos", "sub/c.mp4", "clip.mp4");
  p.write("photos", "notes.txt", "first");
  walk();
  thumbnails_made();
  std::string a = row("a.jpg"), c = row("sub/c.mp4");
  std::string first_seen = one(p.conn(), "SELECT last_seen_at FROM media_files WHERE relative_path='a.jpg'");

  p.put("photos", "b.jpg", "photo.jpg");  // other bytes, other size
  walk();
  EXPECT_EQ(rewritten(), (std::vector<std::string>{"b.jpg"}));
  EXPECT_EQ(row("a.jpg"), a);
  EXPECT_EQ(row("sub/c.mp4"), c);
  // The changed file lost what belonged to its old content and is read again.
  EXPECT_EQ(one(p.conn(),
                "SELECT coalesce(sha256,'-')||'|'||metadata_status||'|'||thumbnail_status FROM "
                "media_files WHERE relative_path='b.jpg'"),
            "-|EXTRACTED|PENDING");
  EXPECT_NE(one(p.conn(), "SELECT last_seen_at FROM media_files WHERE relative_path='a.jpg'"), first_seen);
  expect_one_seen_mark();

  thumbnails_made();
  walk();
  EXPECT_EQ(rewritten(), (std::vector<std::string>{}));
  expect_one_seen_mark();
}

// The seen-mark may stop part-way without undoing the rows it already
// marked; the walk that fails there must leave every row as it was.
TEST_F(RescanWrites, ASeenMarkThatFailsPartWayLeavesEveryRowAsBefore) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) p.put("photos", name, "photo.jpg");
  walk();
  thumbnails_made();
  auto everything = [&] { return rows(p.conn(), "SELECT * FROM media_files ORDER BY relative_path"); };
  const auto before = everything();
  p.put("photos", "d.jpg", "live.jpg");
  ASSERT_TRUE(
      p.conn().exec("CREATE TRIGGER refuse_mark BEFORE UPDATE OF last_seen_at ON media_files WHEN "
                    "NEW.relative_path='c.jpg' BEGIN SELECT RAISE(FAIL, 'disk full'); END"));
  scan_test::Walker w;
  auto r = w.walk(p, root);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("disk full"), std::string::npos) << r.error().text();
  EXPECT_EQ(everything(), before);
}

TEST_F(RescanWrites, ANewTimeWithTheSameSizeIsAChange) {
  p.put("photos", "a.jpg", "photo.jpg");
  p.put("photos", "b.jpg", "live.jpg");
  walk();
  thumbnails_made();
  std::string token = one(p.conn(), "SELECT thumbnail_token FROM media_files WHERE relative_path='a.jpg'");
  std::string evidence = one(p.conn(), "SELECT group_concat(id) FROM capture_time_evidence WHERE media_file_id=?1",
                             {p.id_of(root, "a.jpg")});
  std::string b = row("b.jpg");

  auto path = p.folder("photos") / "a.jpg";
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24));
  walk();
  EXPECT_EQ(rewritten(), (std::vector<std::string>{"a.jpg"}));
  EXPECT_EQ(row("b.jpg"), b);
  // Same bytes, new time: the metadata is read again, the hash forgotten and
  // the thumbnail made anew.
  EXPECT_EQ(one(p.conn(),
                "SELECT coalesce(sha256,'-')||'|'||metadata_status||'|'||thumbnail_status||'|'||"
                "(thumbnail_token=?1) FROM media_files WHERE relative_path='a.jpg'",
                {token}),
            "-|EXTRACTED|PENDING|0");
  EXPECT_NE(one(p.conn(), "SELECT group_concat(id) FROM capture_time_evidence WHERE media_file_id=?1",
                {p.id_of(root, "a.jpg")}),
            evidence);
  expect_one_seen_mark();
}

// Bytes rewritten in place under the old size and modification time (as a
// tool that keeps times does): the remembered fingerprint no longer counts,
// the file is read and seen changed.
TEST_F(RescanWrites, BytesRewrittenUnderTheOldSizeAndTimeAreAChange) {
  p.put("photos", "a.jpg", "photo.jpg");
  p.put("photos", "b.jpg", "live.jpg");
  walk();
  thumbnails_made();
  walk();
  EXPECT_EQ(rewritten(), (std::vector<std::string>{}));
  std::string before = one(p.conn(), "SELECT quick_fingerprint FROM media_files WHERE relative_path='a.jpg'");
  std::string b = row("b.jpg");

  auto path = p.folder("photos") / "a.jpg";
  auto time = fs::last_write_time(path);
  auto size = fs::file_size(path);
  {
    // A byte of the picture's data, inside the last 64 KiB that the
    // fingerprint reads, before the end-of-image marker.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(size - 16));
    char c = 0;
    f.get(c);
    f.seekp(static_cast<std::streamoff>(size - 16));
    f.put(static_cast<char>(c ^ 0x01));
  }
  fs::last_write_time(path, time);
  ASSERT_EQ(fs::file_size(path), size);
  walk();
  EXPECT_EQ(rewritten(), (std::vector<std::string>{"a.jpg"}));
  EXPECT_NE(one(p.conn(), "SELECT quick_fingerprint FROM media_files WHERE relative_path='a.jpg'"), before);
  EXPECT_EQ(one(p.conn(),
                "SELECT coalesce(sha256,'-')||'|'||metadata_status||'|'||thumbnail_status FROM media_files "
                "WHERE relative_path='a.jpg'"),
            "-|EXTRACTED|PENDING");
  EXPECT_EQ(row("b.jpg"), b);
  expect_one_seen_mark();
}

// The walk lists the thumbnail folder once instead of asking per photo: a
// thumbnail gone, or one that is no regular file, is still made again, while
// one reached through a link still counts.
TEST_F(RescanWrites, OnlyThePhotosWhoseThumbnailIsGoneAreRenewed) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) p.put("photos", name, "photo.jpg");
  walk();
  thumbnails_made();
  auto thumbnail = [&](const char* name) {
    return preparation::inventory::thumbnail_path(p.path(), p.id_of(root, name));
  };
  std::map<std::string, std::string> before;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) before[name] = row(name);

  fs::remove(thumbnail("b.jpg"));
  fs::remove(thumbnail("c.jpg"));
  fs::create_directory(thumbnail("c.jpg"));
  fs::rename(thumbnail("d.jpg"), p.path() / "d-thumbnail.jpg");
  fs::create_symlink(p.path() / "d-thumbnail.jpg", thumbnail("d.jpg"));
  walk();
  EXPECT_EQ(rewritten(), (std::vector<std::string>{"b.jpg", "c.jpg"}));
  for (const char* name : {"a.jpg", "d.jpg", "e.jpg"}) EXPECT_EQ(row(name), before[name]) << name;
  for (const char* name : {"b.jpg", "c.jpg"}) {
    EXPECT_TRUE(row(name).find("|PENDING|") != std::string::npos) << row(name);
    EXPECT_NE(row(name), before[name]) << name;
  }
  expect_one_seen_mark();
}

// A file met unchanged earlier in the walk is no longer a candidate for the
// file that moved away under another name.
TEST_F(RescanWrites, AnUnchangedTwinDoesNotHideAMove) {
  // The root's own files come before its subfolders.
  p.put("photos", "twin.jpg", "photo.jpg");
  p.put("photos", "b/twin.jpg", "photo.jpg");
  auto t = fs::last_write_time(p.folder("photos") / "twin.jpg");
  fs::last_write_time(p.folder("photos") / "b/twin.jpg", t);
  walk();
  std::string moved = p.id_of(root, "b/twin.jpg");
  fs::create_directories(p.folder("photos") / "c");
  fs::rename(p.folder("photos") / "b/twin.jpg", p.folder("photos") / "c/renamed.jpg");
  walk();
  EXPECT_EQ(p.media(root, "missing"), (std::vector<std::string>{"c/renamed.jpg|0", "twin.jpg|0"}));
  EXPECT_EQ(p.id_of(root, "c/renamed.jpg"), moved);
  expect_one_seen_mark();
}

// A file moved away before the walk reaches its old path, where another file
// now lies: the moved file keeps its row, the new one gets a row of its own.
TEST_F(RescanWrites, AFileMovedAwayLeavesItsOldPathToAnother) {
  // The root's own files come before its subfolders.
  p.put("photos", "sub/old.jpg", "photo.jpg");
  walk();
  std::string moved = p.id_of(root, "sub/old.jpg");
  fs::rename(p.folder("photos") / "sub/old.jpg", p.folder("photos") / "new.jpg");
  p.put("photos", "sub/old.jpg", "live.jpg");
  walk();
  EXPECT_EQ(p.media(root, "missing"), (std::vector<std::string>{"new.jpg|0", "sub/old.jpg|0"}));
  EXPECT_EQ(p.id_of(root, "new.jpg"), moved);
  EXPECT_NE(p.id_of(root, "sub/old.jpg"), moved);
  expect_one_seen_mark();
}

// An unchanged file's row keeps its absolute path only while it is the path
// the walk meets the file at: when the root is found at another path (its
// folder renamed, the root's path changed with it) every row's path is
// written again; a root path that differs only by a closing slash names the
// same files and writes nothing.
TEST_F(RescanWrites, AbsolutePathsFollowTheRootPath) {
  p.put("photos", "a.jpg", "photo.jpg");
  p.put("photos", "sub/c.mp4", "clip.mp4");
  walk();
  thumbnails_made();
  const std::vector<std::string> all{"a.jpg", "sub/c.mp4"};
  struct Step {
    const char* folder;
    const char* root_path_end;
    std::vector<std::string> rewritten;
  };
  const Step steps[] = {
      {"photos", "/", {}}, {"moved", "", all}, {"moved", "/", {}}, {"again", "/", all}, {"again", "", {}},
  };
  std::string folder = "photos";
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.folder) + step.root_path_end);
    if (folder != step.folder) fs::rename(p.folder(folder), p.folder(step.folder));
    folder = step.folder;
    ASSERT_TRUE(p.conn().execute("UPDATE library_roots SET path=?2 WHERE id=?1",
                                 {root, p.folder(folder).string() + step.root_path_end}));
    walk();
    EXPECT_EQ(rewritten(), step.rewritten);
    for (const auto& relative : all)
      EXPECT_EQ(one(p.conn(), "SELECT absolute_path FROM media_files WHERE relative_path=?1", {relative}),
                (p.folder(folder) / relative).string());
    expect_one_seen_mark();
  }
}

}  // namespace

namespace {

// Walks on a scripted sidecar that reads nothing and answers at once.
class InventoryWalkScripted : public ::testing::Test {
 protected:
  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
  test_support::FakeSidecar fake{std::vector<std::string>(40, "echo EXTRACTED")};
  scan_test::Project p;
  std::string root = p.add_root("photos");

  void files(const std::string& prefix, int n) {
    for (int i = 0; i < n; ++i) p.write("photos", prefix + std::to_string(100 + i) + ".jpg", "picture " + prefix + std::to_string(i));
  }
  // Everything a walk writes, to compare before and after.
  std::vector<std::string> snapshot() {
    auto out = scan_test::rows(p.conn(), "SELECT * FROM media_files ORDER BY id");
    for (auto& r : scan_test::rows(p.conn(), "SELECT * FROM capture_time_evidence ORDER BY id")) out.push_back(r);
    for (auto& r : scan_test::rows(p.conn(), "SELECT * FROM geo_evidence ORDER BY media_file_id")) out.push_back(r);
    return out;
  }
};

TEST_F(InventoryWalkScripted, CancellingMidWalkLeavesTheInventoryAsBefore) {
  files("a", 5);
  scan_test::Walker first;
  ASSERT_TRUE(first.walk(p, root));
  auto before = snapshot();

  files("b", 20);
  fs::remove(p.folder("photos") / "a100.jpg");
  p.write("photos", "a101.jpg", "changed content");
  scan_test::Walker w;
  // The metadata batch sends the count before it asks the sidecar; the
  // cancel request arrives while the walk is in full swing.
  w.on_send = [&](const preparation::PreparationRun& r) {
    if (r.files_found >= 8) w.cancel->store(true);
  };
  auto r = w.walk(p, root);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), preparation::inventory::InventoryError::Kind::Cancelled);
  EXPECT_EQ(r.error().text(), "scan cancelled");
  EXPECT_EQ(snapshot(), before);
}

// Folders nested below `top` until the path of the last is longer than the
// system takes, made one below the other through descriptors: listing that
// one fails, even for root.
const std::string kDeepName(200, 'd');
void make_too_deep(const fs::path& top) {
  fs::create_directories(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (size_t length = top.string().size(); length <= PATH_MAX; length += kDeepName.size() + 1) {
    ASSERT_EQ(::mkdirat(fd, kDeepName.c_str(), 0755), 0);
    const int next = ::openat(fd, kDeepName.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  ::close(fd);
}
// Removes them again from the bottom up, which a whole path cannot.
void remove_too_deep(const fs::path& top) {
  std::vector<int> fds{::open(top.c_str(), O_RDONLY | O_DIRECTORY)};
  for (int next; (next = ::openat(fds.back(), kDeepName.c_str(), O_RDONLY | O_DIRECTORY)) >= 0;) fds.push_back(next);
  for (size_t i = fds.size(); i-- > 1;) {
    ::close(fds[i]);
    EXPECT_EQ(::unlinkat(fds[i - 1], kDeepName.c_str(), AT_REMOVEDIR), 0);
  }
  ::close(fds[0]);
  fs::remove(top);
}

// The folders are listed and their files read on a thread of their own
// while the walk reads the root's rows; the walk takes what that thread
// found in its own order, and however the walk ends, so does the thread.
TEST_F(InventoryWalkScripted, AFolderThatCannotBeListedFailsTheWalkAtItsTurn) {
  files("a", 20);
  scan_test::Walker first;
  ASSERT_TRUE(first.walk(p, root));
  auto before = snapshot();

  // Met after the root's own files, one of which changed: its row is
  // written before the walk reaches the folder, and must be undone.
  p.write("photos", "a101.jpg", "changed content");
  make_too_deep(p.folder("photos") / "deep");
  scan_test::Walker w;
  auto r = w.walk(p, root);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), preparation::inventory::InventoryError::Kind::Filesystem);
  EXPECT_TRUE(r.error().text().starts_with("filesystem error: ")) << r.error().text();
  EXPECT_EQ(snapshot(), before);

  remove_too_deep(p.folder("photos") / "deep");
  scan_test::Walker again;
  auto walked = again.walk(p, root);
  ASSERT_TRUE(walked) << walked.error().text();
  EXPECT_EQ(walked->files_found, 20u);
  EXPECT_NE(snapshot(), before);
}

TEST_F(InventoryWalkScripted, AWalkEndsWhileTheReadingWaitsForRoom) {
  // Each folder's files wait for the walk to take the folder before them.
  preparation::inventory::testing::read_ahead(1);
  struct Restore {
    ~Restore() { preparation::inventory::testing::read_ahead(0); }
  } restore;
  files("a", 5);
  scan_test::Walker first;
  ASSERT_TRUE(first.walk(p, root));
  auto before = snapshot();

  for (int folder = 0; folder < 6; ++folder)
    for (int i = 0; i < 5; ++i)
      p.write("photos", fmt::format("s{}/f{}.jpg", folder, i), fmt::format("picture {} {}", folder, i));
  scan_test::Walker cancelled;
  cancelled.on_send = [&](const preparation::PreparationRun& r) {
    if (r.files_found >= 8) cancelled.cancel->store(true);
  };
  auto r = cancelled.walk(p, root);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), preparation::inventory::InventoryError::Kind::Cancelled);
  EXPECT_EQ(snapshot(), before);

  scan_test::Walker whole;
  auto walked = whole.walk(p, root);
  ASSERT_TRUE(walked) << walked.error().text();
  EXPECT_EQ(walked->files_found, 35u);
  EXPECT_EQ(scan_test::one(p.conn(), "SELECT count(*) FROM media_files WHERE root_id=?1 AND missing=0", {root}), "35");
}

TEST_F(InventoryWalkScripted, ThumbnailIsRenewedOnlyWhenItIsGone) {
  p.write("photos", "a.jpg", "picture");
  scan_test::Walker first;
  ASSERT_TRUE(first.walk(p, root));
  std::string id = p.id_of(root, "a.jpg");
  ASSERT_TRUE(p.conn().execute("UPDATE media_files SET thumbnail_status='READY' WHERE id=?1", {id}));
  std::ofstream(preparation::inventory::thumbnail_path(p.path(), id)) << "jpeg";
  std::string token = scan_test::one(p.conn(), "SELECT thumbnail_token FROM media_files WHERE id=?1", {id});

  scan_test::Walker again;
  ASSERT_TRUE(again.walk(p, root));
  EXPECT_EQ(scan_test::one(p.conn(), "SELECT thumbnail_status||'|'||thumbnail_token FROM media_files WHERE id=?1", {id}),
            "READY|" + token);

  fs::remove(preparation::inventory::thumbnail_path(p.path(), id));
  scan_test::Walker third;
  ASSERT_TRUE(third.walk(p, root));
  auto now = scan_test::one(p.conn(), "SELECT thumbnail_status||'|'||thumbnail_token FROM media_files WHERE id=?1", {id});
  EXPECT_TRUE(now.starts_with("PENDING|")) << now;
  EXPECT_NE(now, "PENDING|" + token);
  EXPECT_EQ(preparation::inventory::thumbnail_dispatcher::scheduled({p.path().string(), root}),
            preparation::inventory::ThumbnailScheduleState::Queued);
}

TEST_F(InventoryWalkScripted, RootsThatCannotBeWalked) {
  struct Case {
    std::string name;
    std::function<std::string()> setup;  // gives the root id to walk
    std::string text;
  };
  std::vector<Case> cases = {
      {"unknown root", [] { return std::string("no-such-root"); }, "root was not found"},
      {"folder gone",
       [&] {
         std::string id = p.add_root("gone");
         fs::remove(p.folder("gone"));
         return id;
       },
       "root is unavailable or has changed identity"},
      {"unfinished move",
       [&] {
         EXPECT_TRUE(p.conn().execute("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) "
                                      "VALUES('e','plan','{}','APPLYING')"));
         return root;
       },
       "Resolve the interrupted Apply before changing review decisions or scanning"},
  };
  for (auto& c : cases) {
    scan_test::Walker w;
    auto id = c.setup();
    auto r = w.walk(p, id);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }
}

}  // namespace

/*
 * Checks how the content gate sorts a file into a category, a reason and a confidence, using its
 * stored media kind and its filename. It also checks the pass that writes those results into a
 * SQLite media_files table for one root. The first test pins the filename cases that sit on either
 * side of the screenshot rule. The second builds an in-memory table and checks which rows the pass
 * updates and which it leaves alone.
 */
#include <gtest/gtest.h>

#include "common/sqlite.hpp"
#include "preparation/content_gate.hpp"
#include "preparation/media.hpp"

namespace {

TEST(ContentGate, NameAndKindTable) {
  struct Case {
    const char* kind;
    const char* name;
    const char* category;
    const char* reason;
  };
  // These rows pin the rule's edges. A name counts when the screenshot word stands next to a
  // separator, as in "IMG_1234_screenshot.jpg", but not inside a longer word, as in
  // "myscreenshot.png" or "screenshot2.png". Sidecar, audio and other kinds are decided by their
  // kind alone, even when the name says Screenshot.
  const Case cases[] = {
      {"PHOTO", "Screenshot_20240101-101010.png", "SCREENSHOT", "SCREENSHOT_FILENAME"},
      {"PHOTO", "IMG_1234_screenshot.jpg", "SCREENSHOT", "SCREENSHOT_FILENAME"},
      {"VIDEO", "Screen Recording 2024-01-01 at 10.00.00.mov", "GALLERY", "NO_NON_GALLERY_SIGNAL"},
      {"PHOTO", "Screen Shot 2020-05-01 at 09.12.44.png", "SCREENSHOT", "SCREENSHOT_FILENAME"},
      {"VIDEO", "ScreenRecording_05-01-2024.MP4", "SCREENSHOT", "SCREENSHOT_FILENAME"},
      {"PHOTO", "myscreenshot.png", "GALLERY", "NO_NON_GALLERY_SIGNAL"},
      {"PHOTO", "screenshot2.png", "GALLERY", "NO_NON_GALLERY_SIGNAL"},
      {"PHOTO", "screen shot.png", "GALLERY", "NO_NON_GALLERY_SIGNAL"},
      {"RAW", "caf\xC3\xA9-screengrab.dng", "SCREENSHOT", "SCREENSHOT_FILENAME"},
      {"SIDECAR", "Screenshot.xmp", "MANUAL", "MEDIA_TYPE_SIDECAR"},
      {"AUDIO", "memo.m4a", "AUDIO", "MEDIA_TYPE_AUDIO"},
      {"OTHER", "notes.txt", "MANUAL", "UNSUPPORTED_MEDIA_TYPE"},
  };
  for (const auto& c : cases) {
    // The kind goes in as the text stored in the database, so the stored spelling is turned into
    // the enum first. Each failure also prints the filename to show which row failed.
    auto k = preparation::content_gate::classify(preparation::inventory::stored_media_kind(c.kind), c.name);
    EXPECT_EQ(preparation::content_gate::word(k.category), c.category) << c.name;
    EXPECT_STREQ(k.reason, c.reason) << c.name;
  }
  // A screenshot name gives 0.98; a name with no signal falls back to gallery at 0.5.
  EXPECT_DOUBLE_EQ(
      preparation::content_gate::classify(preparation::inventory::MediaKind::Photo, "Screenshot.png").confidence, 0.98);
  EXPECT_DOUBLE_EQ(preparation::content_gate::classify(preparation::inventory::MediaKind::Photo, "a.png").confidence,
                   0.5);
}

TEST(ContentGate, ClassifiesPresentFilesOfOneRootOnly) {
  // The table has only the columns the pass reads or writes. Its defaults, GALLERY and
  // NOT_CLASSIFIED, show which rows the pass never touched.
  auto db = common::sqlite::Connection::open(":memory:");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec(
      "CREATE TABLE media_files(id TEXT PRIMARY KEY, root_id TEXT, filename TEXT, media_kind TEXT, missing INTEGER,"
      " content_category TEXT DEFAULT 'GALLERY', content_confidence REAL DEFAULT 0.0,"
      " content_reason TEXT DEFAULT 'NOT_CLASSIFIED');"
      "INSERT INTO media_files(id,root_id,filename,media_kind,missing) VALUES"
      " ('a','r1','Screenshot.png','PHOTO',0),('b','r1','gone_screenshot.png','PHOTO',1),"
      " ('c','r2','Screenshot.png','PHOTO',0),('d','r1','x.xmp','SIDECAR',0);"));
  ASSERT_TRUE(preparation::content_gate::classify_root(*db, "r1"));
  // Category and reason are joined with '/' so that one comparison checks both.
  auto cat = [&](const char* id) { return db->query_text("SELECT content_category||'/'||content_reason FROM media_files WHERE id=?1", {std::string(id)})->value(); };
  EXPECT_EQ(cat("a"), "SCREENSHOT/SCREENSHOT_FILENAME");
  EXPECT_EQ(cat("b"), "GALLERY/NOT_CLASSIFIED");  // missing files keep their class
  EXPECT_EQ(cat("c"), "GALLERY/NOT_CLASSIFIED");  // another root
  EXPECT_EQ(cat("d"), "MANUAL/MEDIA_TYPE_SIDECAR");
}

}  // namespace

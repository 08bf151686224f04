/*
 * Tests the inventory's media helpers: turning a file extension into a media kind and its stored
 * word, the quick fingerprint, and the modification time in nanoseconds. The fingerprint tests
 * write real files in a temporary folder. Each expected digest is built on its own, with
 * common::sha256_hex over size bytes and content windows. That fixes the exact bytes the
 * fingerprint hashes: an 8-byte size, the first 64 KiB, and the last 64 KiB when the file is
 * larger. The time test sets the file's modification time with utimensat and reads it back.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "preparation/media.hpp"
#include "support/temp_dir.hpp"

namespace {

using preparation::inventory::MediaKind;

// The table covers upper and mixed case (JPG, HeIc, MOV, CR3, AAE) and near misses that must fall
// to OTHER: a trailing space, the prefix "jp", and "aif" although "aiff" is audio. It also covers
// the empty extension and non-ASCII bytes. Each kind is compared as its text word, so a failure
// prints a readable kind.
TEST(MediaKinds, ExtensionTable) {
  struct Case {
    const char* extension;
    const char* kind;
  };
  const Case cases[] = {
      {"jpg", "PHOTO"},  {"JPG", "PHOTO"},    {"jpeg", "PHOTO"},  {"png", "PHOTO"},  {"tif", "PHOTO"},
      {"tiff", "PHOTO"}, {"gif", "PHOTO"},    {"bmp", "PHOTO"},   {"HeIc", "PHOTO"}, {"heif", "PHOTO"},
      {"webp", "PHOTO"}, {"mp4", "VIDEO"},    {"MOV", "VIDEO"},   {"m4v", "VIDEO"},  {"avi", "VIDEO"},
      {"mkv", "VIDEO"},  {"mts", "VIDEO"},    {"3gp", "VIDEO"},   {"arw", "RAW"},    {"cr2", "RAW"},
      {"CR3", "RAW"},    {"nef", "RAW"},      {"dng", "RAW"},     {"raf", "RAW"},    {"rw2", "RAW"},
      {"orf", "RAW"},    {"mp3", "AUDIO"},    {"m4a", "AUDIO"},   {"wav", "AUDIO"},  {"aac", "AUDIO"},
      {"flac", "AUDIO"}, {"aiff", "AUDIO"},   {"xmp", "SIDECAR"}, {"AAE", "SIDECAR"}, {"", "OTHER"},
      {"txt", "OTHER"},  {"jpg ", "OTHER"},   {"jp", "OTHER"},    {"aif", "OTHER"},  {"\xff\xfe", "OTHER"},
      // Only ASCII letters are lower-cased: the Kelvin sign is not a K.
      {"m\xe2\x84\xaa" "v", "OTHER"},
  };
  for (const auto& c : cases) {
    // The extension is streamed with a failure so the failing case is named in the output.
    EXPECT_EQ(preparation::inventory::media_kind_text(preparation::inventory::media_kind(c.extension)), c.kind)
        << c.extension;
  }
}

// A stored word reads back as the kind that wrote it, compared exactly; any
// other text is a file no stage takes up.
TEST(MediaKinds, StoredWords) {
  using preparation::inventory::stored_media_kind;
  for (auto kind :
       {MediaKind::Photo, MediaKind::Video, MediaKind::Raw, MediaKind::Audio, MediaKind::Sidecar, MediaKind::Other})
    EXPECT_EQ(stored_media_kind(preparation::inventory::media_kind_text(kind)), kind);
  // Matching is exact. A lower-case word, a trailing space, the empty string and an unknown word
  // all read as Other, not as an error.
  for (const char* text : {"photo", "RAW ", "", "IMAGE"}) EXPECT_EQ(stored_media_kind(text), MediaKind::Other) << text;
}

// Encodes v little-endian in 8 bytes: byte i is v shifted right by 8*i. For example, 10 gives one
// byte of value 10 and then seven zero bytes. This is the size prefix the fingerprint input begins
// with.
std::string le64(uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

// Files no larger than one 65536-byte window hash the size and their whole content once. Larger
// files hash the size, the first window and the last window. For 200000 bytes, the last window
// starts at 200000 - 65536 = 134464.
TEST(MediaFingerprint, WindowsAtTheBoundaries) {
  test_support::TempDir dir;
  // Fills n bytes with (i*7 + i/251) & 0xff. The i/251 term keeps the content from simply
  // repeating every 256 bytes, so windows taken at different offsets differ.
  auto pattern = [](size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
  };
  struct Case {
    size_t size;
    std::string expected_input;
  };
  std::string exact = pattern(65536), over = pattern(65537), large = pattern(200000);
  const Case cases[] = {
      {0, le64(0)},
      {10, le64(10) + pattern(10)},
      {65536, le64(65536) + exact},
      // The second window starts at byte 1 and overlaps the first.
      {65537, le64(65537) + over.substr(0, 65536) + over.substr(1, 65536)},
      {200000, le64(200000) + large.substr(0, 65536) + large.substr(200000 - 65536)},
  };
  for (const auto& c : cases) {
    auto p = dir.write("f" + std::to_string(c.size), pattern(c.size));
    // The size is passed in, not read from the file; here it equals the length written.
    auto fp = preparation::inventory::quick_fingerprint(p, c.size);
    ASSERT_TRUE(fp) << fp.error();
    EXPECT_EQ(*fp, common::sha256_hex(c.expected_input)) << c.size;
  }
  // A path that does not exist yields an error whose text is checked word for word.
  auto missing = preparation::inventory::quick_fingerprint(dir / "missing", 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(MediaModifiedNs, EpochBoundsAndCap) {
  test_support::TempDir dir;
  auto p = dir.write("f.jpg", "x");
  auto at = [&](time_t sec, long nsec) {
    // Entry 0 is the access time, left alone by UTIME_OMIT. Entry 1 sets the modification time to
    // sec and nsec.
    struct timespec times[2] = {{0, UTIME_OMIT}, {sec, nsec}};
    EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    return preparation::inventory::modified_ns(p);
  };
  // 1700000000 seconds and 5 nanoseconds give 1700000000 * 10^9 + 5.
  EXPECT_EQ(at(1700000000, 5).value(), 1700000000000000005);
  // One second before the epoch is clamped to 0 rather than returned as a negative count.
  EXPECT_EQ(at(-1, 0).value(), 0);
  // Year 2300 is past the largest 64-bit nanosecond count.
  EXPECT_EQ(at(10413792000, 0).value(), std::numeric_limits<int64_t>::max());
  // A missing file gives no value.
  EXPECT_FALSE(preparation::inventory::modified_ns(dir / "missing"));
}

}  // namespace

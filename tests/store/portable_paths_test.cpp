/*
 * Tests pure path rules. It checks which names are valid as one path component, the case- and
 * normalisation-folded key used to find name collisions, and component-wise relative paths. It
 * also checks cloud-sync provider detection, which reads folder names in a path and, for the
 * desktop, whether a folder exists under HOME.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "store/portable_paths.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(PortablePathsValid, Table) {
  struct Case {
    std::string name;
    bool valid;
  };
  // 255 bytes pass and 256 fail. 200 two-byte characters, which is 400 bytes, fail, so the limit
  // counts bytes rather than characters. Trailing dots or spaces fail, but a leading space passes.
  // Reserved device names fail in any case, with any extension and before " .", while longer or
  // numbered variants such as "console", "COM0" and "COM10" pass.
  const Case cases[] = {
      {"", false},
      {".", false},
      {"..", false},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {[] { std::string s; for (int i = 0; i < 200; ++i) s += "\xC3\xA9"; return s; }(), false},
      {"name.", false},
      {"name ", false},
      {" name", true},
      {".hidden", true},
      {"a\tb", false},
      {"a\xC2\x85" "b", false},        // U+0085, a C1 control
      {"a\xEF\xBC\x9A" "b", true},     // full-width colon
      {"a:b", false},
      {"a/b", false},
      {"a\\b", false},
      {"a*b", false},
      {"a?b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"con.txt", false},
      {"Con .jpg", false},
      {"lpt1.tar.gz", false},
      {"COM\xC2\xB2", false},
      {"COM\xC2\xB9.jpg", false},
      {"CONIN$", false},
      {"conout$.log", false},
      {"console", true},
      {" CON", true},
      {"CON_2024", true},
      {"COM0", true},
      {"LPT0", true},
      {"COM10", true},
      {"COM1x", true},
      {"COM", true},
      {"COM\xE2\x81\xB4", true},  // superscript four
  };
  // The brackets make leading and trailing spaces visible in the failure output.
  for (const auto& c : cases)
    EXPECT_EQ(store::portable_paths::valid_component(c.name), c.valid) << "[" << c.name << "]";
}

TEST(PortablePathsCollisionKey, NormalisationAndCase) {
  using store::portable_paths::collision_key;
  // The combining and precomposed spellings must get one key, so normalisation comes before the
  // lower-casing.
  EXPECT_EQ(collision_key("Cafe\xCC\x81"), collision_key("CAF\xC3\x89"));  // combining vs precomposed
  EXPECT_EQ(collision_key("CAF\xC3\x89"), "caf\xC3\xA9");
  EXPECT_NE(collision_key("\xC3\x9F"), collision_key("SS"));  // ß stays ß, SS becomes ss
  EXPECT_EQ(collision_key("SS"), "ss");
  EXPECT_EQ(collision_key("\xC4\xB0stanbul"), "i\xCC\x87stanbul");  // Turkish dotted capital I, full mapping
  EXPECT_EQ(collision_key("\xCE\xA3\xCE\x99\xCE\xA3"), "\xCF\x83\xCE\xB9\xCF\x82");  // final sigma
}

// An ASCII name gets the key the full normalisation gives: each ASCII
// character followed by "É" takes the full path, and must key as that
// character's own key followed by "é".
TEST(PortablePathsCollisionKey, AsciiNamesKeyAsTheFullPathWould) {
  using store::portable_paths::collision_key;
  // Every ASCII code except NUL is checked.
  for (int c = 1; c < 0x80; ++c) {
    const std::string ascii(1, static_cast<char>(c));
    EXPECT_EQ(collision_key(ascii + "\xC3\x89"), collision_key(ascii) + "\xC3\xA9") << "character " << c;
    // "IMG_" plus one character plus "Z.JPG" is 10 bytes. Lower-casing ASCII keeps that length, so
    // the first 10 bytes of the key for the longer name must equal the ASCII key, e.g.
    // "img_0z.jpg".
    EXPECT_EQ(collision_key("IMG_" + ascii + "Z.JPG"), collision_key("IMG_" + ascii + "Z.JPG\xC3\x89").substr(0, 10))
        << "character " << c;
  }
  EXPECT_EQ(collision_key("IMG_0001.JPG"), "img_0001.jpg");
  EXPECT_EQ(collision_key(""), "");
  // Any byte above ASCII, even one that is no UTF-8, takes the full path.
  for (int b = 0x80; b < 0x100; ++b) {
    const std::string name = std::string("A") + static_cast<char>(b);
    EXPECT_EQ(collision_key(name), collision_key(name + "\xC3\x89").substr(0, collision_key(name).size()))
        << "byte " << b;
    // The key must differ from plainly lower-casing the letter and copying the high byte, which
    // shows the byte went through the full path.
    EXPECT_NE(collision_key(name), "a" + std::string(1, static_cast<char>(b))) << "byte " << b;
  }
}

TEST(PortablePathsRelative, Components) {
  using store::portable_paths::relative_to;
  // Paths are compared by component. "/a/bc" is not inside "/a/b", a trailing slash is ignored,
  // and equal paths give an empty relative path.
  EXPECT_EQ(relative_to("/a/b/c.jpg", "/a"), std::filesystem::path("b/c.jpg"));
  EXPECT_EQ(relative_to("/a/b/c.jpg", "/a/b/c.jpg"), std::filesystem::path(""));
  EXPECT_EQ(relative_to("/a/b/c.jpg", "/a/bc"), std::nullopt);
  EXPECT_EQ(relative_to("/a/bc/d", "/a/b"), std::nullopt);
  EXPECT_EQ(relative_to("/a/b", "/a/b/"), std::filesystem::path(""));
}

// Pointing HOME at a folder that does not exist rules out the desktop-sync check, so only the
// folder names in each path decide. A bare storage folder gives no provider, and a lowercase
// provider folder name is not matched.
TEST(CloudSync, ProviderTable) {
  ::setenv("HOME", "/nonexistent-home-for-test", 1);
  struct Case {
    const char* path;
    std::optional<std::string> provider;
  };
  const Case cases[] = {
      {"/Users/u/Library/CloudStorage/OneDrive-Company/Photos", "OneDrive"},
      {"/Users/u/Library/CloudStorage/GoogleDrive-someone/My Drive/x", "Google Drive"},
      {"/Users/u/Library/CloudStorage/pCloud-Drive/x", "pCloud"},
      {"/Users/u/Library/CloudStorage/Box-Box/x", "Box"},
      {"/Users/u/Library/CloudStorage/Dropbox/x", "Dropbox"},
      {"/Users/u/Library/CloudStorage", std::nullopt},
      {"/Users/u/Library/CloudStorage/Nextcloud", "Nextcloud"},
      {"/Users/u/Library/Mobile Documents/com~apple~CloudDocs/x", "iCloud Drive"},
      {"/Users/u/iCloudDrive/x", "iCloud Drive"},
      {"/Volumes/Disk/Dropbox (Team)/Photos", "Dropbox"},
      {"/Volumes/Disk/Dropbox/Photos", "Dropbox"},
      {"/Volumes/Disk/dropbox/Photos", std::nullopt},
      {"/home/u/OneDrive - Personal/x", "OneDrive"},
      {"/home/u/Google Drive/x", "Google Drive"},
      {"/home/u/Pictures", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(store::cloud_sync::provider(c.path), c.provider) << c.path;
}

// A Desktop path is reported as synced only once the Desktop folder exists under HOME in the cloud
// documents tree. Documents is not reported even then.
TEST(CloudSync, SyncedDesktopOnlyWhileICloudHasIt) {
  test_support::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  auto photos = home.path() / "Desktop" / "Photos";
  EXPECT_EQ(store::cloud_sync::provider(photos), std::nullopt);
  std::filesystem::create_directories(home.path() / "Library/Mobile Documents/com~apple~CloudDocs/Desktop");
  EXPECT_EQ(store::cloud_sync::provider(photos), "iCloud Drive");
  EXPECT_EQ(store::cloud_sync::provider(home.path() / "Documents" / "x"), std::nullopt);
  EXPECT_EQ(store::cloud_sync::provider(home.path() / "Desktop/Library/CloudStorage"), std::nullopt);
}

}  // namespace

/*
 * Tests folder grants through the C entry points, which hand back heap strings of JSON, and
 * through the shared FolderAccess object. A grant returns the path and a base64 bookmark, and a
 * saved bookmark is handed back unchanged. The export list grows with grants and is emptied by
 * norvale_folder_access_stop. Refused requests are sorted into Invalid, Moved or System.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/json.hpp"
#include "common/text.hpp"
#include "store/folder_access.hpp"
#include "support/temp_dir.hpp"

namespace {

// Copies the string and frees it with free(), since the entry points return heap memory. A null
// result becomes "<null>" so it can be compared as text.
std::string take(char* p) {
  if (!p) return "<null>";
  std::string s(p);
  std::free(p);
  return s;
}

TEST(StoreFolderAccess, EntryPointsHandBackThePath) {
  test_support::TempDir dir;
  const std::string folder = dir.path().string();
  EXPECT_EQ(take(norvale_folder_exports()), "[]");

  auto first = common::json::parse(take(norvale_folder_access(folder.c_str(), ""))).value();
  EXPECT_EQ(first["path"], folder);
  std::string bookmark = first["bookmark"].get<std::string>();
  std::string decoded;
  ASSERT_TRUE(common::base64_decode(bookmark, decoded));
  // The bookmark is the base64 of the folder path.
  EXPECT_EQ(decoded, folder);

  // Again with the saved bookmark, and with another spelling of the folder.
  auto second = common::json::parse(take(norvale_folder_access(folder.c_str(), bookmark.c_str()))).value();
  EXPECT_EQ(second["bookmark"], bookmark);
  ASSERT_NE(take(norvale_folder_access((folder + "/").c_str(), "")), "<null>");
  // Three grants (new, saved bookmark, trailing-slash spelling) leave two entries in the export
  // list.
  EXPECT_EQ(common::json::parse(take(norvale_folder_exports())).value().size(), 2u);

  norvale_folder_access_stop();
  EXPECT_EQ(take(norvale_folder_exports()), "[]");
}

TEST(StoreFolderAccess, Refusals) {
  test_support::TempDir dir;
  std::filesystem::create_directory(dir.path() / "a");
  std::filesystem::create_directory(dir.path() / "b");
  auto& access = store::folder_access::FolderAccess::shared();
  using Kind = store::folder_access::Failure::Kind;
  struct Case {
    std::string path;
    std::string saved;
    Kind kind;
  };
  // A relative path, an embedded NUL and a saved value that is not base64 are Invalid. A bookmark
  // of another folder is Moved. A folder that does not exist is System.
  const Case cases[] = {
      {"relative/path", "", Kind::Invalid},
      {std::string("/tmp\0x", 6), "", Kind::Invalid},
      {(dir.path() / "a").string(), "not base64!", Kind::Invalid},
      {(dir.path() / "a").string(), common::base64_encode((dir.path() / "b").string()), Kind::Moved},
      {(dir.path() / "missing").string(), "", Kind::System},
  };
  for (const auto& c : cases) {
    auto r = access.acquire(c.path, c.saved);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, c.kind) << c.path;
  }
  EXPECT_EQ(norvale_folder_access(nullptr, ""), nullptr);
  EXPECT_EQ(norvale_folder_access("relative", ""), nullptr);
}

}  // namespace

// Source-folder capture and metadata on real folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "execution/directory_metadata.hpp"
#include "execution/source_directories.hpp"
#include "move_test_support.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace metadata = execution::source_directories::metadata;
namespace sd = execution::source_directories;

// Probes by setting, then removing, a throwaway user attribute. It returns false where the file
// system refuses user attributes, so the tests skip the attribute checks instead of failing.
bool user_xattrs_supported(const std::string& path) {
  return ::setxattr(path.c_str(), "user.norvale-probe", "1", 1, 0) == 0 &&
         ::removexattr(path.c_str(), "user.norvale-probe") == 0;
}

void set_mtime(const std::string& p, time_t sec, long nsec) {
  // UTIME_OMIT leaves the access time as it is, so only the modification time changes, to the
  // nanosecond.
  struct timespec times[2] = {{0, UTIME_OMIT}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(SourceDirectoriesMetadata, CaptureAndCompare) {
  test_support::TempDir tmp;
  const std::string folder = (tmp / "album").string();
  stdfs::create_directory(folder);
  ::chmod(folder.c_str(), 0750);
  // The seconds and nanoseconds combine as 1700000000 × 10^9 + 123456789, which is the modified_ns
  // value expected below.
  set_mtime(folder, 1700000000, 123456789);
  const bool xattrs = user_xattrs_supported(folder);
  if (xattrs) {
    ASSERT_EQ(::setxattr(folder.c_str(), "user.b", "2", 1, 0), 0);
    // The value holds a zero byte and is given with an explicit length of 2, so it must be kept as
    // raw bytes. It is set after user.b, yet the check below expects user.a first, so the order
    // comes from capture, not from creation.
    ASSERT_EQ(::setxattr(folder.c_str(), "user.a", "\x00\xff", 2, 0), 0);
  }
  auto m = metadata::capture(folder);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->modified_ns, 1700000000123456789ull);
  // The recorded mode carries the directory type bits as well as the permissions.
  EXPECT_EQ(m->mode, S_IFDIR | 0750u);
  EXPECT_EQ(m->uid, ::geteuid());
  EXPECT_EQ(m->gid, ::getegid());
  EXPECT_TRUE(m->acl.empty());
  if (xattrs) {
    // The probe attribute was removed again, so only the two set here are recorded.
    ASSERT_EQ(m->attributes.size(), 2u);
    EXPECT_EQ(m->attributes[0].first, (metadata::Bytes{'u', 's', 'e', 'r', '.', 'a'}));
    EXPECT_EQ(m->attributes[0].second, (metadata::Bytes{0x00, 0xff}));
  }

  // A newer modification time alone leaves it unchanged; anything else does not.
  set_mtime(folder, 1800000000, 0);
  EXPECT_TRUE(metadata::unchanged_except_time(folder, *m));
  ::chmod(folder.c_str(), 0700);
  // A permission change is caught.
  EXPECT_FALSE(metadata::unchanged_except_time(folder, *m));
  ::chmod(folder.c_str(), 0750);
  // Putting the old mode back makes the folder match again, so the comparison is made fresh
  // against the record each time and nothing is remembered between calls.
  EXPECT_TRUE(metadata::unchanged_except_time(folder, *m));
  if (xattrs) {
    ASSERT_EQ(::setxattr(folder.c_str(), "user.c", "3", 1, 0), 0);
    EXPECT_FALSE(metadata::unchanged_except_time(folder, *m));
  }
  // A missing folder gives false rather than an error.
  EXPECT_FALSE(metadata::unchanged_except_time((tmp / "missing").string(), *m));
}

TEST(SourceDirectoriesMetadata, RestoreOntoANewFolderRecreatesTheRecord) {
  test_support::TempDir tmp;
  const std::string folder = (tmp / "album").string();
  stdfs::create_directory(folder);
  ::chmod(folder.c_str(), 0751);
  const bool xattrs = user_xattrs_supported(folder);
  if (xattrs) {
    ASSERT_EQ(::setxattr(folder.c_str(), "user.tag", "blue", 4, 0), 0);
  }
  set_mtime(folder, 1600000000, 42);
  auto recorded = metadata::capture(folder);
  ASSERT_TRUE(recorded) << recorded.error();

  // The new folder starts with default mode, no attributes and the current time, so restore must
  // reapply every part of the record.
  stdfs::remove(folder);
  stdfs::create_directory(folder);
  auto r = metadata::restore(folder, *recorded);
  ASSERT_TRUE(r) << r.error();
  auto again = metadata::capture(folder);
  ASSERT_TRUE(again);
  // A fresh capture equal to the record shows that mode, attributes and time were all recreated.
  EXPECT_EQ(*again, *recorded);

  // An attribute the record lacks is not removed, so the proof fails.
  if (xattrs) {
    ASSERT_EQ(::setxattr(folder.c_str(), "user.extra", "x", 1, 0), 0);
    auto differs = metadata::restore(folder, *recorded);
    ASSERT_FALSE(differs);
    EXPECT_EQ(differs.error(), "Restored source folder metadata differs from the snapshot");
  }
  metadata::Metadata bad = *recorded;
  // The name bytes are 'u', 0, 'x', so the zero byte sits at index 1, matching "position: 1" in
  // the expected error.
  bad.attributes.push_back({{'u', 0, 'x'}, {1}});
  auto nul = metadata::restore(folder, bad);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "nul byte found in provided data at position: 1");
}

TEST(SourceDirectoriesMetadata, FoldersARestoreCouldNotRecreateAreRefused) {
  test_support::TempDir tmp;
  const std::string folder = (tmp / "shared").string();
  stdfs::create_directory(folder);
  // Only root can hand the folder to another owner.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), 12345, 12345), 0);
    auto other = metadata::capture(folder);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "Source folder ownership cannot safely be recreated");
    // Ownership goes back to root so the flag check below fails on the flag alone, not on
    // ownership.
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
  }
  move_test::Unwritable immutable(folder);
  if (::geteuid() != 0 || !immutable.effective()) GTEST_SKIP() << "the immutable flag needs root and file-system support";
  auto flagged = metadata::capture(folder);
  ASSERT_FALSE(flagged);
  EXPECT_EQ(flagged.error(), "Source folder has special filesystem flags");
}

TEST(SourceDirectoriesCapture, WalksSubfoldersDeepestFirst) {
  test_support::TempDir tmp;
  // The path is made canonical so that stripping root.size() + 1 characters below leaves exactly
  // the relative path capture reports.
  const std::string root = stdfs::canonical(tmp.path()).string();
  // NORVALE at the root and hidden folders (.hidden, e/.cache) are left out along with their
  // subfolders, while norvale2 and e/NORVALE are kept.
  for (const char* d : {"a/b/c", "a/d", "e", "NORVALE/Trip", "norvale2", ".hidden/x", "e/.cache"})
    stdfs::create_directories(root + "/" + d);
  stdfs::create_directories(root + "/e/NORVALE");  // only the output folder at the root is left out
  tmp.write("a/file.jpg", "x");
  // A symlink to a folder is neither listed nor followed, so "link" and a second copy of a's
  // subfolders never appear.
  stdfs::create_directory_symlink(root + "/a", root + "/link");

  // With the flag false, capture succeeds with an empty list.
  auto none = sd::capture(root, false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto dirs = sd::capture(root, true);
  ASSERT_TRUE(dirs) << dirs.error();
  std::vector<std::string> got;
  for (const auto& d : *dirs) {
    got.push_back(d.path.substr(root.size() + 1));
    EXPECT_EQ(d.identity, move_test::must(platform::filesystem::identity(d.path)));
    EXPECT_TRUE(d.metadata) << d.path;
    EXPECT_FALSE(d.skipReason);
  }
  // The names are sorted for the set comparison; the deepest-first order is checked separately
  // below.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "a/b", "a/b/c", "a/d", "e", "e/NORVALE", "norvale2"}));
  // Depth may only stay equal or fall along the list; folders of equal depth may come in any
  // order.
  for (size_t i = 1; i < dirs->size(); ++i)
    EXPECT_GE(execution::paths::depth((*dirs)[i - 1].path), execution::paths::depth((*dirs)[i].path));
}

// A folder whose metadata cannot be captured does not fail the whole walk. Its entry is kept, with
// no metadata and the capture error as its skip reason.
TEST(SourceDirectoriesCapture, AFolderWithoutMetadataCarriesTheReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  test_support::TempDir tmp;
  const std::string root = stdfs::canonical(tmp.path()).string();
  stdfs::create_directories(root + "/theirs");
  ASSERT_EQ(::chown((root + "/theirs").c_str(), 12345, 12345), 0);
  auto dirs = sd::capture(root, true);
  ASSERT_TRUE(dirs) << dirs.error();
  ASSERT_EQ(dirs->size(), 1u);
  EXPECT_FALSE((*dirs)[0].metadata);
  EXPECT_EQ((*dirs)[0].skipReason, "Source folder ownership cannot safely be recreated");
}

TEST(SourceDirectoriesSystemFiles, OnlyRegularFinderAndWindowsFiles) {
  test_support::TempDir tmp;
  const std::string root = tmp.path().string();
  stdfs::create_directories(root + "/empty");
  auto empty = sd::system_files(root + "/empty");
  // The outer result is the folder read, and the inner value is present only when the folder holds
  // system files alone. An empty folder qualifies with an empty list.
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->empty());

  tmp.write("sys/.DS_STORE", "x");
  tmp.write("sys/Desktop.ini", "y");
  auto sys = sd::system_files(root + "/sys");
  ASSERT_TRUE(sys && *sys);
  EXPECT_EQ((*sys)->size(), 2u);

  tmp.write("photo/.DS_Store", "x");
  tmp.write("photo/a.jpg", "x");
  auto photo = sd::system_files(root + "/photo");
  ASSERT_TRUE(photo);
  // A photo beside a system file gives success without a list.
  EXPECT_FALSE(*photo);

  stdfs::create_directories(root + "/link");
  stdfs::create_symlink(root + "/sys/.DS_STORE", root + "/link/.DS_Store");
  auto link = sd::system_files(root + "/link");
  ASSERT_TRUE(link);
  // A symlink with a system file's name does not count, since only regular files do.
  EXPECT_FALSE(*link);

  // A missing folder is an error, not an empty result.
  EXPECT_FALSE(sd::system_files(root + "/missing"));
}

}  // namespace

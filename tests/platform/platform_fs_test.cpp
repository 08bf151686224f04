// The Linux file layer on real files.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_file;
using test_support::TempDir;

// move_file_by_link refuses to replace an existing target; both files keep their contents.
TEST(PlatformFs, MoveByLinkNeverReplaces) {
  TempDir dir;
  auto a = dir.write("a.jpg", "first");
  auto b = dir.write("b.jpg", "second");
  auto r = platform::move_file_by_link(a.c_str(), b.c_str());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(a), "first");
  EXPECT_EQ(read_file(b), "second");

  struct stat before {}, after {};
  ASSERT_EQ(::stat(a.c_str(), &before), 0);
  auto c = dir / "c.jpg";
  ASSERT_TRUE(platform::move_file_by_link(a.c_str(), c.c_str()));
  EXPECT_FALSE(std::filesystem::exists(a));
  ASSERT_EQ(::stat(c.c_str(), &after), 0);
  // The same inode with a link count of 1 shows c is the file that was a, and a's name is gone.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 1u);

  std::filesystem::create_directory(dir / "d");
  // A folder cannot be moved this way; it is refused and stays where it was.
  EXPECT_EQ(platform::move_file_by_link((dir / "d").c_str(), (dir / "e").c_str()).error(),
            "Invalid argument (os error 22)");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "d"));
}

TEST(PlatformFs, SpecialFlags) {
  TempDir dir;
  auto f = dir.write("f.jpg", "x");
  int fd = ::open(f.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform::special_flags(fd).value(), 0u);

  // Flags other than immutable and append-only do not count.
  int flags = 0;
  // Reading or setting flags may be refused by the file system or for lack of privilege, so each
  // check runs only when its call succeeds.
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    int noatime = flags | FS_NOATIME_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &noatime) == 0) {
      // No-atime is a real flag but not one special_flags reports, so the answer stays 0.
      EXPECT_EQ(platform::special_flags(fd).value(), 0u);
    }
    int append = flags | FS_APPEND_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &append) == 0) {
      EXPECT_EQ(platform::special_flags(fd).value(), static_cast<uint32_t>(FS_APPEND_FL));
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    } else {
      std::cerr << "append-only flag not settable here; only the no-flag case ran\n";
    }
  }
  ::close(fd);

  // Objects without flags (a pipe) count as none.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // A pipe has no such flags, and special_flags reports none instead of an error.
  EXPECT_EQ(platform::special_flags(pipe_fds[0]).value(), 0u);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(PlatformFs, AttributesOfAFileWithoutAny) {
  TempDir dir;
  auto f = dir.write("f", "x");
  int fd = ::open(f.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A plain new file has no extended attributes: the name list is empty, a lookup fails with the
  // system's text, and the ACL text is empty.
  EXPECT_TRUE(platform::xattr_names(fd).value().empty());
  EXPECT_EQ(platform::xattr_value(fd, "user.none").error(), "No data available (os error 61)");
  EXPECT_EQ(platform::acl_text(fd).value(), "");
  ::close(fd);
  // At least one processor is always reported.
  EXPECT_GE(platform::available_processors(), 1u);
}

}  // namespace

// Kinds of paths, whole writes and locks on real files.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_file;
using test_support::TempDir;

TEST(PlatformFiles, KindOfWhatAPathNames) {
  TempDir dir;
  dir.write("photo.jpg", "x");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "photo.jpg", dir / "to-photo");
  std::filesystem::create_symlink(dir / "folder", dir / "to-folder");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    bool file, directory, file_not_link;
  };
  const Case cases[] = {
      {"photo.jpg", true, false, true},  {"folder", false, true, false},   {"to-photo", true, false, false},
      {"to-folder", false, true, false}, {"dangling", false, false, false}, {"pipe", false, false, false},
      {"missing", false, false, false},  {"photo.jpg/inner", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::is_file(dir / c.name), c.file);
    EXPECT_EQ(platform::is_directory(dir / c.name), c.directory);
    EXPECT_EQ(platform::is_file_not_link(dir / c.name), c.file_not_link);
  }
}

TEST(PlatformFiles, WriteAllWritesEveryByteOrTheSystemsError) {
  TempDir dir;
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const auto path = dir / "out.bin";
  common::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  ASSERT_TRUE(platform::write_all(fd.get(), big));
  ASSERT_TRUE(platform::write_all(fd.get(), "tail"));
  fd = common::Fd();
  EXPECT_EQ(read_file(path), big + "tail");

  common::Fd read_only(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  auto refused = platform::write_all(read_only.get(), "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Bad file descriptor (os error 9)");
}

TEST(PlatformFiles, LocksConflictByModeAndEndWithTheirHolder) {
  TempDir dir;
  const auto file = dir / "work.lock";
  using platform::LockMode;
  using Kind = platform::LockFailure::Kind;
  {
    auto shared = platform::try_lock(file, LockMode::Shared);
    ASSERT_TRUE(shared);
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    // Two shared holders in one process, each on its own open of the file.
    auto second = platform::try_lock(file, LockMode::Shared);
    EXPECT_TRUE(second);
    auto exclusive = platform::try_lock(file, LockMode::Exclusive);
    ASSERT_FALSE(exclusive);
    EXPECT_EQ(exclusive.error().kind, Kind::Busy);
  }
  auto exclusive = platform::try_lock(file, LockMode::Exclusive);
  ASSERT_TRUE(exclusive);
  auto shared = platform::try_lock(file, LockMode::Shared);
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().kind, Kind::Busy);

  // A moved lock is still held; the moved-from one releases nothing.
  platform::FileLock moved = std::move(*exclusive);
  exclusive = std::unexpected(platform::LockFailure{Kind::Other, ""});
  EXPECT_FALSE(platform::try_lock(file, LockMode::Shared));
  moved = platform::FileLock();
  EXPECT_TRUE(platform::try_lock(file, LockMode::Exclusive));

  auto missing = platform::try_lock(dir / "no-folder" / "work.lock", LockMode::Exclusive);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::Open);
  EXPECT_EQ(missing.error().os_text, "No such file or directory (os error 2)");
}

}  // namespace

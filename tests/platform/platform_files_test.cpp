// Kinds of paths, whole writes and locks on real files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_file;
using test_support::TempDir;

// Each row gives what the four checks must answer for one name; a dangling link and a pipe both
// count as something, while a name under a regular file, such as photo.jpg/inner, counts as
// nothing.
TEST(PlatformFiles, KindOfWhatAPathNames) {
  TempDir dir;
  dir.write("photo.jpg", "x");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "photo.jpg", dir / "to-photo");
  std::filesystem::create_symlink(dir / "folder", dir / "to-folder");
  // The target "gone" is never created, so this link exists but leads nowhere.
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  // A pipe exists on disk yet is neither file nor folder; it checks that something_at is wider
  // than the other three.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    // file and directory follow links, so to-photo is a file and to-folder a directory;
    // file_not_link holds only for photo.jpg, the regular file named directly.
    bool file, directory, file_not_link, something;
  };
  const Case cases[] = {
      {"photo.jpg", true, false, true, true},      {"folder", false, true, false, true},
      {"to-photo", true, false, false, true},      {"to-folder", false, true, false, true},
      {"dangling", false, false, false, true},     {"pipe", false, false, false, true},
      {"missing", false, false, false, false},     {"photo.jpg/inner", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::is_file(dir / c.name), c.file);
    EXPECT_EQ(platform::is_directory(dir / c.name), c.directory);
    EXPECT_EQ(platform::is_file_not_link(dir / c.name), c.file_not_link);
    EXPECT_EQ(platform::something_at(dir / c.name), c.something);
  }
}

TEST(PlatformFiles, ResolvedPathOfWhatExists) {
  TempDir dir;
  dir.write("real/photo.jpg", "x");
  std::filesystem::create_symlink(dir / "real", dir / "link");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  // canonical resolves the temporary folder too, so the expected text still matches when the
  // temporary root itself sits behind a link.
  const std::string real = std::filesystem::canonical(dir / "real").string();
  EXPECT_EQ(platform::resolved_path_if_present(dir / "link" / "photo.jpg").value(), real + "/photo.jpg");
  EXPECT_EQ(platform::resolved_path_if_present(dir / "link" / "." / "photo.jpg").value(), real + "/photo.jpg");
  // A missing name reached through a valid link, and a dangling link, both come back as an empty
  // optional rather than an error.
  EXPECT_EQ(platform::resolved_path_if_present(dir / "link" / "missing.jpg").value(), std::nullopt);
  EXPECT_EQ(platform::resolved_path_if_present(dir / "dangling").value(), std::nullopt);
  // A path that runs through a regular file is not treated as absent: it is an error carrying the
  // system's own text.
  EXPECT_EQ(platform::resolved_path_if_present(dir / "real" / "photo.jpg" / "inner").error(),
            "Not a directory (os error 20)");
}

TEST(PlatformFiles, WriteAllWritesEveryByteOrTheSystemsError) {
  TempDir dir;
  // 3 MiB filled with i * 7 cut to a char, so byte 37 holds 259 mod 256 = 3; a dropped or repeated
  // chunk would break the comparison below.
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const auto path = dir / "out.bin";
  platform::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  ASSERT_TRUE(platform::write_all(fd.get(), big));
  // The second write lands after the first because the descriptor's offset has moved on, so the
  // file must read back as big followed by "tail".
  ASSERT_TRUE(platform::write_all(fd.get(), "tail"));
  // Replacing fd with an empty Fd leaves the written descriptor unheld before the file is read
  // back.
  fd = platform::Fd();
  EXPECT_EQ(read_file(path), big + "tail");

  platform::Fd read_only(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // A descriptor opened read-only makes the write fail, and the failure carries the system's
  // message with its number.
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
    // try_lock creates the lock file when it is absent, as the next check confirms.
    auto shared = platform::try_lock(file, LockMode::Shared);
    ASSERT_TRUE(shared);
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    // Two shared holders in one process, each on its own open of the file.
    auto second = platform::try_lock(file, LockMode::Shared);
    EXPECT_TRUE(second);
    // While shared holders are alive an exclusive request is refused at once as Busy rather than
    // waiting.
    auto exclusive = platform::try_lock(file, LockMode::Exclusive);
    ASSERT_FALSE(exclusive);
    EXPECT_EQ(exclusive.error().kind, Kind::Busy);
  }
  // The two shared locks ended with their block, so exclusive now succeeds.
  auto exclusive = platform::try_lock(file, LockMode::Exclusive);
  ASSERT_TRUE(exclusive);
  // The conflict runs both ways: a shared request meets the exclusive holder and is Busy.
  auto shared = platform::try_lock(file, LockMode::Shared);
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().kind, Kind::Busy);

  // A moved lock is still held; the moved-from one releases nothing.
  platform::FileLock moved = std::move(*exclusive);
  // Overwriting exclusive with an error drops the moved-from lock; the shared attempt still
  // failing shows the hold went with the move.
  exclusive = std::unexpected(platform::LockFailure{Kind::Other, ""});
  EXPECT_FALSE(platform::try_lock(file, LockMode::Shared));
  // Assigning an empty FileLock ends the hold, so a new exclusive lock succeeds.
  moved = platform::FileLock();
  EXPECT_TRUE(platform::try_lock(file, LockMode::Exclusive));

  // A lock file whose folder is missing fails as Open, not Busy, and os_text holds the system's
  // message.
  auto missing = platform::try_lock(dir / "no-folder" / "work.lock", LockMode::Exclusive);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::Open);
  EXPECT_EQ(missing.error().os_text, "No such file or directory (os error 2)");
}

TEST(PlatformFiles, FolderEntriesWithTheirKinds) {
  TempDir dir;
  dir.write("a.jpg", "x");
  std::filesystem::create_directory(dir / "sub");
  // The link target is relative; the entry must be reported as Link, not followed to the file.
  std::filesystem::create_symlink("a.jpg", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const std::string odd = "caf\xE9";  // not UTF-8: the raw bytes come back
  dir.write(odd, "y");

  auto listed = platform::folder_entries(dir.path());
  ASSERT_TRUE(listed) << listed.error();
  std::map<std::string, platform::EntryKind> kinds;
  for (const auto& e : *listed) {
    auto kind = e.kind;
    // When the listing leaves a kind Unknown, the test asks entry_kind instead, so it holds on
    // file systems whose listing gives no types.
    if (kind == platform::EntryKind::Unknown) {
      auto asked = platform::entry_kind(dir / e.name);
      ASSERT_TRUE(asked) << asked.error();
      kind = *asked;
    }
    // Whether or not the listing knew the kind, entry_kind on the name alone must agree with it.
    EXPECT_EQ(platform::entry_kind(dir / e.name).value(), kind) << e.name;
    kinds[e.name] = kind;
  }
  using K = platform::EntryKind;
  // Names compare as raw bytes, so the non-UTF-8 name must come back exactly as written.
  EXPECT_EQ(kinds, (std::map<std::string, K>{
                       {"a.jpg", K::File}, {"sub", K::Directory}, {"link", K::Link}, {"pipe", K::Other}, {odd, K::File}}));

  // folder_has_entries is true for a full folder, false for an empty one, and an error, not false,
  // when the path names a file.
  EXPECT_EQ(platform::folder_has_entries(dir.path()), true);
  EXPECT_EQ(platform::folder_has_entries(dir / "sub"), false);
  EXPECT_EQ(platform::folder_entries(dir / "sub").value().size(), 0u);
  EXPECT_EQ(platform::folder_entries(dir / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(platform::folder_has_entries(dir / "a.jpg").error(), "Not a directory (os error 20)");
  EXPECT_EQ(platform::entry_kind(dir / "missing").error(), "No such file or directory (os error 2)");
}

TEST(PlatformFiles, StatusOfPathsLinksAndOpenFiles) {
  TempDir dir;
  dir.write("a.jpg", "12345");
  std::filesystem::create_symlink("a.jpg", dir / "link");
  // The mode is set explicitly so the check on permission bits does not depend on the process's
  // umask.
  ASSERT_EQ(::chmod((dir / "a.jpg").c_str(), 0640), 0);
  // UTIME_OMIT leaves the access time as it is; the modification time is set to -86400 seconds and
  // 250 nanoseconds, so negative seconds and nanosecond precision must both survive.
  const timespec times[2] = {{0, UTIME_OMIT}, {-86400, 250}};  // a day before 1970
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a.jpg").c_str(), times, 0), 0);
  struct stat system {};
  ASSERT_EQ(::stat((dir / "a.jpg").c_str(), &system), 0);

  // Every field says what the system's own record says.
  const platform::FileStatus st = platform::status(dir / "link").value();
  EXPECT_TRUE(st.is_file());
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(st.mode, system.st_mode);
  EXPECT_EQ(st.mode & 07777, 0640u);
  // The test created the file, so its owner is the effective user.
  EXPECT_EQ(st.owner, ::geteuid());
  EXPECT_EQ(st.group, system.st_gid);
  EXPECT_EQ(st.device, system.st_dev);
  EXPECT_EQ(st.inode, system.st_ino);
  EXPECT_EQ(st.modified.seconds, -86400);
  EXPECT_EQ(st.modified.nanoseconds, 250);
  EXPECT_EQ(st.changed.seconds, system.st_ctim.tv_sec);
  EXPECT_EQ(st.changed.nanoseconds, system.st_ctim.tv_nsec);

  // link_status does not follow the link and sees the link itself.
  EXPECT_TRUE(platform::link_status(dir / "link").value().is_link());
  EXPECT_TRUE(platform::status(dir.path()).value().is_directory());
  platform::Fd fd(::open((dir / "a.jpg").c_str(), O_RDONLY | O_CLOEXEC));
  // Status of an open descriptor reaches the same inode as the path.
  EXPECT_EQ(platform::status(fd.get()).value().inode, system.st_ino);
  EXPECT_EQ(platform::status(dir / "missing").error(), "No such file or directory (os error 2)");
  // The _if_present forms turn only a missing name into an empty optional; a path through a file
  // stays an error.
  EXPECT_EQ(platform::link_status_if_present(dir / "missing").value(), std::nullopt);
  EXPECT_TRUE(platform::link_status_if_present(dir / "link").value()->is_link());
  EXPECT_EQ(platform::link_status_if_present(dir / "a.jpg" / "x").error(), "Not a directory (os error 20)");
  EXPECT_EQ(platform::status_if_present(dir / "missing").value(), std::nullopt);
  EXPECT_TRUE(platform::status_if_present(dir / "link").value()->is_file());
  EXPECT_EQ(platform::status_if_present(dir / "a.jpg" / "x").error(), "Not a directory (os error 20)");
}

// Entries of a folder held open are looked up in that folder, by name, even
// after the folder moved; links are not followed.
TEST(PlatformFiles, StatusOfEntriesOfAnOpenFolder) {
  TempDir dir;
  dir.write("album/a.jpg", "photo");
  std::filesystem::create_symlink(dir / "album" / "a.jpg", dir / "album" / "link");
  const platform::FileStatus a = platform::link_status(dir / "album" / "a.jpg").value();
  // The folder is opened before the rename; lookups through the held folder must still find its
  // entries by name afterwards.
  auto folder = platform::open_folder(dir / "album");
  ASSERT_TRUE(folder) << folder.error();
  std::filesystem::rename(dir / "album", dir / "moved");

  const platform::FileStatus st = platform::link_status_in(*folder, "a.jpg").value();
  EXPECT_TRUE(st.is_file());
  // Same inode and same modification nanoseconds show it is the very file seen before the move.
  EXPECT_EQ(st.inode, a.inode);
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(st.modified.nanoseconds, a.modified.nanoseconds);
  EXPECT_TRUE(platform::link_status_in(*folder, "link").value().is_link());
  EXPECT_EQ(platform::link_status_in(*folder, "missing").error(), "No such file or directory (os error 2)");
  // The old path is gone after the rename, so opening it again fails even though the held folder
  // still works.
  EXPECT_EQ(platform::open_folder(dir / "album").error(), "No such file or directory (os error 2)");
  // Opening a regular file as a folder is refused with the system's text.
  EXPECT_EQ(platform::open_folder(dir / "moved" / "a.jpg").error(), "Not a directory (os error 20)");
}

TEST(PlatformFiles, ResolvedAndAbsolutePaths) {
  TempDir dir;
  dir.write("real/photo.jpg", "x");
  std::filesystem::create_symlink(dir / "real", dir / "link");
  // The base is built from the resolved temporary folder so the comparison holds when that folder
  // lies behind a link.
  const std::string real = platform::resolved_path(dir.path()).value().native() + "/real";
  // dir/link/../link/photo.jpg must end at real/photo.jpg; a missing final name is an error here,
  // unlike the _if_present form.
  EXPECT_EQ(platform::resolved_path(dir / "link" / ".." / "link" / "photo.jpg").value(), real + "/photo.jpg");
  EXPECT_EQ(platform::resolved_path(dir / "link" / "missing.jpg").error(), "No such file or directory (os error 2)");

  // By the letters: "." and ".." and links stay.
  const auto here = std::filesystem::current_path();
  // absolute_path only puts the current folder in front: "a/../b" keeps its "..", and "." after a
  // link stays.
  EXPECT_EQ(platform::absolute_path("a/../b").value(), here / "a/../b");
  EXPECT_EQ(platform::absolute_path(dir / "link" / ".").value(), dir / "link" / ".");
}

TEST(PlatformFiles, ReadWriteAndReplaceWholeFiles) {
  TempDir dir;
  using platform::Links;
  dir.write("a.txt", "alpha");
  std::filesystem::create_symlink("a.txt", dir / "link");
  EXPECT_EQ(platform::read_file_if_present(dir / "a.txt").value(), "alpha");
  EXPECT_EQ(platform::read_file_if_present(dir / "link").value(), "alpha");
  // With Links::Refuse, reading through the link fails with the system's text instead of returning
  // the target's content.
  EXPECT_EQ(platform::read_file_if_present(dir / "link", Links::Refuse).error(),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(platform::read_file_if_present(dir / "missing").value(), std::nullopt);

  // A whole write empties what was there and never writes through a link.
  ASSERT_TRUE(platform::write_whole_file(dir / "a.txt", "be", 0600));
  EXPECT_EQ(read_file(dir / "a.txt"), "be");
  // A whole write to a link fails and leaves the link's target untouched.
  EXPECT_FALSE(platform::write_whole_file(dir / "link", "through", 0600));
  EXPECT_EQ(read_file(dir / "a.txt"), "be");

  // A durable replace leaves the old content when it cannot finish.
  ASSERT_TRUE(platform::replace_file_durably(dir / "a.txt", dir / ".a.tmp", "gamma"));
  EXPECT_EQ(read_file(dir / "a.txt"), "gamma");
  EXPECT_FALSE(std::filesystem::exists(dir / ".a.tmp"));
  // A temporary path in a missing folder fails before anything replaces a.txt, which keeps
  // "gamma".
  auto refused = platform::replace_file_durably(dir / "a.txt", dir / "no-folder" / ".a.tmp", "delta");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(dir / "a.txt"), "gamma");
}

TEST(PlatformFiles, RemovingFilesAndFolders) {
  TempDir dir;
  dir.write("full/a.txt", "x");
  std::filesystem::create_directory(dir / "empty");
  dir.write("b.txt", "y");
  dir.write("c.txt", "z");
  EXPECT_TRUE(platform::remove_file_if_present(dir / "b.txt"));
  // Removing an already missing file still succeeds with the _if_present form.
  EXPECT_TRUE(platform::remove_file_if_present(dir / "b.txt"));  // already gone
  EXPECT_TRUE(platform::remove_existing_file(dir / "c.txt"));
  // remove_existing_file treats the same missing file as an error.
  EXPECT_EQ(platform::remove_existing_file(dir / "c.txt").error(), "No such file or directory (os error 2)");
  // A folder with contents is not removed, and its file stays.
  EXPECT_EQ(platform::remove_folder(dir / "full").error(), "Directory not empty (os error 39)");
  EXPECT_TRUE(std::filesystem::exists(dir / "full" / "a.txt"));
  EXPECT_TRUE(platform::remove_folder(dir / "empty"));
  EXPECT_FALSE(std::filesystem::exists(dir / "empty"));
  // remove_file_if_present refuses a folder rather than treating it as absent.
  EXPECT_FALSE(platform::remove_file_if_present(dir / "full"));  // a folder is not a file
  EXPECT_TRUE(platform::remove_folder_if_present(dir / "empty"));  // already gone
  // An already gone folder counts as success, while a full one is still an error.
  EXPECT_EQ(platform::remove_folder_if_present(dir / "full").error(), "Directory not empty (os error 39)");
}

TEST(PlatformFiles, MakingFoldersAndAppending) {
  TempDir dir;
  ASSERT_TRUE(platform::make_folder(dir / "new", 0700));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "new"));
  // The folder's permission bits must be exactly 0700, owner_all and nothing else.
  EXPECT_EQ(std::filesystem::status(dir / "new").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // make_folder fails on an existing folder and on a missing parent; it makes one level only.
  EXPECT_EQ(platform::make_folder(dir / "new", 0700).error(), "File exists (os error 17)");
  EXPECT_EQ(platform::make_folder(dir / "missing" / "new", 0700).error(), "No such file or directory (os error 2)");

  // The first append creates the file, the second adds after it.
  ASSERT_TRUE(platform::append_to_file(dir / "trace", "one\n"));
  ASSERT_TRUE(platform::append_to_file(dir / "trace", "two\n"));
  EXPECT_EQ(read_file(dir / "trace"), "one\ntwo\n");
  // A file created by appending gets owner read and write only.
  EXPECT_EQ(std::filesystem::status(dir / "trace").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Appending to a folder fails with the system's text.
  EXPECT_EQ(platform::append_to_file(dir / "new", "x").error(), "Is a directory (os error 21)");
}

}  // namespace

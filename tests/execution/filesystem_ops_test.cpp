// The operations that never overwrite, the copy across file systems and the
// worker pool, on real files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "platform/fs.hpp"
#include "platform/filesystem.hpp"
#include "support/temp_dir.hpp"

namespace fs = platform::filesystem;
using test_support::read_file;
using test_support::TempDir;

namespace {

// UTIME_OMIT in the first slot leaves the access time alone, so only the modification time is set,
// down to the nanosecond. The ASSERT in this void helper ends only the helper; the calling test
// keeps running.
void set_mtime(const std::filesystem::path& p, time_t sec, long nsec) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// listxattr fills the buffer with names that each end in a NUL, and the loop splits on those NULs.
// For example "user.a\0user.b\0" gives n = 14 and the set {user.a, user.b}. No attributes, an
// error or a list longer than 64 KiB all give an empty set.
std::set<std::string> xattr_names(const std::filesystem::path& p) {
  std::string buf(65536, '\0');
  ssize_t n = ::listxattr(p.c_str(), buf.data(), buf.size());
  std::set<std::string> names;
  if (n <= 0) return names;
  buf.resize(static_cast<size_t>(n));
  size_t start = 0;
  while (start < buf.size()) {
    size_t end = buf.find('\0', start);
    names.insert(buf.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Passing false selects one mode of signature_impl. A failure is recorded as a non-fatal
// expectation and the default value is returned, so the comparison in copy_and_check still runs.
std::string signature(const std::filesystem::path& p) {
  auto s = fs::metadata::signature_impl(p, false);
  EXPECT_TRUE(s) << s.error();
  return s.value_or("");
}

// The source of a copy: content over several copy chunks, unusual mode,
// a known time, a user attribute and (as root) another owner.
std::filesystem::path make_rich_source(const TempDir& dir, bool& has_xattr) {
  // 300000 bytes span several copy chunks, and the byte values vary, so a lost or reordered chunk
  // changes the content.
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + 5);
  auto src = dir.write("IMG_0001.JPG", content);
  // Not every file system accepts user attributes, so has_xattr records whether this one did.
  // copy_and_check requires the tag only when it was set.
  has_xattr = ::setxattr(src.c_str(), "user.xdg.tags", "holiday", 7, 0) == 0;
  // Only root can give the file another owner. A plain user's source keeps the user's own uid and
  // gid, and the owner comparison still holds.
  if (::geteuid() == 0) {
    EXPECT_EQ(::chown(src.c_str(), 4321, 4322), 0);
  }
  EXPECT_EQ(::chmod(src.c_str(), 0640), 0);
  // The nonzero nanosecond part checks that sub-second precision survives the copy.
  set_mtime(src, 1500000000, 987654321);
  return src;
}

// The order matters. copy_exclusive reserves the temporary and returns its identity, and
// copy_bytes then fills that reserved file. The identity check afterwards shows that copy_bytes
// wrote into the same file rather than putting a new one in its place.
void copy_and_check(const std::filesystem::path& src, const std::filesystem::path& tmp, bool has_xattr) {
  auto id = fs::copy_exclusive(src, tmp);
  ASSERT_TRUE(id) << id.error();
  auto copied = fs::copy_bytes(src, tmp);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(read_file(tmp), read_file(src));
  EXPECT_EQ(signature(tmp), signature(src));
  EXPECT_EQ(fs::identity(tmp).value(), *id);
  struct stat a {}, b {};
  ASSERT_EQ(::stat(src.c_str(), &a), 0);
  ASSERT_EQ(::stat(tmp.c_str(), &b), 0);
  // The whole st_mode is compared, file type bits included, not only the permission bits.
  EXPECT_EQ(b.st_mode, a.st_mode);
  EXPECT_EQ(b.st_uid, a.st_uid);
  EXPECT_EQ(b.st_gid, a.st_gid);
  EXPECT_EQ(b.st_mtim.tv_sec, a.st_mtim.tv_sec);
  EXPECT_EQ(b.st_mtim.tv_nsec, a.st_mtim.tv_nsec);
  // The copy carries exactly the source's attributes: nothing added by the
  // target file system (a security label would fail every cross-volume move).
  EXPECT_EQ(xattr_names(tmp), xattr_names(src));
  if (has_xattr) {
    EXPECT_TRUE(xattr_names(tmp).count("user.xdg.tags"));
  }
}

// Runs fn as "nobody" in a child process when the suite runs as root (root
// passes every permission check), else directly; gives fn's result.
int as_plain_user(const std::function<int()>& fn) {
  // Without root the permission checks already apply, so fn runs in this process.
  if (::geteuid() != 0) return fn();
  pid_t pid = ::fork();
  // -1 means fork failed. In the child, the group is dropped before the user, because setgid is
  // refused once the uid is no longer root. Exit code 100 reports that dropping privileges failed.
  // _exit keeps the child from running the test framework's exit handlers.
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(fn());
  }
  int status = 0;
  // -2 covers a failed waitpid and a child killed by a signal. WEXITSTATUS keeps only the low 8
  // bits of fn's result.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status);
}

// An existing target is refused with the OS error text, and both files keep their content. A
// successful rename keeps the file's identity, so the same file was moved rather than copied.
TEST(FilesystemRename, ExclusiveRenameNeverReplaces) {
  TempDir dir;
  auto a = dir.write("a.jpg", "first");
  auto b = dir.write("b.jpg", "second");
  auto r = fs::rename_exclusive(a, b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(a), "first");
  EXPECT_EQ(read_file(b), "second");

  auto id = fs::identity(a).value();
  ASSERT_TRUE(fs::rename_exclusive(a, dir / "c.jpg"));
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_EQ(fs::identity(dir / "c.jpg").value(), id);

  // Folders move too.
  std::filesystem::create_directory(dir / "d");
  EXPECT_TRUE(fs::rename_exclusive(dir / "d", dir / "e"));
  std::filesystem::create_directory(dir / "f");
  // The target here is an existing, empty folder, and it is still refused.
  EXPECT_EQ(fs::rename_exclusive(dir / "e", dir / "f").error(), "File exists (os error 17)");
}

TEST(FilesystemRename, NulByteAndCrossDevice) {
  TempDir dir;
  auto a = dir.write("a.jpg", "x");
  // The path holds an embedded NUL. The error gives its index: 3 in "abc\0def" and 1 in "/\0".
  auto r = fs::rename_exclusive(std::filesystem::path(std::string("abc\0def", 7)), dir / "b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "nul byte found in provided data at position: 3");
  auto w = fs::writable_directory(std::filesystem::path(std::string("/\0", 2)));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "nul byte found in provided data at position: 1");

  // other_volume gives an empty path when there is no second file system to test against.
  if (test_support::other_volume().empty()) {
    GTEST_SKIP() << "/dev/shm is missing or on the same file system as the temporary folder";
  }
  TempDir other(test_support::other_volume());
  // Across devices the rename fails with the OS error rather than falling back to a copy, and the
  // source stays where it was.
  auto x = fs::rename_exclusive(a, other / "a.jpg");
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error(), "Invalid cross-device link (os error 18)");
  EXPECT_EQ(read_file(a), "x");
}

TEST(FilesystemCopy, ReserveIsExclusiveAndEmpty) {
  TempDir dir;
  auto src = dir.write("src.jpg", "content");
  auto existing = dir.write("taken.partial", "someone else's");
  auto r = fs::copy_exclusive(src, existing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(existing), "someone else's");

  auto never = dir / "never.partial";
  // When the source cannot be read, the call fails and leaves no temporary behind.
  auto unreadable = fs::copy_exclusive(dir / "missing.jpg", never);
  ASSERT_FALSE(unreadable);
  EXPECT_FALSE(std::filesystem::exists(never));

  auto tmp = dir / ".norvale-x-0.partial";
  // Under umask 022 a plain create would give 0644, so the 0600 checked below must come from
  // copy_exclusive itself. The old umask is restored at once so other tests are not affected.
  mode_t old = ::umask(022);
  auto id = fs::copy_exclusive(src, tmp);
  ::umask(old);
  ASSERT_TRUE(id) << id.error();
  struct stat st {};
  ASSERT_EQ(::lstat(tmp.c_str(), &st), 0);
  // The reservation is empty; the bytes arrive only through copy_bytes.
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(*id, fs::identity(tmp).value());
}

// copy_bytes opens the temporary without creating it, so a path that does not exist fails with
// ENOENT and nothing appears there.
TEST(FilesystemCopy, CopyBytesNeverCreatesTheTemporary) {
  TempDir dir;
  auto src = dir.write("src.jpg", "content");
  auto tmp = dir / "missing.partial";
  auto r = fs::copy_bytes(src, tmp);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(tmp));
}

TEST(FilesystemCopy, SameFileSystemKeepsContentAndMetadata) {
  TempDir dir;
  bool has_xattr = false;
  auto src = make_rich_source(dir, has_xattr);
  std::filesystem::create_directory(dir / "out");
  copy_and_check(src, dir / "out/.norvale-e-1.partial", has_xattr);
}

// Writing into a temporary that already holds longer content truncates it to the source's length.
TEST(FilesystemCopy, LongerLeftoverInTheTemporaryIsCutOff) {
  TempDir dir;
  auto src = dir.write("src.jpg", "short");
  auto tmp = dir.write("t.partial", "much longer leftover content");
  ASSERT_TRUE(fs::copy_bytes(src, tmp));
  EXPECT_EQ(read_file(tmp), "short");
}

TEST(FilesystemCopy, AcrossFileSystemsBothWays) {
  TempDir work;
  if (test_support::other_volume().empty()) {
    GTEST_SKIP() << "/dev/shm is missing or on the same file system as the temporary folder";
  }
  TempDir memory(test_support::other_volume());
  bool has_xattr = false;
  auto from_work = make_rich_source(work, has_xattr);
  copy_and_check(from_work, memory / "a.partial", has_xattr);
  // This call overwrites has_xattr with the result for the other file system. The first check has
  // already used the first value.
  auto from_memory = make_rich_source(memory, has_xattr);
  copy_and_check(from_memory, work / "b.partial", has_xattr);
}

// A destination folder with a default ACL gives every new file an access
// ACL the source does not have; the copy must not keep it.
TEST(FilesystemCopy, InheritedAclOfTheDestinationIsNotKept) {
  TempDir dir;
  auto src = dir.write("src.jpg", "content");
  std::filesystem::create_directory(dir / "acl");
  // Binary POSIX ACL: version 2, then (tag, perm, id) entries.
  auto entry = [](std::string& s, uint16_t tag, uint16_t perm, uint32_t id) {
    for (int i = 0; i < 2; ++i) s.push_back(static_cast<char>(tag >> (8 * i)));
    for (int i = 0; i < 2; ++i) s.push_back(static_cast<char>(perm >> (8 * i)));
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(id >> (8 * i)));
  };
  std::string acl = std::string("\x02\x00\x00\x00", 4);
  entry(acl, 0x01, 7, 0xffffffff);  // owner
  entry(acl, 0x02, 6, 1234);        // named user
  entry(acl, 0x04, 5, 0xffffffff);  // group
  entry(acl, 0x10, 7, 0xffffffff);  // mask
  entry(acl, 0x20, 0, 0xffffffff);  // other
  // Setting the default ACL fails where the file system has no POSIX ACLs, and the test is then
  // skipped.
  if (::setxattr((dir / "acl").c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "file system of the temporary folder has no POSIX ACLs";
  }
  auto tmp = dir / "acl/t.partial";
  ASSERT_TRUE(fs::copy_exclusive(src, tmp));
  // This checks the setup: if the reserved file had not inherited an access ACL, the final
  // comparison would prove nothing.
  ASSERT_TRUE(xattr_names(tmp).count("system.posix_acl_access"));
  auto r = fs::copy_bytes(src, tmp);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(xattr_names(tmp), xattr_names(src));
}

// The two files differ in content ("x" against "y") yet still pass, so verify_metadata compares
// only metadata such as mode and mtime.
TEST(FilesystemCopy, VerifyMetadataReportsADifference) {
  TempDir dir;
  auto a = dir.write("a", "x");
  auto b = dir.write("b", "y");
  set_mtime(a, 1500000000, 0);
  set_mtime(b, 1500000000, 0);
  ::chmod(a.c_str(), 0644);
  ::chmod(b.c_str(), 0644);
  EXPECT_TRUE(fs::verify_metadata(a, b));
  // A one-second difference in mtime is enough to fail the check.
  set_mtime(b, 1500000001, 0);
  auto r = fs::verify_metadata(a, b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Copy metadata differs from source; source retained");
  // A missing copy yields the OS error, not the metadata message.
  EXPECT_EQ(fs::verify_metadata(a, dir / "gone").error(), "No such file or directory (os error 2)");
}

TEST(FilesystemFolders, WritableDirectoryAndSync) {
  TempDir dir;
  EXPECT_TRUE(fs::writable_directory(dir.path()));
  auto missing = dir / "missing";
  // Unlike sync_dir, a folder that does not exist is reported as not writable, with its path.
  EXPECT_EQ(fs::writable_directory(missing).error(), "Directory is not writable: " + missing.string());
  EXPECT_TRUE(fs::sync_dir(dir.path()));
  auto file = dir.write("f", "x");
  EXPECT_TRUE(fs::sync_file(file));
  EXPECT_EQ(fs::sync_dir(missing).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(fs::sync_file(missing).error(), "No such file or directory (os error 2)");

}

// Root may write into any folder, so the permission cases run as a plain user
// (a child process that drops to "nobody" when the suite runs as root).
TEST(FilesystemFolders, ReadOnlyAndUnsearchableFoldersAreNotWritable) {
  TempDir dir;
  // 0755 lets the plain user search into dir and reach the subfolders.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::vector<std::filesystem::path> refused;
  // 0555 can be read and searched but not written. 0666 has write bits but no search bit. Both
  // must be refused. Their names use the decimal value of the mode (m365, m438).
  for (mode_t mode : {0555, 0666}) {
    auto d = dir / ("m" + std::to_string(mode));
    std::filesystem::create_directory(d);
    ASSERT_EQ(::chmod(d.c_str(), mode), 0);
    refused.push_back(d);
  }
  // The number of mismatches is returned so that the result crosses the fork as an exit status.
  auto check = [&]() -> int {
    int failures = 0;
    for (const auto& d : refused) {
      auto r = fs::writable_directory(d);
      if (r || r.error() != "Directory is not writable: " + d.string()) ++failures;
    }
    return failures;
  };
  EXPECT_EQ(as_plain_user(check), 0);
}

// A plain user cannot give the copy another owner: the copy is refused and
// the temporary file stays for the caller to deal with.
TEST(FilesystemCopy, OwnerThatCannotBeKeptFailsTheCopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
  TempDir dir;
  // 0777 lets the plain user create the temporary inside dir.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  auto src = dir.write("src.jpg", "content");
  ASSERT_EQ(::chown(src.c_str(), 4321, 4321), 0);
  ASSERT_EQ(::chmod(src.c_str(), 0644), 0);
  auto tmp = dir / "t.partial";
  int code = as_plain_user([&] {
    // The return codes 10 and 11 tell which step failed in the child.
    if (!fs::copy_exclusive(src, tmp)) return 10;
    auto r = fs::copy_bytes(src, tmp);
    // A plain user cannot chown the copy to uid 4321, so copy_bytes must fail with the metadata
    // message.
    if (r || r.error() != "Copy metadata differs from source; source retained") return 11;
    return 0;
  });
  EXPECT_EQ(code, 0);
  // Root reads the temporary after the child exits: the bytes were written before the owner check
  // refused the copy.
  EXPECT_EQ(read_file(tmp), "content");
}

TEST(FilesystemPool, ResultsInItemOrderWhateverTheFinishingOrder) {
  std::vector<std::filesystem::path> items;
  for (int i = 0; i < 40; ++i) items.emplace_back("item" + std::to_string(i));
  std::mutex m;
  std::set<std::thread::id> threads;
  auto out = fs::parallel(items, [&](const std::filesystem::path& p) -> fs::Result<std::string> {
    // substr(4) strips the "item" prefix: "item17" gives 17.
    int n = std::stoi(p.string().substr(4));
    // Early items finish last.
    std::this_thread::sleep_for(std::chrono::milliseconds((40 - n) % 7));
    {
      std::lock_guard g(m);
      threads.insert(std::this_thread::get_id());
    }
    // Items 3, 13, 23 and 33 fail. Their errors must land at the same indexes in the output.
    if (n % 10 == 3) return std::unexpected("bad " + std::to_string(n));
    return p.string();
  });
  ASSERT_EQ(out.size(), items.size());
  for (int i = 0; i < 40; ++i) {
    if (i % 10 == 3) {
      EXPECT_EQ(out[i].error(), "bad " + std::to_string(i));
    } else {
      EXPECT_EQ(out[i].value(), items[i].string());
    }
  }
  // Each distinct thread id is one worker, and the pool uses no more than 8.
  EXPECT_LE(threads.size(), 8u);
  // An empty input gives an empty result.
  EXPECT_EQ(fs::parallel(std::vector<std::filesystem::path>{}, [](const auto&) { return fs::Result<int>(1); }).size(),
            0u);
}

TEST(FilesystemPool, WorkerCount) {
  // The pool counts the processors this process may run on, not all of the machine's.
  unsigned processors = platform::available_processors();
  // At least one worker, even for zero items. The count is capped by the number of items and by 8.
  EXPECT_EQ(fs::detail::worker_count(0), 1u);
  EXPECT_LE(fs::detail::worker_count(3), 3u);
  EXPECT_LE(fs::detail::worker_count(100), 8u);
  // Exactly 8 can only be expected where at least 8 processors are available.
  if (processors >= 8) {
    EXPECT_EQ(fs::detail::worker_count(100), 8u);
  }
}

// The exception does not escape parallel. Its slot gets an error, and the other jobs still
// complete.
TEST(FilesystemPool, AJobThatThrowsLeavesItsSlotUnfinished) {
  std::vector<std::filesystem::path> items{"a", "b", "boom", "c"};
  auto out = fs::parallel(items, [](const std::filesystem::path& p) -> fs::Result<int> {
    if (p == "boom") throw std::runtime_error("unexpected");
    return 1;
  });
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2].error(), "Worker did not finish");
  EXPECT_TRUE(out[0] && out[1] && out[3]);
}

TEST(FilesystemPool, HashAllAndSyncDataAllWithOneFailingPath) {
  TempDir dir;
  std::vector<std::filesystem::path> paths;
  // File i holds i*1000 copies of the letter 'a'+i, so f0 is empty.
  for (int i = 0; i < 12; ++i) paths.push_back(dir.write("f" + std::to_string(i), std::string(i * 1000, 'a' + i)));
  // Index 5 is swapped for a path that does not exist, to check that one failure stays in its own
  // slot.
  paths[5] = dir / "missing";
  auto hashes = fs::hash_all(paths);
  auto synced = fs::sync_data_all(paths);
  ASSERT_EQ(hashes.size(), paths.size());
  ASSERT_EQ(synced.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i == 5) {
      EXPECT_EQ(hashes[i].error(), "No such file or directory (os error 2)");
      EXPECT_EQ(synced[i].error(), "No such file or directory (os error 2)");
    } else {
      EXPECT_EQ(hashes[i].value(), common::sha256_hex(read_file(paths[i])));
      EXPECT_TRUE(synced[i]);
    }
  }
  // An empty list gives an empty result.
  EXPECT_TRUE(fs::hash_all({}).empty());
}

}  // namespace

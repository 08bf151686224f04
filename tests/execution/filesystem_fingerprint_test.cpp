// File identity, content hash and metadata signature on real files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "execution/records.hpp"
#include "platform/filesystem.hpp"
#include "support/temp_dir.hpp"

namespace fs = platform::filesystem;
using test_support::TempDir;

namespace {

// Sets only the modification time, leaving the access time untouched through UTIME_OMIT, and does
// not follow a final symbolic link.
void set_mtime(const std::filesystem::path& p, time_t sec, long nsec) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Probes by setting and then removing a user attribute; false means the file system refused it, so
// tests that need xattrs can skip.
bool user_xattrs_supported(const std::filesystem::path& file) {
  if (::setxattr(file.c_str(), "user.norvale.probe", "1", 1, 0) != 0) return false;
  ::removexattr(file.c_str(), "user.norvale.probe");
  return true;
}

// Records any failure and returns an empty string so the comparison still runs.
std::string sig(const std::filesystem::path& p, bool provenance = false) {
  auto s = fs::metadata::signature_impl(p, provenance);
  EXPECT_TRUE(s.has_value()) << s.error();
  return s.value_or("");
}

TEST(FilesystemIdentity, HardLinkSharesIdentityReplacedFileDoesNot) {
  TempDir dir;
  auto a = dir.write("a.jpg", "photo");
  auto link = dir / "b.jpg";
  ASSERT_EQ(::link(a.c_str(), link.c_str()), 0);
  auto ia = fs::identity(a);
  ASSERT_TRUE(ia) << ia.error();
  EXPECT_EQ(fs::identity(link).value(), *ia);
  // A hard link shares the inode, so both paths give the same identity text.
  EXPECT_TRUE(ia->starts_with("unix:"));

  // Replace a by a copy of itself: same bytes, same path, another file.
  auto copy = dir.write("copy.tmp", "photo");
  // rename points a at the copy's inode; the link still refers to the old inode, so only a's
  // identity changes.
  std::filesystem::rename(copy, a);
  EXPECT_NE(fs::identity(a).value(), *ia);
  EXPECT_EQ(fs::identity(link).value(), *ia);
}

TEST(FilesystemIdentity, SymbolicLinkAndMissingPathAreRefused) {
  TempDir dir;
  auto target = dir.write("t.jpg", "x");
  auto link = dir / "l.jpg";
  std::filesystem::create_symlink(target, link);
  auto r = fs::identity(link);
  ASSERT_FALSE(r);
  // Symbolic links are refused by name rather than followed to their target.
  EXPECT_EQ(r.error(), "Symbolic link is not an execution target: " + link.string());
  auto missing = fs::identity(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(FilesystemIdentity, DeviceNumberIsSignExtendedFrom32Bits) {
  platform::FileStatus st;
  // The high bit is set, so the 32-bit device is read as signed -2147483647 and widened to 64
  // bits, printing as 2^64 - 2147483647 = 18446744071562067969; 2049 has no high bit and prints
  // unchanged.
  st.device = 0x80000001u;
  st.inode = 42;
  EXPECT_EQ(fs::identity_text(st), "unix:18446744071562067969:42");
  st.device = 2049;
  EXPECT_EQ(fs::identity_text(st), "unix:2049:42");
}

TEST(FilesystemPaths, NoSymlinksChecksEveryAncestor) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real/inner");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");

  // Grandparent is a link, parent does not exist: the grandparent is named.
  auto r = fs::no_symlinks(dir / "link/missing/file.jpg");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Symbolic link in execution path: " + (dir / "link").string());
  // A trailing slash does not let the link itself through.
  auto slash = fs::no_symlinks((dir / "link").string() + "/");
  ASSERT_FALSE(slash);
  EXPECT_EQ(slash.error(), "Symbolic link in execution path: " + (dir / "link").string());

  // Missing components below real folders pass, since only parts that already exist can be links.
  EXPECT_TRUE(fs::no_symlinks(dir / "real/inner/not/yet/there.jpg"));
  EXPECT_TRUE(fs::no_symlinks(dir / "real/inner"));
  EXPECT_TRUE(fs::no_symlinks("/"));
}

TEST(FilesystemPaths, SameVolumeAndExists) {
  TempDir dir;
  auto a = dir.write("a", "1");
  auto b = dir.write("sub/b", "2");
  EXPECT_EQ(fs::same_volume(a, b).value(), true);
  auto missing = fs::same_volume(a, dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  // The cross-volume case runs only when the test support provides a second volume.
  if (!test_support::other_volume().empty()) {
    TempDir other(test_support::other_volume());
    auto c = other.write("c", "3");
    EXPECT_EQ(fs::same_volume(a, c).value(), false);
  }

  auto dangling = dir / "dangling";
  std::filesystem::create_symlink(dir / "gone", dangling);
  // A dangling link counts as present because the final link is not followed; a missing parent
  // answers false rather than failing.
  EXPECT_EQ(fs::exists(dangling).value(), true);
  EXPECT_EQ(fs::exists(dir / "missing/below").value(), false);
  EXPECT_EQ(fs::exists(a).value(), true);
  // A file used as a folder is an error, not a no.
  EXPECT_FALSE(fs::exists(a / "below"));
}

TEST(FilesystemHash, EmptySmallAndMultiBufferFiles) {
  TempDir dir;
  EXPECT_EQ(fs::hash(dir.write("empty", "")).value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(fs::hash(dir.write("abc", "abc")).value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 131072 * 3 + 17 bytes, so the content is not a whole multiple of 131072 bytes; its digest is
  // compared with the in-memory hash of the same bytes.
  std::string big(131072 * 3 + 17, '\0');
  // Byte i is (i * 31 + 7) mod 256, so the content is not a run of one repeated byte.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  EXPECT_EQ(fs::hash(dir.write("big", big)).value(), common::sha256_hex(big));
  auto missing = fs::hash(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// The signature's byte layout is stored in execution records, so it is pinned
// down here independently of the implementation.
TEST(FilesystemSignature, ExactBytes) {
  TempDir dir;
  auto f = dir.write("f.jpg", "data");
  if (!user_xattrs_supported(f)) GTEST_SKIP() << "file system of the temporary folder has no user xattrs";
  // 0444 clears every write bit, so the write-bit flag byte below is 1.
  ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
  set_mtime(f, 1700000000, 123456789);
  const char value[2] = {1, 2};
  ASSERT_EQ(::setxattr(f.c_str(), "user.b", "\xff", 1, 0), 0);
  ASSERT_EQ(::setxattr(f.c_str(), "user.a", value, 2, 0), 0);

  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  std::string bytes;
  // The modification time as nanoseconds since the epoch, 1700000000 * 10^9 + 123456789, held in
  // 128 bits and written as 16 little-endian bytes.
  unsigned __int128 ns = static_cast<unsigned __int128>(1700000000) * 1000000000u + 123456789u;
  for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<char>(static_cast<uint8_t>(ns >> (8 * i))));
  bytes.push_back(1);  // no write bit
  // Appends a 32-bit value as 4 little-endian bytes.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(static_cast<uint8_t>(v >> (8 * i))));
  };
  // The full st_mode, with file type and permission bits, followed by uid and gid.
  u32(st.st_mode);
  u32(st.st_uid);
  u32(st.st_gid);
  // 16 time bytes + 1 flag byte + 3 * 4 bytes = 29.
  ASSERT_EQ(bytes.size(), 29u);
  // The attribute list follows as text: [name bytes, value bytes] pairs in name order, though
  // user.b was set first; the whole buffer is SHA-256 hashed and hex-encoded.
  bytes += "[[[117,115,101,114,46,97],[1,2]],[[117,115,101,114,46,98],[255]]]";
  EXPECT_EQ(sig(f), common::sha256_hex(bytes));
}

TEST(FilesystemSignature, WhatChangesIt) {
  struct Case {
    const char* name;
    bool changes;
    std::function<void(const std::filesystem::path&)> change;
    bool needs_xattrs = false;
  };
  // Content and size do not enter the signature once the time is restored; the time, write bits,
  // read bits and user attributes do.
  const Case cases[] = {
      {"content, same size, time restored", false,
       [](const std::filesystem::path& p) {
         struct stat st {};
         ::stat(p.c_str(), &st);
         std::ofstream(p, std::ios::binary) << "DATA";
         set_mtime(p, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
       }},
      {"size via truncation, time restored", false,
       [](const std::filesystem::path& p) {
         struct stat st {};
         ::stat(p.c_str(), &st);
         ::truncate(p.c_str(), 1000);
         set_mtime(p, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
       }},
      {"modification time by 1 ns", true, [](const std::filesystem::path& p) { set_mtime(p, 1600000000, 2); }},
      {"owner write bit", true, [](const std::filesystem::path& p) { ::chmod(p.c_str(), 0444); }},
      {"other write bit", true, [](const std::filesystem::path& p) { ::chmod(p.c_str(), 0646); }},
      {"read bit", true, [](const std::filesystem::path& p) { ::chmod(p.c_str(), 0640); }},
      {"user xattr added", true,
       [](const std::filesystem::path& p) { ::setxattr(p.c_str(), "user.tag", "x", 1, 0); }, true},
      // Only the exact name "com.apple.provenance" is left out, and Linux has
      // no attribute without a namespace prefix.
      {"user xattr named like provenance", true,
       [](const std::filesystem::path& p) { ::setxattr(p.c_str(), "user.com.apple.provenance", "x", 1, 0); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto f = dir.write("f.jpg", "data");
    // Each case starts from a new file with mode 0644 and a fixed time, so cases cannot affect
    // each other.
    ASSERT_EQ(::chmod(f.c_str(), 0644), 0);
    set_mtime(f, 1600000000, 1);
    if (c.needs_xattrs && !user_xattrs_supported(f)) {
      std::cerr << "skipped (no user xattrs): " << c.name << "\n";
      continue;
    }
    auto before = sig(f);
    c.change(f);
    // The signature must differ exactly when the case says the change matters.
    EXPECT_EQ(sig(f) != before, c.changes);
  }
}

TEST(FilesystemSignature, OwnerAndGroupChangeIt) {
  // Giving a file to another uid needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  TempDir dir;
  auto f = dir.write("f.jpg", "data");
  auto before = sig(f);
  // An id of -1 leaves that id unchanged, so each chown moves only the owner or only the group.
  ASSERT_EQ(::chown(f.c_str(), 4242, static_cast<gid_t>(-1)), 0);
  auto owner = sig(f);
  EXPECT_NE(owner, before);
  ASSERT_EQ(::chown(f.c_str(), static_cast<uid_t>(-1), 4243), 0);
  EXPECT_NE(sig(f), owner);
}

TEST(FilesystemSignature, TimeBefore1970IsRefused) {
  TempDir dir;
  auto f = dir.write("old.jpg", "x");
  // A time ten seconds before the epoch has no non-negative nanosecond count, so the signature is
  // refused.
  set_mtime(f, -10, 0);
  auto r = fs::metadata::signature_impl(f, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Modification time is out of range: " + f.string());
}

TEST(FilesystemSignature, AttributesAreSortedByNameBytes) {
  TempDir dir;
  auto f = dir.write("f", "x");
  if (!user_xattrs_supported(f)) GTEST_SKIP() << "file system of the temporary folder has no user xattrs";
  ::setxattr(f.c_str(), "user.\xc3\xa9", "1", 1, 0);
  ::setxattr(f.c_str(), "user.z", "2", 1, 0);
  ::setxattr(f.c_str(), "user.A", "", 0, 0);
  int fd = ::open(f.c_str(), O_RDONLY);
  auto attrs = fs::metadata::attributes(fd);
  auto both = fs::directory_attributes(fd);
  ::close(fd);
  ASSERT_TRUE(attrs) << attrs.error();
  ASSERT_EQ(attrs->size(), 3u);
  // Names sort by raw byte: 'A' before 'z', and the two-byte non-ASCII name last because its first
  // byte is above every ASCII byte.
  EXPECT_EQ((*attrs)[0].first, "user.A");
  EXPECT_EQ((*attrs)[0].second, "");
  EXPECT_EQ((*attrs)[1].first, "user.z");
  EXPECT_EQ((*attrs)[2].first, "user.\xc3\xa9");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->first, *attrs);
  // directory_attributes returns the same list paired with a second string, empty for this file.
  EXPECT_EQ(both->second, "");
}

TEST(FilesystemUnchanged, PlannedSourceChecks) {
  TempDir dir;
  auto f = dir.write("a/f.jpg", "photo-bytes");
  auto id = fs::identity(f).value();
  auto signature = sig(f);
  auto digest = fs::hash(f).value();
  // Planned carries size, digest and signature; 11 is the byte length of the file's content.
  fs::Planned planned{11, digest, signature};

  // The identity is checked only when one is given.
  EXPECT_TRUE(fs::unchanged(f, planned, std::nullopt));
  EXPECT_TRUE(fs::unchanged(f, planned, id));
  EXPECT_TRUE(fs::matches(f, planned, id));

  execution::Operation op;
  op.sizeBytes = 11;
  op.sha256 = digest;
  op.metadataSignature = signature;
  EXPECT_TRUE(fs::matches(f, execution::planned(op), std::optional<std::string>(id)));
  // A wrong digest still counts as unchanged, because only matches compares the content hash.
  op.sha256 = std::string(64, '0');
  EXPECT_TRUE(fs::unchanged(f, execution::planned(op), id));
  EXPECT_FALSE(fs::matches(f, execution::planned(op), id));

  // A wrong size, a foreign identity, a folder, a missing path and a symbolic link each fail
  // unchanged.
  EXPECT_FALSE(fs::unchanged(f, fs::Planned{12, digest, signature}, std::nullopt));
  EXPECT_FALSE(fs::unchanged(f, planned, std::string("unix:1:1")));
  EXPECT_FALSE(fs::unchanged(dir / "a", planned, std::nullopt));
  EXPECT_FALSE(fs::unchanged(dir / "missing", planned, std::nullopt));
  auto link = dir / "a/link.jpg";
  std::filesystem::create_symlink(f, link);
  EXPECT_FALSE(fs::unchanged(link, planned, std::nullopt));

  // Same size, other content, time restored: unchanged but no longer a match.
  struct stat st {};
  ::stat(f.c_str(), &st);
  std::ofstream(f, std::ios::binary) << "PHOTO-BYTES";
  set_mtime(f, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  EXPECT_TRUE(fs::unchanged(f, planned, id));
  EXPECT_FALSE(fs::matches(f, planned, id));
}

}  // namespace

// The image preview helper on real pictures made by the fixture script: its
// command line, exit statuses and texts, the picture it writes; then its
// launcher, which writes it out of the core, checks it and runs it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "platform/process.hpp"
#include "preparation/native_preview.hpp"
#include "support/change_time.hpp"
#include "support/preview_media.hpp"
#include "support/temp_dir.hpp"

// preview is the program the launcher installs. probe takes its place in the hang test.
NORVALE_EMBEDDED_HELPER(preview)
NORVALE_EMBEDDED_HELPER(probe)

namespace fs = std::filesystem;
using test_support::TempDir;

namespace {

// The folder of fixture pictures. at() turns a file name into a path inside it.
const fs::path& media() { return test_support::preview_media(); }
std::string at(const std::string& name) { return (media() / name).string(); }

// Runs a tool found through PATH with a two-minute limit. Any failure is recorded and yields empty
// text, which then fails the comparison that uses it.
std::string tool_output(std::vector<std::string> argv) {
  platform::process::Options o;
  o.argv = std::move(argv);
  o.search_path = true;
  auto r = platform::process::run(o, {}, std::chrono::minutes(2));
  EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
  return r ? r->out : "";
}

// "width height quality colourspace" as ImageMagick reads the JPEG.
std::string describe(const fs::path& jpeg) {
  // %Q is the quality ImageMagick estimates for the JPEG. "683 1024 85 srgb" therefore reads as
  // width 683, height 1024, quality 85 and sRGB channels.
  return tool_output({"identify", "-format", "%w %h %Q %[channels]", jpeg.string()});
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};
// fx gives each channel as a fraction from 0 to 1. Multiplying by 255 and truncating with int()
// gives 0 to 255, and the three numbers are read back in order. If the tool fails, all three stay
// 0.
Rgb pixel(const fs::path& image, int x, int y) {
  char point[64];
  std::snprintf(point, sizeof point, "p{%d,%d}", x, y);
  std::string p(point);
  std::istringstream in(tool_output({"convert", image.string(), "-format",
                                     "%[fx:int(255*" + p + ".r)] %[fx:int(255*" + p + ".g)] %[fx:int(255*" + p + ".b)]",
                                     "info:"}));
  Rgb c;
  in >> c.r >> c.g >> c.b;
  return c;
}

// A status of -1 marks a helper that could not be started at all.
struct Ran {
  int status = -1;
  std::string err;
};

// The helper run directly, with exactly the environment given.
Ran run_helper(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env = {}) {
  // With inherit_env false the helper gets only the given pairs, so each case controls the
  // bookmark variables exactly. Input and output go to null, and only standard error is kept.
  platform::process::Options o;
  o.argv = {NORVALE_PREVIEW_HELPER};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.inherit_env = false;
  o.set_env = std::move(env);
  o.in = platform::process::Stream::Null;
  o.out = platform::process::Stream::Null;
  auto r = platform::process::run(o, {}, std::chrono::minutes(2));
  EXPECT_TRUE(r) << r.error();
  if (!r) return {};
  // A helper ended by a signal is reported as the negated signal number, which keeps it apart from
  // exit codes 0, 1 and 2.
  return {r->status.exited ? r->status.code : -r->status.code, r->err};
}

// The helper's standard error texts, compared exactly including the trailing newline.
constexpr const char* kUsage = "usage: preview-helper <input> <output> <max-pixel-size>\n";
constexpr const char* kNoAccess = "Could not restore parent folder access.\n";

}  // namespace

TEST(PreviewHelper, ExitStatusesAndTextsOnRealFiles) {
  TempDir dir;
  const std::string out = (dir / "out.jpg").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string picture;  // describe() of the output; "" for none
  };
  // The usage rows exit 2 even though a.jpg does not exist, so the arguments are checked before
  // any file is opened. Sizes: big.jpg is 4000 by 6000 once upright, and 1024 as the longest edge
  // gives 4000 × 1024 / 6000 = 682.7, rounded to 683. A size of 0 means full size at quality 92,
  // and "+1024" and "-0" are accepted.
  const std::vector<Case> cases = {
      {{"a.jpg", "b.jpg", "-1"}, 2, kUsage, ""},
      {{"a.jpg", "b.jpg", "12px"}, 2, kUsage, ""},
      {{"a.jpg", "b.jpg", ""}, 2, kUsage, ""},
      {{at("small.jpg"), out, "100", "extra"}, 2, kUsage, ""},
      {{at("small.jpg"), out}, 2, kUsage, ""},
      // Upright (stored turned by the orientation tag), longest edge 1024, quality 0.85.
      {{at("big.jpg"), out, "1024"}, 0, "", "683 1024 85 srgb"},
      {{at("big.jpg"), out, "+1024"}, 0, "", "683 1024 85 srgb"},
      // Full size is the picture's own size, at quality 0.92.
      {{at("big.jpg"), out, "0"}, 0, "", "4000 6000 92 srgb"},
      {{at("small.jpg"), out, "-0"}, 0, "", "1000 800 92 srgb"},
      // Never enlarged.
      {{at("small.jpg"), out, "4096"}, 0, "", "1000 800 85 srgb"},
      {{at("photo.heic"), out, "600"}, 0, "", "600 400 85 srgb"},
      {{at("alpha.png"), out, "0"}, 0, "", "64 48 92 srgb"},
      {{at("notes.txt"), out, "100"}, 1, "unreadable image\n", ""},
      {{at("corrupt.jpg"), out, "100"}, 1, "unreadable image\n", ""},
      // Cut short: what could be read, the rest grey, as viewers show it.
      {{at("truncated.jpg"), out, "1024"}, 0, "", "683 1024 85 srgb"},
      {{(dir / "missing.jpg").string(), out, "100"}, 1, "unreadable image\n", ""},
      {{at("small.jpg"), (dir / "no-such-folder/out.jpg").string(), "100"}, 1, "could not decode image\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0] + " " + (c.args.size() > 2 ? c.args[2] : ""));
    // The output is removed first, so a picture left by the previous row cannot satisfy the check
    // that none was written.
    fs::remove(out);
    // An empty bookmarks-file variable on its own lets the folder step pass, as the FolderAccess
    // table shows. These rows therefore test only the picture handling.
    auto ran = run_helper(c.args, {{"NORVALE_SANDBOX_BOOKMARKS_FILE", ""}});
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(ran.err, c.err);
    if (c.picture.empty()) {
      EXPECT_FALSE(fs::exists(out));
    } else {
      EXPECT_EQ(describe(out), c.picture);
    }
  }
}

TEST(PreviewHelper, PicturesComeOutUprightAndFlattened) {
  TempDir dir;
  fs::path out = dir / "out.jpg";
  // Red was the left half as stored; turned upright it is the top.
  ASSERT_EQ(run_helper({at("big.jpg"), out.string(), "1024"}).status, 0);
  // At 683 by 1024, x 340 is the middle column, and y 20 and y 1000 lie near the top and bottom
  // edges.
  Rgb top = pixel(out, 340, 20), bottom = pixel(out, 340, 1000);
  EXPECT_GT(top.r, 200);
  EXPECT_LT(top.b, 100);
  EXPECT_GT(bottom.b, 200);
  EXPECT_LT(bottom.r, 100);

  // The RAW file is stored turned the same way.
  ASSERT_EQ(run_helper({at("raw.dng"), out.string(), "100"}).status, 0);
  std::istringstream raw(describe(out));
  int width = 0, height = 0;
  raw >> width >> height;
  // The longest edge is cut to 100, and the greater height shows the picture was turned upright.
  EXPECT_EQ(std::max(width, height), 100);
  EXPECT_GT(height, width);
  Rgb raw_top = pixel(out, width / 2, 5), raw_bottom = pixel(out, width / 2, height - 5);
  EXPECT_GT(raw_top.r, raw_top.b);
  EXPECT_GT(raw_bottom.b, raw_bottom.r);

  // No alpha in the JPEG: transparent parts become black, the square stays white.
  ASSERT_EQ(run_helper({at("alpha.png"), out.string(), "0"}).status, 0);
  // The picture is 64 by 48: (2,2) is a corner and (32,24) the centre. A channel sum below 30 is
  // almost black, and one above 700 is almost white (the most is 765).
  Rgb corner = pixel(out, 2, 2), centre = pixel(out, 32, 24);
  EXPECT_LT(corner.r + corner.g + corner.b, 30);
  EXPECT_GT(centre.r + centre.g + centre.b, 700);
}

TEST(PreviewHelper, FolderAccessIsRestoredBeforeThePictureIsTouched) {
  TempDir dir;
  fs::path out = dir / "out.jpg";
  auto bookmarks = dir.write("bookmarks.json", "[\"" + std::string("L3RtcA==") + "\"]");  // "/tmp"
  auto bad_json = dir.write("bad.json", "{\"not\": \"an array\"}");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool restored;
  };
  // An empty file variable falls back to the text variable. With the text unset this passes; with
  // bad text it fails. An empty list passes, and so does having neither variable.
  const std::vector<Case> cases = {
      {"file named but missing", {{"NORVALE_SANDBOX_BOOKMARKS_FILE", (dir / "none.json").string()}}, false},
      {"file not an array", {{"NORVALE_SANDBOX_BOOKMARKS_FILE", bad_json.string()}}, false},
      {"text not JSON", {{"NORVALE_SANDBOX_BOOKMARKS", "not json"}}, false},
      {"array of numbers", {{"NORVALE_SANDBOX_BOOKMARKS", "[1]"}}, false},
      {"not base64", {{"NORVALE_SANDBOX_BOOKMARKS", "[\"%%%\"]"}}, false},
      {"a folder that is not there", {{"NORVALE_SANDBOX_BOOKMARKS", "[\"L25vLXN1Y2gtZm9sZGVy\"]"}}, false},
      {"good file", {{"NORVALE_SANDBOX_BOOKMARKS_FILE", bookmarks.string()}}, true},
      {"good text", {{"NORVALE_SANDBOX_BOOKMARKS", "[\"L3RtcA==\"]"}}, true},
      {"empty list", {{"NORVALE_SANDBOX_BOOKMARKS", "[]"}}, true},
      {"file empty, text unset", {{"NORVALE_SANDBOX_BOOKMARKS_FILE", ""}}, true},
      {"file empty, text used", {{"NORVALE_SANDBOX_BOOKMARKS_FILE", ""}, {"NORVALE_SANDBOX_BOOKMARKS", "x"}}, false},
      {"neither", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(out);
    // The picture is unreadable: a failure of the folder step shows by its
    // own text, and comes first.
    auto bad_picture = run_helper({at("notes.txt"), out.string(), "10"}, c.env);
    EXPECT_EQ(bad_picture.status, 1);
    EXPECT_EQ(bad_picture.err, c.restored ? "unreadable image\n" : kNoAccess);
    // With a single argument, a restored run exits 2 with the usage text, while a failed folder
    // step exits 1. Folder access is therefore handled even before the arguments are checked.
    auto usage = run_helper({"only-one"}, c.env);
    EXPECT_EQ(usage.status, c.restored ? 2 : 1);
    if (c.restored) {
      // Once access is restored, a real picture renders.
      EXPECT_EQ(run_helper({at("small.jpg"), out.string(), "10"}, c.env).status, 0);
    }
  }
}

class NativePreview : public ::testing::Test {
 protected:
  // Puts the program and the time limit back to their defaults, so a test that overrides them
  // cannot affect the tests after it.
  void TearDown() override {
    preparation::media::native_preview::testing::set_program(std::nullopt);
    preparation::media::native_preview::testing::set_limit(std::nullopt);
  }
  TempDir dir;
  fs::path project = dir / "project";
  fs::path helper_folder = project / "cache/preview-helper";
  // The launcher is expected to install the preview program at
  // cache/preview-helper/helper-<digest> inside the project.
  fs::path helper_file = helper_folder / ("helper-" + preparation::embedded_helper::programs::preview().digest());
};

TEST_F(NativePreview, FirstRenderWritesTheHelperAndLaterOnesReuseIt) {
  fs::path out = dir / "out.jpg";
  // 2048 as the longest edge turns 4000 by 6000 into 1365 by 2048, since 4000 × 2048 / 6000 =
  // 1365.3.
  auto first = preparation::media::native_preview::render(project, at("big.jpg"), out, 2048);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(describe(out), "1365 2048 85 srgb");
  // Masked with all so that only the permission bits are compared.
  EXPECT_EQ((fs::status(helper_file).permissions() & fs::perms::all), fs::perms::owner_all);
  EXPECT_EQ(common::sha256_hex(test_support::read_file(helper_file)), preparation::embedded_helper::programs::preview().digest());

  auto full = preparation::media::native_preview::render(project, at("small.jpg"), out, 0);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(describe(out), "1000 800 92 srgb");

  auto failed = preparation::media::native_preview::render(project, at("notes.txt"), out, 100);
  ASSERT_FALSE(failed);
  // The helper's error text is passed on after a fixed prefix, with its trailing newline removed.
  EXPECT_EQ(failed.error(), "Preview helper failed: unreadable image");
}

TEST_F(NativePreview, AReplacedHelperFailsUntilItIsGoneAndATouchedOneIsHashedAgain) {
  fs::path out = dir / "out.jpg";
  ASSERT_TRUE(preparation::media::native_preview::render(project, at("small.jpg"), out, 100));
  std::string good = test_support::read_file(helper_file);

  // Same bytes, new time: hashed again and trusted.
  struct stat st {};
  ::stat(helper_file.c_str(), &st);
  // Moves only the modification time, ten seconds later, and keeps the access time. The render
  // that follows must hash the same bytes again and accept them.
  timespec later[2] = {st.st_atim, st.st_mtim};
  later[1].tv_sec += 10;
  ASSERT_EQ(::utimensat(AT_FDCWD, helper_file.c_str(), later, 0), 0);
  EXPECT_TRUE(preparation::media::native_preview::render(project, at("small.jpg"), out, 100));

  // Other bytes under the name (a new file, so a new identity).
  fs::path other = helper_folder / "other";
  {
    std::string bad = good;
    bad[bad.size() / 3] ^= 0x11;
    std::FILE* f = std::fopen(other.c_str(), "wb");
    std::fwrite(bad.data(), 1, bad.size(), f);
    std::fclose(f);
  }
  ::chmod(other.c_str(), 0700);
  fs::rename(other, helper_file);
  // Two renders in a row, because the refusal must persist and not pass on the second try.
  for (int i = 0; i < 2; ++i) {
    auto r = preparation::media::native_preview::render(project, at("small.jpg"), out, 100);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), preparation::media::native_preview::kIntegrityFailed);
  }
  // Once the file is gone, the launcher writes the helper again, byte for byte the same as the
  // first copy.
  fs::remove(helper_file);
  EXPECT_TRUE(preparation::media::native_preview::render(project, at("small.jpg"), out, 100));
  EXPECT_EQ(test_support::read_file(helper_file), good);
}

// Rewritten in place with its modification time put back: only the change
// time shows it, and that is enough to hash it again.
TEST_F(NativePreview, AHelperRewrittenInPlaceWithItsTimePutBackIsRefused) {
  fs::path out = dir / "out.jpg";
  ASSERT_TRUE(preparation::media::native_preview::render(project, at("small.jpg"), out, 100));
  std::string bad = test_support::read_file(helper_file);
  bad[bad.size() / 3] ^= 0x11;
  // Waiting ensures the rewrite gives a later change time. Otherwise restoring the modification
  // time could hide the change completely.
  test_support::wait_for_a_later_change_time(helper_file);
  test_support::overwrite_in_place(helper_file, bad, true);
  auto r = preparation::media::native_preview::render(project, at("small.jpg"), out, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), preparation::media::native_preview::kIntegrityFailed);
}

TEST_F(NativePreview, ALinkInPlaceOfTheHelperFolderWritesNothing) {
  fs::create_directories(project / "cache");
  fs::create_directories(dir / "elsewhere");
  // The helper folder is replaced by a link, so the render must stop before installing anything or
  // producing a picture.
  fs::create_symlink(dir / "elsewhere", helper_folder);
  auto r = preparation::media::native_preview::render(project, at("small.jpg"), dir / "out.jpg", 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Symbolic link in execution path: " + helper_folder.string());
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  // Nothing is rendered when the helper cannot be installed.
  EXPECT_FALSE(fs::exists(dir / "out.jpg"));
}

TEST_F(NativePreview, AHangingHelperIsKilledAtTheLimit) {
  // The stand-in hangs when its first argument ends in "hang".
  preparation::media::native_preview::testing::set_program(preparation::embedded_helper::programs::probe());
  // With a 300 ms limit the render has to end with kTimedOut instead of waiting for the probe.
  preparation::media::native_preview::testing::set_limit(std::chrono::milliseconds(300));
  auto r = preparation::media::native_preview::render(project, dir / "hang", dir / "out.jpg", 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), preparation::media::native_preview::kTimedOut);
}

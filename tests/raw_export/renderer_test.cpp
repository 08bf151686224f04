// The renderer driver on real folders: the real program end to end, a
// scripted stand-in for every failure of the protocol, and staging.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/filesystem.hpp"
#include "raw_export/renderer.hpp"
#include "support/temp_dir.hpp"

// The embedded helper named raw; real() obtains it through
// preparation::embedded_helper::programs::raw() and installs it under the test's own helpers
// folder.
NORVALE_EMBEDDED_HELPER(raw)

namespace {

namespace fs = std::filesystem;
namespace renderer = raw_export::renderer;
using raw_export::types::Format;
using raw_export::types::Look;

// Reads the whole file in binary mode; a missing or unreadable file gives an empty string, which
// process_gone and the canceller thread treat as the process id not having been written yet.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stand-in's bytes with a script appended; the vector lives as long as
// the test so that the program's span stays valid.
struct Scripted {
  std::vector<unsigned char> bytes;
  explicit Scripted(const nlohmann::json& script) {
    // Appends a marker line and then the compact one-line JSON dump of the script to the fake
    // program's text; each case builds its own Scripted, so no script carries over between cases.
    const std::string text = read_file(NORVALE_FAKE_RENDERER) + "\n#NORVALE-FAKE-SCRIPT\n" + script.dump();
    bytes.assign(text.begin(), text.end());
  }
  // The program is named raw-fake and installed under folder; the limit defaults to the driver's
  // kTimeLimit, and the time-limit test passes 300 ms.
  renderer::Setup setup(const fs::path& folder, std::chrono::milliseconds limit = renderer::kTimeLimit) const {
    return {{"raw-fake", bytes}, folder, limit};
  }
};

// Whether the stand-in, if it got as far as writing its process id, is gone
// and reaped (a zombie still answers kill 0). A loaded machine may end it by
// the time limit before it writes the file; then there is nothing to check.
bool process_gone(const fs::path& pid_file) {
  const std::string text = read_file(pid_file);
  if (text.empty()) return true;
  // Signal 0 only tests for the process; the result is true only when kill fails with ESRCH, so a
  // running process, an unreaped zombie or an EPERM failure all count as still there.
  return ::kill(std::stoi(text), 0) != 0 && errno == ESRCH;
}

// Each test gets a fresh dir_ and so starts with no installed program, while the sample media are
// built once for the whole suite.
class RendererDriver : public ::testing::Test {
 protected:
  // Runs the make-raw-media fixture script once, passing the paths of the two DNG makers, to write
  // the sample files (shot.dng, notes.txt, noext) into media_/media; std::system returns 0 only
  // when the script succeeds.
  static void SetUpTestSuite() {
    media_ = new test_support::TempDir();
    const std::string cmd = std::string(NORVALE_SOURCE_DIR) + "/scripts/fixtures/make-raw-media " +
                            media_->path().string() + "/media " + NORVALE_MAKE_DNG + " " + NORVALE_MAKE_SCENE_DNG;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Frees the suite-wide TempDir that SetUpTestSuite created.
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  static fs::path media(const std::string& name) { return media_->path() / "media" / name; }

  // The real program with the default limit, installed into this test's dir_/helpers, so its first
  // use in a test installs it there.
  renderer::Setup real() const {
    return {preparation::embedded_helper::programs::raw(), dir_ / "helpers", renderer::kTimeLimit};
  }

  test_support::TempDir dir_;
  // A cancel flag that stays false, for calls that must run to their end.
  renderer::Cancel never_{false};
  static test_support::TempDir* media_;
};

test_support::TempDir* RendererDriver::media_ = nullptr;

TEST_F(RendererDriver, RealProgramProbesStagesAndRendersTheSameBytesTwice) {
  // The real program is asked for its capabilities; the reason is printed only if it says
  // unavailable.
  const auto caps = renderer::capabilities(real());
  EXPECT_TRUE(caps.available) << caps.reason.value_or("");
  ASSERT_FALSE(caps.formats.empty());
  EXPECT_EQ(caps.formats[0], Format::Jpg);
  // rfind with position 0 can only match at the start, so this checks that the JSON begins with
  // available true and jpg as the first format.
  EXPECT_EQ(caps.to_json().dump().rfind(R"({"available":true,"formats":["jpg")", 0), 0u) << caps.to_json().dump();
  EXPECT_EQ(caps.looks.size(), 5u);
  EXPECT_EQ(caps.to_json()["looks"], nlohmann::json({"original", "natural", "film", "vintage", "blackAndWhite"}));

  const fs::path project = dir_ / "project";
  // With no digest and no identity to check, staging copies the file into project/cache/raw-export
  // and keeps its .dng extension.
  auto staged = renderer::stage(project, media("shot.dng"), std::nullopt, std::nullopt);
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(staged->path().parent_path(), project / "cache" / "raw-export");
  EXPECT_EQ(staged->path().extension(), ".dng");
  EXPECT_EQ(read_file(staged->path()), read_file(media("shot.dng")));

  // Two renders of the same staged file with the same look, format and quality must give identical
  // bytes.
  auto a = renderer::render(real(), staged->path(), Look::Film, Format::Jpg, 80, renderer::Size::Full, never_);
  auto b = renderer::render(real(), staged->path(), Look::Film, Format::Jpg, 80, renderer::Size::Full, never_);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(*a, *b);
  // Every format the program reports must also render at preview size.
  for (const Format f : caps.formats) {
    auto preview = renderer::render(real(), staged->path(), Look::Natural, f, 90, renderer::Size::Preview, never_);
    EXPECT_TRUE(preview) << preview.error();
  }

  // The installed program is the only file in the helper folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ / "helpers")) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  // The installed file is named after the program's digest, so a second install of the same
  // program finds the same name.
  EXPECT_EQ(names[0], "helper-" + preparation::embedded_helper::programs::raw().digest());

  const fs::path copy = staged->path();
  { renderer::Staged gone = std::move(*staged); }
  EXPECT_FALSE(fs::exists(copy));
}

// Staging copies notes.txt without judging its content; the program's refusal comes back word for
// word as the error.
TEST_F(RendererDriver, ProgramErrorsArePassedOn) {
  const fs::path project = dir_ / "project";
  auto staged = renderer::stage(project, media("notes.txt"), std::nullopt, std::nullopt);
  ASSERT_TRUE(staged) << staged.error();
  auto r = renderer::render(real(), staged->path(), Look::Natural, Format::Jpg, 90, renderer::Size::Full, never_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Unsupported or unreadable RAW");
}

TEST_F(RendererDriver, ChangedProgramFileFailsEveryRequestAndStaysAsItIs) {
  ASSERT_TRUE(renderer::capabilities(real()).available);
  const fs::path installed = dir_ / "helpers" / ("helper-" + preparation::embedded_helper::programs::raw().digest());
  ::chmod(installed.c_str(), 0700);
  std::ofstream(installed, std::ios::binary | std::ios::trunc) << "#!/bin/sh\necho '{}'\n";
  // Asked twice: a file that fails the check is neither replaced nor reinstalled, so the second
  // request fails the same way.
  for (int i = 0; i < 2; ++i) {
    const auto caps = renderer::capabilities(real());
    EXPECT_FALSE(caps.available);
    EXPECT_EQ(caps.reason, std::string(renderer::kIntegrityText));
    EXPECT_TRUE(caps.formats.empty());
    EXPECT_TRUE(caps.looks.empty());
  }
  EXPECT_EQ(read_file(installed), "#!/bin/sh\necho '{}'\n");
}

// Four threads install the program at the same moment; all must succeed and the helpers folder
// must end with one file and no file with an extension.
TEST_F(RendererDriver, RequestsInstallingAtOnceAllSucceed) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (renderer::capabilities(real()).available) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "helpers")) {
    ++files;
    EXPECT_EQ(e.path().extension(), "") << e.path();
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(RendererDriver, RepliesAreCheckedInOrder) {
  struct Case {
    const char* name;
    nlohmann::json script;
    std::optional<std::string> error;  // none: answered
  };
  // The fake writes the id it received wherever a reply says $ID. The cases show the order: a
  // string error wins over a wrong id, a null or non-string error is ignored, then the id is
  // checked, then the exit status. The last case writes 5 << 20 = 5,242,880 bytes to standard
  // error before replying, and the request must still succeed.
  const Case cases[] = {
      {"valid reply", {{"reply", R"({"id":"$ID","value":1})"}}, std::nullopt},
      {"error text wins over a wrong id", {{"reply", R"({"error":"Boom","id":"other"})"}, {"exit", 1}}, "Boom"},
      {"error null is no error", {{"reply", R"({"error":null,"id":"$ID"})"}}, std::nullopt},
      {"error of another type is ignored", {{"reply", R"({"error":5,"id":"other"})"}}, "RAW helper request ID mismatch."},
      {"wrong id", {{"reply", R"({"id":"other"})"}}, "RAW helper request ID mismatch."},
      {"missing id", {{"reply", R"({"value":1})"}}, "RAW helper request ID mismatch."},
      {"valid reply but failed exit", {{"reply", R"({"id":"$ID"})"}, {"exit", 3}}, "RAW helper failed."},
      {"not JSON", {{"reply", "{nope"}}, "parse"},
      {"a flood on standard error is drained", {{"reply", R"({"id":"$ID"})"}, {"stderr", 5 << 20}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const Scripted fake(c.script);
    // The caller's id is sent on purpose to show that it is not the one the program sees.
    auto r = renderer::request(fake.setup(dir_ / "helpers"), {{"mode", "render"}, {"id", "caller's"}}, never_);
    if (!c.error) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else if (std::string(c.name) == "not JSON") {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error(), "") << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
    }
  }
  // The request that reached the program: the caller's id replaced by a UUID;
  // and the program runs with huge pages for its large buffers.
  const Scripted echo(nlohmann::json::object());
  auto r = renderer::request(echo.setup(dir_ / "helpers"), {{"mode", "render"}, {"id", "caller's"}}, never_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["echo"]["id"], (*r)["id"]);
  // 36 characters is the length of a UUID written in its usual hyphenated text form.
  EXPECT_EQ((*r)["id"].get<std::string>().size(), 36u);
  EXPECT_EQ((*r)["tunables"], "glibc.malloc.hugetlb=1");
}

TEST_F(RendererDriver, ReplyCapIsExact) {
  // A reply of exactly kReplyLimit bytes is accepted, and one byte more is refused, so the cap is
  // inclusive.
  const Scripted at_cap(nlohmann::json{{"size", renderer::kReplyLimit}});
  auto fits = renderer::request(at_cap.setup(dir_ / "helpers"), {{"mode", "render"}}, never_);
  EXPECT_TRUE(fits) << fits.error();
  const Scripted over(nlohmann::json{{"size", renderer::kReplyLimit + 1}});
  auto refused = renderer::request(over.setup(dir_ / "helpers"), {{"mode", "render"}}, never_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "RAW helper reply exceeded its limit.");
}

TEST_F(RendererDriver, TimeLimitEndsAndReapsTheProgram) {
  const fs::path pid = dir_ / "pid";
  // The fake sleeps for 120 seconds against a 300 ms limit and writes its process id so that its
  // end can be checked.
  const Scripted slow(nlohmann::json{{"sleep", 120}, {"pidFile", pid.string()}});
  auto r = renderer::request(slow.setup(dir_ / "helpers", std::chrono::milliseconds(300)), {{"mode", "render"}}, never_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "RAW rendering timed out.");
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(RendererDriver, CancelEndsAndReapsTheProgram) {
  const fs::path pid = dir_ / "pid";
  const Scripted slow(nlohmann::json{{"sleep", 120}, {"pidFile", pid.string()}});
  renderer::Cancel cancel{false};
  // Polls every 5 ms until the process id appears, so cancel is set only once the program is
  // running; request must watch the flag while it waits.
  std::thread canceller([&] {
    while (read_file(pid).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel = true;
  });
  auto r = renderer::request(slow.setup(dir_ / "helpers"), {{"mode", "render"}}, cancel);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Export cancelled.");
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(RendererDriver, CapabilitiesReadTheFormatsStrictly) {
  struct Case {
    const char* reply;
    bool available;
    std::vector<Format> formats;
  };
  // Only jpg and heic are known: a list with jpg is available, heic alone is read but not
  // available, an unknown entry such as png empties the list, and a non-array or missing list
  // gives none. The reason stays unset, and five looks are reported even though no reply sends
  // any.
  const Case cases[] = {
      {R"({"formats":["jpg","heic"],"id":"$ID"})", true, {Format::Jpg, Format::Heic}},
      {R"({"formats":["heic"],"id":"$ID"})", false, {Format::Heic}},
      {R"({"formats":["jpg","png"],"id":"$ID"})", false, {}},
      {R"({"formats":"jpg","id":"$ID"})", false, {}},
      {R"({"id":"$ID"})", false, {}},
  };
  for (const Case& c : cases) {
    const Scripted fake(nlohmann::json{{"reply", c.reply}});
    const auto caps = renderer::capabilities(fake.setup(dir_ / "helpers"));
    EXPECT_EQ(caps.available, c.available) << c.reply;
    EXPECT_EQ(caps.formats, c.formats) << c.reply;
    EXPECT_EQ(caps.reason, std::nullopt) << c.reply;
    EXPECT_EQ(caps.looks.size(), 5u) << c.reply;
  }
}

TEST_F(RendererDriver, RenderChecksRecipeAndImage) {
  struct Case {
    const char* reply;
    std::string error;
  };
  // The recipe version must be norvale-raw-v3-adaptive; a missing version fails like an old one,
  // and a missing or non-string imageBase64 is an invalid image.
  const Case cases[] = {
      {R"({"id":"$ID","imageBase64":"AAAA","recipeVersion":"norvale-raw-v2"})", "RAW helper recipe version mismatch."},
      {R"({"id":"$ID","imageBase64":"AAAA"})", "RAW helper recipe version mismatch."},
      {R"({"id":"$ID","recipeVersion":"norvale-raw-v3-adaptive"})", "Invalid encoded image"},
      {R"({"id":"$ID","imageBase64":7,"recipeVersion":"norvale-raw-v3-adaptive"})", "Invalid encoded image"},
  };
  for (const Case& c : cases) {
    const Scripted fake(nlohmann::json{{"reply", c.reply}});
    // x.dng is never created; render passes the path on to the fake, which does not open it.
    auto r = renderer::render(fake.setup(dir_ / "helpers"), dir_ / "x.dng", Look::Natural, Format::Jpg, 90,
                              renderer::Size::Full, never_);
    ASSERT_FALSE(r) << c.reply;
    EXPECT_EQ(r.error(), c.error) << c.reply;
  }
  const Scripted good(nlohmann::json{{"reply", R"({"id":"$ID","imageBase64":"aGVsbG8=","recipeVersion":"norvale-raw-v3-adaptive"})"}});
  auto r = renderer::render(good.setup(dir_ / "helpers"), dir_ / "x.dng", Look::Natural, Format::Jpg, 90,
                            renderer::Size::Full, never_);
  ASSERT_TRUE(r) << r.error();
  // The base64 text of the reply is decoded into the returned bytes.
  EXPECT_EQ(*r, "hello");
}

TEST_F(RendererDriver, StagingRefusesWhatIsNotTheVerifiedFile) {
  const fs::path project = dir_ / "project";
  const fs::path folder = project / "cache" / "raw-export";
  // Counts entries in the staging folder, 0 when the folder does not exist yet.
  auto count_staged = [&] {
    size_t n = 0;
    if (fs::exists(folder)) {
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    }
    return n;
  };

  auto id = platform::filesystem::identity(media("shot.dng"));
  ASSERT_TRUE(id);
  auto digest = platform::filesystem::hash(media("shot.dng"));
  ASSERT_TRUE(digest);
  // Digest and identity both taken from the file itself, so the check passes.
  auto ok = renderer::stage(project, media("shot.dng"), *digest, *id);
  ASSERT_TRUE(ok) << ok.error();
  // Assigning an error destroys the Staged it held, which removes the copy.
  ok = std::unexpected("dropped");
  EXPECT_EQ(count_staged(), 0u);

  // A supplied digest that the test expects not to match the file's hash; the refusal leaves no
  // copy behind.
  auto changed = renderer::stage(project, media("shot.dng"), std::string(64, '0'), std::nullopt);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "RAW source changed. Export stopped.");
  EXPECT_EQ(count_staged(), 0u);

  // An identity that is not the file's own is refused with its own text.
  auto other = renderer::stage(project, media("shot.dng"), std::nullopt, "unix:1:2");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "RAW source identity changed.");

  const fs::path fifo = dir_ / "pipe.dng";
  // A named pipe has a .dng name but is not a regular file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto pipe = renderer::stage(project, fifo, std::nullopt, std::nullopt);
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error(), "RAW source is not the verified regular file.");

  fs::create_directories(dir_ / "real");
  fs::copy_file(media("shot.dng"), dir_ / "real" / "shot.dng");
  // The source path goes through a symbolic link to a directory, which staging refuses even though
  // the file behind it is real.
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  auto linked = renderer::stage(project, dir_ / "link" / "shot.dng", std::nullopt, std::nullopt);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().find("Symbolic link"), std::string::npos) << linked.error();
  EXPECT_EQ(count_staged(), 0u);

  // A source without an extension is staged with .raw.
  auto bare = renderer::stage(project, media("noext"), std::nullopt, std::nullopt);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->path().extension(), ".raw");

  // A staged copy replaced by someone else is left alone when dropped (the
  // old file is kept aside so that its inode cannot come back).
  const fs::path path = bare->path();
  fs::rename(path, dir_ / "kept-aside");
  std::ofstream(path) << "someone else's";
  bare = std::unexpected("dropped");
  EXPECT_TRUE(fs::exists(path));
}

// The project folder itself is a link; staging refuses before it creates any cache folder behind
// it.
TEST_F(RendererDriver, LinkInTheProjectPathWritesNothing) {
  fs::create_directories(dir_ / "real-project");
  fs::create_directory_symlink(dir_ / "real-project", dir_ / "project");
  auto r = renderer::stage(dir_ / "project", media("shot.dng"), std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Symbolic link"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(dir_ / "real-project" / "cache"));
}

}  // namespace

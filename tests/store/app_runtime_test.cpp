/*
 * Tests the runtime's Activity, which hands out MoveGuard objects from begin, begin_export,
 * begin_scan and begin_update and refuses conflicting requests with user-facing messages. Dropping
 * a guard, even on another thread, clears only the flags that guard set. A busy listener hears
 * changes of the moving flag, and confirm_quit asks a QuitPrompt at most once at a time while a
 * move or export runs. A second fixture puts a script named xdg-open alone on PATH with no session
 * bus, so open_https and reveal launch it and the test reads the arguments it wrote to a file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "store/app_runtime.hpp"
#include "support/temp_dir.hpp"

namespace {

using store::app_runtime::Activity;
using store::app_runtime::MoveGuard;

enum class Op { Busy, Export, Scan, Update };

// Maps each Op to its begin call so tests can walk every ordered pair; the final return is reached
// only for a value outside the four enumerators.
common::Result<MoveGuard> take(Activity& a, Op op) {
  switch (op) {
    case Op::Busy:
      return a.begin();
    case Op::Export:
      return a.begin_export();
    case Op::Scan:
      return a.begin_scan();
    case Op::Update:
      return a.begin_update();
  }
  return std::unexpected("?");
}

// One guard is held while a second is requested. Per the table: Busy, Export and Update all block
// a later Busy or Export. A scan coexists with Busy and Export, but a second scan is refused. An
// update is refused while any other guard is held, even another update.
TEST(AppRuntimeActivity, RefusalMatrix) {
  // An empty string marks success; the check below tests its first character against 0.
  constexpr const char* kOk = "";
  const char* busy = "A move, Undo or RAW export is already running.";
  struct Case {
    Op held;
    Op wanted;
    const char* result;
  };
  const Case cases[] = {
      {Op::Busy, Op::Busy, busy},
      {Op::Busy, Op::Export, busy},
      {Op::Busy, Op::Scan, kOk},
      {Op::Busy, Op::Update, "Norvale can update after the move, Undo or RAW export finishes."},
      {Op::Export, Op::Busy, busy},
      {Op::Export, Op::Export, busy},
      {Op::Export, Op::Scan, kOk},
      {Op::Export, Op::Update, "Norvale can update after the move, Undo or RAW export finishes."},
      {Op::Scan, Op::Busy, kOk},
      {Op::Scan, Op::Export, kOk},
      {Op::Scan, Op::Scan, "A scan is already running."},
      {Op::Scan, Op::Update, "Norvale can update after the scan finishes."},
      {Op::Update, Op::Busy, busy},
      {Op::Update, Op::Export, busy},
      {Op::Update, Op::Scan, "Norvale can scan after the update finishes."},
      {Op::Update, Op::Update, "Norvale can update after the move, Undo or RAW export finishes."},
  };
  for (const auto& c : cases) {
    Activity a;
    auto held = take(a, c.held);
    ASSERT_TRUE(held) << held.error();
    auto second = take(a, c.wanted);
    // Op has no printer, so the label uses the enumerators' integers: Busy 0, Export 1, Scan 2,
    // Update 3.
    std::string label = std::to_string(int(c.held)) + " then " + std::to_string(int(c.wanted));
    if (*c.result == 0) {
      EXPECT_TRUE(second) << label << ": " << second.error();
    } else {
      ASSERT_FALSE(second) << label;
      EXPECT_EQ(second.error(), c.result) << label;
    }
  }
}

// Nested guards show flag ownership: an export sets moving and exporting, an update sets moving
// and updating, and a scan sets only scanning. Each guard's end clears its own flags and leaves
// the others set.
TEST(AppRuntimeActivity, ReleasingClearsExactlyTheGuardsFlags) {
  Activity a;
  {
    auto scan = a.begin_scan();
    ASSERT_TRUE(scan);
    {
      auto exp = a.begin_export();
      ASSERT_TRUE(exp);
      EXPECT_TRUE(a.moving());
      EXPECT_TRUE(a.exporting());
      // The guard may end on another thread, as a RAW export does.
      std::thread([g = std::move(*exp)] {}).join();
    }
    EXPECT_FALSE(a.moving());
    EXPECT_FALSE(a.exporting());
    EXPECT_TRUE(a.scanning());
  }
  EXPECT_FALSE(a.scanning());
  {
    auto upd = a.begin_update();
    ASSERT_TRUE(upd);
    EXPECT_TRUE(a.moving());
    EXPECT_TRUE(a.updating());
  }
  EXPECT_FALSE(a.moving());
  EXPECT_FALSE(a.updating());
  EXPECT_TRUE(a.begin());  // free again
}

// The window follows the busy flag by these calls alone: each one comes
// after the flag changed, a refusal or a scan makes none, and a moved guard
// tells once.
TEST(AppRuntimeActivity, TheBusyListenerHearsEveryChangeOfTheBusyFlagOnly) {
  Activity a;
  std::vector<bool> heard;
  // The listener records moving() at each call, so {true, false} means exactly one call after the
  // flag turned on and one after it turned off.
  a.set_busy_listener([&] { heard.push_back(a.moving()); });
  for (Op op : {Op::Busy, Op::Export, Op::Update}) {
    heard.clear();
    {
      auto held = take(a, op);
      ASSERT_TRUE(held);
      // A refused begin must not notify; if it did, heard would hold three entries.
      EXPECT_FALSE(take(a, Op::Busy)) << "refused while held";
      // The guard moved into the lambda ends when the thread finishes; the moved-from original,
      // destroyed at the end of the block, must not notify a second time.
      std::thread([g = std::move(*held)] {}).join();
    }
    EXPECT_EQ(heard, (std::vector<bool>{true, false})) << int(op);
  }
  heard.clear();
  { auto scan = take(a, Op::Scan); }
  EXPECT_TRUE(heard.empty());
  // After clearing the listener, a Busy guard's start and end reach nothing, so heard stays empty.
  a.set_busy_listener(nullptr);
  { auto busy = a.begin(); }
  EXPECT_TRUE(heard.empty());
}

TEST(AppRuntimeActivity, KeepAwakeWithoutASystemBusIsAbsentAndHarmless) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/norvale-test-bus", 1);
  Activity a;
  auto g = a.begin();
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->keeps_awake());
  EXPECT_TRUE(a.moving());
}

// A stand-in for the window's dialog: answers when told to.
class ScriptedPrompt : public store::app_runtime::QuitPrompt {
 public:
  // Records the question and keeps the callback unanswered, so the test chooses when and how the
  // prompt answers.
  void ask(const store::app_runtime::QuitQuestion& q, std::function<void(bool)> answer) override {
    ++shown;
    question = q;
    pending = std::move(answer);
  }
  void exit(int code) override { exits.push_back(code); }
  // Empties pending before calling, so a stray second answer has nothing to run. Calling from a
  // new thread checks that Activity accepts the answer from another thread.
  void answer(bool quit) {
    auto f = std::move(pending);
    pending = nullptr;
    std::thread(f, quit).join();  // answered on the dialog's own thread
  }
  int shown = 0;
  store::app_runtime::QuitQuestion question;
  std::function<void(bool)> pending;
  std::vector<int> exits;
};

// should_confirm_quit is true here only once a move guard is held. A repeated confirm_quit while
// open does not ask again. Answering false closes the prompt without exiting and keeps the move.
// Answering true calls exit(0) and marks the quit confirmed, after which no confirmation is wanted
// even though the move guard is still held.
TEST(AppRuntimeActivity, QuitQuestion) {
  Activity a;
  ScriptedPrompt prompt;
  EXPECT_FALSE(a.should_confirm_quit());
  auto scan = a.begin_scan();
  EXPECT_FALSE(a.should_confirm_quit());  // a scan does not hold the quit

  auto move = a.begin();
  ASSERT_TRUE(a.should_confirm_quit());
  a.confirm_quit(prompt);
  a.confirm_quit(prompt);  // already showing
  EXPECT_EQ(prompt.shown, 1);
  EXPECT_EQ(prompt.question.title, "Quit Norvale?");
  EXPECT_EQ(prompt.question.confirm, "Quit");
  EXPECT_EQ(prompt.question.cancel, "Keep Working");
  EXPECT_EQ(prompt.question.message,
            "Photos are still being moved. If you quit, Norvale will check the move and help you finish it next time.");
  prompt.answer(false);
  EXPECT_FALSE(a.quit_prompt_open());
  EXPECT_TRUE(prompt.exits.empty());
  EXPECT_TRUE(a.moving());

  a.confirm_quit(prompt);
  EXPECT_EQ(prompt.shown, 2);
  prompt.answer(true);
  EXPECT_EQ(prompt.exits, std::vector<int>{0});
  EXPECT_TRUE(a.quit_confirmed());
  EXPECT_FALSE(a.should_confirm_quit());
}

// Whether the message speaks of moving or exporting depends on which guard is held.
TEST(AppRuntimeActivity, QuitQuestionDuringAnExport) {
  Activity a;
  ScriptedPrompt prompt;
  auto exp = a.begin_export();
  a.confirm_quit(prompt);
  EXPECT_EQ(prompt.question.message,
            "RAW photos are still being exported. If you quit, your completed Move and finished exports are kept. "
            "Norvale will offer to continue the export next time.");
}

// A stand-in "xdg-open" first in PATH records its arguments; without a
// session bus, reveal falls back to it.
class AppRuntimeOpen : public ::testing::Test {
 protected:
  // The script prints each argument on its own line to opened.tmp, then renames it to opened so
  // the test never reads a half-written file. mv is called by absolute path because PATH holds
  // only this bin directory. Without a session bus address, reveal must fall back to the script.
  void SetUp() override {
    auto bin = dir.path() / "bin";
    std::filesystem::create_directory(bin);
    auto script = dir.write("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                               (dir.path() / "opened.tmp").string() + "\"\n/bin/mv \"" +
                                               (dir.path() / "opened.tmp").string() + "\" \"" +
                                               (dir.path() / "opened").string() + "\"\n");
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", bin.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  }
  // Polls every 10 ms for up to 10 s because the opener runs as a separate process that may finish
  // after the call returns; nullopt means it never wrote.
  std::optional<std::string> opened() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(dir.path() / "opened")) return test_support::read_file(dir.path() / "opened");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  test_support::TempDir dir;
};

TEST_F(AppRuntimeOpen, SecureWebPagesOnly) {
  // Plain http, an uppercase scheme, a single slash, an empty string and another scheme are all
  // refused with one message.
  for (const char* refused : {"http://example.com", "HTTPS://example.com", "https:/", "", "ftp://x.y/z"}) {
    auto r = store::app_runtime::open_https(refused);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error(), "Only secure web pages can be opened.") << refused;
  }
  ASSERT_TRUE(store::app_runtime::open_https("https://x; rm -rf ~"));
  EXPECT_EQ(opened(), "https://x; rm -rf ~\n");  // one argument, never a shell
}

TEST_F(AppRuntimeOpen, RevealAFileOpensItsFolder) {
  // For a file, its containing folder is opened, and the space in the file name does not split the
  // path passed.
  auto file = dir.write("photos/a b.jpg", "x");
  ASSERT_TRUE(store::app_runtime::reveal(file));
  EXPECT_EQ(opened(), (dir.path() / "photos").string() + "\n");
}

TEST_F(AppRuntimeOpen, RevealAFolderOpensIt) {
  std::filesystem::create_directory(dir.path() / "folder");
  ASSERT_TRUE(store::app_runtime::reveal(dir.path() / "folder"));
  EXPECT_EQ(opened(), (dir.path() / "folder").string() + "\n");
}

TEST_F(AppRuntimeOpen, RevealOfAMissingPath) {
  auto r = store::app_runtime::reveal(dir.path() / "missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "This file or folder isn't available.");
}

TEST_F(AppRuntimeOpen, MissingOpenerIsTheSystemsError) {
  ::setenv("PATH", (dir.path() / "nowhere").c_str(), 1);
  auto r = store::app_runtime::open_https("https://example.com");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("os error 2"), std::string::npos) << r.error();
}

}  // namespace

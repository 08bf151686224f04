#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "platform/this_process.hpp"

namespace {

TEST(Process, RunCollectsOutputAndStatus) {
  platform::process::Options o;
  o.argv = {"/bin/sh", "-c", "cat; echo err >&2; exit 3"};
  auto r = platform::process::run(o, "hello");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "hello");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_TRUE(r->status.exited);
  EXPECT_EQ(r->status.code, 3);
}

TEST(Process, TimeoutKillsAndReaps) {
  platform::process::Options o;
  // Far longer than the test's own time-out: returning at all shows the kill.
  o.argv = {"/bin/sleep", "3600"};
  auto r = platform::process::run(o, "", std::chrono::milliseconds(100));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->status.exited);
}

TEST(Process, LinesWithDeadlineAndKill) {
  platform::process::ignore_sigpipe();
  platform::process::Options o;
  o.argv = {"/bin/cat"};
  auto c = platform::process::Child::spawn(o);
  ASSERT_TRUE(c) << c.error();
  platform::process::LineReader reader(c->stdout_fd());
  ASSERT_TRUE(c->write_all("one\ntwo\nthr"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  EXPECT_EQ(reader.read_line(deadline).line, "one");
  EXPECT_EQ(reader.read_line(deadline).line, "two");
  auto t = reader.read_line(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  EXPECT_EQ(t.outcome, platform::process::LineReader::Outcome::Timeout);
  c->kill();
  auto st = c->wait();
  EXPECT_FALSE(st.exited);
  EXPECT_FALSE(c->write_all("x"));  // a dead reader is an error, not a signal
}

// What the shared line reader hands out of a whole output, for each rule.
TEST(Process, LineReaderRules) {
  using Outcome = platform::process::LineOutcome;
  struct Case {
    const char* what;
    std::string output;
    platform::process::LineRules rules;
    std::vector<std::pair<Outcome, std::string>> reads;
  } cases[] = {
      {"a last line without a line feed",
       "one\nlast",
       {},
       {{Outcome::Line, "one"}, {Outcome::Line, "last"}, {Outcome::Eof, ""}}},
      {"a line at the limit, then one past it",
       "0123456789\n" + std::string(11, 'x') + "\nafter\n",
       {.max_line = 10},
       {{Outcome::Line, "0123456789"}, {Outcome::TooLong, ""}}},
      {"a last line past the limit",
       "one\n" + std::string(20, 'x'),
       {.max_line = 10},
       {{Outcome::Line, "one"}, {Outcome::TooLong, ""}}},
      {"bytes that are not UTF-8, when asked",
       "caf\xC3\xA9\ncaf\xE9\n",
       {.check_utf8 = true},
       {{Outcome::Line, "caf\xC3\xA9"}, {Outcome::NotUtf8, ""}}},
      {"bytes that are not UTF-8, unchecked", "caf\xE9\n", {}, {{Outcome::Line, "caf\xE9"}, {Outcome::Eof, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], c.output.data(), c.output.size()), static_cast<ssize_t>(c.output.size()));
    ::close(fds[1]);
    platform::process::LineReader reader(fds[0], c.rules);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (const auto& [outcome, line] : c.reads) {
      const auto read = reader.read_line(deadline);
      EXPECT_EQ(read.outcome, outcome);
      EXPECT_EQ(read.line, line);
    }
    ::close(fds[0]);
  }
}

TEST(Process, LineChannelWaitsWithDeadlineAndCancelAndStopsWhenDropped) {
  using Outcome = platform::process::LineOutcome;
  platform::process::ignore_sigpipe();
  platform::process::Options o;
  o.argv = {"/bin/cat"};
  auto c = platform::process::Child::spawn(o);
  ASSERT_TRUE(c) << c.error();
  auto channel = platform::process::LineChannel::start(c->stdout_fd(), {.max_line = 100});
  ASSERT_TRUE(channel) << channel.error();
  const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(50); };
  const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(30);

  ASSERT_TRUE(c->write_all("one\ntwo\n"));
  EXPECT_EQ((*channel)->receive(later).line, "one");
  EXPECT_EQ((*channel)->receive(later).line, "two");
  EXPECT_EQ((*channel)->receive(soon()).outcome, Outcome::Timeout);
  std::atomic<bool> cancel{true};
  EXPECT_EQ((*channel)->receive(later, &cancel).outcome, Outcome::Cancelled);
  // Lines keep flowing after a timeout or a cancel.
  ASSERT_TRUE(c->write_all("three\n"));
  EXPECT_EQ((*channel)->receive(later).line, "three");

  // Dropped while the child still runs and writes nothing: the reader is
  // woken and joined instead of waiting on the pipe for ever.
  channel->reset();
  c->close_stdin();
  c->wait();

  // The end of the output ends the channel, and it says so every time.
  auto echo = platform::process::Child::spawn({.argv = {"/bin/echo", "-n", "last"}});
  ASSERT_TRUE(echo) << echo.error();
  auto ended = platform::process::LineChannel::start(echo->stdout_fd(), {});
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ((*ended)->receive(later).line, "last");
  EXPECT_EQ((*ended)->receive(later).outcome, Outcome::Eof);
  EXPECT_EQ((*ended)->receive(later).outcome, Outcome::Eof);
  echo->wait();
}

TEST(Process, MissingProgramIsAnError) {
  platform::process::Options o;
  o.argv = {"/nonexistent/program"};
  auto c = platform::process::Child::spawn(o);
  // posix_spawn may report the failure at once or as exit status 127.
  if (c) {
    auto st = c->wait();
    EXPECT_EQ(st.code, 127);
  } else {
    EXPECT_NE(c.error().find("os error"), std::string::npos);
  }
}

// The identity is the build id the linker wrote into this test program, as
// the binary tools read it from the file.
TEST(ThisProcess, CodeIdentityIsTheProgramsBuildId) {
  platform::process::Options o;
  o.argv = {"/bin/sh", "-c", "readelf -n /proc/$PPID/exe | sed -n 's/^ *Build ID: *//p'"};
  auto r = platform::process::run(o);
  ASSERT_TRUE(r) << r.error();
  auto identity = platform::code_identity();
  ASSERT_TRUE(identity);
  EXPECT_EQ(*identity + "\n", r->out);
  EXPECT_EQ(identity->size(), 40u);
}

}  // namespace

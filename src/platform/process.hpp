// Child processes with piped standard streams, started with an argument
// vector (never through a shell), checked without blocking, killed and
// always reaped.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace platform::process {

enum class Stream { Pipe, Null, Inherit };

struct Options {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::pair<std::string, std::string>> set_env;
  std::vector<std::string> unset_env;
  std::optional<std::string> cwd;
  Stream in = Stream::Pipe;
  Stream out = Stream::Pipe;
  Stream err = Stream::Pipe;
  bool search_path = false;  // look argv[0] up in PATH
  // Start the program from this open descriptor instead of by the path in
  // argv[0] (which is then only the child's name for itself): the bytes that
  // run are those of the file that was opened and checked, whatever the path
  // names by now. Not combined with search_path.
  int program_fd = -1;
  // false: the child gets set_env alone, nothing of our environment.
  bool inherit_env = true;
};

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // exit code, or the signal number
  bool success() const { return exited && code == 0; }
  std::string describe() const;
};

class Child {
 public:
  [[nodiscard]] static common::Result<Child> spawn(const Options& options);

  Child() = default;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child still running when dropped is killed and reaped.
  ~Child();

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }

  // Writes everything to the child's standard input; a closed pipe gives the
  // OS error (SIGPIPE must be ignored by the process).
  [[nodiscard]] common::Result<void> write_all(std::string_view bytes);
  void close_stdin();

  std::optional<ExitStatus> try_wait();
  ExitStatus wait();
  // SIGKILL; the exit is collected by the next wait.
  void kill();
  bool running();

 private:
  void close_fds();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::optional<ExitStatus> status_;
};

// How a line of a child's output was read, or why none was.
enum class LineOutcome {
  Line,
  Eof,      // the output ended; a last line without a line feed came before
  Timeout,  // the deadline passed first
  Error,    // a read failed; the line holds the OS error's text
  TooLong,  // a line passed the limit
  NotUtf8,  // a line is not UTF-8 (only when asked to check)
  Stopped,  // the wake descriptor became readable
  Cancelled,
};

struct LineRules {
  size_t max_line = 64 * 1024 * 1024;
  bool check_utf8 = false;
  // Readable when the reading should stop (a pipe the owner writes to).
  int wake_fd = -1;
};

// Reads lines from a descriptor with a deadline, keeping what follows the
// line for the next call. A last line that the output ends without a line
// feed is still handed out. After TooLong, NotUtf8 or Error the reader is
// spent.
class LineReader {
 public:
  using Outcome = LineOutcome;
  struct Read {
    Outcome outcome;
    std::string line;  // without the newline; the error text for Error
  };
  explicit LineReader(int fd, size_t max_line = LineRules{}.max_line) : fd_(fd), rules_{.max_line = max_line} {}
  LineReader(int fd, LineRules rules) : fd_(fd), rules_(rules) {}
  Read read_line(std::chrono::steady_clock::time_point deadline);
  void reset(int fd) {
    fd_ = fd;
    buf_.clear();
  }

 private:
  Read take(size_t end, size_t skip);
  int fd_;
  LineRules rules_;
  std::string buf_;
};

// A child's output read line by line on a thread of its own, so that the
// caller waits for a line with a deadline and a cancel flag, and the child
// never blocks on a full pipe between requests. Dropping the channel wakes
// the reader and joins it; the descriptor stays its owner's and must stay
// open until then.
class LineChannel {
 public:
  [[nodiscard]] static common::Result<std::unique_ptr<LineChannel>> start(int fd, LineRules rules);
  LineChannel(const LineChannel&) = delete;
  LineChannel& operator=(const LineChannel&) = delete;
  ~LineChannel();

  // The next line, or why there is none: Timeout and Cancelled leave the
  // channel as it was; every other outcome ends it, and is answered again.
  LineReader::Read receive(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel = nullptr);

  struct State;

 private:
  explicit LineChannel(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timed_out = false;
  bool cancelled = false;
};

struct Limits {
  std::chrono::milliseconds timeout = std::chrono::minutes(5);
  // Raised by another thread to stop the child early; polled.
  const std::atomic<bool>* cancel = nullptr;
  // Bytes kept of each output; one byte more than this is kept so that the
  // caller can tell an output that went over, the rest is read and dropped.
  size_t max_out = SIZE_MAX - 1;
  size_t max_err = SIZE_MAX - 1;
};

// Feeds `input` to a started child (then closes its standard input),
// collects its piped outputs and waits for it to end; killed when the
// timeout passes or the cancel flag is raised. The child is reaped on every
// path, also when it closes its outputs and keeps running.
Output communicate(Child& child, std::string_view input, const Limits& limits);

// Runs to completion with standard input given (then closed), collecting both
// outputs; killed after the timeout.
[[nodiscard]] common::Result<Output> run(const Options& options, std::string_view input = {},
                                         std::chrono::milliseconds timeout = std::chrono::minutes(5));

// Reads everything left on a descriptor until end of file.
std::string drain(int fd);

// Ignores SIGPIPE once for the whole process, so that a child that went away
// turns a write into an error instead of ending the application.
void ignore_sigpipe();

}  // namespace platform::process

/*
 * Starts child processes and exchanges data with them over pipes. Child::spawn makes the pipes,
 * the environment and the argument vector, then starts the program by path through posix_spawn, or
 * by fork and fexecve when a program descriptor is given; it keeps only the parent's pipe ends.
 * communicate and run feed input and collect output in one polling loop that also watches the
 * deadline, the cancel flag and the child's exit. LineReader splits a descriptor's bytes into
 * lines, and LineChannel runs one on its own thread, queueing lines for receive under a mutex.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"

extern char** environ;

namespace platform::process {

std::string ExitStatus::describe() const {
  if (exited) return fmt::format("exit status: {}", code);
  return fmt::format("signal: {} ({})", code, strsignal(code));
}

// The source is left with no pid and no descriptors, so its destructor neither kills nor closes
// anything.
Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_(std::exchange(o.in_, -1)),
      out_(std::exchange(o.out_, -1)),
      err_(std::exchange(o.err_, -1)),
      status_(o.status_) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // This object's own cleanup runs first: a child it still held is killed and reaped and its
    // pipes closed before the other's are taken over.
    this->~Child();
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
    status_ = o.status_;
  }
  return *this;
}

Child::~Child() {
  // Dropping an unreaped child kills it and waits, so no zombie is left behind.
  if (pid_ > 0 && !status_) {
    kill();
    wait();
  }
  close_fds();
  pid_ = -1;
}

void Child::close_fds() {
  for (int* fd : {&in_, &out_, &err_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void Child::close_stdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

common::Result<void> Child::write_all(std::string_view bytes) {
  // A stdin that was closed or never piped reports EPIPE, as a write to a closed pipe would.
  if (in_ < 0) return std::unexpected(common::os_error(EPIPE));
  while (!bytes.empty()) {
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // EAGAIN only arises once the descriptor is non-blocking; wait up to 100 ms for room, then
      // retry.
      if (errno == EAGAIN) {
        pollfd p{in_, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return std::unexpected(common::last_os_error());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

static ExitStatus decode(int st) {
  if (WIFEXITED(st)) return {true, WEXITSTATUS(st)};
  return {false, WIFSIGNALED(st) ? WTERMSIG(st) : 0};
}

std::optional<ExitStatus> Child::try_wait() {
  // A collected status is answered from the cache; a Child with no process gives nullopt.
  if (status_ || pid_ <= 0) return status_;
  int st = 0;
  pid_t r;
  do r = ::waitpid(pid_, &st, WNOHANG);
  while (r < 0 && errno == EINTR);
  // r is 0 while the child still runs, and a failed waitpid also leaves status_ empty, so the next
  // call asks again.
  if (r == pid_) status_ = decode(st);
  return status_;
}

ExitStatus Child::wait() {
  if (status_ || pid_ <= 0) return status_.value_or(ExitStatus{});
  int st = 0;
  pid_t r;
  do r = ::waitpid(pid_, &st, 0);
  while (r < 0 && errno == EINTR);
  // Even a failed waitpid, such as ECHILD, is recorded as {false, 0}, so the process is never
  // waited for twice.
  status_ = r == pid_ ? decode(st) : ExitStatus{false, 0};
  return *status_;
}

void Child::kill() {
  // No signal once the status is known: after reaping, the pid may belong to another process.
  if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
}

// Also reaps: a child found ended has its status stored by try_wait.
bool Child::running() { return pid_ > 0 && !try_wait(); }

namespace {

// The child's side of a start from a descriptor, between fork and exec: only
// async-signal-safe calls, nothing that allocates. The exec failure goes back
// to the parent through `report`, which the exec itself closes on success.
[[noreturn]] void exec_from_descriptor(int program_fd, const int (&wiring)[3], const char* cwd, char* const* argv,
                                       char* const* envp, int report) {
  // Signal dispositions and the mask survive fork; SIGPIPE goes back to default and nothing stays
  // blocked, as start_by_path asks of posix_spawn.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // wiring[k] is the descriptor to place on stream k, or -1 to keep the inherited one.
  for (int target = 0; target < 3; ++target) {
    int from = wiring[target];
    if (from < 0) continue;
    // dup2 onto itself keeps close-on-exec; clear it instead.
    if (from == target ? ::fcntl(target, F_SETFD, 0) != 0 : ::dup2(from, target) < 0) {
      // _exit, not exit, so atexit handlers and stdio buffers copied from the parent do not run in
      // the child.
      int e = errno;
      (void)!::write(report, &e, sizeof e);
      ::_exit(127);
    }
  }
  if (cwd && ::chdir(cwd) != 0) {
    int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  }
  ::fexecve(program_fd, argv, envp);
  // fexecve returns only on failure; on success the close-on-exec report pipe closes and the
  // parent reads end of file.
  int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

// The descriptors of one start: the pipes to the child, the exec report of a
// start from a descriptor and the /dev/null it hands on.
struct Descriptors {
  // -1 marks a descriptor not made yet, so close_all is correct at any stage of a start.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
  int null_fd = -1;

  void close_all() {
    for (int* p : {in, out, err, report})
      for (int k = 0; k < 2; ++k)
        if (p[k] >= 0) ::close(p[k]);
    if (null_fd >= 0) ::close(null_fd);
  }
};

// "NAME=value" for the child: this process's environment when it is
// inherited, less the names to unset, with the values to set.
std::vector<std::string> environment(const Options& o) {
  // A map: a name that repeats keeps its last value, and the strings come out sorted by name.
  std::map<std::string, std::string> env;
  for (char** e = o.inherit_env ? environ : nullptr; e && *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    // An entry without '=' is dropped; the value is all after the first '=', so A=b=c gives A the
    // value b=c.
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Unsetting comes before setting, so a name in both lists ends up set.
  for (auto& k : o.unset_env) env.erase(k);
  for (auto& [k, v] : o.set_env) env[k] = v;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  return env_strings;
}

// posix_spawn cannot start a descriptor: fork and fexecve, with every
// descriptor the child needs prepared here, before the fork. The child's
// exec failure comes back as this start's error.
common::Result<pid_t> start_from_descriptor(const Options& o, Descriptors& d, char* const* argv, char* const* envp) {
  // One read-write /dev/null serves every stream set to Null.
  bool needs_null = o.in == Stream::Null || o.out == Stream::Null || o.err == Stream::Null;
  if ((needs_null && (d.null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC)) < 0) || ::pipe2(d.report, O_CLOEXEC) != 0)
    return std::unexpected(common::last_os_error());
  // The child's end of a pipe: the read end for stdin, the write end for the outputs; Inherit
  // gives -1.
  auto source = [&](Stream s, const int* pipe, bool child_reads) {
    if (s == Stream::Pipe) return child_reads ? pipe[0] : pipe[1];
    return s == Stream::Null ? d.null_fd : -1;
  };
  const int wiring[3] = {source(o.in, d.in, true), source(o.out, d.out, false), source(o.err, d.err, false)};
  const char* cwd = o.cwd ? o.cwd->c_str() : nullptr;
  pid_t pid = ::fork();
  if (pid == 0) exec_from_descriptor(o.program_fd, wiring, cwd, argv, envp, d.report[1]);
  if (pid < 0) return std::unexpected(common::last_os_error());
  ::close(d.report[1]);
  d.report[1] = -1;
  int child_errno = 0;
  ssize_t n;
  do n = ::read(d.report[0], &child_errno, sizeof child_errno);
  while (n < 0 && errno == EINTR);
  // A whole int means a step before or at exec failed; a successful exec gives n == 0.
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int st = 0;
    // The failed child has already called _exit; it is reaped here so no zombie remains.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    return std::unexpected(common::os_error(child_errno));
  }
  return pid;
}

// Starts `program` (searched on PATH when asked) with posix_spawn.
common::Result<pid_t> start_by_path(const Options& o, const Descriptors& d, const std::string& program,
                                    char* const* argv, char* const* envp) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Pipe ends are duplicated onto the target; Null opens /dev/null read-only for stdin and
  // write-only for the outputs; Inherit adds nothing.
  auto wire = [&](Stream s, const int* pipe, int target, bool child_reads) {
    if (s == Stream::Pipe)
      posix_spawn_file_actions_adddup2(&fa, child_reads ? pipe[0] : pipe[1], target);
    else if (s == Stream::Null)
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
  };
  wire(o.in, d.in, 0, true);
  wire(o.out, d.out, 1, false);
  wire(o.err, d.err, 2, false);
  if (o.cwd) posix_spawn_file_actions_addchdir_np(&fa, o.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling even where we ignore SIGPIPE.
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = o.search_path ? posix_spawnp(&pid, program.c_str(), &fa, &attr, argv, envp)
                         : posix_spawn(&pid, program.c_str(), &fa, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number rather than setting errno, hence os_error(rc).
  if (rc != 0) return std::unexpected(common::os_error(rc));
  return pid;
}

}  // namespace

common::Result<Child> Child::spawn(const Options& o) {
  // argv[0] is required: it is the path for start_by_path and the child's own name.
  if (o.argv.empty()) return std::unexpected(std::string("no program to start"));
  Descriptors d;
  // Close-on-exec keeps these ends out of other children; in the child dup2 clears the flag on 0
  // to 2, and exec_from_descriptor clears it with fcntl when a pipe end already sits on its
  // target.
  if ((o.in == Stream::Pipe && ::pipe2(d.in, O_CLOEXEC) != 0) ||
      (o.out == Stream::Pipe && ::pipe2(d.out, O_CLOEXEC) != 0) ||
      (o.err == Stream::Pipe && ::pipe2(d.err, O_CLOEXEC) != 0)) {
    auto e = common::last_os_error();
    d.close_all();
    return std::unexpected(e);
  }

  // envp and argv point into env_strings and args, which must outlive the start; copying o.argv
  // gives writable char* without touching the options.
  std::vector<std::string> env_strings = environment(o);
  std::vector<char*> envp, argv;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = o.argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  // A set program descriptor wins; search_path is then not consulted.
  auto pid = o.program_fd >= 0 ? start_from_descriptor(o, d, argv.data(), envp.data())
                               : start_by_path(o, d, args[0], argv.data(), envp.data());
  if (!pid) {
    d.close_all();
    return std::unexpected(pid.error());
  }
  Child c;
  c.pid_ = *pid;
  // Closing the child's end here is what lets the child see end of file on stdin and lets us see
  // end of file on its outputs.
  if (o.in == Stream::Pipe) {
    ::close(d.in[0]);
    c.in_ = std::exchange(d.in[1], -1);
    d.in[0] = -1;
  }
  if (o.out == Stream::Pipe) {
    ::close(d.out[1]);
    c.out_ = std::exchange(d.out[0], -1);
    d.out[1] = -1;
  }
  if (o.err == Stream::Pipe) {
    ::close(d.err[1]);
    c.err_ = std::exchange(d.err[0], -1);
    d.err[1] = -1;
  }
  // What is left, such as the report pipe or /dev/null, closes here.
  d.close_all();
  return c;
}

LineReader::Read LineReader::take(size_t end, size_t skip) {
  // A line over max_line is refused even with its line feed present; the buffer is not trimmed, so
  // the reader is spent.
  if (end > rules_.max_line) return {Outcome::TooLong, {}};
  Read read{Outcome::Line, buf_.substr(0, end)};
  // The line is consumed before the UTF-8 check, so a NotUtf8 line is gone from the buffer.
  buf_.erase(0, end + skip);
  if (rules_.check_utf8 && !common::is_valid_utf8(read.line)) return {Outcome::NotUtf8, {}};
  return read;
}

LineReader::Read LineReader::read_line(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto nl = buf_.find('\n');
    if (nl != std::string::npos) return take(nl, 1);
    // Without a line feed, a buffer already past max_line can never yield a valid line.
    if (buf_.size() > rules_.max_line) return {Outcome::TooLong, {}};
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {Outcome::Timeout, {}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd p[2] = {{fd_, POLLIN, 0}, {rules_.wake_fd, POLLIN, 0}};
    // One extra millisecond makes up for truncation, so poll does not wake just short of the
    // deadline and spin: 2.4 ms left gives 2 + 1 = 3 ms. The cap keeps the value within int.
    int pr = ::poll(p, rules_.wake_fd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left + 1, 1 << 30)));
    if (pr < 0) {
      if (errno == EINTR) continue;
      return {Outcome::Error, common::last_os_error()};
    }
    // poll timed out; the deadline check at the top decides what happens next.
    if (pr == 0) continue;
    // The wake descriptor takes precedence over data waiting on fd_.
    if (rules_.wake_fd >= 0 && p[1].revents) return {Outcome::Stopped, {}};
    char chunk[65536];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {Outcome::Error, common::last_os_error()};
    }
    // Leftover bytes without a line feed become a last line (skip 0); the following call then
    // gives Eof.
    if (n == 0) return buf_.empty() ? Read{Outcome::Eof, {}} : take(buf_.size(), 0);
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

struct LineChannel::State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<LineReader::Read> lines;
  std::optional<LineReader::Read> end;  // why the reading stopped
  int wake_read = -1, wake_write = -1;
  std::thread reader;

  ~State() {
    // The wake byte makes the reader's poll return Stopped, so the join does not wait for the
    // child's output.
    if (wake_write >= 0) {
      const char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_write, &byte, 1);
    }
    if (reader.joinable()) reader.join();
    if (wake_read >= 0) ::close(wake_read);
    if (wake_write >= 0) ::close(wake_write);
  }

  // Runs on the reader thread until an outcome other than Line or Timeout, which is kept in end.
  void read_all(int fd, LineRules rules) {
    rules.wake_fd = wake_read;
    LineReader reader(fd, rules);
    for (;;) {
      // The one-hour deadline only bounds each read; Timeout loops, so only the wake pipe, end of
      // output or a failure ends the thread.
      auto read = reader.read_line(std::chrono::steady_clock::now() + std::chrono::hours(1));
      if (read.outcome == LineOutcome::Timeout) continue;
      std::lock_guard lock(mutex);
      const bool line = read.outcome == LineOutcome::Line;
      if (line)
        lines.push_back(std::move(read));
      else
        end = std::move(read);
      ready.notify_all();
      if (!line) return;
    }
  }
};

LineChannel::LineChannel(std::unique_ptr<State> state) : state_(std::move(state)) {}
LineChannel::~LineChannel() = default;

common::Result<std::unique_ptr<LineChannel>> LineChannel::start(int fd, LineRules rules) {
  auto state = std::make_unique<State>();
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return std::unexpected(common::last_os_error());
  state->wake_read = wake[0];
  state->wake_write = wake[1];
  try {
    // The thread gets a raw State pointer; it stays valid because ~State joins the thread before
    // the members are destroyed.
    state->reader = std::thread(&State::read_all, state.get(), fd, rules);
  } catch (const std::system_error& e) {
    // On failure state is dropped here; ~State writes the wake byte and closes both pipe ends,
    // with no thread to join.
    return std::unexpected(std::string(e.what()));
  }
  return std::unique_ptr<LineChannel>(new LineChannel(std::move(state)));
}

LineReader::Read LineChannel::receive(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel) {
  std::unique_lock lock(state_->mutex);
  for (;;) {
    // Queued lines come before the stored end, so lines read before the output ended are still
    // delivered.
    if (!state_->lines.empty()) {
      auto line = std::move(state_->lines.front());
      state_->lines.pop_front();
      return line;
    }
    // end is copied, not moved, so every later call gives the same outcome.
    if (state_->end) return *state_->end;
    if (cancel && cancel->load()) return {LineOutcome::Cancelled, {}};
    const auto now = std::chrono::steady_clock::now();
    // Cancel is checked before the deadline, so a raised flag wins over an expired deadline.
    if (now >= deadline) return {LineOutcome::Timeout, {}};
    // The cancel flag is only polled.
    state_->ready.wait_until(lock, cancel ? std::min(deadline, now + std::chrono::milliseconds(50)) : deadline);
  }
}

// Blocks until end of file on a blocking descriptor; a read error other than EINTR ends it like
// end of file.
std::string drain(int fd) {
  std::string s;
  if (fd < 0) return s;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(chunk, static_cast<size_t>(n));
  }
  return s;
}

namespace {

enum class Got { Data, Nothing, End };

// Appends what one read gives, keeping at most `cap` + 1 bytes.
Got read_some(int fd, std::string& into, size_t cap) {
  char chunk[65536];
  ssize_t n = ::read(fd, chunk, sizeof chunk);
  // EAGAIN means a non-blocking descriptor has nothing yet; any other error counts as the end.
  if (n < 0) return errno == EINTR || errno == EAGAIN ? Got::Nothing : Got::End;
  if (n == 0) return Got::End;
  // With cap 10 and 8 bytes held, 3 more are kept; once 11 are held room is 0 and further bytes
  // are read and dropped, so the pipe keeps draining.
  size_t room = cap + 1 > into.size() ? cap + 1 - into.size() : 0;
  into.append(chunk, std::min(room, static_cast<size_t>(n)));
  return Got::Data;
}

}  // namespace

Output communicate(Child& child, std::string_view input, const Limits& limits) {
  ignore_sigpipe();
  Output result;
  auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  std::string_view pending = input;
  // Empty input closes stdin at once so the child sees end of file; otherwise stdin turns
  // non-blocking so a full pipe never stalls the loop.
  if (child.stdin_fd() >= 0) {
    if (pending.empty())
      child.close_stdin();
    else
      fcntl(child.stdin_fd(), F_SETFL, O_NONBLOCK);
  }
  // Descriptors still open on our side; -1 once finished (the child closed them).
  int out = child.stdout_fd(), err = child.stderr_fd();
  // Non-blocking outputs let read_some after the exit return at once even while a grandchild holds
  // a pipe.
  for (int fd : {out, err})
    if (fd >= 0) fcntl(fd, F_SETFL, O_NONBLOCK);
  auto cancelled = [&] { return limits.cancel && limits.cancel->load(); };
  for (;;) {
    // Each pass checks the cancel flag, then the deadline, then the exit; kill only signals, and
    // the wait below reaps.
    if (cancelled()) {
      result.cancelled = true;
      child.kill();
      break;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      result.timed_out = true;
      child.kill();
      break;
    }
    if (child.try_wait()) {
      // Ended: take what is left in the pipes without waiting for their end,
      // which a grandchild could hold open.
      while (out >= 0 && read_some(out, result.out, limits.max_out) == Got::Data) {}
      while (err >= 0 && read_some(err, result.err, limits.max_err) == Got::Data) {}
      break;
    }
    std::vector<pollfd> fds;
    if (out >= 0) fds.push_back({out, POLLIN, 0});
    if (err >= 0) fds.push_back({err, POLLIN, 0});
    if (child.stdin_fd() >= 0) fds.push_back({child.stdin_fd(), POLLOUT, 0});
    // Short naps: the exit, the deadline and the cancel flag are only polled.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    // At most 5 ms per poll, less near the deadline: 2.3 ms left gives 2 + 1 = 3 ms.
    int wait_ms = static_cast<int>(std::min<long long>(left, 5));
    int pr = ::poll(fds.data(), fds.size(), wait_ms);
    // A poll error or timeout loops back to the checks at the top.
    if (pr <= 0) continue;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == child.stdin_fd()) {
        // Writes what the pipe takes; a hard error such as EPIPE drops the rest of the input, and
        // stdin closes.
        ssize_t n = ::write(p.fd, pending.data(), pending.size());
        if (n > 0) pending.remove_prefix(static_cast<size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) pending = {};
        if (pending.empty()) child.close_stdin();
      } else if (p.fd == out) {
        // Got::End marks that output finished and drops it from later polls.
        if (read_some(out, result.out, limits.max_out) == Got::End) out = -1;
      } else if (read_some(err, result.err, limits.max_err) == Got::End) {
        err = -1;
      }
    }
  }
  // Reaps on every path: after a kill and after an exit already seen by try_wait.
  result.status = child.wait();
  return result;
}

common::Result<Output> run(const Options& options, std::string_view input, std::chrono::milliseconds timeout) {
  ignore_sigpipe();
  auto child = Child::spawn(options);
  NORVALE_TRY(child);
  // Only the timeout is set: outputs are kept whole and there is no cancel flag.
  return communicate(*child, input, Limits{.timeout = timeout});
}

void ignore_sigpipe() {
  static std::once_flag once;
  // call_once changes the handler a single time even when several threads call.
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace platform::process

/*
 * Starts child processes with posix_spawn and talks to them over pipes. Each standard stream is
 * piped, sent to /dev/null, or, for any other Stream value, left inherited. Child owns the pid and
 * our ends of the pipes; a child that was never reaped is killed and reaped when its Child is
 * destroyed or overwritten. LineReader cuts a descriptor's bytes into lines against a deadline.
 * run feeds input and collects both outputs in one poll loop, then reaps the child, and calls
 * ignore_sigpipe first so that writing to a child that has exited fails with EPIPE instead of
 * ending this process.
 */
#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "common/error.hpp"

// The process environment; spawn copies it and edits the copy.
extern char** environ;

namespace common::process {

// code holds the exit status when exited is set, otherwise the signal number.
std::string ExitStatus::describe() const {
  if (exited) return fmt::format("exit status: {}", code);
  return fmt::format("signal: {} ({})", code, strsignal(code));
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_(std::exchange(o.in_, -1)),
      out_(std::exchange(o.out_, -1)),
      err_(std::exchange(o.err_, -1)),
      status_(o.status_) {}

// Running the destructor first kills and reaps any child this object still held and closes its
// descriptors. o is left with -1 everywhere, so its own destructor does nothing.
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    this->~Child();
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
    status_ = o.status_;
  }
  return *this;
}

// A child that has no status yet gets SIGKILL and is waited for, so it does not stay behind as a
// zombie.
Child::~Child() {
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

// EAGAIN only arises on a non-blocking descriptor. It waits up to 100 ms for room and retries, and
// short writes loop until every byte is written.
std::expected<void, std::string> Child::write_all(std::string_view bytes) {
  if (in_ < 0) return std::unexpected(os_error(EPIPE));
  while (!bytes.empty()) {
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{in_, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return std::unexpected(last_os_error());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Neither exited nor signalled gives {false, 0}.
static ExitStatus decode(int st) {
  if (WIFEXITED(st)) return {true, WEXITSTATUS(st)};
  return {false, WIFSIGNALED(st) ? WTERMSIG(st) : 0};
}

// Once a status is recorded it is returned without calling waitpid again. With WNOHANG, a child
// still running makes waitpid return 0 and leaves the status empty.
std::optional<ExitStatus> Child::try_wait() {
  if (status_ || pid_ <= 0) return status_;
  int st = 0;
  pid_t r;
  do r = ::waitpid(pid_, &st, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == pid_) status_ = decode(st);
  return status_;
}

// A waitpid failure other than EINTR still records {false, 0}, so later calls return at once.
ExitStatus Child::wait() {
  if (status_ || pid_ <= 0) return status_.value_or(ExitStatus{});
  int st = 0;
  pid_t r;
  do r = ::waitpid(pid_, &st, 0);
  while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? decode(st) : ExitStatus{false, 0};
  return *status_;
}

void Child::kill() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
}

bool Child::running() { return pid_ > 0 && !try_wait(); }

// Pipes are made with O_CLOEXEC, so only the ends that are dup2'd onto 0, 1 and 2 survive into the
// program. A failure partway closes every pipe already made.
std::expected<Child, std::string> Child::spawn(const Options& o) {
  if (o.argv.empty()) return std::unexpected(std::string("no program to start"));
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err})
      for (int k = 0; k < 2; ++k)
        if (p[k] >= 0) ::close(p[k]);
  };
  if ((o.in == Stream::Pipe && ::pipe2(in, O_CLOEXEC) != 0) || (o.out == Stream::Pipe && ::pipe2(out, O_CLOEXEC) != 0) ||
      (o.err == Stream::Pipe && ::pipe2(err, O_CLOEXEC) != 0)) {
    auto e = last_os_error();
    close_all();
    return std::unexpected(e);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // child_reads picks the read end for stdin and the write end for output streams. /dev/null is
  // opened read-only or write-only to match.
  auto wire = [&](Stream s, int* pipe, int target, bool child_reads) {
    if (s == Stream::Pipe) posix_spawn_file_actions_adddup2(&fa, child_reads ? pipe[0] : pipe[1], target);
    else if (s == Stream::Null)
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
  };
  wire(o.in, in, 0, true);
  wire(o.out, out, 1, false);
  wire(o.err, err, 2, false);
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

  // The environment is kept in a map, so unset_env runs before set_env and a key in both ends up
  // set. Entries with no '=' are dropped, and the result is in key order.
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& k : o.unset_env) env.erase(k);
  for (auto& [k, v] : o.set_env) env[k] = v;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // Copied because posix_spawn takes non-const char* arguments.
  std::vector<std::string> args = o.argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns its error number rather than setting errno, hence os_error(rc).
  int rc = o.search_path ? posix_spawnp(&pid, args[0].c_str(), &fa, &attr, argv.data(), envp.data())
                         : posix_spawn(&pid, args[0].c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    close_all();
    return std::unexpected(os_error(rc));
  }
  Child c;
  c.pid_ = pid;
  // Our copies of the child's ends are closed, so a read sees EOF once the child closes its side.
  if (o.in == Stream::Pipe) {
    ::close(in[0]);
    c.in_ = in[1];
  }
  if (o.out == Stream::Pipe) {
    ::close(out[1]);
    c.out_ = out[0];
  }
  if (o.err == Stream::Pipe) {
    ::close(err[1]);
    c.err_ = err[0];
  }
  return c;
}

// Bytes after the newline stay buffered for the next call: "a\nb" returns "a" and keeps "b".
// TooLong is checked only when no newline is buffered.
LineReader::Read LineReader::read_line(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto nl = buf_.find('\n');
    if (nl != std::string::npos) {
      Read r{Outcome::Line, buf_.substr(0, nl)};
      buf_.erase(0, nl + 1);
      return r;
    }
    if (buf_.size() > max_) return {Outcome::TooLong, {}};
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {Outcome::Timeout, {}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{fd_, POLLIN, 0};
    // One extra millisecond keeps poll from waking just before the deadline and spinning; the cap
    // keeps the value within int.
    int pr = ::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 1 << 30)));
    if (pr < 0) {
      if (errno == EINTR) continue;
      return {Outcome::Error, last_os_error()};
    }
    // Loops back, so the deadline check decides between Timeout and another poll.
    if (pr == 0) continue;
    char chunk[65536];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {Outcome::Error, last_os_error()};
    }
    if (n == 0) return {Outcome::Eof, {}};
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

// Reads until EOF or an error, and blocks for as long as the writer keeps its end open.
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

std::expected<Output, std::string> run(const Options& options, std::string_view input,
                                       std::chrono::milliseconds timeout) {
  ignore_sigpipe();
  auto child = Child::spawn(options);
  if (!child) return std::unexpected(child.error());
  Output result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string_view pending = input;
  // Empty input closes stdin at once, so the child sees EOF. Otherwise the descriptor is made
  // non-blocking, so a write never stalls the loop.
  if (child->stdin_fd() >= 0) {
    if (pending.empty()) child->close_stdin();
    else fcntl(child->stdin_fd(), F_SETFL, O_NONBLOCK);
  }
  // Descriptors still open on our side; -1 once finished (the child closes them).
  int out = child->stdout_fd(), err = child->stderr_fd();
  // Ends once both outputs have reached EOF and the input is fully written or abandoned.
  while (out >= 0 || err >= 0 || child->stdin_fd() >= 0) {
    std::vector<pollfd> fds;
    if (out >= 0) fds.push_back({out, POLLIN, 0});
    if (err >= 0) fds.push_back({err, POLLIN, 0});
    if (child->stdin_fd() >= 0) fds.push_back({child->stdin_fd(), POLLOUT, 0});
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      result.timed_out = true;
      child->kill();
      break;
    }
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
    int pr = ::poll(fds.data(), fds.size(), left);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == child->stdin_fd()) {
        ssize_t n = ::write(p.fd, pending.data(), pending.size());
        if (n > 0) pending.remove_prefix(static_cast<size_t>(n));
        // A hard write error, such as EPIPE from a child that closed its input, drops the rest of
        // the input.
        if (n < 0 && errno != EAGAIN && errno != EINTR) pending = {};
        if (pending.empty()) child->close_stdin();
        continue;
      }
      char chunk[65536];
      ssize_t n = ::read(p.fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      bool is_out = p.fd == out;
      if (n > 0) (is_out ? result.out : result.err).append(chunk, static_cast<size_t>(n));
      else (is_out ? out : err) = -1;
    }
  }
  // After a timeout the child has been sent SIGKILL, so this reaps it and records the signal.
  result.status = child->wait();
  return result;
}

void ignore_sigpipe() {
  static std::once_flag once;
  // The handler is set once per process, whatever the number of callers.
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace common::process

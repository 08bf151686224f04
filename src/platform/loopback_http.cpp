#include "platform/loopback_http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <list>
#include <system_error>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "common/sha256.hpp"

namespace platform::http {
namespace {

// Requests carry no body worth having here.
constexpr size_t kMaxBody = 64 * 1024;
// How long the front stops accepting when the process is out of descriptors.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// ASCII-only lowering, so header names compare the same under any locale.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 416:
      return "Range Not Satisfiable";
    // Any status not listed gets the reason phrase "Error".
    default:
      return "Error";
  }
}

Response refusal(int status, std::string text) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(text);
  return r;
}

}  // namespace

std::optional<std::string> Request::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes sent counts as failure, so the loop cannot spin on a connection that takes
    // nothing.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Parsed parse_request(std::string_view received, size_t max_body) {
  Parsed out;
  // The blank line must end within the first kMaxHead bytes.
  const size_t head_end = received.substr(0, kMaxHead).find("\r\n\r\n");
  // No blank line yet: the state is left as Parsed starts, unless kMaxHead bytes have already
  // arrived, in which case the head can never end in time.
  if (head_end == std::string_view::npos) {
    if (received.size() >= kMaxHead) out.state = Parsed::State::Broken;
    return out;
  }
  // From here every early return means Broken, so each refusal below needs no assignment of its
  // own.
  out.state = Parsed::State::Broken;
  Request& r = out.request;
  std::string_view head = received.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  // The method ends at the first space and the target runs to the last; in "GET /a b HTTP/1.1" a
  // is 3, b is 8 and the target is "/a b". A single space makes b equal a.
  size_t a = first.find(' '), b = first.rfind(' ');
  if (a == std::string_view::npos || b == a) return out;
  r.method = first.substr(0, a);
  r.target = first.substr(a + 1, b - a - 1);
  // A head with no line break is the request line alone, with no headers.
  size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(at, end - at);
    size_t colon = line.find(':');
    // A line without a colon is skipped; a repeated name keeps its last value.
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      r.headers[lower(std::string(line.substr(0, colon)))] = value;
    }
    // On the last line end equals head.size(), so at moves past it and the loop ends.
    at = end + 2;
  }
  size_t length = 0;
  if (auto it = r.headers.find("content-length"); it != r.headers.end()) {
    const std::string& text = it->second;
    // The whole value must be digits that fit in size_t; an empty value, a sign, spaces or
    // overflow make the request Broken.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (ec != std::errc() || end != text.data() + text.size()) return out;
  }
  // An oversized announced body is refused before any of it is waited for.
  if (length > max_body) return out;
  std::string_view body = received.substr(head_end + 4);
  if (body.size() < length) {
    out.state = Parsed::State::Incomplete;
    return out;
  }
  // Bytes after the announced length are dropped; only one request is served per connection.
  r.body = body.substr(0, length);
  out.state = Parsed::State::Complete;
  return out;
}

std::optional<Request> read_request(int fd, size_t max_body) {
  std::string data;
  char buffer[8192];
  for (;;) {
    // The whole buffer is parsed again after each receive, starting from empty.
    Parsed parsed = parse_request(data, max_body);
    if (parsed.state == Parsed::State::Complete) return std::move(parsed.request);
    if (parsed.state == Parsed::State::Broken) return std::nullopt;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // A peer that closes before the request is complete gives no request.
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<size_t>(n));
  }
}

void write_response(int fd, const Response& r, bool head_only) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", r.status, reason(r.status));
  if (!r.content_type.empty()) head += "Content-Type: " + r.content_type + "\r\n";
  bool has_length = false;
  for (const auto& [k, v] : r.headers) {
    head += k + ": " + v + "\r\n";
    // A Content-Length from the handler, in any letter case, replaces the one computed from the
    // body.
    has_length = has_length || lower(k) == "content-length";
  }
  if (!has_length) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  // HEAD gets the same head as GET but no body.
  if (!send_all(fd, head) || head_only) return;
  if (!r.file) {
    send_all(fd, r.body);
    return;
  }
  for (uint64_t offset = 0; offset < r.file->size;) {
    // The file goes out in chunks of at most 1 MiB; a 2.5 MiB file is read as 1, 1 and 0.5 MiB.
    auto chunk = read_at(r.file->fd.get(), offset, std::min<uint64_t>(1u << 20, r.file->size - offset));
    // An empty chunk, from a file shorter than its recorded size, ends the answer instead of
    // looping.
    if (!chunk || chunk->empty() || !send_all(fd, *chunk)) return;
    offset += chunk->size();
  }
}

common::Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(Handler handler, Limits limits) {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(fmt::format("no socket: {}", std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname reads the chosen port back.
  address.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 64) != 0)
    return std::unexpected(fmt::format("cannot listen on 127.0.0.1: {}", std::strerror(errno)));
  socklen_t size = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return std::unexpected(fmt::format("no port: {}", std::strerror(errno)));
  std::unique_ptr<LoopbackServer> server(
      new LoopbackServer(std::move(listener), ntohs(address.sin_port), std::move(handler), limits));
  int wake[2];
  // Returning here destroys the server, whose destructor then finds no wake pipe to write and no
  // front thread to join.
  if (::pipe2(wake, O_CLOEXEC) != 0) return std::unexpected(fmt::format("no pipe: {}", std::strerror(errno)));
  server->wake_read_ = Fd(wake[0]);
  server->wake_write_ = Fd(wake[1]);
  try {
    // The thread gets a raw pointer; the destructor joins it before any member is destroyed.
    server->front_ = std::thread([s = server.get()] { s->front_loop(); });
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("no thread: {}", e.what()));
  }
  return server;
}

LoopbackServer::LoopbackServer(Fd listener, int port, Handler handler, Limits limits)
    : listener_(std::move(listener)),
      port_(port),
      origin_(fmt::format("http://127.0.0.1:{}", port)),
      handler_(std::move(handler)),
      limits_(limits) {
  uint8_t secret[32];
  // The process aborts rather than serve under a token it could not draw from the random source.
  if (RAND_bytes(secret, sizeof secret) != 1) std::abort();
  // 32 random bytes give a 64-character hex token.
  token_ = common::to_hex(secret, sizeof secret);
}

LoopbackServer::~LoopbackServer() {
  // Set before the wake byte, so the front sees it as soon as poll returns.
  stopping_ = true;
  if (wake_write_) {
    const char c = 0;
    [[maybe_unused]] ssize_t n = ::write(wake_write_.get(), &c, 1);
  }
  // The front closes the connections still sending their requests.
  if (front_.joinable()) front_.join();
  {
    std::lock_guard g(lock_);
    // A connection still being answered is woken with an error.
    for (int fd : serving_) ::shutdown(fd, SHUT_RDWR);
    // Queued requests that were never answered are dropped here, and their connections go with
    // them.
    queue_.clear();
  }
  work_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

struct LoopbackServer::Waiting {
  Fd connection;
  std::string received;
  std::chrono::steady_clock::time_point deadline;
};

void LoopbackServer::front_loop() {
  using Clock = std::chrono::steady_clock;
  // Oldest first: every connection gets the same time, so the first one's
  // deadline is the nearest.
  std::list<Waiting> waiting;
  std::optional<Clock::time_point> paused_until;
  std::vector<pollfd> fds;

  // Reads what has arrived; false once the connection is done with here
  // (closed, broken, or handed on).
  auto take = [&](Waiting& w) {
    char buffer[8192];
    ssize_t n = ::recv(w.connection.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    // Nothing to read yet: the connection keeps waiting.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) return false;
    w.received.append(buffer, static_cast<size_t>(n));
    Parsed parsed = parse_request(w.received, kMaxBody);
    if (parsed.state == Parsed::State::Incomplete) return true;
    // A Broken request returns false, so the connection is closed without an answer.
    if (parsed.state == Parsed::State::Complete) dispatch(std::move(w.connection), std::move(parsed.request));
    return false;
  };

  while (!stopping_) {
    auto now = Clock::now();
    // Connections past their head deadline are closed oldest first, which the list order makes a
    // prefix.
    if (paused_until && now >= *paused_until) paused_until.reset();
    while (!waiting.empty() && waiting.front().deadline <= now) waiting.pop_front();

    fds.clear();
    fds.push_back({wake_read_.get(), POLLIN, 0});
    // While paused the listener stays in the array with no events, so fds[0] is the wake pipe,
    // fds[1] the listener and fds[2] onward follow the waiting list.
    fds.push_back({listener_.get(), static_cast<short>(paused_until ? 0 : POLLIN), 0});
    for (const auto& w : waiting) fds.push_back({w.connection.get(), POLLIN, 0});
    std::optional<Clock::time_point> wake_at = paused_until;
    // Poll wakes at the nearer of the pause's end and the oldest connection's deadline.
    if (!waiting.empty() && (!wake_at || waiting.front().deadline < *wake_at)) wake_at = waiting.front().deadline;
    int timeout = -1;
    // Rounded up, so 0.3 ms left becomes 1 ms and poll does not wake just short of the deadline
    // and spin.
    if (wake_at) timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wake_at - now).count());
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      // Other poll errors sleep for a while instead of retrying at once.
      if (errno != EINTR) std::this_thread::sleep_for(kAcceptPause);
      continue;
    }
    // Any event on the wake pipe ends the front; the waiting connections close as the list is
    // destroyed.
    if (stopping_ || fds[0].revents) return;

    size_t at = 2;
    // at moves with the iterator, keeping fds[at] paired with its connection.
    for (auto it = waiting.begin(); it != waiting.end(); ++at) {
      if (fds[at].revents == 0 || take(*it)) {
        ++it;
      } else {
        it = waiting.erase(it);
      }
    }

    if (!(fds[1].revents & POLLIN)) continue;
    // A few at a time, so that a flood of new connections cannot push out
    // the ones already waiting before they are read.
    for (size_t accepted = 0; accepted < std::max<size_t>(1, limits_.max_waiting / 4); ++accepted) {
      int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors or memory: the connection stays queued, and
        // polling at once would only find it again.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          paused_until = Clock::now() + kAcceptPause;
        break;
      }
      // When the waiting list is full, its oldest connection is closed to make room.
      if (waiting.size() >= std::max<size_t>(1, limits_.max_waiting)) waiting.pop_front();
      waiting.push_back({Fd(fd), {}, Clock::now() + limits_.head_timeout});
      // The request usually came with the connection.
      if (!take(waiting.back())) waiting.pop_back();
    }
  }
}

void LoopbackServer::dispatch(Fd connection, Request request) {
  const bool head_only = request.method == "HEAD";
  // A missing Host header gives nullopt, which never equals the expected text, so it is refused
  // too.
  if (request.header("host") != fmt::format("127.0.0.1:{}", port_)) {
    write_response(connection.get(), refusal(403, "request refused: not addressed to this server"), head_only);
    return;
  }
  const std::string prefix = "/" + token_ + "/";
  // CRYPTO_memcmp takes the same time whatever the bytes, so timing does not reveal how much of
  // the token matched.
  const bool token_matches =
      request.target.size() >= prefix.size() && CRYPTO_memcmp(request.target.data(), prefix.data(), prefix.size()) == 0;
  if (!token_matches) {
    write_response(connection.get(), refusal(403, "request refused: no or wrong token"), head_only);
    return;
  }
  // Keeps the leading slash: "/<token>/files/x" becomes "/files/x".
  request.target.erase(0, prefix.size() - 1);

  std::lock_guard g(lock_);
  queue_.push_back({std::move(connection), std::move(request)});
  // A worker is added only when more requests are queued than workers are idle, up to
  // limits_.workers, with 0 counted as 1.
  if (queue_.size() > idle_workers_ && workers_.size() < std::max<size_t>(1, limits_.workers)) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
      // The ones running answer it in turn; with none, the connection is
      // closed and the program goes on.
      if (workers_.empty()) {
        queue_.pop_back();
        std::fprintf(stderr, "loopback server: no thread to answer a request: %s\n", e.what());
        return;
      }
    }
  }
  // Notified after the push under the lock, so a waiting worker finds the request.
  work_ready_.notify_one();
}

void LoopbackServer::work() {
  std::unique_lock lock(lock_);
  for (;;) {
    // Counted idle only while waiting, so dispatch can tell whether a queued request will be taken
    // up.
    ++idle_workers_;
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_workers_;
    // Stopping ends the worker even with requests still queued; the destructor clears them.
    if (stopping_) return;
    Ready ready = std::move(queue_.front());
    queue_.pop_front();
    const int fd = ready.connection.get();
    // Recorded so the destructor can shut down this connection while the handler or the send is
    // running.
    serving_.insert(fd);
    lock.unlock();
    // The answer may be a large file: the worker waits for the reader.
    if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const bool head_only = ready.request.method == "HEAD";
    write_response(fd, handler_(std::move(ready.request)), head_only);
    lock.lock();
    // Closed under the lock: the destructor never shuts down a number that
    // was reused.
    serving_.erase(fd);
    ready.connection = Fd();
  }
}

}  // namespace platform::http

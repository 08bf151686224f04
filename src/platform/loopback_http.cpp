#include "platform/loopback_http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "common/sha256.hpp"

namespace platform::http {
namespace {

constexpr size_t kMaxHead = 64 * 1024;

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
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<Request> read_request(int fd, size_t max_body) {
  std::string data;
  char buffer[8192];
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return std::nullopt;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<size_t>(n));
  }
  Request r;
  std::string head = data.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  size_t a = first.find(' '), b = first.rfind(' ');
  if (a == std::string::npos || b == a) return std::nullopt;
  r.method = first.substr(0, a);
  r.target = first.substr(a + 1, b - a - 1);
  size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(at, end - at);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      r.headers[lower(line.substr(0, colon))] = value;
    }
    at = end + 2;
  }
  r.body = data.substr(head_end + 4);
  size_t length = 0;
  if (auto it = r.headers.find("content-length"); it != r.headers.end()) {
    const std::string& text = it->second;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  }
  if (length > max_body) return std::nullopt;
  while (r.body.size() < length) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    r.body.append(buffer, static_cast<size_t>(n));
  }
  r.body.resize(length);
  return r;
}

void write_response(int fd, const Response& r, bool head_only) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", r.status, reason(r.status));
  if (!r.content_type.empty()) head += "Content-Type: " + r.content_type + "\r\n";
  bool has_length = false;
  for (const auto& [k, v] : r.headers) {
    head += k + ": " + v + "\r\n";
    has_length = has_length || lower(k) == "content-length";
  }
  if (!has_length) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!send_all(fd, head) || head_only) return;
  if (!r.file) {
    send_all(fd, r.body);
    return;
  }
  for (uint64_t offset = 0; offset < r.file->size;) {
    auto chunk = read_at(r.file->fd.get(), offset, std::min<uint64_t>(1u << 20, r.file->size - offset));
    if (!chunk || chunk->empty() || !send_all(fd, *chunk)) return;
    offset += chunk->size();
  }
}

common::Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(Handler handler) {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(fmt::format("no socket: {}", std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 64) != 0)
    return std::unexpected(fmt::format("cannot listen on 127.0.0.1: {}", std::strerror(errno)));
  socklen_t size = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return std::unexpected(fmt::format("no port: {}", std::strerror(errno)));
  std::unique_ptr<LoopbackServer> server(
      new LoopbackServer(std::move(listener), ntohs(address.sin_port), std::move(handler)));
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return std::unexpected(fmt::format("no pipe: {}", std::strerror(errno)));
  server->wake_read_ = Fd(wake[0]);
  server->wake_write_ = Fd(wake[1]);
  server->acceptor_ = std::thread([s = server.get()] { s->accept_loop(); });
  return server;
}

LoopbackServer::LoopbackServer(Fd listener, int port, Handler handler)
    : listener_(std::move(listener)),
      port_(port),
      origin_(fmt::format("http://127.0.0.1:{}", port)),
      handler_(std::move(handler)) {
  uint8_t secret[32];
  if (RAND_bytes(secret, sizeof secret) != 1) std::abort();
  token_ = common::to_hex(secret, sizeof secret);
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  if (wake_write_) {
    const char c = 0;
    [[maybe_unused]] ssize_t n = ::write(wake_write_.get(), &c, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::list<Connection> open;
  {
    std::lock_guard g(connections_lock_);
    // A connection still reading or writing is woken with an error.
    for (auto& c : connections_)
      if (!c.done) ::shutdown(c.fd, SHUT_RDWR);
    open.swap(connections_);
  }
  for (auto& c : open) c.thread.join();
}

void LoopbackServer::join_finished() {
  std::list<Connection> finished;
  {
    std::lock_guard g(connections_lock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  for (auto& c : finished) c.thread.join();
}

void LoopbackServer::accept_loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopping_ || fds[1].revents) return;
    int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    join_finished();
    std::lock_guard g(connections_lock_);
    auto& c = connections_.emplace_back(Connection{fd, {}, false});
    c.thread = std::thread([this, &c, fd] {
      serve(fd);
      std::lock_guard done(connections_lock_);
      ::close(fd);
      c.done = true;
    });
  }
}

void LoopbackServer::serve(int fd) {
  // Requests carry no body worth having here.
  auto request = read_request(fd, 64 * 1024);
  if (!request) return;
  const bool head_only = request->method == "HEAD";
  if (request->header("host") != fmt::format("127.0.0.1:{}", port_)) {
    write_response(fd, refusal(403, "request refused: not addressed to this server"), head_only);
    return;
  }
  const std::string prefix = "/" + token_ + "/";
  const bool token_matches = request->target.size() >= prefix.size() &&
                             CRYPTO_memcmp(request->target.data(), prefix.data(), prefix.size()) == 0;
  if (!token_matches) {
    write_response(fd, refusal(403, "request refused: no or wrong token"), head_only);
    return;
  }
  request->target.erase(0, prefix.size() - 1);
  write_response(fd, handler_(std::move(*request)), head_only);
}

}  // namespace platform::http

// The loopback server on a real socket: only requests that carry this run's
// token and name the server's own address reach the handler.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/loopback_http.hpp"
#include "support/loopback_client.hpp"

namespace {

using test_support::connect_to;
using test_support::port_of;
using test_support::round_trip;

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

struct Server {
  std::atomic<int> calls{0};
  std::string last_target;
  std::unique_ptr<platform::http::LoopbackServer> server;
  explicit Server(platform::http::Limits limits = {}) {
    auto started = platform::http::LoopbackServer::start(
        [this](platform::http::Request r) {
          ++calls;
          last_target = r.target;
          platform::http::Response answer;
          answer.content_type = "text/plain";
          answer.body = "served " + r.target;
          return answer;
        },
        limits);
    EXPECT_TRUE(started) << started.error();
    server = std::move(*started);
  }
  int port() const { return port_of(server->origin()); }
  std::string token() const {
    const std::string base = server->base();
    return base.substr(server->origin().size() + 1, base.size() - server->origin().size() - 2);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string get(const std::string& target, const std::string& host) {
    return round_trip(port(), "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  }
};

// Entries of a folder of /proc/self: the process's threads or descriptors.
size_t count_entries(const char* folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// Waits for the server to answer or close the connection; a generous limit
// only keeps a broken server from hanging the suite.
std::string answer_or_close(int fd) {
  timeval limit{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) != 0;) {
    if (n < 0) return "recv failed: " + std::string(std::strerror(errno));
    answer.append(buffer, static_cast<size_t>(n));
  }
  return answer;
}

TEST(LoopbackServer, ListensOnLoopbackWithALongRandomToken) {
  Server a, b;
  EXPECT_TRUE(a.server->origin().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(a.server->base(), a.server->origin() + "/" + a.token() + "/");
  EXPECT_EQ(a.token().size(), 64u);
  EXPECT_NE(a.token(), b.token());
}

TEST(LoopbackServer, OnlyTheTokenAndOurOwnAddressReachTheHandler) {
  Server s;
  const std::string host = "127.0.0.1:" + std::to_string(s.port());
  const std::string answer = s.get("/" + s.token() + "/file/a%20b.mp4?x=1", host);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("Connection: close"), std::string::npos);
  EXPECT_EQ(s.last_target, "/file/a%20b.mp4?x=1");
  EXPECT_EQ(s.calls, 1);

  std::string wrong = s.token();
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  struct Case {
    std::string target;
    std::string host;
  } refused[] = {
      {"/file/a.mp4", host},                // no token
      {"/" + wrong + "/file/a.mp4", host},  // another token
      {"/" + s.token().substr(0, 63) + "/file/a.mp4", host},
      {"/" + s.token() + "file/a.mp4", host},  // not a whole segment
      {"/" + s.token(), host},
      {"/x/" + s.token() + "/file/a.mp4", host},
      {"/" + s.token() + "/file/a.mp4", "evil.example:" + std::to_string(s.port())},  // a name pointed at us
      {"/" + s.token() + "/file/a.mp4", "localhost:" + std::to_string(s.port())},
      {"/" + s.token() + "/file/a.mp4", "127.0.0.1"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(status_line(s.get(c.target, c.host)), "HTTP/1.1 403 Forbidden") << c.target << " " << c.host;
  EXPECT_EQ(round_trip(s.port(), "GET /" + s.token() + "/file/a.mp4 HTTP/1.1\r\n\r\n").substr(0, 12), "HTTP/1.1 403");
  EXPECT_EQ(s.calls, 1);
}

TEST(LoopbackServer, StoppingEndsConnectionsThatSendNothing) {
  auto s = std::make_unique<Server>();
  int idle = connect_to(s->port());
  // The server is stopped while the connection waits for a request.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  s.reset();
  char c;
  EXPECT_LE(::recv(idle, &c, 1, 0), 0);
  ::close(idle);
}

TEST(LoopbackServer, IdleConnectionsBeyondTheCapHoldNoThreadsAndLetARequestIn) {
  const size_t threads_before = count_entries("/proc/self/task");
  const size_t descriptors_before = count_entries("/proc/self/fd");
  // The idle ones never time out during the test: only the cap bounds them.
  const platform::http::Limits limits{.max_waiting = 8, .workers = 2, .head_timeout = std::chrono::minutes(10)};
  Server s(limits);
  std::vector<int> idle;
  for (int i = 0; i < 48; ++i) {
    idle.push_back(connect_to(s.port()));
    // Half of them start a request they never finish.
    if (i % 2) platform::http::send_all(idle.back(), "GET /" + s.token() + "/a HTTP/1.1\r\n");
  }
  for (int round = 0; round < 3; ++round) {
    const std::string answer = s.get("/" + s.token() + "/video", s.host());
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << "round " << round;
  }
  EXPECT_EQ(s.calls, 3);
  // The front and the workers; the idle connections hold none.
  EXPECT_LE(count_entries("/proc/self/task"), threads_before + 1 + limits.workers);
  // Ours: the listener, the wake pipe, the waiting connections and those
  // being answered; beyond them only the test's own client ends.
  EXPECT_LE(count_entries("/proc/self/fd"), descriptors_before + idle.size() + 3 + limits.max_waiting + limits.workers);
  for (int fd : idle) ::close(fd);
}

TEST(LoopbackServer, AHeadThatNeverEndsIsClosedUnanswered) {
  Server s({.head_timeout = std::chrono::milliseconds(50)});
  struct Case {
    const char* name;
    std::string sent;
  } cases[] = {
      {"nothing", ""},
      {"a head without its blank line", "GET /" + s.token() + "/a HTTP/1.1\r\nHost: " + s.host() + "\r\n"},
      {"a body shorter than announced",
       "POST /" + s.token() + "/a HTTP/1.1\r\nHost: " + s.host() + "\r\nContent-Length: 10\r\n\r\nabc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connect_to(s.port());
    EXPECT_TRUE(c.sent.empty() || platform::http::send_all(fd, c.sent));
    EXPECT_EQ(answer_or_close(fd), "");
    ::close(fd);
  }
  EXPECT_EQ(s.calls, 0);
  EXPECT_EQ(status_line(s.get("/" + s.token() + "/a", s.host())), "HTTP/1.1 200 OK");
}

// The head's limit counts every byte up to and including its blank line.
TEST(LoopbackServer, AHeadOfMoreThan64KiBIsNotAnswered) {
  Server s;
  auto head_of = [&](size_t size) {
    std::string head = "GET /" + s.token() + "/a HTTP/1.1\r\nHost: " + s.host() + "\r\nX-Pad: ";
    head += std::string(size - head.size() - 4, 'p');
    return head + "\r\n\r\n";
  };
  ASSERT_EQ(platform::http::kMaxHead, 65536u);
  const struct {
    size_t size;
    bool answered;
  } cases[] = {{65536, true}, {65537, false}, {73124, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string head = head_of(c.size);
    ASSERT_EQ(head.size(), c.size);
    // A refused head is closed with bytes of it unread: the sending or the
    // reading may then fail, and that is all the client gets.
    int fd = connect_to(s.port());
    (void)platform::http::send_all(fd, head);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    EXPECT_EQ(status_line(answer), c.answered ? "HTTP/1.1 200 OK" : "");
  }
  EXPECT_EQ(s.calls, 1);
}

}  // namespace

// The loopback server on a real socket: only requests that carry this run's
// token and name the server's own address reach the handler.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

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
  Server() {
    auto started = platform::http::LoopbackServer::start([this](platform::http::Request r) {
      ++calls;
      last_target = r.target;
      platform::http::Response answer;
      answer.content_type = "text/plain";
      answer.body = "served " + r.target;
      return answer;
    });
    EXPECT_TRUE(started) << started.error();
    server = std::move(*started);
  }
  int port() const { return port_of(server->origin()); }
  std::string token() const {
    const std::string base = server->base();
    return base.substr(server->origin().size() + 1, base.size() - server->origin().size() - 2);
  }
  std::string get(const std::string& target, const std::string& host) {
    return round_trip(port(), "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  }
};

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

}  // namespace

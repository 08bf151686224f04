// A small HTTP/1.1 server on the loopback interface only, for the program's
// own web view (WebKit's media player reads nothing but http, https, file,
// data and blob URLs) and for the browser tests' host.
//
// Every request must name the server's secret token as its first path
// segment and our own address as its Host: another local program cannot
// guess the token (32 random bytes), and a web page that points a name of
// its own at 127.0.0.1 sends its own name as the Host. What is served beyond
// that is the handler's choice. One connection, one request, then close.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "platform/fd.hpp"
#include "platform/served_file.hpp"

namespace platform::http {

struct Request {
  std::string method;
  std::string target;                          // as sent: path, query and all
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;

  std::optional<std::string> header(const std::string& lower_name) const;
};

struct Response {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A whole file, sent from its descriptor instead of `body`.
  std::optional<ServedFile> file;
};

// Reads one request from a connected socket: the head (at most 64 KiB), then
// a body of at most `max_body` bytes. Nothing for a broken or oversized one.
std::optional<Request> read_request(int fd, size_t max_body);

// Writes the response and its body (none for HEAD); "Connection: close".
void write_response(int fd, const Response& response, bool head_only);

bool send_all(int fd, std::string_view bytes);

// The server. The handler runs on the connection's own thread, gets the
// request with the token segment taken off its target ("/<token>/a/b" is
// "/a/b") and must be safe to call from several threads at once.
class LoopbackServer {
 public:
  using Handler = std::function<Response(Request)>;

  // Listens on 127.0.0.1 at a port the system picks.
  [[nodiscard]] static common::Result<std::unique_ptr<LoopbackServer>> start(Handler handler);
  ~LoopbackServer();  // stops listening and ends every open connection

  // "http://127.0.0.1:PORT"
  const std::string& origin() const { return origin_; }
  // The address every request's path starts with: origin()/<token>/
  std::string base() const { return origin_ + "/" + token_ + "/"; }

 private:
  LoopbackServer(Fd listener, int port, Handler handler);
  void accept_loop();
  void serve(int fd);
  void join_finished();

  Fd listener_;
  Fd wake_read_, wake_write_;
  int port_;
  std::string origin_;
  std::string token_;
  Handler handler_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  struct Connection {
    int fd;
    std::thread thread;
    bool done = false;
  };
  std::mutex connections_lock_;
  std::list<Connection> connections_;
};

}  // namespace platform::http

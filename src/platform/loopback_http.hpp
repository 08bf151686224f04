// A small HTTP/1.1 server on the loopback interface only, for the program's
// own web view (WebKit's media player reads nothing but http, https, file,
// data and blob URLs) and for the browser tests' host.
//
// Every request must name the server's secret token as its first path
// segment and our own address as its Host: another local program cannot
// guess the token (32 random bytes), and a web page that points a name of
// its own at 127.0.0.1 sends its own name as the Host. What is served beyond
// that is the handler's choice. One connection, one request, then close.
//
// Any local program can connect without the token, so what a connection can
// hold before its request is checked is bounded:
// - one thread (the front) accepts connections and reads every request head
//   without blocking; a connection that has not sent its whole request
//   within `Limits::head_timeout` of being accepted is closed, and beyond
//   `Limits::max_waiting` such connections the one that has waited longest
//   is closed, so idle connections hold no thread and a bounded number of
//   descriptors, and a fresh request still gets in;
// - only a request with the token and our Host reaches a worker: at most
//   `Limits::workers` threads, started when needed and kept; when none can
//   be started at all the connection is closed, never the program;
// - when the process is out of descriptors the front stops accepting for a
//   moment instead of retrying at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

// A request head, its closing blank line included, has at most this many
// bytes.
inline constexpr size_t kMaxHead = 64 * 1024;

// What the bytes received so far on a connection make of a request.
struct Parsed {
  enum class State { Incomplete, Broken, Complete };
  State state = State::Incomplete;
  Request request;  // Complete only
};
// A head of at most kMaxHead bytes and a body of at most `max_body` bytes
// (Content-Length); Broken for a malformed or oversized one.
Parsed parse_request(std::string_view received, size_t max_body);

// Reads one request from a connected blocking socket, as parse_request
// judges it. Nothing for a broken or oversized one.
std::optional<Request> read_request(int fd, size_t max_body);

// Writes the response and its body (none for HEAD); "Connection: close".
void write_response(int fd, const Response& response, bool head_only);

bool send_all(int fd, std::string_view bytes);

// The bounds of a server (see the top of this file).
struct Limits {
  size_t max_waiting = 32;
  size_t workers = 8;
  std::chrono::milliseconds head_timeout{5000};
};

// The server. The handler runs on a worker thread, gets the request with the
// token segment taken off its target ("/<token>/a/b" is "/a/b") and must be
// safe to call from several threads at once.
class LoopbackServer {
 public:
  using Handler = std::function<Response(Request)>;

  // Listens on 127.0.0.1 at a port the system picks.
  [[nodiscard]] static common::Result<std::unique_ptr<LoopbackServer>> start(Handler handler, Limits limits = {});
  ~LoopbackServer();  // stops listening and ends every open connection

  // "http://127.0.0.1:PORT"
  const std::string& origin() const { return origin_; }
  // The address every request's path starts with: origin()/<token>/
  std::string base() const { return origin_ + "/" + token_ + "/"; }

 private:
  struct Waiting;
  struct Ready {
    Fd connection;
    Request request;
  };

  LoopbackServer(Fd listener, int port, Handler handler, Limits limits);
  void front_loop();
  // A connection whose request arrived whole: refused at once, or queued
  // for a worker.
  void dispatch(Fd connection, Request request);
  void work();

  Fd listener_;
  Fd wake_read_, wake_write_;
  int port_;
  std::string origin_;
  std::string token_;
  Handler handler_;
  Limits limits_;
  std::atomic<bool> stopping_{false};
  std::thread front_;

  std::mutex lock_;
  std::condition_variable work_ready_;
  std::deque<Ready> queue_;
  std::vector<std::thread> workers_;
  size_t idle_workers_ = 0;
  std::set<int> serving_;  // connections a worker is answering
};

}  // namespace platform::http

// norvale-testhost: serves the embedded page and the real command handler on
// 127.0.0.1 with a random port and a random token, for browser tests. Never
// installed.
//
// It prints the page's address ("http://127.0.0.1:PORT/TOKEN/index.html") as
// its first line and serves until standard input closes. Requests outside
// the token folder, or naming another host, are not our page: they get the
// assets but never a command, a window operation or a file.
//
// Granted files (TOKEN/file/<path>) are served as the window serves them:
// only the exact paths a media command granted, with byte ranges; granted
// videos also from a loopback media server on a port of its own, whose
// address the page asks for with the window operation "media".
//
// The native folder panel's stand-in: "Choose a Folder…" gets the first
// line of the file named by NORVALE_TESTHOST_PICK as it is at that moment,
// or a cancel when that file is missing or empty.
//
// The subsystems fill their hooks as in the window. NORVALE_TESTHOST_SIDECAR,
// when set, names the analysis sidecar to run instead of the built one (a
// scripted stand-in that holds a scan while a test stops it), and
// NORVALE_TESTHOST_RAW_RENDERER a file holding the program to install as
// the RAW renderer (a scripted stand-in that holds a render until the test
// lets it go).
//
// Events and command answers: the page opens one event stream
// (TOKEN/events) and sends its calls with that stream's id; the answer then
// travels on the stream after every event sent before it, just as in the
// window. A call without a stream id is answered on its own connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/page_assets.hpp"
#include "commands/scheme.hpp"
#include "commands/subsystems.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "platform/loopback_http.hpp"
#include "preparation/media_access.hpp"
#include "preparation/sidecar.hpp"
#include "raw_export/services.hpp"

namespace {

constexpr size_t kMaxBody = 64u << 20;

using platform::http::read_request;
using platform::http::send_all;
using platform::http::write_response;

struct Stream {
  int fd;
  std::mutex lock;
  void send(const std::string& message) {
    std::lock_guard g(lock);
    send_all(fd, "data: " + message + "\n\n");
  }
};

class Host {
 public:
  Host()
      : queue_([this] {
          std::lock_guard g(lock_);
          wake_ = true;
          woken_.notify_all();
        }),
        app_(activity_, queue_, [this](const std::string& message) { broadcast(message); }),
        handler_(app_, pool_, status_),
        token_(common::uuid::v4()) {
    if (const char* script = std::getenv("NORVALE_TESTHOST_PICK")) {
      app_.set_folder_panel([script = std::string(script)](const std::filesystem::path&,
                                                            std::function<void(commands::App::PickedFolder)> done) {
        std::ifstream in(script);
        std::string chosen;
        std::getline(in, chosen);
        done(chosen.empty() ? std::optional<std::string>() : std::optional<std::string>(chosen));
      });
    }
    // No browser opens from a test: each web page asked for is one line of
    // the file named by NORVALE_TESTHOST_BROWSER.
    std::string opened = std::getenv("NORVALE_TESTHOST_BROWSER") ? std::getenv("NORVALE_TESTHOST_BROWSER") : "";
    app_.set_browser([opened](const std::string& url) -> common::Result<void> {
      if (opened.empty()) return std::unexpected("The test host opens no web pages.");
      std::ofstream(opened, std::ios::app) << url << "\n";
      return {};
    });
  }

  int run() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0) {
      std::perror("norvale-testhost");
      return 1;
    }
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    // Files reach the page exactly as in the window: once a media command
    // has granted them.
    const commands::GrantLookup granted = [](const std::string& path) { return preparation::media::granted(path); };
    scheme_.emplace(app::embedded_page(), origin_, handler_, granted, nullptr);
    // Videos play from a loopback media server of their own, as in the
    // window, so the browser tests take the window's road to them.
    auto media = platform::http::LoopbackServer::start([origin = origin_, granted](platform::http::Request request) {
      return commands::serve_media_request(request, origin, granted);
    });
    if (!media) {
      std::fprintf(stderr, "norvale-testhost: %s\n", media.error().c_str());
      return 1;
    }
    media_server_ = std::move(*media);
    scheme_->set_media_server(media_server_->origin(), media_server_->base());

    std::thread dispatcher([this] { dispatch(); });
    std::thread acceptor([this] { accept_loop(); });
    std::printf("%s/%s/index.html\n", origin_.c_str(), token_.c_str());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    std::_Exit(0);  // connection threads may still be blocked in recv
  }

 private:
  void dispatch() {
    while (true) {
      {
        std::unique_lock g(lock_);
        woken_.wait(g, [&] { return wake_; });
        wake_ = false;
      }
      queue_.drain();
    }
  }

  void broadcast(const std::string& message) {
    std::lock_guard g(streams_lock_);
    for (auto& [id, stream] : streams_) stream->send(message);
  }

  void accept_loop() {
    while (true) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::thread([this, fd] {
        serve(fd);
        ::close(fd);
      }).detach();
    }
  }

  void serve(int fd) {
    auto request = read_request(fd, kMaxBody);
    if (!request) return;
    std::string target = request->target.substr(0, request->target.find_first_of("?#"));
    const std::string prefix = "/" + token_;
    const bool in_token = target.starts_with(prefix + "/");
    auto host = request->headers.find("host");
    const bool our_host = host != request->headers.end() && host->second == "127.0.0.1:" + std::to_string(port_);

    commands::Request r;
    r.method = request->method;
    r.path = in_token ? target.substr(prefix.size()) : target;
    if (auto it = request->headers.find("origin"); it != request->headers.end()) r.origin = it->second;
    if (auto it = request->headers.find("range"); it != request->headers.end()) r.range = it->second;
    r.body = std::move(request->body);
    r.from_our_page = in_token && our_host;

    if (r.path == "/events" && r.method == "GET") {
      if (!r.from_our_page) {
        commands::Response refused{403, "text/plain", {}, "request refused: not from Norvale's own page", {}};
        write_response(fd, refused, false);
        return;
      }
      stream_events(fd);
      return;
    }

    std::shared_ptr<Stream> stream;
    std::string call;
    if (auto it = request->headers.find("x-norvale-stream"); it != request->headers.end()) {
      std::lock_guard g(streams_lock_);
      if (auto s = streams_.find(it->second); s != streams_.end()) stream = s->second;
      if (auto c = request->headers.find("x-norvale-call"); c != request->headers.end()) call = c->second;
    }

    struct Waiting {
      std::mutex lock;
      std::condition_variable done;
      std::optional<commands::Response> response;
      bool handed_to_stream = false;
    };
    auto waiting = std::make_shared<Waiting>();
    const bool head_only = r.method == "HEAD";
    scheme_->handle(std::move(r), [waiting, stream, call](commands::Response response) {
      std::lock_guard g(waiting->lock);
      if (waiting->handed_to_stream) {
        common::json::Value answer = common::json::Value::object();
        answer["call"] = std::stoll(call);
        answer["status"] = response.status;
        answer["body"] = response.body;
        stream->send(common::json::write(answer));
        return;
      }
      waiting->response = std::move(response);
      waiting->done.notify_all();
    });
    std::unique_lock g(waiting->lock);
    if (!waiting->response && stream && !call.empty()) {
      // Answered later, on the stream, in order with the events.
      waiting->handed_to_stream = true;
      g.unlock();
      commands::Response accepted{202, "text/plain", {}, "", {}};
      write_response(fd, accepted, false);
      return;
    }
    waiting->done.wait(g, [&] { return waiting->response.has_value(); });
    write_response(fd, *waiting->response, head_only);
  }

  void stream_events(int fd) {
    auto stream = std::make_shared<Stream>();
    stream->fd = fd;
    const std::string id = common::uuid::v4();
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n\r\n");
    stream->send("{\"stream\":\"" + id + "\"}");
    {
      std::lock_guard g(streams_lock_);
      streams_[id] = stream;
    }
    char buffer[256];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    std::lock_guard g(streams_lock_);
    streams_.erase(id);
  }

  std::mutex lock_;
  std::condition_variable woken_;
  bool wake_ = false;
  commands::MainQueue queue_;
  store::app_runtime::Activity activity_;
  commands::App app_;
  commands::BlockingPool pool_;
  commands::SerialWorker status_;
  commands::Handler handler_;
  std::optional<commands::Scheme> scheme_;
  std::unique_ptr<platform::http::LoopbackServer> media_server_;
  std::string token_;
  int listener_ = -1;
  int port_ = 0;
  std::string origin_;
  std::mutex streams_lock_;
  std::map<std::string, std::shared_ptr<Stream>> streams_;
};

}  // namespace

int main() {
  commands::install_subsystems();
  if (const char* sidecar = std::getenv("NORVALE_TESTHOST_SIDECAR"); sidecar && *sidecar)
    preparation::sidecar::testing::set_program(std::string(sidecar));
  if (const char* renderer = std::getenv("NORVALE_TESTHOST_RAW_RENDERER"); renderer && *renderer) {
    std::ifstream in(renderer, std::ios::binary);
    static const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                                  std::istreambuf_iterator<char>());
    raw_export::services().renderer_setup = []() -> common::Result<raw_export::renderer::Setup> {
      auto setup = raw_export::renderer::Setup::standard();
      if (setup) setup->program = {"raw-testhost", bytes};
      return setup;
    };
  }
  static Host host;  // lives until the process ends; threads refer to it
  return host.run();
}

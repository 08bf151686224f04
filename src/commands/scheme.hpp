// The one scheme through which the page reaches the program, independent of
// the transport (the window's URI scheme or the test host's loopback HTTP):
//
//   GET  /<asset>          the embedded page (assets.hpp)
//   POST /ipc/<command>    a command call; the body is the arguments object
//   POST /shell/<op>       window operations the page asks for: "theme"
//                          ({"theme": "light" | "dark" | null}), "attention"
//                          ({"title": text, "body": text}: what finished),
//                          "drag", "title" ({"click": "double" | "middle" |
//                          "right"}: a click on the top bar's empty areas),
//                          "media" (answers {"base": URL} of the loopback
//                          media server, or null)
//   GET  /file/<path>      a granted file; <path> is the absolute path,
//                          percent-encoded as one segment; byte ranges served
//
// Commands, window operations and files answer only requests that the
// transport vouches for as coming from our own page (`from_our_page`) and
// whose Origin header, when there is one, is our own origin.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/assets.hpp"
#include "commands/handler.hpp"
#include "platform/loopback_http.hpp"
#include "platform/notifications.hpp"
#include "platform/served_file.hpp"

namespace commands {

struct Request {
  std::string method;
  std::string path;  // still percent-encoded, without query, starting with "/"
  std::optional<std::string> origin;
  std::optional<std::string> range;
  std::string body;
  bool from_our_page = false;
};

using Response = platform::http::Response;

using Respond = std::function<void(Response)>;

// Which version of the file at the exact path was granted to the page; none
// when it was not granted.
using GrantLookup = std::function<std::optional<platform::FileVersion>(const std::string& path)>;

// What the page may ask of its window; the test host has no window and
// answers every operation with nothing.
class WindowOperations {
 public:
  virtual ~WindowOperations() = default;
  virtual void set_theme(std::optional<std::string> theme) = 0;  // "light", "dark" or none: follow the system
  // The words say what finished: where the window cannot be marked as
  // wanting attention (Wayland), the window shows them as a notification.
  virtual void request_attention(const platform::Notice& words) = 0;
  virtual void start_dragging() = 0;
  virtual void title_click(std::string_view click) = 0;
};

// At most this many bytes answer one range request; the page's media player
// asks again for the rest.
inline constexpr uint64_t kMaxRangeBytes = 8u << 20;

class Scheme {
 public:
  Scheme(std::span<const EmbeddedAsset> assets, std::string origin, Handler& handler, GrantLookup granted,
         WindowOperations* window)
      : assets_(assets), origin_(std::move(origin)), handler_(handler), granted_(std::move(granted)), window_(window) {}

  // The transport's thread (the main thread of the window). `respond` is
  // called exactly once: at once, or for commands later on the main queue.
  void handle(Request request, Respond respond);

  const std::string& origin() const { return origin_; }

  // The loopback media server the page's videos play from: its origin goes
  // into the page's content security policy, its base address (with the
  // token) to the page through the window operation "media". Without one
  // the operation answers null and videos use the file route.
  void set_media_server(std::string origin, std::string base) {
    media_origin_ = std::move(origin);
    media_base_ = std::move(base);
  }

 private:
  Response serve_asset(std::string_view path) const;
  Response serve_window_operation(std::string_view operation, const std::string& body);

  std::span<const EmbeddedAsset> assets_;
  std::string origin_;
  Handler& handler_;
  GrantLookup granted_;
  WindowOperations* window_;
  std::string media_origin_;
  std::string media_base_;
};

// The granted-file route on its own: decodes `encoded` once, refuses
// anything but an exact canonical absolute path that was granted, opens it
// without following links, refuses it when it is not the file granted (403)
// and answers the byte range asked for.
Response serve_granted_file(std::string_view encoded, const std::optional<std::string>& range,
                            const GrantLookup& granted);

// One percent-decoding pass; nothing for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

// An absolute path with no empty, "." or ".." component, no trailing slash
// and no NUL.
bool is_canonical_path_text(std::string_view path);

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  bool satisfiable = true;
};
// Parses a single "bytes=" range against a file of `size` bytes: nothing when
// the header is not one well-formed range (the whole file is served); a
// range marked unsatisfiable when it starts past the end.
std::optional<ByteRange> parse_range(std::string_view header, uint64_t size);

std::string_view media_type_for(std::string_view path);

// The loopback media server's one route, for the web view's media player
// (which reads no custom scheme): GET or HEAD "/file/<path>" of a granted
// video, exactly as the scheme's file route serves it, and nothing else.
// A request with an Origin other than the page's is refused.
Response serve_media_request(const platform::http::Request& request, std::string_view page_origin,
                             const GrantLookup& granted);

}  // namespace commands

/*
 * Serves the custom scheme the page is loaded from, plus a separate media endpoint. Scheme::handle
 * routes each request by path prefix to command calls, window operations, granted files or bundled
 * assets. It refuses the first three unless the request comes from the page and carries the
 * expected origin. Granted files always follow one sequence: decode once, require an exact
 * absolute path, look up the version recorded at grant time, open without following links, compare
 * versions, then send the whole file or one capped byte range. serve_media_request runs the same
 * sequence for videos only, and on plain HTTP requests it can check only an Origin header.
 */
#include "commands/scheme.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "common/text.hpp"

namespace commands {
namespace {

// Only text answers set an explicit status here. json_response leaves the status at Response's
// default.
Response text_response(int status, std::string text) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(text);
  return r;
}

Response json_response(std::string json_text) {
  Response r;
  r.content_type = "application/json";
  r.body = std::move(json_text);
  return r;
}

// This accepts digits only. An empty text, a sign, spaces, trailing characters (for example "12a")
// and values beyond 64 bits all fail.
bool parse_u64(std::string_view text, uint64_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // A '%' needs two more characters. In "a%4", i is 1 and i+2 equals the size 3, so decoding
    // fails.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Any byte can come out of decoding, including '/' from "%2F" or NUL. That is why callers
    // check the decoded text and not the encoded one.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

bool is_canonical_path_text(std::string_view path) {
  // The path must start with '/', must not end with '/' and must be at least two characters long,
  // so "/" alone is refused.
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  size_t start = 1;
  // Using start <= size also checks the component after the last slash. "/a//b" fails on its empty
  // component and "/a/../b" fails on "..".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<ByteRange> parse_range(std::string_view header, uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  // Only a single "bytes=first-last" form is understood. Anything else yields nullopt, and the
  // caller then serves the whole file.
  if (!header.starts_with(kUnit)) return std::nullopt;
  header.remove_prefix(kUnit.size());
  if (header.find(',') != std::string_view::npos) return std::nullopt;
  size_t dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view from = header.substr(0, dash), to = header.substr(dash + 1);
  ByteRange range;
  // With a file of 1000 bytes, "bytes=-300" gives first 700 and last 999. A suffix longer than the
  // file starts at 0.
  if (from.empty()) {  // the last n bytes
    uint64_t n = 0;
    if (!parse_u64(to, n)) return std::nullopt;
    // A zero-length suffix or an empty file gives an unsatisfiable range, which the caller answers
    // with 416.
    if (n == 0 || size == 0) return ByteRange{0, 0, false};
    range.first = n >= size ? 0 : size - n;
    range.last = size - 1;
    return range;
  }
  if (!parse_u64(from, range.first)) return std::nullopt;
  if (to.empty()) {
    // An open end, as in "bytes=100-", runs to the last byte of the file.
    range.last = size == 0 ? 0 : size - 1;
  } else {
    if (!parse_u64(to, range.last) || range.last < range.first) return std::nullopt;
    // A last byte past the end is clamped. With 1000 bytes, "bytes=0-5000" becomes 0 to 999.
    if (size > 0 && range.last >= size) range.last = size - 1;
  }
  // A start at or past the end, such as "bytes=1000-" on 1000 bytes, is unsatisfiable.
  if (range.first >= size) range.satisfiable = false;
  return range;
}

std::string_view media_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  // The extension is taken after the last dot and lowercased, so "IMG.JPG" gives "jpg". A dot in a
  // folder name, as in "/a.b/file", yields "b/file", which gets the generic type.
  std::string ext = dot == std::string_view::npos ? std::string() : common::ascii_lowercase(path.substr(dot + 1));
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  if (ext == "heic" || ext == "heif") return "image/heic";
  if (ext == "avif") return "image/avif";
  if (ext == "mp4" || ext == "m4v") return "video/mp4";
  if (ext == "mov") return "video/quicktime";
  if (ext == "webm") return "video/webm";
  return "application/octet-stream";
}

Response serve_granted_file(std::string_view encoded, const std::optional<std::string>& range,
                            const GrantLookup& granted) {
  // Decoded exactly once: a "%252e" stays "%2e" in the path and is then
  // only a name that was never granted.
  auto path = percent_decode(encoded);
  if (!path || !is_canonical_path_text(*path)) return text_response(400, "file path is not an exact path");
  // Without a lookup function no file counts as granted.
  auto version = granted ? granted(*path) : std::nullopt;
  if (!version) return text_response(403, "file was not granted to the page");
  auto opened = platform::open_regular_no_links(*path);
  if (!opened) return text_response(404, fmt::format("file is not available: {}", opened.error()));
  // Another file put at the granted path since, or the granted one written
  // to, is not what the page was given.
  if (opened->version != *version) return text_response(403, "file changed since it was granted to the page");

  Response r;
  r.content_type = std::string(media_type_for(*path));
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.headers.emplace_back("Cache-Control", "no-store");
  const uint64_t size = opened->size;
  // A Range header that does not parse is ignored, and the file is sent whole.
  std::optional<ByteRange> wanted = range ? parse_range(*range, size) : std::nullopt;
  if (!wanted) {
    r.headers.emplace_back("Content-Length", std::to_string(size));
    r.file = std::move(*opened);
    return r;
  }
  if (!wanted->satisfiable) {
    r.status = 416;
    r.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    return r;
  }
  // One response carries at most kMaxRangeBytes. For "bytes=0-" on a larger file, last becomes
  // kMaxRangeBytes-1, and Content-Range shows where the answer stopped.
  uint64_t last = std::min(wanted->last, wanted->first + kMaxRangeBytes - 1);
  auto bytes = platform::read_at(opened->fd.get(), wanted->first, last - wanted->first + 1);
  if (!bytes) return text_response(500, fmt::format("file could not be read: {}", bytes.error()));
  // A read that returns nothing, for example because the file is now shorter than the start, is
  // answered with 416 rather than an empty 206.
  if (bytes->empty()) {
    r.status = 416;
    r.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    return r;
  }
  // After a short read, last is recomputed from the bytes actually read, so Content-Range and
  // Content-Length match the body.
  last = wanted->first + bytes->size() - 1;
  r.status = 206;
  r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", wanted->first, last, size));
  r.headers.emplace_back("Content-Length", std::to_string(bytes->size()));
  r.body = std::move(*bytes);
  return r;
}

Response serve_media_request(const platform::http::Request& request, std::string_view page_origin,
                             const GrantLookup& granted) {
  // A request without an Origin header passes this check; only a differing origin is refused.
  if (auto origin = request.header("origin"); origin && *origin != page_origin)
    return text_response(403, "request refused: not from Norvale's own page");
  if (request.method != "GET" && request.method != "HEAD") return text_response(405, "files are read with GET");
  std::string_view path = request.target;
  // The query and fragment are dropped before the prefix is matched.
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.starts_with("/file/")) return text_response(404, "not found");
  // The file part after "/file/" stays encoded. serve_granted_file does its own single decode, so
  // the decode below serves only the type check.
  std::string_view encoded = path.substr(6);
  // Only what the media player needs: pictures keep going through the
  // scheme, which only the page's own view can reach.
  auto decoded = percent_decode(encoded);
  // A path that cannot be decoded skips this check and gets its 400 from serve_granted_file.
  if (decoded && !media_type_for(*decoded).starts_with("video/"))
    return text_response(403, "only videos are served here");
  return serve_granted_file(encoded, request.header("range"), granted);
}

Response Scheme::serve_asset(std::string_view path) const {
  auto asset = find_asset(assets_, path);
  if (!asset) return text_response(404, asset.error());
  Response r;
  r.content_type = asset->content_type;
  r.body = std::move(asset->bytes);
  // Only documents carry the content security policy, which is built from the media origin. Every
  // asset is sent with nosniff.
  if (asset->is_document) r.headers.emplace_back("Content-Security-Policy", content_security_policy(media_origin_));
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return r;
}

Response Scheme::serve_window_operation(std::string_view operation, const std::string& body) {
  if (operation == "theme") {
    // An empty body counts as an empty object.
    auto parsed = common::json::parse(body.empty() ? "{}" : body);
    if (!parsed || !parsed->is_object()) return text_response(400, "theme must be an object");
    std::optional<std::string> theme;
    auto it = parsed->find("theme");
    // A missing or null theme passes an empty optional to the window.
    if (it != parsed->end() && !it->is_null()) {
      if (!it->is_string() || (*it != "light" && *it != "dark"))
        return text_response(400, "theme must be \"light\", \"dark\" or null");
      theme = it->get<std::string>();
    }
    // Without a window the operation still answers null.
    if (window_) window_->set_theme(std::move(theme));
    return json_response("null");
  }
  if (operation == "media") {
    // An empty media base is answered with null, not an object with an empty base.
    if (media_base_.empty()) return json_response("null");
    common::json::Value answer = common::json::Value::object();
    answer["base"] = media_base_;
    return json_response(common::json::write(answer));
  }
  if (operation == "attention") {
    auto parsed = common::json::parse(body.empty() ? "{}" : body);
    if (!parsed || !parsed->is_object()) return text_response(400, "attention must be an object");
    platform::Notice words;
    // Each key fills its own Notice field. A missing or null key leaves that field as it is, while
    // a value that is not a string refuses the whole request before the window is asked.
    for (auto [key, text] : {std::pair{"title", &words.summary}, std::pair{"body", &words.body}}) {
      auto it = parsed->find(key);
      if (it == parsed->end() || it->is_null()) continue;
      if (!it->is_string()) return text_response(400, fmt::format("attention {} must be a text", key));
      *text = it->get<std::string>();
    }
    if (window_) window_->request_attention(words);
    return json_response("null");
  }
  if (operation == "drag") {
    if (window_) window_->start_dragging();
    return json_response("null");
  }
  if (operation == "title") {
    // For a title click, a body that is not a valid object raises no error of its own. It leaves
    // click empty, which the check below refuses with 400.
    auto parsed = common::json::parse(body.empty() ? "{}" : body);
    std::string click;
    if (parsed && parsed->is_object()) {
      auto it = parsed->find("click");
      if (it != parsed->end() && it->is_string()) click = it->get<std::string>();
    }
    if (click != "double" && click != "middle" && click != "right")
      return text_response(400, "click must be \"double\", \"middle\" or \"right\"");
    if (window_) window_->title_click(click);
    return json_response("null");
  }
  return text_response(404, fmt::format("window operation {} not found", operation));
}

void Scheme::handle(Request request, Respond respond) {
  std::string_view path = request.path;
  // Bundled assets are not gated, because the page itself has to load them.
  const bool privileged = path.starts_with("/ipc/") || path.starts_with("/shell/") || path.starts_with("/file/");
  if (privileged) {
    // Only our own page, showing our own origin, reaches commands, the
    // window and granted files.
    if (!request.from_our_page || (request.origin && *request.origin != origin_)) {
      respond(text_response(403, "request refused: not from Norvale's own page"));
      return;
    }
  }
  if (path.starts_with("/ipc/")) {
    if (request.method != "POST") {
      respond(text_response(405, "commands are called with POST"));
      return;
    }
    std::string name(path.substr(5));
    // respond is moved into a shared pointer so that the reply callback, which can be copied, and
    // the unknown-command branch below both reach the same one.
    auto shared = std::make_shared<Respond>(std::move(respond));
    bool handled = handler_.handle(name, std::move(request.body), [shared](Reply reply) {
      // A value is answered as JSON, an error with 500 and a rejection with 400.
      switch (reply.outcome) {
        case Outcome::kValue: (*shared)(json_response(std::move(reply.text))); break;
        case Outcome::kError: (*shared)(text_response(500, std::move(reply.text))); break;
        case Outcome::kRejected: (*shared)(text_response(400, std::move(reply.text))); break;
      }
    });
    // When handle reports the name as unknown, the 404 is sent here.
    if (!handled) (*shared)(text_response(404, unknown_command(name)));
    return;
  }
  if (path.starts_with("/shell/")) {
    if (request.method != "POST") {
      respond(text_response(405, "window operations are called with POST"));
      return;
    }
    respond(serve_window_operation(path.substr(7), request.body));
    return;
  }
  if (path.starts_with("/file/")) {
    if (request.method != "GET" && request.method != "HEAD") {
      respond(text_response(405, "files are read with GET"));
      return;
    }
    // The file part stays encoded here too, and the range comes from the request's own field.
    respond(serve_granted_file(path.substr(6), request.range, granted_));
    return;
  }
  if (request.method != "GET" && request.method != "HEAD") {
    respond(text_response(405, "the page is read with GET"));
    return;
  }
  // Every path that matches no prefix is looked up as a bundled asset.
  respond(serve_asset(path));
}

}  // namespace commands

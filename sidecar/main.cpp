// norvale-sidecar: reads one JSON request per line on standard input and
// writes exactly one JSON reply line per request on standard output.
// Nothing else may reach standard output, so the real output descriptor is
// kept aside and descriptor 1 is pointed at standard error: whatever a
// library prints lands among the diagnostics.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/build_info.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "common/sidecar_protocol.hpp"
#include "common/text.hpp"
#include "media.hpp"
#include "platform/fs.hpp"
#include "platform/line_input.hpp"
#include "platform/memory.hpp"
#include "request.hpp"
#include "source.hpp"
#include "work.hpp"

using namespace sidecar_program;

namespace {

namespace protocol = common::sidecar_protocol;
constexpr int kThumbnailEdge = 512;

int reply_fd = -1;

struct Failure {
  std::string code;
  std::string message;
};

void send_line(const std::string& line) {
  std::string out = line + "\n";
  std::string_view rest = out;
  while (!rest.empty()) {
    ssize_t n = ::write(reply_fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Nobody listens any more.
      _exit(0);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

// Each item is bounded in time; a request as a whole must answer well within
// the client's minute.
std::chrono::milliseconds item_limit(std::chrono::milliseconds normal) {
  // Tests shorten it to provoke the bound on ordinary files.
  if (const char* v = std::getenv("NORVALE_SIDECAR_ITEM_LIMIT_MS")) {
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return normal;
}
constexpr std::chrono::milliseconds kItemLimit{20'000};
constexpr std::chrono::milliseconds kPreviewLimit{45'000};

std::string limit_text(std::chrono::milliseconds limit) {
  return fmt::format("gave up after {:.1f} s", static_cast<double>(limit.count()) / 1000.0);
}

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

struct Item {
  std::string id, path, thumbnail_path;
};

[[nodiscard]] std::expected<std::vector<Item>, Failure> batch_items(const In& params, bool thumbnails) {
  if (!params.is_object() || !params.contains("items") || !params["items"].is_array())
    return std::unexpected(Failure{"INVALID_PARAMS", "params.items must be an array"});
  const auto& items = params["items"];
  if (items.empty() || items.size() > protocol::kMaxBatch)
    return std::unexpected(
        Failure{"INVALID_PARAMS", fmt::format("params.items must hold 1 to {} items", protocol::kMaxBatch)});
  std::vector<Item> out;
  for (const auto& item : items) {
    if (!item.is_object()) return std::unexpected(Failure{"INVALID_PARAMS", "every item must be an object"});
    std::vector<const char*> keys = {"id", "path"};
    if (thumbnails) keys.push_back("thumbnail_path");
    for (const char* k : keys)
      if (!item.contains(k) || !item[k].is_string())
        return std::unexpected(Failure{"INVALID_PARAMS", fmt::format("every item needs \"{}\" as text", k)});
    Item it{item["id"].get<std::string>(), item["path"].get<std::string>(),
            thumbnails ? item["thumbnail_path"].get<std::string>() : std::string()};
    // Every library would read such a path only up to the NUL: another file
    // than the one named, by a kind taken from the whole text.
    if (has_nul(it.path) || has_nul(it.thumbnail_path))
      return std::unexpected(Failure{"INVALID_PARAMS", "a path holds a NUL byte"});
    out.push_back(std::move(it));
  }
  return out;
}

Metadata metadata_of(const std::string& path) {
  try {
    if (kind_of(path) == Kind::Other) {
      Metadata m;
      m.status = protocol::kUnsupported;
      return m;
    }
    auto source = Source::open(path);
    if (!source) return Metadata::error(source.error());
    if (auto problem = structure_problem(*source)) return Metadata::error(*problem);
    Metadata m = source->kind() == Kind::Video ? video_metadata(*source) : photo_metadata(*source);
    if (m.status == protocol::kExtracted) drop_implausible(m, source->kind());
    return m;
  } catch (const std::exception& e) {
    return Metadata::error(e.what());
  }
}

[[nodiscard]] std::expected<common::json::Value, Failure> extract_metadata_batch(const In& params) {
  auto items = batch_items(params, false);
  NORVALE_TRY(items);
  set_image_threads(1);
  auto shared = std::make_shared<std::vector<Item>>(std::move(*items));
  auto limit = item_limit(kItemLimit);
  auto outcomes = run_items(
      shared->size(),
      [shared](size_t i) {
        Metadata m = metadata_of((*shared)[i].path);
        common::json::Value j = m.to_json();
        if (m.status == protocol::kError) j["problem"] = m.problem;
        return j;
      },
      limit);
  common::json::Value out = common::json::Value::array();
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const auto& id = (*shared)[i].id;
    common::json::Value metadata = std::move(outcomes[i].value);
    if (outcomes[i].timed_out || !metadata.is_object())
      metadata = Metadata::error(outcomes[i].timed_out ? limit_text(limit) : "failed").to_json();
    if (metadata["status"] == protocol::kError) {
      std::string why = outcomes[i].timed_out ? limit_text(limit) : metadata.value("problem", std::string());
      fmt::print(stderr, "norvale-sidecar: metadata failed id={}: {}\n", id, why);
    }
    metadata.erase("problem");
    common::json::Value e = common::json::Value::object();
    e["id"] = id;
    e["metadata"] = std::move(metadata);
    out.push_back(std::move(e));
  }
  common::json::Value result = common::json::Value::object();
  result["items"] = std::move(out);
  return result;
}

std::string thumbnail_of(const Item& item) {
  if (kind_of(item.path) == Kind::Other) return std::string(protocol::kUnsupported);
  try {
    auto source = Source::open(item.path);
    common::Result<void> done = std::unexpected(source ? std::string() : source.error());
    if (source) {
      if (auto problem = structure_problem(*source)) done = std::unexpected(*problem);
      else done = write_thumbnail(*source, item.thumbnail_path, kThumbnailEdge);
    }
    if (done) return std::string(protocol::kReady);
    fmt::print(stderr, "norvale-sidecar: thumbnail failed id={}: {}\n", item.id, done.error());
  } catch (const std::exception& e) {
    fmt::print(stderr, "norvale-sidecar: thumbnail failed id={}: {}\n", item.id, e.what());
  }
  return std::string(protocol::kError);
}

[[nodiscard]] std::expected<common::json::Value, Failure> generate_thumbnails(const In& params) {
  auto items = batch_items(params, true);
  NORVALE_TRY(items);
  // A worker per core this process may run on (as `nproc` counts them), one
  // picture each: more would only share the cores. A batch smaller than the
  // machine lends its pictures the spare cores.
  const size_t cores = std::max(1u, platform::available_processors());
  const size_t workers = std::min(cores, items->size());
  set_image_threads(static_cast<int>(cores / workers));
  // Shared by the batches in progress together (see main), so that the next
  // batch takes the cores the last one's items leave, and no more.
  static ItemSlots* slots = new ItemSlots(cores);
  auto shared = std::make_shared<std::vector<Item>>(std::move(*items));
  auto limit = item_limit(kItemLimit);
  auto outcomes = run_items(
      shared->size(), [shared](size_t i) { return common::json::Value(thumbnail_of((*shared)[i])); }, limit, workers,
      slots);
  common::json::Value out = common::json::Value::array();
  for (size_t i = 0; i < outcomes.size(); ++i) {
    common::json::Value e = common::json::Value::object();
    e["id"] = (*shared)[i].id;
    if (outcomes[i].timed_out)
      fmt::print(stderr, "norvale-sidecar: thumbnail failed id={}: {}\n", (*shared)[i].id, limit_text(limit));
    e["status"] = outcomes[i].value.is_string() ? outcomes[i].value : common::json::Value(protocol::kError);
    out.push_back(std::move(e));
  }
  common::json::Value result = common::json::Value::object();
  result["items"] = std::move(out);
  return result;
}

[[nodiscard]] std::expected<common::json::Value, Failure> large_preview(const In& params) {
  if (!params.is_object() || !params.contains("path") || !params["path"].is_string())
    return std::unexpected(Failure{"INVALID_PARAMS", "params.path must be text"});
  bool original = params.contains("originalSize") && params["originalSize"].is_boolean() &&
                  params["originalSize"].get<bool>();
  int edge = 2048;
  if (params.contains("edge")) {
    const auto& e = params["edge"];
    if (!e.is_number_integer() || e.get<int64_t>() < 1 || e.get<int64_t>() > 16384)
      return std::unexpected(Failure{"INVALID_PARAMS", "params.edge must be a whole number of pixels"});
    edge = static_cast<int>(e.get<int64_t>());
  }
  auto path = std::make_shared<const std::string>(params["path"].get<std::string>());
  if (has_nul(*path)) return std::unexpected(Failure{"INVALID_PARAMS", "a path holds a NUL byte"});
  common::json::Value result = common::json::Value::object();
  if (kind_of(*path) == Kind::Other) {
    result["status"] = protocol::kUnsupported;
    return result;
  }
  // One picture alone may use every core.
  set_image_threads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  int want_edge = original ? 0 : edge;
  auto limit = item_limit(kPreviewLimit);
  auto outcome = run_items(
      1,
      [path, want_edge](size_t) -> common::json::Value {
        common::Result<std::string> jpeg = std::unexpected(std::string());
        try {
          auto source = Source::open(*path);
          if (!source) jpeg = std::unexpected(source.error());
          else if (auto problem = structure_problem(*source)) jpeg = std::unexpected(*problem);
          else
            jpeg = preview_jpeg(*source, want_edge, protocol::kMaxPreviewChars / 4 * 3);
        } catch (const std::exception& e) {
          jpeg = std::unexpected(std::string(e.what()));
        }
        if (!jpeg) return common::json::Value{{"error", jpeg.error()}};
        return common::json::Value{{"jpeg", common::base64_encode(*jpeg)}};
      },
      limit);
  common::json::Value& v = outcome[0].value;
  if (outcome[0].timed_out || !v.is_object() || !v.contains("jpeg")) {
    std::string why = outcome[0].timed_out ? limit_text(limit)
                      : v.is_object() && v.contains("error") ? v["error"].get<std::string>()
                                                             : std::string("failed");
    fmt::print(stderr, "norvale-sidecar: preview failed: {}\n", why);
    result["status"] = protocol::kError;
    result["message"] = why;
    return result;
  }
  std::string data = v["jpeg"].get<std::string>();
  if (data.size() > protocol::kMaxPreviewChars) {
    result["status"] = protocol::kTooLarge;
    return result;
  }
  result["status"] = protocol::kReady;
  result["data"] = std::move(data);
  return result;
}

[[nodiscard]] std::expected<common::json::Value, Failure> dispatch(const std::string& method, const In& params) {
  if (method == protocol::kHealth) {
    common::json::Value r = common::json::Value::object();
    r["status"] = "ok";
    r["sidecar_version"] = fmt::format("norvale-sidecar {}", common::build_info::kVersion);
    return r;
  }
  if (method == protocol::kExtractMetadataBatch) return extract_metadata_batch(params);
  if (method == protocol::kGenerateThumbnails) return generate_thumbnails(params);
  if (method == protocol::kLargePreview) return large_preview(params);
  if (method == protocol::kQualityBatch || method == protocol::kPortableQualityBatch ||
      method == protocol::kVisualModelCapabilities)
    return std::unexpected(Failure{"QUALITY_UNAVAILABLE", "photo quality analysis is not available in this sidecar"});
  return std::unexpected(Failure{"UNKNOWN_METHOD", fmt::format("unknown method \"{}\"", method)});
}

std::string reply_to(const common::Result<ParsedRequest>& parsed) {
  common::json::Value reply = common::json::Value::object();
  reply["protocol_version"] = protocol::kVersion;
  reply["request_id"] = "";
  auto fail = [&](const Failure& f) {
    reply["ok"] = false;
    reply["error"] = common::json::Value{{"code", f.code}, {"message", f.message}};
    return common::json::write(reply);
  };
  if (!parsed) return fail({"INVALID_REQUEST", parsed.error()});
  const In& request = parsed->value;
  if (!request.is_object()) return fail({"INVALID_REQUEST", "the request must be a JSON object"});
  if (request.contains("request_id") && request["request_id"].is_string())
    reply["request_id"] = request["request_id"].get<std::string>();
  else
    return fail({"INVALID_REQUEST", "request_id must be text"});
  if (!parsed->problem.empty()) return fail({"INVALID_REQUEST", parsed->problem});
  if (!request.contains("protocol_version") || !request["protocol_version"].is_number_unsigned() ||
      request["protocol_version"].get<uint64_t>() != protocol::kVersion)
    return fail({"UNSUPPORTED_PROTOCOL", fmt::format("protocol_version must be {}", protocol::kVersion)});
  if (!request.contains("method") || !request["method"].is_string())
    return fail({"INVALID_REQUEST", "method must be text"});
  static const In no_params = In::object();
  const In& params = request.contains("params") ? request["params"] : no_params;
  std::expected<common::json::Value, Failure> result = std::unexpected(Failure{});
  try {
    result = dispatch(request["method"].get<std::string>(), params);
  } catch (const std::exception& e) {
    result = std::unexpected(Failure{"INTERNAL", e.what()});
  }
  if (!result) return fail(result.error());
  reply["ok"] = true;
  reply["result"] = std::move(*result);
  return common::json::write(reply);
}

// Thumbnail batches may run two at a time: a client that sends the next one
// before the last one's reply keeps every core busy while the last items of a
// batch finish. Replies still go out in the order of the requests, each as
// soon as it and those before it are done; any other request waits until
// every reply before it is out.
constexpr size_t kBatchesAtOnce = 2;
constexpr std::chrono::milliseconds kIdleBeforeGivingBack{1000};
constexpr size_t kOwnMappingFrom = size_t{1} << 20;

bool overlaps(const common::Result<ParsedRequest>& parsed) {
  if (!parsed || !parsed->problem.empty() || !parsed->value.is_object()) return false;
  const In& request = parsed->value;
  auto method = request.find("method");
  return method != request.end() && method->is_string() &&
         method->get_ref<const std::string&>() == protocol::kGenerateThumbnails;
}

class Replies {
 public:
  void start(common::Result<ParsedRequest> parsed) {
    while (pending_.size() >= kBatchesAtOnce) send_front();
    pending_.push_back(std::async(std::launch::async, [parsed = std::move(parsed)] { return reply_to(parsed); }));
  }
  void send_all() {
    while (!pending_.empty()) send_front();
  }
  bool idle() const { return pending_.empty(); }
  // Sends the replies that are done, until the input has a request to read
  // while another batch may start, or nothing is left in progress.
  void await_input(const platform::LineInput& input) {
    for (;;) {
      while (!pending_.empty() && pending_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        send_front();
      if (pending_.empty()) return;
      if (pending_.size() < kBatchesAtOnce && input.ready_within(std::chrono::milliseconds(2))) return;
      if (pending_.size() >= kBatchesAtOnce) pending_.front().wait();
    }
  }

 private:
  void send_front() {
    send_line(pending_.front().get());
    pending_.pop_front();
  }
  std::deque<std::future<std::string>> pending_;
};

// A thread given up on an item may be spinning for ever. Once its reply is
// out and no further request has been read, the process becomes a fresh copy
// of itself on the same pipes: the client sees one process that keeps serving.
void start_afresh(char** argv) {
  if (::dup2(reply_fd, STDOUT_FILENO) < 0) return;
  fmt::print(stderr, "norvale-sidecar: starting afresh after an item that did not finish\n");
  ::execv("/proc/self/exe", argv);
  // Still here: keep serving with the stuck thread, and keep standard output
  // for replies only.
  fmt::print(stderr, "norvale-sidecar: cannot start afresh: {}\n", std::strerror(errno));
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

}  // namespace

int main(int, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // Decoded pictures come and go by the megabyte on up to a thread a core:
  // each in a mapping of its own, so an idle sidecar holds none of them.
  platform::memory::map_blocks_from(kOwnMappingFrom);
  reply_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (reply_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("norvale-sidecar: standard output");
    return 1;
  }
  platform::LineInput input(STDIN_FILENO, protocol::kMaxRequestLine);
  Replies replies;
  std::string line;
  bool worked = false;
  for (;;) {
    replies.await_input(input);
    if (abandoned_threads() > 0) {
      replies.send_all();
      if (!input.buffered()) start_afresh(argv);
    }
    // A scan's batches left the heap at their peak, hundreds of megabytes
    // over many threads' arenas: once nothing has been asked for a moment,
    // it goes back to the system.
    if (worked && replies.idle() && !input.ready_within(kIdleBeforeGivingBack)) {
      platform::memory::give_back_free_heap();
      worked = false;
    }
    auto got = input.next(line);
    if (got == platform::LineInput::Outcome::End) break;
    if (got == platform::LineInput::Outcome::TooLong) {
      common::json::Value reply{
          {"protocol_version", protocol::kVersion},
          {"request_id", ""},
          {"ok", false},
          {"error",
           {{"code", "INVALID_REQUEST"},
            {"message", fmt::format("the request is longer than {} bytes", protocol::kMaxRequestLine)}}}};
      replies.send_all();
      send_line(common::json::write(reply));
      continue;
    }
    bool blank = line.find_first_not_of(" \t\r") == std::string::npos;
    if (blank) continue;
    worked = true;
    auto parsed = parse_request(line);
    if (overlaps(parsed)) {
      replies.start(std::move(parsed));
    } else {
      replies.send_all();
      send_line(reply_to(parsed));
    }
  }
  replies.send_all();
  return 0;
}

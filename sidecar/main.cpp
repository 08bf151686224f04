// norvale-sidecar: reads one JSON request per line on standard input and
// writes exactly one JSON reply line per request on standard output.
// Nothing else may reach standard output, so the real output descriptor is
// kept aside and descriptor 1 is pointed at standard error: whatever a
// library prints lands among the diagnostics.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/text.hpp"
#include "media.hpp"

using namespace sidecar_program;

namespace {

constexpr int kProtocolVersion = 1;
constexpr size_t kMaxBatch = 8;
constexpr int kThumbnailEdge = 512;
constexpr size_t kMaxPreviewChars = 27'000'000;
// Requests nest four levels; copying a value recurses once per level, so a
// line nested a million deep would end the process instead of being refused.
constexpr size_t kMaxNesting = 64;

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

// Workers kept for the life of the process: starting threads for every
// batch costs more than reading a photo's header.
class Pool {
 public:
  explicit Pool(size_t n) {
    for (size_t i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
  }
  ~Pool() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
  }
  // Runs `work(i)` for i in [0, count) on the workers and the calling thread;
  // returns when all are done.
  void for_each(size_t count, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    auto drain = [&] {
      for (size_t i; (i = next.fetch_add(1)) < count;) {
        work(i);
        if (done.fetch_add(1) + 1 == count) {
          std::lock_guard lock(m_);
          finished_.notify_all();
        }
      }
    };
    size_t helpers = std::min(count, threads_.size() + 1) - 1;
    {
      std::lock_guard lock(m_);
      for (size_t i = 0; i < helpers; ++i) tasks_.push_back(drain);
    }
    cv_.notify_all();
    drain();
    std::unique_lock lock(m_);
    // Helpers not yet started have nothing left to do; the ones running
    // finish their item. Only the main thread calls this, one batch at a time.
    tasks_.clear();
    finished_.wait(lock, [&] { return done.load() == count && running_ == 0; });
  }

 private:
  void run() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
      if (stop_) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      ++running_;
      lock.unlock();
      task();
      lock.lock();
      --running_;
      finished_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable cv_, finished_;
  std::deque<std::function<void()>> tasks_;
  size_t running_ = 0;
  bool stop_ = false;
  std::vector<std::jthread> threads_;
};

Pool& pool() {
  static Pool p(std::min<size_t>(kMaxBatch, std::max(1u, std::thread::hardware_concurrency())) - 1);
  return p;
}

template <class F>
void for_each_parallel(size_t count, F work) {
  if (count == 1) {
    work(0);
    return;
  }
  pool().for_each(count, work);
}

std::expected<std::vector<json::Value>, Failure> batch_items(const json::Value& params,
                                                             std::initializer_list<const char*> keys) {
  if (!params.is_object() || !params.contains("items") || !params["items"].is_array())
    return std::unexpected(Failure{"INVALID_PARAMS", "params.items must be an array"});
  const auto& items = params["items"];
  if (items.empty() || items.size() > kMaxBatch)
    return std::unexpected(Failure{"INVALID_PARAMS", fmt::format("params.items must hold 1 to {} items", kMaxBatch)});
  std::vector<json::Value> out;
  for (const auto& item : items) {
    if (!item.is_object()) return std::unexpected(Failure{"INVALID_PARAMS", "every item must be an object"});
    for (const char* k : keys)
      if (!item.contains(k) || !item[k].is_string())
        return std::unexpected(Failure{"INVALID_PARAMS", fmt::format("every item needs \"{}\" as text", k)});
    out.push_back(item);
  }
  return out;
}

Metadata metadata_of(const std::string& path) {
  try {
    switch (kind_of(path)) {
      case Kind::Photo:
        return photo_metadata(path, Kind::Photo);
      case Kind::Raw:
        return photo_metadata(path, Kind::Raw);
      case Kind::Video:
        return video_metadata(path);
      case Kind::Other:
        break;
    }
    Metadata m;
    m.status = "UNSUPPORTED";
    return m;
  } catch (const std::exception& e) {
    return Metadata::error(e.what());
  }
}

std::expected<json::Value, Failure> extract_metadata_batch(const json::Value& params) {
  auto items = batch_items(params, {"id", "path"});
  if (!items) return std::unexpected(items.error());
  std::vector<Metadata> results(items->size());
  for_each_parallel(items->size(), [&](size_t i) { results[i] = metadata_of((*items)[i]["path"].get<std::string>()); });
  json::Value out = json::Value::array();
  for (size_t i = 0; i < results.size(); ++i) {
    const auto& id = (*items)[i]["id"].get<std::string>();
    if (results[i].status == "ERROR")
      fmt::print(stderr, "norvale-sidecar: metadata failed id={}: {}\n", id, results[i].problem);
    json::Value e = json::Value::object();
    e["id"] = id;
    e["metadata"] = results[i].to_json();
    out.push_back(std::move(e));
  }
  json::Value result = json::Value::object();
  result["items"] = std::move(out);
  return result;
}

std::string thumbnail_of(const std::string& path, const std::string& out_path, const std::string& id) {
  Kind kind = kind_of(path);
  if (kind == Kind::Other) return "UNSUPPORTED";
  try {
    auto done = write_thumbnail(path, kind, out_path, kThumbnailEdge);
    if (done) return "READY";
    fmt::print(stderr, "norvale-sidecar: thumbnail failed id={}: {}\n", id, done.error());
  } catch (const std::exception& e) {
    fmt::print(stderr, "norvale-sidecar: thumbnail failed id={}: {}\n", id, e.what());
  }
  return "ERROR";
}

std::expected<json::Value, Failure> generate_thumbnails(const json::Value& params) {
  auto items = batch_items(params, {"id", "path", "thumbnail_path"});
  if (!items) return std::unexpected(items.error());
  std::vector<std::string> status(items->size());
  for_each_parallel(items->size(), [&](size_t i) {
    const auto& item = (*items)[i];
    status[i] = thumbnail_of(item["path"].get<std::string>(), item["thumbnail_path"].get<std::string>(),
                             item["id"].get<std::string>());
  });
  json::Value out = json::Value::array();
  for (size_t i = 0; i < status.size(); ++i) {
    json::Value e = json::Value::object();
    e["id"] = (*items)[i]["id"];
    e["status"] = status[i];
    out.push_back(std::move(e));
  }
  json::Value result = json::Value::object();
  result["items"] = std::move(out);
  return result;
}

std::expected<json::Value, Failure> large_preview(const json::Value& params) {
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
  std::string path = params["path"].get<std::string>();
  json::Value result = json::Value::object();
  Kind kind = kind_of(path);
  if (kind == Kind::Other) {
    result["status"] = "UNSUPPORTED";
    return result;
  }
  std::expected<std::string, std::string> jpeg = std::unexpected(std::string());
  try {
    jpeg = preview_jpeg(path, kind, original ? 0 : edge, kMaxPreviewChars / 4 * 3);
  } catch (const std::exception& e) {
    jpeg = std::unexpected(std::string(e.what()));
  }
  if (!jpeg) {
    fmt::print(stderr, "norvale-sidecar: preview failed: {}\n", jpeg.error());
    result["status"] = "ERROR";
    result["message"] = jpeg.error();
    return result;
  }
  std::string data = common::base64_encode(*jpeg);
  if (data.size() > kMaxPreviewChars) {
    result["status"] = "TOO_LARGE";
    return result;
  }
  result["status"] = "READY";
  result["data"] = std::move(data);
  return result;
}

std::expected<json::Value, Failure> dispatch(const std::string& method, const json::Value& params) {
  if (method == "health") {
    json::Value r = json::Value::object();
    r["status"] = "ok";
    r["sidecar_version"] = "norvale-sidecar " NORVALE_VERSION;
    return r;
  }
  if (method == "extract_metadata_batch") return extract_metadata_batch(params);
  if (method == "generate_thumbnails") return generate_thumbnails(params);
  if (method == "large_preview") return large_preview(params);
  if (method == "quality_batch" || method == "portable_quality_batch" || method == "visual_model_capabilities")
    return std::unexpected(Failure{"QUALITY_UNAVAILABLE", "photo quality analysis is not available in this sidecar"});
  return std::unexpected(Failure{"UNKNOWN_METHOD", fmt::format("unknown method \"{}\"", method)});
}

// Deepest nesting of arrays and objects in JSON text, strings skipped.
size_t nesting(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::string reply_to(const std::string& line) {
  json::Value reply = json::Value::object();
  reply["protocol_version"] = kProtocolVersion;
  reply["request_id"] = "";
  auto fail = [&](const Failure& f) {
    reply["ok"] = false;
    reply["error"] = json::Value{{"code", f.code}, {"message", f.message}};
    return json::write(reply);
  };
  auto request = json::parse(line);
  if (!request) return fail({"INVALID_REQUEST", request.error()});
  if (!request->is_object()) return fail({"INVALID_REQUEST", "the request must be a JSON object"});
  if (request->contains("request_id") && (*request)["request_id"].is_string())
    reply["request_id"] = (*request)["request_id"];
  else
    return fail({"INVALID_REQUEST", "request_id must be text"});
  if (nesting(line) > kMaxNesting)
    return fail({"INVALID_REQUEST", fmt::format("the request nests deeper than {} levels", kMaxNesting)});
  if (!request->contains("protocol_version") || !(*request)["protocol_version"].is_number_unsigned() ||
      (*request)["protocol_version"].get<uint64_t>() != kProtocolVersion)
    return fail({"UNSUPPORTED_PROTOCOL", fmt::format("protocol_version must be {}", kProtocolVersion)});
  if (!request->contains("method") || !(*request)["method"].is_string())
    return fail({"INVALID_REQUEST", "method must be text"});
  json::Value params = request->contains("params") ? (*request)["params"] : json::Value::object();
  std::expected<json::Value, Failure> result = std::unexpected(Failure{});
  try {
    result = dispatch((*request)["method"].get<std::string>(), params);
  } catch (const std::exception& e) {
    result = std::unexpected(Failure{"INTERNAL", e.what()});
  }
  if (!result) return fail(result.error());
  reply["ok"] = true;
  reply["result"] = std::move(*result);
  return json::write(reply);
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  reply_fd = ::dup(STDOUT_FILENO);
  if (reply_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("norvale-sidecar: standard output");
    return 1;
  }
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    bool blank = line.find_first_not_of(" \t\r") == std::string::npos;
    if (blank) continue;
    send_line(reply_to(line));
  }
  return 0;
}

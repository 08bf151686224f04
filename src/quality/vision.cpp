#include "quality/vision.hpp"
#include "common/error.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "common/process.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "platform/os_release.hpp"
#include "quality/launcher.hpp"

namespace quality::vision {

namespace {

using Clock = std::chrono::steady_clock;

struct Line {
  std::string text;
};
struct ReadFailure {
  std::string text;
};

// Lines from the reader thread; `closed` once the reader has stopped.
struct Channel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::variant<Line, ReadFailure>> items;
  bool closed = false;

  void push(std::variant<Line, ReadFailure> item) {
    std::lock_guard lock(mutex);
    items.push_back(std::move(item));
    ready.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    ready.notify_all();
  }
};

std::mutex g_program_mutex;
std::optional<std::vector<std::string>> g_program;

std::mutex g_capabilities_mutex;
std::optional<types::QualityCapabilities> g_capabilities;

}  // namespace

struct NativeStage::State {
  common::process::Child child;
  int stop_read = -1, stop_write = -1;  // wakes the reader when the stage ends
  std::shared_ptr<Channel> channel = std::make_shared<Channel>();
  std::thread reader;

  ~State() {
    child.kill();
    if (stop_write >= 0) {
      const char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(stop_write, &byte, 1);
    }
    if (reader.joinable()) reader.join();
    child.wait();
    if (stop_read >= 0) ::close(stop_read);
    if (stop_write >= 0) ::close(stop_write);
  }
};

NativeStage::NativeStage(std::unique_ptr<State> state) : state_(std::move(state)) {}
NativeStage::NativeStage(NativeStage&&) noexcept = default;
NativeStage& NativeStage::operator=(NativeStage&&) noexcept = default;
NativeStage::~NativeStage() = default;

common::Result<std::optional<std::string>> ReplyReader::read_reply() {
  std::string line;
  for (;;) {
    if (begin_ == end_) {
      const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::string(std::strerror(errno)));
      }
      if (n == 0) break;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
    }
    const char* start = buffer_ + begin_;
    const void* lf = std::memchr(start, '\n', end_ - begin_);
    const size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : end_ - begin_;
    line.append(start, take);
    begin_ += take;
    if (line.size() > limit_) return std::unexpected("Quality response exceeded limit");
    if (lf) break;
  }
  if (line.empty()) return std::optional<std::string>();
  if (!common::is_valid_utf8(line)) return std::unexpected("Quality response is not UTF-8");
  return std::optional<std::string>(std::move(line));
}

namespace {

// The reader thread: whole lines into the channel until the end of input, a
// read failure, or the stage's stop signal.
void read_replies(int out_fd, int stop_fd, std::shared_ptr<Channel> channel) {
  ReplyReader reader(out_fd);
  for (;;) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      channel->push(ReadFailure{std::strerror(errno)});
      break;
    }
    if (fds[1].revents) break;
    auto reply = reader.read_reply();
    if (!reply) {
      channel->push(ReadFailure{reply.error()});
      break;
    }
    if (!*reply) break;
    channel->push(Line{std::move(**reply)});
  }
  channel->close();
}

common::json::Value request_line(const std::string& id, const std::vector<RequestItem>& items) {
  common::json::Value request = common::json::Value::object();
  request["id"] = id;
  common::json::Value list = common::json::Value::array();
  for (const auto& item : items) list.push_back({{"id", item.id}, {"path", item.path}});
  request["items"] = std::move(list);
  request["workers"] = 2;
  return request;
}

}  // namespace

common::Result<NativeStage> NativeStage::start() {
  common::process::ignore_sigpipe();
  std::optional<std::vector<std::string>> override_argv;
  {
    std::lock_guard lock(g_program_mutex);
    override_argv = g_program;
  }
  auto child = override_argv ? launcher::spawn_command(*override_argv) : launcher::spawn_analyser();
  NORVALE_TRY(child);

  auto state = std::make_unique<State>();
  state->child = std::move(*child);
  if (state->child.stdin_fd() < 0) return std::unexpected("Quality helper stdin unavailable");
  if (state->child.stdout_fd() < 0) return std::unexpected("Quality helper stdout unavailable");
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  state->stop_read = pipe_fds[0];
  state->stop_write = pipe_fds[1];
  // Failing to start a thread throws, which ends the program: there is no
  // sound way on without the reader.
  state->reader = std::thread(read_replies, state->child.stdout_fd(), state->stop_read, state->channel);
  return NativeStage(std::move(state));
}

common::json::Value strip_images(common::json::Value evidence) {
  evidence.erase("thumbnailBase64");
  auto faces = evidence.find("faces");
  if (faces != evidence.end() && faces->is_array())
    for (auto& face : *faces)
      if (face.is_object()) {
        face.erase("cropBase64");
        face.erase("thumbnailBase64");
      }
  return evidence;
}

common::Result<std::vector<ItemEvidence>> NativeStage::analyze(const std::vector<RequestItem>& items,
                                                               const std::atomic<bool>& cancel) {
  if (items.size() > kMaxBatch) return std::unexpected("Quality batch too large");
  const std::string id = common::uuid::v4();
  NORVALE_TRY(state_->child.write_all(common::json::write(request_line(id, items)) + "\n"));

  const auto started = Clock::now();
  std::string line;
  Channel& channel = *state_->channel;
  for (;;) {
    if (cancel.load()) {
      state_->child.kill();
      return std::unexpected("Quality analysis cancelled");
    }
    if (Clock::now() - started > kRequestLimit) {
      state_->child.kill();
      return std::unexpected("Quality helper timed out");
    }
    std::unique_lock lock(channel.mutex);
    if (!channel.ready.wait_for(lock, kWaitStep, [&] { return !channel.items.empty() || channel.closed; })) continue;
    if (channel.items.empty()) return std::unexpected("Quality helper exited");
    auto item = std::move(channel.items.front());
    channel.items.pop_front();
    if (auto* failure = std::get_if<ReadFailure>(&item)) return std::unexpected(failure->text);
    line = std::move(std::get<Line>(item).text);
    break;
  }

  auto reply = common::json::parse(line);
  NORVALE_TRY(reply);
  if (!reply->is_object()) return std::unexpected("Invalid quality reply");
  auto reply_id = reply->find("id");
  if (reply_id == reply->end() || !reply_id->is_string() || reply_id->get_ref<const std::string&>() != id)
    return std::unexpected("Quality helper request ID mismatch");
  if (auto error = reply->find("error"); error != reply->end() && error->is_string())
    return std::unexpected(error->get<std::string>());
  auto list = reply->find("items");
  if (list == reply->end() || !list->is_array()) return std::unexpected("Invalid quality reply");
  if (list->size() != items.size()) return std::unexpected("Quality reply count mismatch");

  std::vector<ItemEvidence> out;
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const common::json::Value& entry = (*list)[i];
    const common::json::Value* item_id = entry.is_object() && entry.contains("id") ? &entry["id"] : nullptr;
    if (!item_id || !item_id->is_string() || item_id->get_ref<const std::string&>() != items[i].id)
      return std::unexpected("Quality reply item ID mismatch");
    auto evidence = entry.find("evidence");
    if (evidence == entry.end() || !evidence->is_object()) return std::unexpected("Invalid quality evidence");
    out.push_back({items[i].id, strip_images(*evidence)});
  }
  return out;
}

types::QualityCapabilities capabilities() {
  {
    std::lock_guard lock(g_capabilities_mutex);
    if (g_capabilities) return *g_capabilities;
  }
  auto unavailable = [](std::string reason) {
    return types::QualityCapabilities{false, false, false, std::move(reason), std::nullopt};
  };
  {
    auto stage = NativeStage::start();
    if (!stage) return unavailable(stage.error());
    const std::atomic<bool> never{false};
    auto probe = stage->analyze({}, never);
    if (!probe) return unavailable(probe.error());
  }
  // This analyser measures pixels only: it finds no faces and gives no
  // aesthetics scores on any version of the system.
  types::QualityCapabilities available{true, false, false, std::nullopt, std::nullopt};
  std::lock_guard lock(g_capabilities_mutex);
  if (!g_capabilities) g_capabilities = available;
  return *g_capabilities;
}

namespace testing {

void set_program(std::optional<std::vector<std::string>> argv) {
  std::lock_guard lock(g_program_mutex);
  g_program = std::move(argv);
}

void reset_capabilities() {
  std::lock_guard lock(g_capabilities_mutex);
  g_capabilities.reset();
}

}  // namespace testing

}  // namespace quality::vision

namespace quality::evidence {

std::string detect_os_version() { return platform::os_pretty_name(); }

const std::string& os_version() {
  static const std::string version = detect_os_version();
  return version;
}

}  // namespace quality::evidence

#include "preparation/sidecar.hpp"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/sidecar_protocol.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace preparation::sidecar {

std::string SidecarError::text() const {
  switch (kind) {
    case Kind::Io:
      return "failed to start or communicate with analysis sidecar: " + detail;
    case Kind::InvalidResponse:
      return "invalid sidecar response: " + detail;
    case Kind::NoResponse:
      return "analysis sidecar returned no response";
    case Kind::TimedOut:
      return "analysis sidecar timed out";
    case Kind::Cancelled:
      return "analysis sidecar request cancelled";
    case Kind::ProtocolMismatch:
      return "analysis sidecar protocol mismatch";
    case Kind::SupervisorUnavailable:
      return "analysis sidecar supervisor is unavailable";
    case Kind::Remote:
      return fmt::format("analysis sidecar error {}: {}", code, message);
  }
  return "analysis sidecar error";
}

namespace {

namespace protocol = common::sidecar_protocol;

// ---- packaged paths and settings ------------------------------------------

struct Packaged {
  std::mutex m;
  std::optional<std::filesystem::path> media_tools;
  std::optional<std::filesystem::path> program;
  std::optional<std::string> override_program;
  std::chrono::milliseconds health_limit{5000};
  std::chrono::milliseconds other_limit{60000};
};

// The process-wide state below is never destroyed: a request still waiting
// on another thread (the thumbnail worker never ends) would otherwise meet it
// freed while the program exits. A sidecar left running sees its input close
// when we exit and ends after its current request.
Packaged& packaged() {
  static Packaged* p = new Packaged;
  return *p;
}

// Under p.m.
std::string program_text_locked(const Packaged& p) {
  if (p.override_program) return *p.override_program;
  if (p.program && platform::is_file(*p.program)) return common::utf8_lossy(p.program->string());
#ifdef NORVALE_SIDECAR_BUILD_PATH
  return NORVALE_SIDECAR_BUILD_PATH;
#else
  return "norvale-sidecar";
#endif
}

// ---- one running child ----------------------------------------------------

struct SidecarProcess {
  std::string program;
  platform::process::Child child;
  // Declared after the child: dropped first, so that its reader stops
  // before the child's descriptors close.
  std::unique_ptr<platform::process::LineChannel> channel;

  SidecarProcess() = default;
  SidecarProcess(SidecarProcess&&) = default;
  SidecarProcess& operator=(SidecarProcess&&) = delete;
  ~SidecarProcess() {
    child.kill();
    child.wait();
  }

  [[nodiscard]] static common::Result<SidecarProcess> spawn_command(const std::string& program,
                                                                    const std::optional<std::filesystem::path>& tools) {
    platform::process::Options o;
    o.argv = {program};
    o.search_path = program.find('/') == std::string::npos;
    o.unset_env = {"PYTHONPATH"};
    if (tools && !std::getenv("NORVALE_MEDIA_TOOLS_DIR")) o.set_env.emplace_back("NORVALE_MEDIA_TOOLS_DIR", tools->string());
    o.in = platform::process::Stream::Pipe;
    o.out = platform::process::Stream::Pipe;
    o.err = platform::process::Stream::Inherit;
    auto child = platform::process::Child::spawn(o);
    NORVALE_TRY(child);
    SidecarProcess p;
    p.program = program;
    p.child = std::move(*child);
    auto channel = platform::process::LineChannel::start(p.child.stdout_fd(),
                                                         {.max_line = protocol::kMaxReplyLine, .check_utf8 = true});
    NORVALE_TRY(channel);
    p.channel = std::move(*channel);
    return p;
  }
};

// ---- the slots --------------------------------------------------------------

struct Slot {
  std::mutex m;
  std::optional<SidecarProcess> process;
  // Set when a request ended abnormally while holding the slot.
  std::atomic<bool> poisoned{false};
  // Single requests waiting for the slot; a pipeline lets go for them.
  std::atomic<int> waiting{0};
};

Slot& supervisor() {
  static Slot* s = new Slot;
  return *s;
}
Slot& quality_supervisor() {
  static Slot* s = new Slot;
  return *s;
}

Slot& slot_for(std::string_view method) {
  if (method == protocol::kQualityBatch || method == protocol::kPortableQualityBatch ||
      method == protocol::kVisualModelCapabilities)
    return quality_supervisor();
  return supervisor();
}

std::string trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

Reply check_reply(const std::string& line, const std::string& request_id) {
  auto v = common::json::parse(line);
  if (!v) return std::unexpected(SidecarError{SidecarError::Kind::InvalidResponse, v.error(), {}, {}});
  const common::json::Value& r = *v;
  if (!r.is_object()) return std::unexpected(SidecarError::of(SidecarError::Kind::ProtocolMismatch));
  auto version = r.find("protocol_version");
  if (version == r.end() || !version->is_number_unsigned() || version->get<uint64_t>() != protocol::kVersion)
    return std::unexpected(SidecarError::of(SidecarError::Kind::ProtocolMismatch));
  auto id = r.find("request_id");
  if (id == r.end() || !id->is_string() || id->get<std::string>() != request_id)
    return std::unexpected(SidecarError::of(SidecarError::Kind::ProtocolMismatch));
  auto ok = r.find("ok");
  if (ok != r.end() && ok->is_boolean() && ok->get<bool>()) {
    auto result = r.find("result");
    return result == r.end() ? common::json::Value(nullptr) : *result;
  }
  SidecarError e = SidecarError::of(SidecarError::Kind::Remote);
  e.code = "UNKNOWN";
  e.message = "unknown error";
  auto err = r.find("error");
  if (err != r.end() && err->is_object()) {
    auto c = err->find("code");
    if (c != err->end() && c->is_string()) e.code = c->get<std::string>();
    auto m = err->find("message");
    if (m != err->end() && m->is_string()) e.message = m->get<std::string>();
  }
  return std::unexpected(e);
}

bool raised(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Starts the sidecar on the held slot unless a live one runs the same
// program, and writes one request line to it. A failed write replaces the
// child.
std::optional<SidecarError> send_on(Slot& slot, const std::string& program,
                                    const std::optional<std::filesystem::path>& tools, const std::string& line) {
  if (slot.process && slot.process->program != program) slot.process.reset();
  if (slot.process && !slot.process->child.running()) slot.process.reset();
  if (!slot.process) {
    auto started = SidecarProcess::spawn_command(program, tools);
    if (!started) return SidecarError::io(started.error());
    slot.process.emplace(std::move(*started));
  }
  if (auto w = slot.process->child.write_all(line); !w) {
    slot.process.reset();
    return SidecarError::io(w.error());
  }
  return std::nullopt;
}

// Waits for the child's next reply line until the limit passes or the cancel
// flag is raised, and checks that it answers `request_id`.
Reply receive_on(Slot& slot, const std::string& request_id, std::chrono::milliseconds limit,
                 const std::atomic<bool>* cancel) {
  // Every failure but the sidecar's own error replaces the child, so that a
  // late reply can never be taken for another request's.
  auto fail = [&](SidecarError e) -> Reply {
    slot.process.reset();
    return std::unexpected(std::move(e));
  };
  if (!slot.process) return fail(SidecarError::io("analysis sidecar closed stdout"));

  using Outcome = platform::process::LineOutcome;
  const auto got = slot.process->channel->receive(std::chrono::steady_clock::now() + limit, cancel);
  switch (got.outcome) {
    case Outcome::Line:
      break;
    case Outcome::Cancelled:
      return fail(SidecarError::of(SidecarError::Kind::Cancelled));
    case Outcome::Timeout:
      return fail(SidecarError::of(SidecarError::Kind::TimedOut));
    case Outcome::Eof:
      return fail(SidecarError::io("analysis sidecar closed stdout"));
    case Outcome::TooLong:
      return fail(SidecarError::io("analysis sidecar reply line is too long"));
    case Outcome::NotUtf8:
      return fail(SidecarError::io("stream did not contain valid UTF-8"));
    case Outcome::Error:
    case Outcome::Stopped:
      return fail(SidecarError::io(got.line));
  }
  std::string reply = trim(got.line);
  if (reply.empty()) return fail(SidecarError::of(SidecarError::Kind::NoResponse));
  if (raised(cancel)) return fail(SidecarError::of(SidecarError::Kind::Cancelled));
  auto checked = check_reply(reply, request_id);
  if (!checked && checked.error().kind != SidecarError::Kind::Remote) return fail(checked.error());
  return checked;
}

// One request on the held slot.
Reply exchange(Slot& slot, const std::string& program, const std::optional<std::filesystem::path>& tools,
               const std::string& line, const std::string& request_id, std::chrono::milliseconds limit,
               const std::atomic<bool>* cancel) {
  if (auto e = send_on(slot, program, tools, line)) return std::unexpected(std::move(*e));
  return receive_on(slot, request_id, limit, cancel);
}

struct Settings {
  std::string program;
  std::optional<std::filesystem::path> tools;
  std::chrono::milliseconds limit;
};

Settings settings_for(std::string_view method) {
  auto& p = packaged();
  std::lock_guard lock(p.m);
  return {program_text_locked(p), p.media_tools, method == protocol::kHealth ? p.health_limit : p.other_limit};
}

// The request line, logged as it goes out.
std::string request_line(std::string_view method, const common::json::Value& params, const std::string& request_id) {
  common::json::Value req = common::json::Value::object();
  req["method"] = std::string(method);
  req["params"] = params;
  req["protocol_version"] = protocol::kVersion;
  req["request_id"] = request_id;
  fmt::print(stderr, "sidecar request_id={} method={}\n", request_id, method);
  return common::json::write(req) + "\n";
}

}  // namespace

void configure_packaged_media_tools(const std::filesystem::path& resource_dir) {
  auto& p = packaged();
  std::lock_guard lock(p.m);
  auto tools = resource_dir / "media-tools";
  if (!p.media_tools && platform::is_directory(tools)) p.media_tools = tools;
}

void configure_packaged_program(const std::filesystem::path& helper_dir) {
  auto& p = packaged();
  std::lock_guard lock(p.m);
  auto program = helper_dir / "norvale-sidecar";
  if (!p.program && platform::is_file(program)) p.program = program;
}

std::string program_text() {
  auto& p = packaged();
  std::lock_guard lock(p.m);
  return program_text_locked(p);
}

Reply request(std::string_view method, const common::json::Value& params) {
  return request_inner(method, params, common::uuid::v4(), nullptr);
}

Reply request_cancellable(std::string_view method, const common::json::Value& params, const std::atomic<bool>& cancel) {
  return request_inner(method, params, common::uuid::v4(), &cancel);
}

Reply request_inner(std::string_view method, const common::json::Value& params, const std::string& request_id,
                    const std::atomic<bool>* cancel) {
  if (raised(cancel)) return std::unexpected(SidecarError::of(SidecarError::Kind::Cancelled));
  platform::process::ignore_sigpipe();

  const Settings settings = settings_for(method);
  const std::string line = request_line(method, params, request_id);

  Slot& slot = slot_for(method);
  std::unique_lock<std::mutex> lock(slot.m, std::defer_lock);
  {
    slot.waiting.fetch_add(1);
    struct Arrived {
      Slot& slot;
      ~Arrived() { slot.waiting.fetch_sub(1); }
    } arrived{slot};
    if (!cancel) {
      lock.lock();
    } else {
      for (;;) {
        if (raised(cancel)) return std::unexpected(SidecarError::of(SidecarError::Kind::Cancelled));
        if (lock.try_lock()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
  }
  if (slot.poisoned) return std::unexpected(SidecarError::of(SidecarError::Kind::SupervisorUnavailable));
  if (raised(cancel)) return std::unexpected(SidecarError::of(SidecarError::Kind::Cancelled));

  try {
    return exchange(slot, settings.program, settings.tools, line, request_id, settings.limit, cancel);
  } catch (...) {
    // Nothing in the exchange is meant to throw; if something did, the slot's
    // state is unknown and later requests are refused rather than trusted.
    slot.poisoned = true;
    slot.process.reset();
    return std::unexpected(SidecarError::of(SidecarError::Kind::SupervisorUnavailable));
  }
}

// ---- requests without waiting -------------------------------------------------

struct Pipeline::State {
  struct Sent {
    std::string line;
    std::string request_id;
    // Written to the child that runs now. The written requests always come
    // first: one is written only after all before it.
    bool written = false;
  };
  std::string method;
  Settings settings;
  Slot& slot;
  std::unique_lock<std::mutex> lock;
  std::deque<Sent> awaiting;

  State(std::string_view m, Settings s, Slot& sl) : method(m), settings(std::move(s)), slot(sl), lock(sl.m) {}

  bool ended() const { return slot.process && !slot.process->child.running(); }

  void forget_written() {
    for (auto& a : awaiting) a.written = false;
  }

  // Writes the requests not written yet, in order. A child that has ended is
  // replaced only once no reply is owed by it: one may still be in the pipe.
  void write_rest() {
    if (!slot.process) forget_written();
    if (ended()) {
      if (!awaiting.empty() && awaiting.front().written) return;
      slot.process.reset();
    }
    for (auto& a : awaiting) {
      if (a.written) continue;
      if (send_on(slot, settings.program, settings.tools, a.line)) {
        forget_written();
        return;
      }
      a.written = true;
    }
  }
};

Pipeline::Pipeline(std::string_view method) {
  platform::process::ignore_sigpipe();
  s_ = std::make_unique<State>(method, settings_for(method), slot_for(method));
}

Pipeline::~Pipeline() {
  // A reply still to come must never be read as another request's.
  if (!s_->awaiting.empty()) s_->slot.process.reset();
}

void Pipeline::send(const common::json::Value& params) {
  const std::string id = common::uuid::v4();
  s_->awaiting.push_back({request_line(s_->method, params, id), id, false});
  if (s_->slot.poisoned) return;
  try {
    s_->write_rest();
  } catch (...) {
    s_->slot.poisoned = true;
    s_->slot.process.reset();
  }
}

Reply Pipeline::receive() {
  auto& awaiting = s_->awaiting;
  if (awaiting.empty()) return std::unexpected(SidecarError::of(SidecarError::Kind::NoResponse));
  if (s_->slot.poisoned) {
    awaiting.pop_front();
    return std::unexpected(SidecarError::of(SidecarError::Kind::SupervisorUnavailable));
  }
  try {
    if (!awaiting.front().written) s_->write_rest();
    if (!awaiting.front().written) {
      awaiting.pop_front();
      return std::unexpected(SidecarError::io("cannot write the request to the analysis sidecar"));
    }
    Reply r = receive_on(s_->slot, awaiting.front().request_id, s_->settings.limit, nullptr);
    awaiting.pop_front();
    // Those lost with a child that failed this request go to a fresh one,
    // as they would have on their own.
    if (!awaiting.empty() && (!s_->slot.process || !awaiting.back().written)) s_->write_rest();
    return r;
  } catch (...) {
    s_->slot.poisoned = true;
    s_->slot.process.reset();
    awaiting.pop_front();
    return std::unexpected(SidecarError::of(SidecarError::Kind::SupervisorUnavailable));
  }
}

size_t Pipeline::awaiting() const { return s_->awaiting.size(); }

bool Pipeline::wanted() const { return s_->slot.waiting.load() > 0; }

namespace testing {

void set_program(std::optional<std::string> program) {
  auto& p = packaged();
  std::lock_guard lock(p.m);
  p.override_program = std::move(program);
}

void set_time_limits(std::chrono::milliseconds health, std::chrono::milliseconds other) {
  auto& p = packaged();
  std::lock_guard lock(p.m);
  p.health_limit = health;
  p.other_limit = other;
}

}  // namespace testing

}  // namespace preparation::sidecar

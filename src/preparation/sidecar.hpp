// The client of the analysis sidecar: a child program that reads metadata,
// writes thumbnails and renders large previews, one JSON request per line on
// its standard input and one JSON reply per line on its standard output.
//
// Two process-wide slots each keep at most one running child and serve one
// caller at a time, with one request or a pipeline of them: the quality
// methods use their own slot, everything else the main one. A child is
// started on first use and replaced after any failed exchange except an
// error the sidecar itself reported.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace preparation::sidecar {

struct SidecarError {
  enum class Kind { Io, InvalidResponse, NoResponse, TimedOut, Cancelled, ProtocolMismatch, SupervisorUnavailable, Remote };
  Kind kind = Kind::Io;
  std::string detail;   // Io: the error's text; InvalidResponse: the parser's text
  std::string code;     // Remote
  std::string message;  // Remote

  // The wording callers show as it stands.
  std::string text() const;

  static SidecarError io(std::string text) { return {Kind::Io, std::move(text), {}, {}}; }
  static SidecarError of(Kind k) { return {k, {}, {}, {}}; }
};

using Reply = std::expected<common::json::Value, SidecarError>;

// Remembers "media-tools" inside the application's resource folder, and
// "norvale-sidecar" inside its helper folder, when they exist; the first
// value set wins.
void configure_packaged_media_tools(const std::filesystem::path& resource_dir);
void configure_packaged_program(const std::filesystem::path& helper_dir);

Reply request(std::string_view method, const common::json::Value& params);
// The same, giving up as soon as `cancel` is raised (polled, never waited on).
Reply request_cancellable(std::string_view method, const common::json::Value& params, const std::atomic<bool>& cancel);
// One request with the caller's own request id (a UUID version 4).
Reply request_inner(std::string_view method, const common::json::Value& params, const std::string& request_id,
                    const std::atomic<bool>* cancel);

// Requests of one method written one after another without waiting for each
// reply, so that the sidecar can start the next while it ends the last; the
// replies are read in the order the requests went out. While it lives it
// holds the slot its method uses, as one request does: let it go when
// wanted() says a single request waits. Each request is answered as it would
// have been alone: one lost with a child that failed the request before it
// goes again to a fresh child.
class Pipeline {
 public:
  explicit Pipeline(std::string_view method);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  void send(const common::json::Value& params);
  // The reply to the oldest request sent and not yet received; its time
  // limit counts from this call.
  Reply receive();
  size_t awaiting() const;
  bool wanted() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The program that the next request would run: the packaged sidecar when one
// was configured and is still a regular file, else the one of the build tree.
std::string program_text();

namespace testing {
// Runs this program instead of the packaged or built sidecar (nothing: stop
// overriding).
void set_program(std::optional<std::string> program);
void set_time_limits(std::chrono::milliseconds health, std::chrono::milliseconds other);
}  // namespace testing

}  // namespace preparation::sidecar

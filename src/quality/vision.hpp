// The application's side of the photo quality analyser: one long-lived
// analyser process (`NativeStage`) that takes batches of at most four photos
// as one JSON line each and answers each with one JSON line, checked field by
// field before use.
//
// Design notes:
//  - Ownership: the requesting thread owns the child and its standard input;
//    one reader thread owns its standard output and hands over whole lines
//    through a queue. They share nothing else.
//  - A request waits in 50 ms steps, reading the cancel flag before each
//    step, so a cancel ends it within about 50 ms; 60 s without a reply ends
//    it too. Either way the child is killed.
//  - Every path out of a stage (drop, failed start, failed request) kills
//    and reaps the child and joins the reader: the reader waits on the pipe
//    and on a stop signal together, so it never outlives its stage even when
//    something else still holds the pipe open.
//  - A request that failed leaves the process unusable; the caller drops the
//    stage and starts a new one.
//  - Embedded images ("thumbnailBase64", a face's "cropBase64") are stripped
//    from the evidence here, so they never reach the store.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "quality/types.hpp"

namespace quality::vision {

inline constexpr size_t kMaxBatch = 4;
inline constexpr size_t kMaxReplyBytes = 64 * 1024 * 1024;  // with its line feed
inline constexpr std::chrono::seconds kRequestLimit{60};

struct RequestItem {
  std::string id;
  std::string path;
};

struct ItemEvidence {
  std::string id;
  common::json::Value evidence;
};

class NativeStage {
 public:
  // Writes out and verifies the analyser when needed and starts it with its
  // reader thread.
  [[nodiscard]] static common::Result<NativeStage> start();

  NativeStage(NativeStage&&) noexcept;
  NativeStage& operator=(NativeStage&&) noexcept;
  NativeStage(const NativeStage&) = delete;
  NativeStage& operator=(const NativeStage&) = delete;
  // Kills the child, reaps it and joins the reader.
  ~NativeStage();

  // One request and its reply: one evidence object per item, in order, with
  // the request's ids. An empty list is the capability probe.
  [[nodiscard]] common::Result<std::vector<ItemEvidence>> analyze(const std::vector<RequestItem>& items,
                                                                  const std::atomic<bool>& cancel);

  struct State;

 private:
  explicit NativeStage(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// What the photo quality checks can do here; never fails. An available
// answer is kept for the rest of the run; an unavailable one is asked again.
types::QualityCapabilities capabilities();

// The evidence with its embedded images removed.
common::json::Value strip_images(common::json::Value evidence);

namespace testing {
// Runs this command line instead of the embedded analyser (a scripted
// stand-in, or the analyser from the build tree); none restores the default.
void set_program(std::optional<std::vector<std::string>> argv);
// Forgets the cached capabilities.
void reset_capabilities();
}  // namespace testing

}  // namespace quality::vision

namespace quality::evidence {
// The operating system's name for display; computed once per run, empty when
// unknown.
const std::string& os_version();
std::string detect_os_version();
}  // namespace quality::evidence

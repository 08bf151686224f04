// The application's side of the RAW renderer: the program carried inside the
// application is installed, verified and started once per request; a private
// copy of the RAW file is what it reads.
//
// One request, start to end (`request`):
//
//   install    "helper-<sha256>" in the private helper folder, hashed from the
//              opened file and started from that same descriptor; a file with
//              other bytes fails every request with kIntegrityText
//   start      no arguments, a minimal environment of our choosing
//   readers    two threads read standard output (up to one byte over the
//              96 MiB cap, the rest drained and dropped) and standard error
//              (1 MiB kept), so neither pipe can stall the program
//   write      the request as one compact JSON line, then standard input closed
//   wait       polled every 30 ms: cancel flag, time limit, exit
//   reply      cap, JSON, "error" text, id, exit status, in that order
//
// The run is held by one guard: whatever path leaves `request` (a write
// error, a failed exit query, cancel, time-out, a reader that could not
// start, an exception), the guard kills the program if it still runs, reaps
// it and joins both readers. No request leaves a process or a thread behind.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "common/json.hpp"
#include "preparation/embedded_helper.hpp"
#include "raw_export/types.hpp"

namespace raw_export::renderer {

inline constexpr std::string_view kIntegrityText = "Bundled RAW helper failed integrity validation.";
inline constexpr size_t kReplyLimit = 100663296;  // 96 MiB
inline constexpr size_t kErrorLimit = 1048576;
inline constexpr std::chrono::seconds kTimeLimit{300};
// Set in the program's environment: glibc then asks for huge pages for the
// large blocks it maps (LibRaw's image buffers, the raster), which spares a
// 24 MP rendering tens of thousands of page faults, about a quarter of its
// time. Other C libraries ignore the variable.
inline constexpr std::pair<std::string_view, std::string_view> kMemoryTunables{"GLIBC_TUNABLES",
                                                                                 "glibc.malloc.hugetlb=1"};
inline constexpr int kPreviewQuality = 90;

// Which program runs and how long it may take. The application uses
// `standard()`; tests hand in a stand-in program or a shorter limit.
struct Setup {
  preparation::embedded_helper::Program program;
  std::filesystem::path folder;  // private helper folder
  std::chrono::milliseconds time_limit = kTimeLimit;

  // The embedded renderer in the user's private helper folder.
  [[nodiscard]] static common::Result<Setup> standard();
};

// A file this module created that must disappear again: removed when
// dropped, but only while `path` still has the identity taken right after
// it was created (a file replaced meanwhile is left alone).
class Staged {
 public:
  Staged(std::filesystem::path path, std::string identity) : path_(std::move(path)), identity_(std::move(identity)) {}
  Staged(Staged&& o) noexcept;
  Staged& operator=(Staged&& o) noexcept;
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;
  ~Staged();

  const std::filesystem::path& path() const { return path_; }
  const std::string& identity() const { return identity_; }

 private:
  void drop();
  std::filesystem::path path_;
  std::string identity_;
};

using Cancel = std::atomic<bool>;

// One program run with `object` as the request (its "id" replaced by a new
// one); the parsed reply or the failure's text.
[[nodiscard]] common::Result<common::json::Value> request(const Setup& setup, common::json::Value object,
                                                          const Cancel& cancel);

// A verified private copy of a RAW file in the project's "cache/raw-export"
// folder. `expected_digest` and `expected_identity` are those recorded for
// the file, when the caller has them.
[[nodiscard]] common::Result<Staged> stage(const std::filesystem::path& project, const std::filesystem::path& source,
                                           const std::optional<std::string>& expected_digest,
                                           const std::optional<std::string>& expected_identity);

enum class Size { Full, Preview };

// The encoded image file (JPEG or HEIC) of a staged copy.
[[nodiscard]] common::Result<std::string> render(const Setup& setup, const std::filesystem::path& staged,
                                                 types::Look look, types::Format format, int quality, Size size,
                                                 const Cancel& cancel);

// The probe: never fails, a failure is reported inside the record.
types::Capabilities capabilities(const Setup& setup);

}  // namespace raw_export::renderer

// Helper programs carried inside the application as bytes, written out once
// as "helper-<sha256 of the bytes>" into a private folder, checked against
// that digest and started as child processes.
//
// Why each step is the way it is:
// - The folder is private (0700, ours, writable by nobody else) and opened
//   once; every later step works relative to that descriptor, so a path
//   swapped after the check changes nothing.
// - A new copy is written under "helper-<uuid>.tmp" with exclusive creation,
//   given mode 0700, flushed, and moved into place by a rename that never
//   replaces: two processes that extract at once both succeed, one copy wins
//   and the other temporary is removed.
// - The helper file is opened without following a link, hashed from that
//   descriptor and started from that same descriptor (fexecve): the bytes
//   that run are the bytes that were checked, whatever the path names by
//   then.
// - The child gets a small explicit environment (minimal_environment), never
//   ours: in particular NORVALE_SANDBOX_BOOKMARKS(_FILE) of our process never
//   reaches it.
// - A started child is a platform::process::Child: dropped, it is killed and
//   reaped. run() reads its outputs on the calling thread and reaps it on
//   every path (exit, limit, cancel).
//
// Adding a helper (CMake, in helpers/<name>/CMakeLists.txt):
//
//   add_executable(norvale-quality-helper main.cpp)
//   target_link_libraries(norvale-quality-helper PRIVATE ...)  # not norvale_core
//   norvale_embed_helper(NAME quality PROGRAM norvale-quality-helper INTO norvale_core)
//
// and using it (C++, at namespace scope once, then in a function):
//
//   NORVALE_EMBEDDED_HELPER(quality)
//
//   auto helper = embedded_helper::install(embedded_helper::programs::quality(),
//                                          {.folder = folder,
//                                           .check = embedded_helper::Check::EveryInstall,
//                                           .integrity_text = "Quality helper integrity validation failed"});
//   NORVALE_TRY(helper);
//   // a one-shot request: arguments, input, a time limit, outputs collected
//   auto done = embedded_helper::run(*helper, {.args = {"--probe"}, .in = Stream::Pipe, .out = Stream::Pipe},
//                                    request_text, {.timeout = std::chrono::seconds(300), .cancel = &flag});
//   // or a long-lived process driven by the caller through its pipes
//   auto child = embedded_helper::start(*helper, {.in = Stream::Pipe, .out = Stream::Pipe});
//
// Failures are texts: the operating system's "{description} (os error N)",
// "Symbolic link in execution path: {path}", "Helper folder is not private:
// {path}", or the caller's integrity_text when the bytes differ.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"

namespace preparation::embedded_helper {

using common::Result;

// One embedded program.
struct Program {
  std::string_view name;
  std::span<const unsigned char> bytes;

  // Lowercase hex SHA-256 of the bytes, computed at each call: nothing
  // stored can disagree with what is carried.
  std::string digest() const;
};

// Declares preparation::embedded_helper::programs::<name>(), defined by the source that
// norvale_embed_helper generates. Use at namespace scope.
#define NORVALE_EMBEDDED_HELPER(name)                \
  namespace preparation::embedded_helper::programs { \
  ::preparation::embedded_helper::Program name();    \
  }

// When the written file is hashed again.
enum class Check {
  // At every install (the file is read in full each time).
  EveryInstall,
  // When its identity, modification time or change time differs from the
  // copy this process last found good at the same path.
  WhenChanged,
};

struct Place {
  std::filesystem::path folder = {};  // made private (0700) when missing
  Check check = Check::EveryInstall;
  std::string integrity_text = {};  // the failure when the file's bytes differ from the program's
};

// An opened helper file whose bytes were found equal to the program's.
class Installed {
 public:
  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  friend Result<Installed> install(const Program& program, const Place& place);
  std::filesystem::path path_;
  platform::Fd fd_;
};

// Writes the program out when "helper-<digest>" is not in the folder yet and
// checks the file as the place says. A file that fails the check is left as
// it is: every later install fails the same way until it is replaced.
[[nodiscard]] Result<Installed> install(const Program& program, const Place& place);

inline constexpr std::chrono::seconds kDefaultLimit{30};

struct Launch {
  std::vector<std::string> args = {};  // after the program's own name
  platform::process::Stream in = platform::process::Stream::Null;
  platform::process::Stream out = platform::process::Stream::Null;
  platform::process::Stream err = platform::process::Stream::Pipe;
  std::vector<std::pair<std::string, std::string>> env = {};  // on top of minimal_environment()
};

// PATH, HOME, TMPDIR, XDG_RUNTIME_DIR and the locale variables of our
// process where set, and NORVALE_SANDBOX_BOOKMARKS_FILE set to the empty text.
std::vector<std::pair<std::string, std::string>> minimal_environment();

// Starts the verified file with the launch's arguments and streams.
[[nodiscard]] Result<platform::process::Child> start(const Installed& helper, const Launch& launch);

// Starts it, writes `input` to its standard input when that is a pipe, then
// collects its piped outputs until it ends, is killed at the limit or is
// cancelled; the child is reaped in every case.
[[nodiscard]] Result<platform::process::Output> run(const Installed& helper, const Launch& launch,
                                                    std::string_view input = {},
                                                    const platform::process::Limits& limits = {
                                                        .timeout = kDefaultLimit});

}  // namespace preparation::embedded_helper

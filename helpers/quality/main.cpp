// The photo quality analyser: one JSON request per line on standard input,
// one JSON reply per line on standard output, for the life of the process.
// Standard output carries replies only; standard error carries at most the
// one line about folder access.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "analyze.hpp"
#include "bookmarks.hpp"
#include "platform/files.hpp"
#include "platform/line_input.hpp"
#include "platform/os_release.hpp"

int main(int, char** argv) {
  if (!quality_helper::restore_folder_access()) {
    std::fputs("Could not restore parent folder access.\n", stderr);
    return 1;
  }
  quality_helper::init_decoder(argv[0]);
  const std::string os_version = platform::os_pretty_name();

  // A line longer than the request limit is not kept: it is refused and the
  // next one read.
  platform::LineInput input(STDIN_FILENO, quality_helper::kMaxRequestBytes);
  std::string line;
  for (;;) {
    const auto got = input.next(line);
    if (got == platform::LineInput::Outcome::End) break;
    const std::string reply = got == platform::LineInput::Outcome::TooLong ? quality_helper::oversized_reply()
                                                                           : quality_helper::answer(line, os_version);
    if (!platform::write_all(STDOUT_FILENO, reply + "\n")) return 0;
  }
  return 0;
}

// The photo quality analyser: one JSON request per line on standard input,
// one JSON reply per line on standard output, for the life of the process.
// Standard output carries replies only; standard error carries at most the
// one line about folder access.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analyze.hpp"
#include "bookmarks.hpp"
#include "platform/files.hpp"
#include "platform/os_release.hpp"

int main(int, char** argv) {
  if (!quality_helper::restore_folder_access()) {
    std::fputs("Could not restore parent folder access.\n", stderr);
    return 1;
  }
  quality_helper::init_decoder(argv[0]);
  const std::string os_version = platform::os_pretty_name();

  // A line longer than the request limit is not kept whole: once it passes
  // the limit the rest of it is skipped and the request refused.
  std::string line;
  bool too_long = false;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != '\n') {
        if (!too_long) line += buffer[i];
        if (line.size() > quality_helper::kMaxRequestBytes) {
          too_long = true;
          line.clear();
        }
        continue;
      }
      const std::string reply = too_long ? quality_helper::oversized_reply() : quality_helper::answer(line, os_version);
      if (!platform::write_all(STDOUT_FILENO, reply + "\n")) return 0;
      line.clear();
      too_long = false;
    }
  }
  return 0;
}

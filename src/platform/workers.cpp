#include "platform/workers.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fs.hpp"

namespace platform::workers {

unsigned count(size_t jobs, unsigned most, unsigned unknown) {
  unsigned processors = available_processors();
  if (processors == 0) processors = unknown;
  return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>({processors, jobs, most})));
}

namespace detail {

void run_beside(unsigned threads, const std::function<void()>& worker,
                const std::function<void(unsigned started)>& receive) {
  auto guarded = [&worker] {
    try {
      worker();
    } catch (...) {
      // The job this worker held stays unfinished; the others go on.
    }
  };
  // Joined on every way out, a throwing receive's too.
  std::vector<std::jthread> started;
  started.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      started.emplace_back(guarded);
    } catch (const std::system_error&) {
      break;  // fewer threads than asked still finish every job
    }
  }
  if (started.empty()) {
    guarded();
    receive(1);
    return;
  }
  receive(static_cast<unsigned>(started.size()));
}

}  // namespace detail

}  // namespace platform::workers

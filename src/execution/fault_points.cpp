/*
 * Lets named points in the engine kill the process or return an injected error in test builds.
 * Every call shares one mutex-guarded State: the armed entries parsed from NORVALE_FAULT or set by
 * arm, a counter of arrivals for each point, and an optional trace file. Each arrival increments
 * its point's counter, appends to the trace, then looks for an armed entry with that point and
 * count. hit acts only on kill, while check also returns the error. The environment is read only
 * on the first arrival, and only if arm has not already marked the state loaded.
 */
#include "execution/fault_points.hpp"

#ifdef NORVALE_FAULT_POINTS

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "platform/files.hpp"
#include "platform/this_process.hpp"

namespace execution::fault_points {
namespace {

struct Armed {
  std::string point;
  unsigned occurrence = 1;
  int error = 0;  // 0: kill
};

struct State {
  std::mutex mutex;
  bool loaded = false;
  std::vector<Armed> armed;
  // Counts arrivals for each point name since the process started or since the last arm().
  std::map<std::string, unsigned, std::less<>> reached;
  std::string trace;
};

State& state() {
  static State s;
  return s;
}

int error_number(std::string_view name) {
  static const std::pair<const char*, int> kNames[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EACCES", EACCES},
                                                       {"EEXIST", EEXIST}, {"ENOENT", ENOENT}, {"EXDEV", EXDEV},
                                                       {"EPERM", EPERM}};
  for (auto [n, code] : kNames)
    if (name == n) return code;
  // -1 marks an unknown name, and parse aborts on it.
  return -1;
}

std::vector<Armed> parse(std::string_view points) {
  std::vector<Armed> out;
  while (!points.empty()) {
    size_t comma = points.find(',');
    std::string_view item = points.substr(0, comma);
    // A missing comma makes this the last item. For example, "a,,b" yields a and b, and the empty
    // middle item is skipped.
    points = comma == std::string_view::npos ? std::string_view() : points.substr(comma + 1);
    if (item.empty()) continue;
    Armed a;
    size_t eq = item.find('=');
    // With no '=' the action is kill; for "flush:file=EIO" it is EIO.
    std::string_view action = eq == std::string_view::npos ? "kill" : item.substr(eq + 1);
    item = item.substr(0, eq);
    size_t hash = item.find('#');
    if (hash != std::string_view::npos) {
      // For "copy:PUBLISHED#2" the point is copy:PUBLISHED and the occurrence is 2. Text that is
      // not digits gives 0, which never matches a count that starts at 1.
      a.occurrence = static_cast<unsigned>(std::strtoul(std::string(item.substr(hash + 1)).c_str(), nullptr, 10));
      item = item.substr(0, hash);
    }
    a.point = std::string(item);
    if (action != "kill") {
      a.error = error_number(action);
      if (a.error < 0) std::abort();  // a mistyped test setup must not pass silently
    }
    out.push_back(std::move(a));
  }
  return out;
}

void load(State& s) {
  if (s.loaded) return;
  s.loaded = true;
  if (const char* points = std::getenv("NORVALE_FAULT")) s.armed = parse(points);
  if (const char* trace = std::getenv("NORVALE_FAULT_TRACE")) s.trace = trace;
}

// The armed action for this arrival at the point: -1 none, 0 kill, else errno.
int arrive(const char* point) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  load(s);
  // The counter is incremented before matching, so the first arrival is 1, which matches the
  // default occurrence.
  unsigned n = ++s.reached[point];
  // The trace is a test's record of the points passed: losing a line must
  // not change what the run does.
  if (!s.trace.empty()) (void)platform::append_to_file(s.trace, std::string(point) + "\n");
  for (const auto& a : s.armed)
    if (a.point == point && a.occurrence == n) return a.error;
  return -1;
}

}  // namespace

void hit(const char* point) {
  if (arrive(point) == 0) {
    platform::end_abruptly();
  }
}

common::Result<void> check(const char* point) {
  int action = arrive(point);
  if (action == 0) {
    platform::end_abruptly();
  }
  if (action > 0) return std::unexpected(common::os_error(action));
  return {};
}

void arm(const std::string& points) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.loaded = true;
  s.armed = parse(points);
  // Counts are reset so that occurrences in the new list are counted from this call.
  s.reached.clear();
}

unsigned reached(const std::string& point) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.reached.find(point);
  return it == s.reached.end() ? 0 : it->second;
}

}  // namespace execution::fault_points

#endif

// Times store::db::open_project on a current project and on a new folder (the whole
// migration), each over many runs, and prints the median, min and max.
//   bench_open [RUNS] [WORK_DIR]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "store/db.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Figures {
  double median_us, min_us, max_us;
};

Figures figures(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us.front(), us.back()};
}

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  fs::path work;
  if (argc > 2) {
    work = argv[2];
    fs::create_directories(work);
  } else {
    std::string tmpl = (fs::temp_directory_path() / "norvale-bench-open-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    work = tmpl;
  }

  // A current project: every call validates, reads the version, sets the
  // journal mode, reads the identifier and checks the folders.
  auto first = store::db::open_project(work / "current");
  if (!first) {
    std::fprintf(stderr, "%s\n", first.error().text().c_str());
    return 1;
  }
  // Holding the write lock elsewhere proves that no call starts a write
  // transaction: one would wait for the busy timeout.
  auto writer = store::db::connect(first->path);
  if (!writer || !writer->exec("BEGIN IMMEDIATE")) return 1;
  std::vector<double> current;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto p = store::db::open_project(work / "current");
    auto t1 = Clock::now();
    if (!p || p->id != first->id) {
      std::fprintf(stderr, "open of a current project failed: %s\n", p ? "other id" : p.error().text().c_str());
      return 1;
    }
    current.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  (void)writer->exec("ROLLBACK");

  // New folders: the 44 steps, the switch to write-ahead logging, the
  // identifier and the folders.
  std::vector<double> fresh;
  for (int i = 0; i < runs; ++i) {
    fs::path dir = work / ("new-" + std::to_string(i));
    auto t0 = Clock::now();
    auto p = store::db::open_project(dir);
    auto t1 = Clock::now();
    if (!p) {
      std::fprintf(stderr, "%s\n", p.error().text().c_str());
      return 1;
    }
    fresh.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    fs::remove_all(dir);
  }
  if (argc <= 2) fs::remove_all(work);

  auto c = figures(current);
  auto f = figures(fresh);
  std::printf("open current project: median %.0f us (min %.0f, max %.0f) over %d runs\n", c.median_us, c.min_us,
              c.max_us, runs);
  std::printf("open new folder (full migration): median %.0f us (min %.0f, max %.0f) over %d runs\n", f.median_us,
              f.min_us, f.max_us, runs);
  return 0;
}

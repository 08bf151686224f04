// Scans a folder (walk, metadata, asset groups; no duplicate check, no visual
// comparison) and prints the scan's seconds as its last line.
//
//   bench_scan first PROJECT_DIR PHOTO_FOLDER SIDECAR   a first scan into a new
//                                                       project; thumbnails held
//   bench_scan prepare PROJECT_DIR PHOTO_FOLDER SIDECAR a first scan, then waits
//                                                       until every thumbnail is made
//   bench_scan rescan PROJECT_DIR SIDECAR               a rescan of a prepared
//                                                       project; thumbnails held
// Before the seconds: the peak resident set of the process (sidecar excluded).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/uuid.hpp"
#include "preparation/pipeline.hpp"
#include "preparation/sidecar.hpp"
#include "preparation/thumbnails.hpp"
#include "store/connection.hpp"

namespace {

bool execute(common::sqlite::Connection& conn, const std::string& sql, const std::vector<common::sqlite::Param>& params) {
  auto r = conn.execute(sql, params);
  if (!r) std::fprintf(stderr, "bench_scan: %s\n", r.error().message.c_str());
  return bool(r);
}

// A library root on the folder with an active review that skips the
// duplicate check and visual comparison, so the scan is walk, metadata and
// asset groups only.
bool prepare(const std::filesystem::path& project, const std::filesystem::path& folder) {
  auto conn = store::connect(project);
  if (!conn) {
    std::fprintf(stderr, "bench_scan: %s\n", conn.error().c_str());
    return false;
  }
  std::string root = common::uuid::v4();
  return execute(*conn,
                 "INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) VALUES(?1,?2,'UNSORTED',"
                 "strftime('%Y-%m-%dT%H:%M:%fZ','now'),strftime('%Y-%m-%dT%H:%M:%fZ','now'))",
                 {root, std::filesystem::absolute(folder).string()}) &&
         execute(*conn,
                 "INSERT INTO sort_sessions(id,root_id,active,check_duplicates,last_opened) VALUES(?1,?2,1,0,1)",
                 {common::uuid::v4(), root}) &&
         execute(*conn,
                 "INSERT INTO sort_settings(id,settings_json) VALUES(1,json_object('visualComparison',json('false'))) "
                 "ON CONFLICT(id) DO UPDATE SET settings_json=json_set(settings_json,'$.visualComparison',json('false'))",
                 {});
}

bool timed_scan(const std::filesystem::path& project) {
  auto start = std::chrono::steady_clock::now();
  auto run = preparation::start(project, {});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!run) {
    std::fprintf(stderr, "bench_scan: %s\n", run.error().c_str());
    return false;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_rss_mb %.1f\n%.3f\n", usage.ru_maxrss / 1024.0, seconds);
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_scan first|prepare PROJECT_DIR PHOTO_FOLDER SIDECAR | bench_scan rescan PROJECT_DIR "
               "SIDECAR\n");
  return 2;
}

// Holds the thumbnail worker until the process ends. A hold released at the
// end of main let the worker start a batch of the scan's thumbnails, which
// the exit then waited for: minutes at 20,000 files, outside the timed scan
// but between the bench's runs.
void hold_thumbnails_to_the_end() { (void)new preparation::inventory::thumbnail_dispatcher::testing::Hold; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  if (mode == "rescan" && argc == 4) {
    preparation::sidecar::testing::set_program(argv[3]);
    hold_thumbnails_to_the_end();
    return timed_scan(argv[2]) ? 0 : 1;
  }
  if ((mode != "first" && mode != "prepare") || argc != 5) return usage();
  preparation::sidecar::testing::set_program(argv[4]);
  if (!prepare(argv[2], argv[3])) return 1;
  if (mode == "first") {
    hold_thumbnails_to_the_end();
    return timed_scan(argv[2]) ? 0 : 1;
  }
  if (!timed_scan(argv[2])) return 1;
  preparation::inventory::thumbnail_dispatcher::testing::wait_until_idle();
  return 0;
}

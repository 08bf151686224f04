// Scans one folder in a new project twice: the first scan of the tree, then
// a rescan of the same unchanged tree. Prints both times in seconds and the
// peak resident set of the process (the whole scan, sidecar excluded).
//
//   bench_scan PROJECT_DIR PHOTO_FOLDER SIDECAR_PROGRAM
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/uuid.hpp"
#include "preparation/pipeline.hpp"
#include "preparation/sidecar.hpp"
#include "store/connection.hpp"

namespace {

bool execute(sqlite::Connection& conn, const std::string& sql, const std::vector<sqlite::Param>& params) {
  auto r = conn.execute(sql, params);
  if (!r) std::fprintf(stderr, "bench_scan: %s\n", r.error().message.c_str());
  return bool(r);
}

// A library root on the folder with an active review that skips the
// duplicate check and visual comparison, so the scan is walk, metadata and
// asset groups only.
bool prepare(const std::filesystem::path& project, const std::filesystem::path& folder) {
  auto conn = execution::connect(project);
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

bool timed_scan(const std::filesystem::path& project, const char* label) {
  auto start = std::chrono::steady_clock::now();
  auto run = preparation::start(project, {});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!run) {
    std::fprintf(stderr, "bench_scan: %s\n", run.error().c_str());
    return false;
  }
  std::printf("%s %.3f\n", label, seconds);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_scan PROJECT_DIR PHOTO_FOLDER SIDECAR_PROGRAM\n");
    return 2;
  }
  sidecar::testing::set_program(argv[3]);
  if (!prepare(argv[1], argv[2]) || !timed_scan(argv[1], "first") || !timed_scan(argv[1], "rescan")) return 1;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_rss_mb %.1f\n", usage.ru_maxrss / 1024.0);
  return 0;
}

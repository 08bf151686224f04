// Records every file of a tree as the inventory would (size and quick
// fingerprint, each file its own unit), then runs the duplicate check of that
// root as the scan's stage does, so that the check alone can be timed.
//
//   bench_duplicates record PROJECT_DIR TREE   # once
//   bench_duplicates check PROJECT_DIR         # prints "sets N extra N checked N"
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/sqlite.hpp"
#include "duplicates/analyze.hpp"
#include "preparation/media.hpp"
#include "store/connection.hpp"

namespace {

namespace fs = std::filesystem;

// Prints the message with the program's prefix and returns 1, so that each caller can return it
// directly as the exit status.
int fail(const std::string& text) {
  std::fprintf(stderr, "bench_duplicates: %s\n", text.c_str());
  return 1;
}

// Writes the root and every file row inside one immediate transaction, so nothing is committed
// unless every file was fingerprinted and inserted; any failure returns before the commit.
int record(const fs::path& project, const fs::path& tree) {
  auto conn = store::connect(project);
  if (!conn) return fail(conn.error());
  auto tx = common::sqlite::Transaction::immediate(*conn);
  if (!tx) return fail(tx.error().message);
  // The root gets the fixed id 'root', which check later passes to the duplicate analysis.
  auto root = conn->execute(
      "INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) VALUES('root',?1,'UNSORTED',"
      "'2024-01-01T00:00:00.000Z','2024-01-01T00:00:00.000Z')",
      {fs::absolute(tree).string()});
  if (!root) return fail(root.error().message);
  uint64_t n = 0;
  // Walks the whole tree; directories, links and other non-regular entries are skipped and never
  // recorded.
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (!entry.is_regular_file()) continue;
    const fs::path& p = entry.path();
    uint64_t size = entry.file_size();
    // The fingerprint uses the size read from the directory entry, the same size stored in
    // size_bytes.
    auto fingerprint = preparation::inventory::quick_fingerprint(p, size);
    if (!fingerprint) return fail(fingerprint.error());
    // Paths are stored relative to the tree, and the extension without its dot: for tree /t and
    // file /t/a/b.jpg this gives "a/b.jpg" and "jpg"; a file without an extension gets an empty
    // string.
    std::string relative = p.lexically_relative(tree).string();
    std::string extension = p.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    // Ids are the counter as text ("1", "2", …), so n ends as the number of rows written; every
    // file is recorded as an extracted, present PHOTO whatever its real type.
    auto row = conn->execute(
        "INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
        "modified_ns,quick_fingerprint,metadata_status,missing,last_seen_at,content_category) "
        "VALUES(?1,'root',?2,?3,?4,?5,'PHOTO',?6,0,?7,'EXTRACTED',0,'2024','GALLERY')",
        {std::to_string(++n), fs::absolute(p).string(), relative, p.filename().string(), extension,
         static_cast<int64_t>(size), *fingerprint});
    if (!row) return fail(row.error().message);
  }
  if (auto done = tx->commit(); !done) return fail(done.error().message);
  std::printf("recorded %llu files\n", static_cast<unsigned long long>(n));
  return 0;
}

int check(const fs::path& project) {
  auto conn = store::connect(project);
  if (!conn) return fail(conn.error());
  // The cancel flag is never set, so the analysis always runs to its end.
  std::atomic<bool> cancel{false};
  auto report = duplicates::analyze(*conn, "root", cancel, {});
  if (!report) return fail(report.error());
  std::printf("sets %zu extra %llu checked %llu issues %zu\n", report->sets.size(),
              static_cast<unsigned long long>(report->extra_files),
              static_cast<unsigned long long>(report->checked_files), report->issues.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With no arguments the mode is empty and falls through to the usage message, exit status 2.
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "record" && argc == 4) return record(argv[2], argv[3]);
  if (mode == "check" && argc == 3) return check(argv[2]);
  std::fprintf(stderr, "usage: bench_duplicates record PROJECT_DIR TREE | check PROJECT_DIR\n");
  return 2;
}

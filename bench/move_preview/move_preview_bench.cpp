// The move preview of a folder of photos.
//   bench_move_preview prepare <folder> <files> <KiB each>
//       makes <folder>/photos with the files (random bytes, 1,000 to a
//       folder) and a project at <folder>/project whose inventory lists them
//       as a scan would; untimed.
//   bench_move_preview preview <folder>
//       builds and stores one move preview of every file into one group
//       folder, hashing every file as a preview does.
//   bench_move_preview freeze <folder>
//       opens a review of the photos, previews and freezes it; untimed.
//   bench_move_preview batch <folder>
//       builds and stores the remainder of the frozen review (every item)
//       as a batch: cut out of the frozen execution and checked again
//       against the disk and the inventory, without hashing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "common/uuid.hpp"
#include "move_batches/batches.hpp"
#include "move_batches/freeze.hpp"
#include "move_batches/preview_builder.hpp"
#include "platform/filesystem.hpp"
#include "preparation/media.hpp"
#include "store/connection.hpp"

namespace stdfs = std::filesystem;

namespace {

// Prints the message and returns 1, so each command can return it as its exit status.
int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

int prepare(const stdfs::path& folder, size_t files, size_t kib) {
  const stdfs::path photos = folder / "photos";
  auto conn = store::connect(folder / "project");
  if (!conn) return fail(conn.error());
  stdfs::create_directories(photos);
  // The root's id is a fresh random UUID, so later commands cannot know it; freeze finds the root
  // by taking the first row of library_roots.
  const std::string root = common::uuid::v4();
  auto tx = common::sqlite::Transaction::immediate(*conn);
  if (!tx) return fail(tx.error().message);
  if (auto r = conn->execute(
          "INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) VALUES(?1,?2,'UNSORTED','t','t')",
          {root, stdfs::canonical(photos).string()});
      !r)
    return fail(r.error().message);
  std::mt19937_64 rng(42);
  // One buffer of kib << 10 bytes is reused for every file, e.g. 64 KiB gives 65,536 bytes.
  std::string bytes(kib << 10, '\0');
  for (size_t i = 0; i < files; ++i) {
    // Files go 1,000 to a folder by integer division: file 2345 becomes "2/IMG_2345.JPG".
    const std::string relative = std::to_string(i / 1000) + "/IMG_" + std::to_string(i) + ".JPG";
    const stdfs::path path = stdfs::canonical(photos) / relative;
    stdfs::create_directories(path.parent_path());
    // Refilled eight bytes at a time from a generator seeded with 42, so every file differs and
    // each run makes the same contents; the size is a multiple of 1,024, so no tail is left
    // unfilled.
    for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
      uint64_t v = rng();
      std::memcpy(bytes.data() + k, &v, 8);
    }
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before it is fingerprinted.
    std::ofstream(path, std::ios::binary) << bytes;
    auto quick = preparation::inventory::quick_fingerprint(path, bytes.size());
    if (!quick) return fail(quick.error());
    if (auto r = conn->execute(
            "INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
            "modified_ns,quick_fingerprint,last_seen_at) VALUES(?1,?2,?3,?4,?5,'jpg','PHOTO',?6,0,?7,'t')",
            {common::uuid::v4(), root, path.string(), relative, path.filename().string(),
             static_cast<int64_t>(bytes.size()), *quick});
        !r)
      return fail(r.error().message);
  }
  if (auto r = tx->commit(); !r) return fail(r.error().message);
  return 0;
}

// Serves both as the plan's id and as the sort session's id, which batch later uses to find the
// latest frozen review.
constexpr const char* kSession = "bench";

// Builds one group, "g" titled "Everything", aimed at photos/NORVALE/Everything, with every
// inventory file as an item named "file:" plus its id, ordered by relative path; step yields an
// error, false at the end, or true for a row.
common::Result<execution::MovePlan> plan_of(common::sqlite::Connection& conn, const std::string& photos) {
  execution::MovePlan plan;
  plan.id = kSession;
  execution::MoveGroup group{"g", "Everything", photos + "/NORVALE/Everything", {}};
  auto st = conn.prepare("SELECT id FROM media_files ORDER BY relative_path");
  if (!st) return std::unexpected(st.error().message);
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) break;
    group.items.push_back({"file:" + st->text(0), std::nullopt});
  }
  plan.groups.push_back(std::move(group));
  return plan;
}

int preview(const stdfs::path& folder) {
  const stdfs::path project = folder / "project";
  auto conn = store::connect(project);
  if (!conn) return fail(conn.error());
  const std::string photos = stdfs::canonical(folder / "photos").string();
  auto plan = plan_of(*conn, photos);
  if (!plan) return fail(plan.error());
  // Builds and stores the preview with the guards taken; the first conflict, if any, is reported
  // as the failure.
  auto e =
      move_batches::preview::preview_impl(project, *plan, stdfs::path(photos), move_batches::preview::Guards::kTake);
  if (!e) return fail(e.error());
  if (!e->conflicts.empty()) return fail(e->conflicts.front());
  std::printf("%zu operations\n", e->operations.size());
  return 0;
}

int freeze(const stdfs::path& folder) {
  const stdfs::path project = folder / "project";
  auto conn = store::connect(project);
  if (!conn) return fail(conn.error());
  // INSERT OR IGNORE lets freeze run again without failing on an existing session; the session is
  // tied to the first root found.
  if (auto r = conn->execute("INSERT OR IGNORE INTO sort_sessions(id,root_id,active) "
                             "SELECT ?1,id,1 FROM library_roots LIMIT 1",
                             {std::string(kSession)});
      !r)
    return fail(r.error().message);
  const std::string photos = stdfs::canonical(folder / "photos").string();
  auto plan = plan_of(*conn, photos);
  if (!plan) return fail(plan.error());
  auto e =
      move_batches::preview::preview_impl(project, *plan, stdfs::path(photos), move_batches::preview::Guards::kTake);
  if (!e) return fail(e.error());
  // Freezes the plan together with the execution just built and prints the new blueprint's id.
  auto frozen = move_batches::freeze(project, *plan, *e, {});
  if (!frozen) return fail(frozen.error());
  std::printf("%s\n", frozen->metadata.blueprint_id.c_str());
  return 0;
}

int batch(const stdfs::path& folder) {
  const stdfs::path project = folder / "project";
  std::string blueprint_id;
  {
    auto conn = store::connect(project);
    if (!conn) return fail(conn.error());
    auto blueprint = move_batches::latest(*conn, kSession);
    if (!blueprint) return fail(blueprint.error());
    // The lookup can succeed yet find nothing, meaning freeze has not been run for this session.
    if (!*blueprint) return fail("no frozen review: run freeze first");
    blueprint_id = (*blueprint)->id;
  }
  auto preview = move_batches::remainder_preview(project, blueprint_id);
  if (!preview) return fail(preview.error());
  if (!preview->execution.conflicts.empty()) return fail(preview->execution.conflicts.front());
  std::printf("%zu operations\n", preview->execution.operations.size());
  return 0;
}

}  // namespace

// Each command needs its exact argument count; anything else prints the usage and exits with 64.
int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "prepare")
    return prepare(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
  if (argc == 3 && std::string(argv[1]) == "preview") return preview(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "freeze") return freeze(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "batch") return batch(argv[2]);
  std::fprintf(stderr, "usage: bench_move_preview prepare <folder> <files> <KiB> | preview|freeze|batch <folder>\n");
  return 64;
}

// Times an Apply of a prepared move (the preview is stored first, untimed).
//   bench_move same <folder> <files>                small files moved on one volume
//   bench_move cross <source folder> <destination folder> <files> <MiB each>
//   bench_move plain <folder> <files>               the same files as `same`, moved
//                                                   by a plain rename loop with one
//                                                   fsync of each folder at the end
// The files are made by this program; prints the Apply's (or the loop's) seconds.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "execution/apply.hpp"
#include "preview_fixture.hpp"
#include "store/connection.hpp"

namespace stdfs = std::filesystem;

namespace {

// The peer of a crash-safe move: rename each file, create the destination
// folders on the way, and flush every folder touched once at the end.
int plain_loop(const std::vector<preview_fixture::File>& plan) {
  auto start = std::chrono::steady_clock::now();
  std::set<std::string> folders;
  for (const auto& f : plan) {
    const std::string to_folder = stdfs::path(f.destination).parent_path().string();
    if (folders.insert(to_folder).second) stdfs::create_directories(to_folder);
    folders.insert(stdfs::path(f.source).parent_path().string());
    if (::rename(f.source.c_str(), f.destination.c_str()) != 0) {
      std::perror(f.source.c_str());
      return 1;
    }
  }
  for (const auto& folder : folders) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
      std::perror(folder.c_str());
      return 1;
    }
    ::close(fd);
  }
  std::printf("%.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: bench_move same|plain <folder> <files> | cross <source> <destination> <files> <MiB>\n");
    return 64;
  }
  const bool cross = std::string(argv[1]) == "cross";
  const std::string src = stdfs::canonical(argv[2]).string() + "/src";
  const std::string dst = cross ? stdfs::canonical(argv[3]).string() + "/NORVALE" : src + "/NORVALE";
  const size_t files = std::strtoull(argv[cross ? 4 : 3], nullptr, 10);
  const size_t size = cross ? std::strtoull(argv[5], nullptr, 10) << 20 : 2048;
  const std::string project = stdfs::canonical(argv[cross ? 3 : 2]).string() + "/project";

  std::mt19937_64 rng(42);
  std::string bytes(size, '\0');
  std::vector<preview_fixture::File> plan;
  for (size_t i = 0; i < files; ++i) {
    const std::string folder = src + "/" + std::to_string(i / 1000);
    stdfs::create_directories(folder);
    const std::string name = "IMG_" + std::to_string(i) + ".JPG";
    for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
      uint64_t v = rng();
      std::memcpy(bytes.data() + k, &v, 8);
    }
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    plan.push_back({folder + "/" + name, dst + "/" + std::to_string(i / 1000) + "/" + name});
  }
  if (std::string(argv[1]) == "plain") {
    ::sync();
    return plain_loop(plan);
  }
  auto conn = store::connect(project);
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().c_str());
    return 1;
  }
  // One transaction for the untimed setup: 10,000 autocommit inserts took a
  // minute, longer than everything the bench measures.
  auto setup = common::sqlite::Transaction::immediate(*conn);
  if (!setup) {
    std::fprintf(stderr, "%s\n", setup.error().message.c_str());
    return 1;
  }
  auto preview = preview_fixture::store(*conn, src, plan);
  if (!preview) {
    std::fprintf(stderr, "%s\n", preview.error().c_str());
    return 1;
  }
  if (auto stored = setup->commit(); !stored) {
    std::fprintf(stderr, "%s\n", stored.error().message.c_str());
    return 1;
  }
  ::sync();
  auto start = std::chrono::steady_clock::now();
  auto done = execution::apply_with_progress(project, preview->id, nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!done || done->status != execution::Status::Applied) {
    const std::string why = done ? done->error.value_or(std::string(execution::to_text(done->status))) : done.error();
    std::fprintf(stderr, "move failed: %s\n", why.c_str());
    return 1;
  }
  std::printf("%.3f\n", seconds);
  return 0;
}

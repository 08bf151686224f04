// Quick fingerprints of every regular file in a folder, with files per second.
//   bench_quick_fingerprints DIR            fingerprint every file of DIR
//   bench_quick_fingerprints --create DIR N make N small files in DIR first
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "preparation/media.hpp"

namespace {

int create(const std::filesystem::path& dir, long count) {
  std::filesystem::create_directories(dir);
  std::string content;
  for (long i = 0; i < count; ++i) {
    // 1 to 200 KiB, so that both the one- and the two-window case occur.
    size_t size = 1024 + static_cast<size_t>((i * 7919) % (200 * 1024));
    content.assign(size, static_cast<char>('a' + i % 26));
    content.replace(0, std::min(size, std::to_string(i).size()), std::to_string(i));
    std::ofstream(dir / ("IMG_" + std::to_string(i) + ".JPG"), std::ios::binary) << content;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--create") return create(argv[2], std::atol(argv[3]));
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_quick_fingerprints [--create DIR N | DIR]\n");
    return 2;
  }
  std::vector<std::pair<std::filesystem::path, uint64_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      files.emplace_back(entry.path(), static_cast<uint64_t>(st.st_size));
    }
  }
  auto start = std::chrono::steady_clock::now();
  size_t failed = 0;
  for (const auto& [path, size] : files) {
    if (!preparation::inventory::quick_fingerprint(path, size)) ++failed;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu files in %.3f s: %.0f files/s (%zu failed)\n", files.size(), seconds,
              files.size() / std::max(seconds, 1e-9), failed);
  return failed ? 1 : 0;
}

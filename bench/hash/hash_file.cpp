// Prints the content hash of each file as "<hash>  <path>", like sha256sum.
#include <cstdio>

#include "platform/filesystem.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_hash_file FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    auto digest = platform::filesystem::hash(argv[i]);
    if (!digest) {
      std::fprintf(stderr, "%s: %s\n", argv[i], digest.error().c_str());
      status = 1;
      continue;
    }
    std::printf("%s  %s\n", digest->c_str(), argv[i]);
  }
  return status;
}

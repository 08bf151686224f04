// Large previews (2048 px) of every picture in a folder through the preview
// cache, one after the other as the page asks for them.
//
//   bench_preview PROJECT PICTURES cold|warm
//
// cold empties the cache first, so every picture is rendered by the preview
// helper; warm answers from the cache that an earlier run filled.
#include <cstdio>
#include <filesystem>
#include <string>

#include "preparation/media.hpp"
#include "preparation/media_access.hpp"
#include "store/db.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_preview PROJECT PICTURES cold|warm\n");
    return 2;
  }
  fs::path project = argv[1], pictures = argv[2];
  bool cold = std::string(argv[3]) == "cold";
  if (auto opened = store::db::open_project(project); !opened) {
    std::fprintf(stderr, "%s\n", opened.error().text().c_str());
    return 1;
  }
  if (cold) {
    for (auto& e : fs::directory_iterator(project / "cache/previews")) fs::remove(e.path());
  }
  int id = 0;
  for (auto& e : fs::directory_iterator(pictures)) {
    preparation::media::Primary file;
    file.id = "bench-" + std::to_string(id++);
    file.absolute_path = e.path();
    file.size_bytes = static_cast<int64_t>(fs::file_size(e.path()));
    file.media_kind = preparation::inventory::MediaKind::Photo;
    file.modified_ns = preparation::inventory::modified_ns(e.path()).value_or(0);
    auto cached =
        preparation::media::cached_preview_path(project, file, e.path(), preparation::media::Rendition::Preview, 2048);
    if (!cached || !*cached) {
      std::fprintf(stderr, "%s: %s\n", e.path().c_str(), cached ? "no preview" : cached.error().c_str());
      return 1;
    }
  }
  return 0;
}

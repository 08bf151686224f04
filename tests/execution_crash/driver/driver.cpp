// Test-only program: runs one step of the move engine on a project in its
// own process, so that a test can stop it at a fault point or kill it at any
// moment and then recover in a fresh process.
//   norvale_crash_driver apply|resume|undo|redo <project> <execution id>
//   norvale_crash_driver recover <project>
// Prints "STATUS <status> <execution id>" per execution, or "ERROR <text>"
// (exit 2).
#include <cstdio>
#include <string>

#include "common/error.hpp"
#include "execution/apply.hpp"
#include "execution/inverse_preview.hpp"
#include "execution/recovery.hpp"

namespace {

int print(const common::Result<execution::Execution>& r) {
  if (!r) {
    std::printf("ERROR %s\n", r.error().c_str());
    return 2;
  }
  std::printf("STATUS %s %s\n", std::string(execution::to_text(r->status)).c_str(), r->id.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: norvale_crash_driver apply|resume|undo|redo|recover <project> [id]\n");
    return 64;
  }
  const std::string command = argv[1];
  const std::string project = argv[2];
  const std::string id = argc > 3 ? argv[3] : "";
  if (command == "apply") return print(execution::apply_with_progress(project, id, nullptr));
  if (command == "resume") return print(execution::resume_impl(project, id, nullptr));
  if (command == "undo" || command == "redo") {
    auto preview = execution::undo::inverse_preview(project, id, command == "redo");
    if (!preview) return print(preview);
    if (!preview->conflicts.empty()) {
      std::printf("ERROR conflicts: %s\n", preview->conflicts.front().c_str());
      return 2;
    }
    return print(execution::apply_with_progress(project, preview->id, nullptr));
  }
  if (command == "recover") {
    auto r = execution::recovery::recover_pending(project);
    if (!r) {
      std::printf("ERROR %s\n", r.error().c_str());
      return 2;
    }
    for (const auto& e : *r) std::printf("STATUS %s %s\n", std::string(execution::to_text(e.status)).c_str(), e.id.c_str());
    return 0;
  }
  std::fprintf(stderr, "unknown command %s\n", command.c_str());
  return 64;
}

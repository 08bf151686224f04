// Deriving the review plan of a large project, and one edit's round trip.
//   bench_derive --adopt PROJECT FOLDER   makes the synthetic root of a
//                                         project filled by bench_group the
//                                         source of a new review
//   bench_derive PROJECT                  derives the plan, then sends one
//                                         photo to Random photos and back
//                                         (undo), printing the times
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "move_batches/review.hpp"
#include "quality/plan_hooks.hpp"
#include "sort_session/edit.hpp"
#include "sort_session/plan.hpp"
#include "store/connection.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

// The generated root stands for the folder, which the review then chooses.
int adopt(const std::string& project, const std::string& folder) {
  std::filesystem::create_directories(folder);
  {
    auto conn = store::connect(project);
    if (!conn) return fail(conn.error());
    auto moved = conn->execute("UPDATE library_roots SET path=?1,filesystem_identity=NULL WHERE id='root'",
                               {std::filesystem::canonical(folder).string()});
    if (!moved) return fail(moved.error().message);
  }
  auto session = sort_session::choose_source_with_defaults(project, folder, true, false, std::nullopt);
  if (!session) return fail(session.error());
  return 0;
}

int run(const std::string& project) {
  quality::grouping::install_hooks();
  move_batches::review::install_hooks();
  // The window's process has read a plan before: what is read once per
  // process (the places table, the quality analyser's capabilities) is not
  // part of a plan read.
  if (auto warm = sort_session::groups(project); !warm) return fail(warm.error());
  const auto t0 = std::chrono::steady_clock::now();
  auto plan = sort_session::groups(project);
  if (!plan) return fail(plan.error());
  const double groups_s = seconds_since(t0);

  const std::string item = plan->groups.front().item_ids.back();
  const auto t1 = std::chrono::steady_clock::now();
  auto edited = sort_session::edit(project, [&](const sort_session::plan::Derived& d, common::sqlite::Connection& conn) {
    return sort_session::append(conn, d.session.id, {grouping::adjustment::SendToRandom{item}});
  });
  if (!edited) return fail(edited.error());
  const double edit_s = seconds_since(t1);
  const auto t2 = std::chrono::steady_clock::now();
  auto undone = sort_session::edits::restore_history(project, sort_session::edits::Stack::Undo);
  if (!undone) return fail(undone.error());
  const double undo_s = seconds_since(t2);

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("groups %zu special %zu groups_get %.3f s edit %.3f s undo %.3f s peak %.1f MB\n", plan->groups.size(),
              plan->special.size(), groups_s, edit_s, undo_s, static_cast<double>(usage.ru_maxrss) / 1024);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--adopt") return adopt(argv[2], argv[3]);
  if (argc == 2) return run(argv[1]);
  std::fprintf(stderr, "usage: bench_derive --adopt PROJECT FOLDER | bench_derive PROJECT\n");
  return 2;
}

// Kill-and-recover tests: a real move (or Undo) runs in a child process that
// is stopped at every fault point of the move engine, or killed at random
// moments; recovery then runs in a fresh process. Whatever the moment, every
// photo exists exactly once with its content once the move is finished, and
// Undo puts the trees back as they were.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "journal_test_support.hpp"
#include "platform/process.hpp"
#include "preview_fixture.hpp"
#include "store/connection.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using journal_test::Manifest;
using journal_test::manifest;
using Clock = std::chrono::steady_clock;

enum class Volumes { Same, Cross };

struct Run {
  bool killed = false;
  std::string out;
  std::map<std::string, std::string> status;  // execution id → status
  std::string error;
};

// One step in the driver program; `fault` arms a fault point in the child.
Run drive(const std::vector<std::string>& args, const std::string& fault = "", const std::string& trace = "") {
  platform::process::Options o;
  o.argv = {NORVALE_CRASH_DRIVER};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.unset_env = {"NORVALE_FAULT", "NORVALE_FAULT_TRACE"};
  if (!fault.empty()) o.set_env.emplace_back("NORVALE_FAULT", fault);
  if (!trace.empty()) o.set_env.emplace_back("NORVALE_FAULT_TRACE", trace);
  o.in = platform::process::Stream::Null;
  auto r = platform::process::run(o, {}, std::chrono::seconds(60));
  Run out;
  if (!r) {
    ADD_FAILURE() << r.error();
    return out;
  }
  out.killed = !r->status.exited && r->status.code == SIGKILL;
  if (!out.killed && !r->status.exited) ADD_FAILURE() << "driver ended by signal " << r->status.code << ": " << r->err;
  out.out = r->out;
  std::istringstream lines(r->out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("STATUS ")) {
      std::istringstream words(line.substr(7));
      std::string status, id;
      words >> status >> id;
      out.status[id] = status;
    } else if (line.starts_with("ERROR ")) {
      out.error = line.substr(6);
    }
  }
  return out;
}

std::string bytes(const std::string& seed, size_t size) {
  std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>{}(seed)));
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// A source folder of photos, its destination and a project, on one volume or two.
struct Scene {
  std::unique_ptr<test_support::TempDir> source_base, destination_base;
  std::string src, dst, project, move_id;

  explicit Scene(Volumes volumes) {
    destination_base = std::make_unique<test_support::TempDir>();
    source_base = volumes == Volumes::Cross ? std::make_unique<test_support::TempDir>(test_support::other_volume())
                                            : std::make_unique<test_support::TempDir>();
    src = stdfs::canonical(source_base->path()).string() + "/photos";
    stdfs::create_directories(src);
    dst = volumes == Volumes::Cross ? stdfs::canonical(destination_base->path()).string() + "/library" : src;
    stdfs::create_directories(dst);
    project = (destination_base->path() / "project").string();

    const std::vector<std::tuple<std::string, std::string, size_t>> photos = {
        {"2023/May/a.jpg", "NORVALE/Spring/a.jpg", 4096},
        {"2023/May/b.jpg", "NORVALE/Spring/b.jpg", 4096},
        {"2023/c.jpg", "NORVALE/Spring/Extra/c.jpg", 200 << 10},
        {"d.jpg", "NORVALE/d.jpg", 1 << 20},
        {"Trip/e.jpg", "NORVALE/Trip/e.jpg", 4096},
    };
    std::vector<preview_fixture::File> files;
    for (const auto& [from, to, size] : photos) {
      const std::string path = src + "/" + from;
      stdfs::create_directories(stdfs::path(path).parent_path());
      std::ofstream(path, std::ios::binary) << bytes(from, size);
      files.push_back({path, dst + "/" + to});
    }
    std::ofstream(src + "/notes.txt") << "not moved";  // keeps the source folder itself non-empty
    auto conn = store::connect(project);
    if (!conn) {
      ADD_FAILURE() << conn.error();
      return;
    }
    auto e = preview_fixture::store(*conn, src, files);
    if (!e) {
      ADD_FAILURE() << e.error();
      return;
    }
    move_id = e->id;
  }

  // Both trees, the project left out.
  Manifest trees() const {
    Manifest out;
    for (const auto& [rel, hash] : manifest(src)) out["S:" + rel] = hash;
    if (dst != src)
      for (const auto& [rel, hash] : manifest(dst)) out["D:" + rel] = hash;
    return out;
  }
};

// No photo is ever lost: each original content exists somewhere, under its
// own or a hidden name.
void expect_nothing_lost(const Manifest& original, const Manifest& now) {
  std::multiset<std::string> have;
  for (const auto& [rel, hash] : now) have.insert(hash);
  for (const auto& [rel, hash] : original)
    if (hash != "dir") {
      EXPECT_TRUE(have.contains(hash)) << rel << " lost";
    }
}

struct Reference {
  Manifest before, after;
  std::vector<std::pair<std::string, unsigned>> points;  // each fault point once, at its middle occurrence
  double seconds = 0;
};

// A clean run that records the trees and the fault points a move passes.
Reference reference(Volumes volumes, bool undo) {
  Reference ref;
  Scene s(volumes);
  test_support::TempDir scratch;
  const std::string trace = (scratch.path() / "trace").string();
  ref.before = s.trees();
  std::string target = s.move_id;
  if (undo) {
    Run applied = drive({"apply", s.project, s.move_id});
    EXPECT_EQ(applied.status[s.move_id], "APPLIED") << applied.out;
  }
  auto start = Clock::now();
  Run done = drive({undo ? "undo" : "apply", s.project, target}, "", trace);
  ref.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(done.error, "");
  EXPECT_EQ(done.status.size(), 1u);
  for (const auto& [id, status] : done.status) EXPECT_EQ(status, "APPLIED");
  ref.after = s.trees();

  std::map<std::string, unsigned> counts;
  std::vector<std::string> order;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);)
    if (counts[line]++ == 0) order.push_back(line);
  for (const auto& name : order) ref.points.emplace_back(name, (counts[name] + 1) / 2);
  std::string listed;
  for (const auto& [name, n] : ref.points) listed += " " + name + "#" + std::to_string(n);
  std::fprintf(stderr, "fault points:%s\n", listed.c_str());
  return ref;
}

std::string status_of(const std::string& project, const std::string& id) {
  auto conn = store::connect(project);
  if (!conn) return conn.error();
  auto status = conn->query_text("SELECT status FROM execution_snapshots WHERE id=?1", {id});
  return status && *status ? **status : "none";
}

// After an interruption: recovery in a fresh process (itself interrupted
// once when asked), Resume when needed, then the trees must be the finished
// move's; Undo of a finished move must give back the original trees.
void recover_and_check(Scene& s, const Reference& ref, const Manifest& original, bool crash_recovery,
                       bool undo_after) {
  expect_nothing_lost(original, s.trees());
  if (crash_recovery) drive({"recover", s.project}, "reconcile:verdict#1");
  Run recovered = drive({"recover", s.project});
  ASSERT_EQ(recovered.error, "") << recovered.out;
  ASSERT_LE(recovered.status.size(), 1u) << recovered.out;
  if (recovered.status.empty() && status_of(s.project, s.move_id) == "PREVIEW") {
    // Stopped before the preparation committed: the preview is untouched
    // and can simply be applied again.
    EXPECT_EQ(s.trees(), original);
    Run applied = drive({"apply", s.project, s.move_id});
    ASSERT_EQ(applied.status[s.move_id], "APPLIED") << applied.out;
  }
  for (const auto& [id, status] : recovered.status) {
    ASSERT_TRUE(status == "INTERRUPTED" || status == "APPLIED") << status << "\n" << recovered.out;
    if (status == "INTERRUPTED") {
      Run resumed = drive({"resume", s.project, id});
      ASSERT_EQ(resumed.status[id], "APPLIED") << resumed.out;
    }
  }
  EXPECT_EQ(s.trees(), ref.after);
  if (undo_after) {
    Run undone = drive({"undo", s.project, s.move_id});
    ASSERT_EQ(undone.error, "") << undone.out;
    EXPECT_EQ(s.trees(), original);
  }
}

void every_fault_point(Volumes volumes, bool undo) {
  const Reference ref = reference(volumes, undo);
  ASSERT_GT(ref.points.size(), 10u);
  size_t n = 0;
  for (const auto& [point, occurrence] : ref.points) {
    const std::string fault = point + "#" + std::to_string(occurrence);
    SCOPED_TRACE(fault);
    Scene s(volumes);
    const Manifest original = s.trees();
    if (undo) {
      Run applied = drive({"apply", s.project, s.move_id});
      ASSERT_EQ(applied.status[s.move_id], "APPLIED");
    }
    Run stopped = drive({undo ? "undo" : "apply", s.project, s.move_id}, fault);
    EXPECT_TRUE(stopped.killed) << "not reached: " << stopped.out;
    // After an interrupted Undo the finished state is the original trees.
    recover_and_check(s, ref, undo ? ref.before : original, ++n % 3 == 0, !undo);
  }
}

void random_kills(Volumes volumes, int kills) {
  const Reference ref = reference(volumes, false);
  std::random_device device;
  const unsigned seed = device();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  int landed = 0;
  for (int k = 0; k < kills; ++k) {
    // Spread over the whole run: one moment in each of `kills` equal slices.
    std::uniform_real_distribution<double> within(k * ref.seconds / kills, (k + 1) * ref.seconds / kills);
    const auto delay = std::chrono::duration<double>(within(rng));
    SCOPED_TRACE("kill after " + std::to_string(delay.count()) + " s");
    Scene s(volumes);
    const Manifest original = s.trees();
    platform::process::Options o;
    o.argv = {NORVALE_CRASH_DRIVER, "apply", s.project, s.move_id};
    o.unset_env = {"NORVALE_FAULT", "NORVALE_FAULT_TRACE"};
    o.in = o.out = o.err = platform::process::Stream::Null;
    auto child = platform::process::Child::spawn(o);
    ASSERT_TRUE(child) << child.error();
    std::this_thread::sleep_for(delay);
    child->kill();
    auto status = child->wait();
    if (!status.exited) ++landed;
    recover_and_check(s, ref, original, k % 2 == 1, true);
  }
  EXPECT_GT(landed, 0) << "every kill came after the move had finished";
}

// The points a Resume passed (its trace) until it committed its first
// operation after its reconciliation, the operation an earlier kill left
// part-way (all of them when it committed none), each once at its middle
// occurrence. Reconciliation's own point is left out: recovery is killed
// there in the cases above.
std::vector<std::string> resume_points(const std::string& trace) {
  std::vector<std::string> lines;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  size_t end = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == "reconcile:verdict") end = i;
  while (end < lines.size() && lines[end] != "commit:recorded" && lines[end] != "chunk:committed") ++end;
  std::map<std::string, unsigned> counts;
  std::vector<std::string> order;
  for (size_t i = 0; i < lines.size() && i <= end; ++i)
    if (lines[i] != "reconcile:verdict" && counts[lines[i]]++ == 0) order.push_back(lines[i]);
  std::vector<std::string> out;
  for (const auto& name : order) out.push_back(name + "#" + std::to_string((counts[name] + 1) / 2));
  return out;
}

// Interrupted twice: the move is killed at each of `first` (a point of the
// clean run, at its middle occurrence), and the Resume that carries it on is
// killed again at each point it passes while it finishes the interrupted
// operation. Recovery and Resume in fresh processes must still finish the
// move by themselves, and Undo must give back the original trees.
void double_interruptions(Volumes volumes, const std::vector<std::string>& first) {
  const Reference ref = reference(volumes, false);
  for (const auto& name : first) {
    auto at = std::find_if(ref.points.begin(), ref.points.end(), [&](const auto& p) { return p.first == name; });
    ASSERT_NE(at, ref.points.end()) << name << " is not passed by a move";
    const std::string fault = name + "#" + std::to_string(at->second);
    SCOPED_TRACE(fault);

    // The Resume's own points, from a traced Resume that is left to finish.
    std::vector<std::string> seconds;
    {
      Scene s(volumes);
      test_support::TempDir scratch;
      const std::string trace = (scratch.path() / "trace").string();
      Run stopped = drive({"apply", s.project, s.move_id}, fault);
      ASSERT_TRUE(stopped.killed) << "not reached: " << stopped.out;
      Run resumed = drive({"resume", s.project, s.move_id}, "", trace);
      ASSERT_EQ(resumed.status[s.move_id], "APPLIED") << resumed.out;
      EXPECT_EQ(s.trees(), ref.after);
      seconds = resume_points(trace);
    }
    EXPECT_FALSE(seconds.empty());
    for (const auto& second : seconds) {
      SCOPED_TRACE("then the Resume at " + second);
      Scene s(volumes);
      const Manifest original = s.trees();
      Run stopped = drive({"apply", s.project, s.move_id}, fault);
      ASSERT_TRUE(stopped.killed) << "not reached: " << stopped.out;
      Run again = drive({"resume", s.project, s.move_id}, second);
      EXPECT_TRUE(again.killed) << "not reached: " << again.out;
      recover_and_check(s, ref, original, false, true);
    }
  }
}

// Photos in several folders of their own, all sorted into one event: a move
// empties every folder, and tidies each of them away once it is finished.
struct FolderScene {
  static constexpr int kFolders = 12;
  static constexpr int kPhotos = 5;
  std::unique_ptr<test_support::TempDir> base;
  std::string src, project, move_id;

  explicit FolderScene(std::optional<execution::Semantics> semantics = std::nullopt) {
    base = std::make_unique<test_support::TempDir>();
    src = stdfs::canonical(base->path()).string() + "/photos";
    project = (base->path() / "project").string();
    std::vector<preview_fixture::File> files;
    for (int f = 0; f < kFolders; ++f)
      for (int p = 0; p < kPhotos; ++p) {
        const std::string name = "IMG_" + std::to_string(f * kPhotos + p) + ".jpg";
        const std::string path = src + "/" + folder(f) + "/" + name;
        stdfs::create_directories(stdfs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes(path, 4096);
        files.push_back({path, src + "/NORVALE/Summer/" + name});
      }
    std::ofstream(src + "/notes.txt") << "not moved";
    auto conn = store::connect(project);
    if (!conn) {
      ADD_FAILURE() << conn.error();
      return;
    }
    preview_fixture::Options options;
    options.semantics = semantics;
    auto e = preview_fixture::store(*conn, src, files, options);
    if (!e) {
      ADD_FAILURE() << e.error();
      return;
    }
    move_id = e->id;
  }

  static std::string folder(int f) { return "Day " + std::to_string(f); }
  std::string path(int f) const { return src + "/" + folder(f); }

  // Each recorded source folder of the execution: "state" or "state: error".
  std::map<std::string, std::string> cleanup(const std::string& id) const {
    std::map<std::string, std::string> out;
    auto conn = store::connect(project);
    if (!conn) return {{"connection", conn.error()}};
    auto st = conn->prepare("SELECT path,state,error FROM execution_source_directories WHERE execution_id=?1");
    if (!st) return {{"query", st.error().message}};
    st->bind(1, id);
    while (auto row = st->step()) {
      if (!*row) break;
      auto error = st->opt_text(2);
      out[st->text(0)] = st->text(1) + (error ? ": " + *error : "");
    }
    return out;
  }
};

// A move killed after a few of its files and then finished removes the
// folders it emptied, as a move that ran through does; only a folder that
// gained a file meanwhile stays, with that as its reason.
void finished_move_tidies_its_folders(std::optional<execution::Semantics> semantics, const std::string& kill_at) {
  FolderScene s(semantics);
  Run stopped = drive({"apply", s.project, s.move_id}, kill_at);
  ASSERT_TRUE(stopped.killed) << "not reached: " << stopped.out;
  ASSERT_FALSE(stdfs::exists(s.path(0) + "/IMG_0.jpg")) << "the first folder's photos have not left yet";
  std::ofstream(s.path(0) + "/added.txt") << "added while the move was stopped";

  Run recovered = drive({"recover", s.project});
  ASSERT_EQ(recovered.status[s.move_id], "INTERRUPTED") << recovered.out;
  Run resumed = drive({"resume", s.project, s.move_id});
  ASSERT_EQ(resumed.status[s.move_id], "APPLIED") << resumed.out;

  std::map<std::string, std::string> expected;
  for (int f = 0; f < FolderScene::kFolders; ++f) {
    EXPECT_EQ(stdfs::exists(s.path(f)), f == 0) << s.path(f);
    expected[s.path(f)] = f == 0 ? "SKIPPED: Folder still contains files" : "REMOVED";
  }
  EXPECT_EQ(s.cleanup(s.move_id), expected);
  EXPECT_EQ(stdfs::file_size(s.path(0) + "/added.txt"), 32u);
}

// The same for an Undo killed after a few of its files: once finished, every
// photo is back in its own folder and the folder the move made is gone,
// unless something else was put into it meanwhile.
void finished_undo_tidies_its_folders(const std::string& kill_at) {
  FolderScene s;
  Run applied = drive({"apply", s.project, s.move_id});
  ASSERT_EQ(applied.status[s.move_id], "APPLIED") << applied.out;
  Run stopped = drive({"undo", s.project, s.move_id}, kill_at);
  ASSERT_TRUE(stopped.killed) << "not reached: " << stopped.out;
  const std::string event = s.src + "/NORVALE/Summer";
  std::ofstream(event + "/added.txt") << "added while the undo was stopped";

  Run recovered = drive({"recover", s.project});
  ASSERT_EQ(recovered.status.size(), 1u) << recovered.out;
  const auto& [undo_id, status] = *recovered.status.begin();
  ASSERT_EQ(status, "INTERRUPTED") << recovered.out;
  Run resumed = drive({"resume", s.project, undo_id});
  ASSERT_EQ(resumed.status[undo_id], "APPLIED") << resumed.out;

  for (int f = 0; f < FolderScene::kFolders; ++f)
    for (int p = 0; p < FolderScene::kPhotos; ++p)
      EXPECT_TRUE(stdfs::exists(s.path(f) + "/IMG_" + std::to_string(f * FolderScene::kPhotos + p) + ".jpg"));
  EXPECT_EQ(manifest(s.src + "/NORVALE"),
            (Manifest{{"Summer/", "dir"}, {"Summer/added.txt", *platform::filesystem::hash(event + "/added.txt")}}));
  EXPECT_TRUE(s.cleanup(undo_id).empty()) << "an Undo leaves the source folders it filled again alone";
}

bool two_volumes() { return !test_support::other_volume().empty(); }

#define REQUIRE_TWO_VOLUMES()                                                                       \
  if (!two_volumes()) GTEST_SKIP() << "/dev/shm and the temporary folder are one file system here; " \
                                      "no second volume to copy across"

TEST(CrashSameVolume, EveryFaultPointOfAMove) { every_fault_point(Volumes::Same, false); }
TEST(CrashSameVolume, EveryFaultPointOfAnUndo) { every_fault_point(Volumes::Same, true); }
TEST(CrashSameVolume, RandomKills) { random_kills(Volumes::Same, 8); }
TEST(CrashSameVolume, ResumeKilledAgain) {
  double_interruptions(Volumes::Same, {"folder:made", "chunk:renamed", "cleanup:claimed"});
}
TEST(CrashSameVolume, FinishedMoveTidiesTheFoldersItEmptied) {
  finished_move_tidies_its_folders(std::nullopt, "chunk:renamed#33=kill");
}
TEST(CrashSameVolume, FinishedCopyTidiesTheFoldersItEmptied) {
  finished_move_tidies_its_folders(execution::Semantics::CopyVerifyDelete, "commit:recorded#33=kill");
}
TEST(CrashSameVolume, FinishedUndoTidiesTheFoldersItEmptied) {
  finished_undo_tidies_its_folders("chunk:renamed#33=kill");
}
TEST(CrashCrossVolume, EveryFaultPointOfAMove) {
  REQUIRE_TWO_VOLUMES();
  every_fault_point(Volumes::Cross, false);
}
TEST(CrashCrossVolume, EveryFaultPointOfAnUndo) {
  REQUIRE_TWO_VOLUMES();
  every_fault_point(Volumes::Cross, true);
}
TEST(CrashCrossVolume, RandomKills) {
  REQUIRE_TWO_VOLUMES();
  random_kills(Volumes::Cross, 8);
}

// A partial copy discarded and made again, the carried-on copy after its publish
// and after its claim.
TEST(CrashCrossVolume, ResumeKilledAgainWhileCopying) {
  REQUIRE_TWO_VOLUMES();
  double_interruptions(Volumes::Cross, {"copy:reserved", "copy:destination-recorded"});
}
TEST(CrashCrossVolume, ResumeKilledAgainAfterPublishing) {
  REQUIRE_TWO_VOLUMES();
  double_interruptions(Volumes::Cross, {"copy:published", "copy:claimed"});
}

}  // namespace

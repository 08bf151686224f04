// The visual stage over every JPEG of a folder, through the embedded
// analyser, as the scan runs it; then, with "accuracy", how well the stored
// evidence separates the photos that make-photos made:
//   bench_quality stage FOLDER       only the stage (what is timed)
//   bench_quality accuracy FOLDER    the stage, then the figures
// Similar pairs are judged by the review's own pair rule as if every photo
// had been taken by one camera within three seconds of every other (the
// hardest case for precision); blank and blurry by its bad-shot rule.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "preparation/media.hpp"
#include "quality/classify.hpp"
#include "quality/similar.hpp"
#include "quality/stage.hpp"
#include "quality/types.hpp"
#include "store/db.hpp"

namespace fs = std::filesystem;

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "bench_quality: %s\n", text.c_str());
  return 1;
}

std::string family(const std::string& name) { return name.substr(0, name.find('-')); }
std::string variant(const std::string& name) {
  const auto dash = name.find('-');
  return name.substr(dash + 1, name.rfind('.') - dash - 1);
}
bool burst_member(const std::string& v) { return v != "blur" && v != "blank" && v != "single"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: bench_quality stage|accuracy FOLDER");
  const std::string mode = argv[1];
  const fs::path folder = fs::absolute(argv[2]);
  const fs::path project = fs::temp_directory_path() / ("norvale-bench-quality-" + std::to_string(::getpid()));
  auto opened = db::open_project(project);
  if (!opened) return fail(opened.error().text());
  auto conn = db::connect(project);
  if (!conn) return fail(conn.error().text());
  auto cleanup = [&] { fs::remove_all(project); };

  std::vector<fs::path> photos;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".jpg") photos.push_back(e.path());
  std::sort(photos.begin(), photos.end());
  (void)conn->execute("INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) VALUES('root',?1,'UNSORTED','x','x')",
                      {folder.string()});
  (void)conn->exec("BEGIN");
  for (const auto& p : photos) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    auto fp = inventory::quick_fingerprint(p, static_cast<uint64_t>(st.st_size));
    (void)conn->execute(
        "INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
        "modified_ns,quick_fingerprint,last_seen_at) VALUES(?1,'root',?2,?1,?1,'jpg','PHOTO',?3,?4,?5,'x')",
        {p.filename().string(), p.string(), int64_t(st.st_size), inventory::modified_ns(st), fp.value_or("")});
  }
  (void)conn->exec("COMMIT");

  preparation::PreparationRun run;
  auto last = std::chrono::steady_clock::now();
  quality::stage::ProgressContext progress{run, last, nullptr};
  std::atomic<bool> never{false};
  auto candidates = quality::evidence::candidates(*conn, "root", [&] {
    std::set<std::string> ids;
    for (const auto& p : photos) ids.insert(p.filename().string());
    return ids;
  }());
  if (!candidates) return fail(candidates.error());
  quality::stage::DefaultEngine engine;
  if (auto done = quality::stage::analyse(*conn, std::move(*candidates), never, progress, engine); !done) {
    cleanup();
    return fail(done.error());
  }
  if (mode != "accuracy") {
    std::printf("analysed %llu photos\n", static_cast<unsigned long long>(run.visual_files_checked));
    cleanup();
    return 0;
  }

  struct Photo {
    std::string name;
    json::Value evidence;
  };
  std::vector<Photo> all;
  auto st = conn->prepare("SELECT media_file_id,evidence_json FROM photo_quality ORDER BY media_file_id");
  while (*st->step()) all.push_back({st->text(0), *json::parse(st->text(1))});
  cleanup();

  // Every photo as the review sees it: one camera, one second, so that
  // the burst limits decide.
  const quality::types::QualityTuning t;
  auto as_review = [](const Photo& p) {
    quality::apply::PhotoEvidence e;
    e.item_id = p.name;
    e.capture = quality::apply::CaptureInstant{0, quality::apply::CaptureInstant::Kind::Local};
    e.device_label = "Bench camera";
    e.evidence = p.evidence;
    return e;
  };
  std::vector<quality::apply::PhotoEvidence> review;
  for (const auto& p : all) review.push_back(as_review(p));
  uint64_t true_pairs = 0, found_true = 0, linked = 0, linked_true = 0;
  // Missed pairs by their two variants, with their worst descriptor distances.
  struct Miss {
    uint64_t count = 0;
    double gray = 0, colour = 0, hue = 0;
  };
  std::map<std::string, Miss> misses;
  for (size_t i = 0; i < all.size(); ++i) {
    if (!quality::similar::ready(review[i])) continue;
    for (size_t j = i + 1; j < all.size(); ++j) {
      const auto& a = all[i];
      const auto& b = all[j];
      if (!quality::similar::ready(review[j])) continue;
      const std::string va = variant(a.name), vb = variant(b.name);
      if (va == "blur" || va == "blank" || vb == "blur" || vb == "blank") continue;
      const bool truth = family(a.name) == family(b.name) && burst_member(va) && burst_member(vb);
      const bool link = quality::similar::linked(review[i], review[j], t);
      true_pairs += truth;
      found_true += truth && link;
      linked += link;
      linked_true += truth && link;
      if (truth && !link) {
        const auto d = quality::similar::descriptors(review[i], review[j]);
        Miss& m = misses[std::min(va, vb) + "~" + std::max(va, vb)];
        ++m.count;
        m.gray = std::max(m.gray, d.gray.value_or(9));
        m.colour = std::max(m.colour, d.colour.value_or(9));
        m.hue = std::max(m.hue, d.hue.value_or(9));
      }
    }
  }
  uint64_t bad = 0, bad_flagged = 0, good = 0, good_flagged = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (!quality::similar::ready(review[i])) continue;
    const bool flagged = quality::bad_shots::reason(review[i], t).has_value();
    const std::string v = variant(all[i].name);
    if (v == "blur" || v == "blank") {
      ++bad;
      bad_flagged += flagged;
    } else {
      ++good;
      good_flagged += flagged;
    }
  }
  for (const auto& [pair, m] : misses)
    std::printf("missed %-14s %3llu  worst gray %.4f colour %.4f hue %.4f\n", pair.c_str(),
                (unsigned long long)m.count, m.gray, m.colour, m.hue);
  std::printf("photos %zu; similar pairs: recall %.3f (%llu of %llu), precision %.3f (%llu of %llu linked)\n",
              all.size(), true_pairs ? double(found_true) / true_pairs : 0.0, (unsigned long long)found_true,
              (unsigned long long)true_pairs, linked ? double(linked_true) / linked : 1.0,
              (unsigned long long)linked_true, (unsigned long long)linked);
  std::printf("blank or blurry flagged %.3f (%llu of %llu); false flags %.3f (%llu of %llu)\n",
              bad ? double(bad_flagged) / bad : 0.0, (unsigned long long)bad_flagged, (unsigned long long)bad,
              good ? double(good_flagged) / good : 0.0, (unsigned long long)good_flagged, (unsigned long long)good);
  return 0;
}

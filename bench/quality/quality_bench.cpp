// The visual stage over every JPEG of a folder, through the embedded
// analyser, as the scan runs it; then, with "accuracy", how well the stored
// evidence sorts the labelled set of scripts/fixtures/make-quality-set
// (SCENE-KIND.jpg: burst-0..3, burst-darker and burst-brighter, frame-*, blur,
// noise, dark):
//   bench_quality stage FOLDER       only the stage (what is timed)
//   bench_quality accuracy FOLDER    the stage, then the figures
// Similar pairs are judged by the review's own pair rule among the good
// photos (bursts and other framings) as if every photo had been taken by one
// camera within three seconds of every other (the hardest case for
// precision): a true pair is two frames of one scene's burst. Bad shots are
// judged by the review's bad-shot rule on every photo: blur, noise and dark
// are bad, the rest good.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/files.hpp"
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

std::string scene_of(const std::string& name) { return name.substr(0, name.find('-')); }
std::string kind_of(const std::string& name) {
  const auto dash = name.find('-');
  return name.substr(dash + 1, name.rfind('.') - dash - 1);
}
bool burst(const std::string& kind) { return kind.starts_with("burst-"); }
bool bad(const std::string& kind) { return kind == "blur" || kind == "noise" || kind == "dark"; }

double ratio(uint64_t part, uint64_t whole) { return whole ? double(part) / double(whole) : 1.0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: bench_quality stage|accuracy FOLDER");
  const std::string mode = argv[1];
  const fs::path folder = fs::absolute(argv[2]);
  const fs::path project = fs::temp_directory_path() / ("norvale-bench-quality-" + std::to_string(::getpid()));
  auto opened = store::db::open_project(project);
  if (!opened) return fail(opened.error().text());
  auto conn = store::db::connect(project);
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
    const platform::FileStatus st = platform::status(p).value_or(platform::FileStatus{});
    auto fp = preparation::inventory::quick_fingerprint(p, static_cast<uint64_t>(st.size));
    (void)conn->execute(
        "INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
        "modified_ns,quick_fingerprint,last_seen_at) VALUES(?1,'root',?2,?1,?1,'jpg','PHOTO',?3,?4,?5,'x')",
        {p.filename().string(), p.string(), st.size, preparation::inventory::modified_ns(st), fp.value_or("")});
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
    common::json::Value evidence;
  };
  std::vector<Photo> all;
  auto st = conn->prepare("SELECT media_file_id,evidence_json FROM photo_quality ORDER BY media_file_id");
  while (*st->step()) all.push_back({st->text(0), *common::json::parse(st->text(1))});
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
  uint64_t true_pairs = 0, linked = 0, linked_true = 0;
  // The farthest true pair and the closest other pair, by gray distance.
  double worst_true = 0, closest_other = 9;
  std::string worst_true_pair, closest_other_pair;
  for (size_t i = 0; i < all.size(); ++i)
    for (size_t j = i + 1; j < all.size(); ++j) {
      const std::string ka = kind_of(all[i].name), kb = kind_of(all[j].name);
      if (bad(ka) || bad(kb)) continue;
      const bool truth = scene_of(all[i].name) == scene_of(all[j].name) && burst(ka) && burst(kb);
      const bool link = quality::similar::linked(review[i], review[j], t);
      true_pairs += truth;
      linked += link;
      linked_true += truth && link;
      const double gray = quality::similar::descriptors(review[i], review[j]).gray.value_or(9);
      const std::string pair = all[i].name + " ~ " + all[j].name;
      if (truth && gray > worst_true) worst_true = gray, worst_true_pair = pair;
      if (!truth && gray < closest_other) closest_other = gray, closest_other_pair = pair;
      if (truth != link) {
        const auto d = quality::similar::descriptors(review[i], review[j]);
        std::printf("%s %s: gray %.4f colour %.4f hue %.4f\n", truth ? "missed" : "wrongly linked", pair.c_str(),
                    d.gray.value_or(-1), d.colour.value_or(-1), d.hue.value_or(-1));
      }
    }
  uint64_t bad_shots = 0, flagged = 0, flagged_bad = 0, good = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const auto reason = quality::bad_shots::reason(review[i], t);
    const bool is_bad = bad(kind_of(all[i].name));
    bad_shots += is_bad;
    good += !is_bad;
    flagged += reason.has_value();
    flagged_bad += is_bad && reason;
    if (is_bad != reason.has_value())
      std::printf("%s %s: sharpnessTileMax %.3f uniformity %.4f\n", is_bad ? "missed bad shot" : "good photo set aside",
                  all[i].name.c_str(), review[i].evidence.value("sharpnessTileMax", -1.0),
                  review[i].evidence.value("uniformity", -1.0));
  }
  // The measurements behind the bad-shot rule (blurry below 3, blank below 5
  // with uniformity below 0.007), by kind.
  std::map<std::string, std::pair<double, double>> sharpness, uniformity;  // kind -> min, max
  for (size_t i = 0; i < all.size(); ++i) {
    std::string kind = kind_of(all[i].name);
    if (kind.starts_with("burst-")) kind = kind == "burst-0" ? "sharp frame" : "shaken frame";
    if (kind.starts_with("frame-")) kind = "other framing";
    for (auto [table, key] : {std::pair{&sharpness, "sharpnessTileMax"}, {&uniformity, "uniformity"}}) {
      const double v = review[i].evidence.value(key, -1.0);
      auto [it, fresh] = table->try_emplace(kind, v, v);
      it->second = {std::min(it->second.first, v), std::max(it->second.second, v)};
    }
  }
  for (const auto& [kind, range] : sharpness)
    std::printf("  %-14s sharpnessTileMax %8.2f to %8.2f, uniformity %.4f to %.4f\n", kind.c_str(), range.first,
                range.second, uniformity[kind].first, uniformity[kind].second);
  std::printf("photos %zu: %llu bursts' frames and framings, %llu bad shots\n", all.size(), (unsigned long long)good,
              (unsigned long long)bad_shots);
  std::printf("similar pairs: recall %.3f (%llu of %llu), precision %.3f (%llu of %llu linked)\n",
              ratio(linked_true, true_pairs), (unsigned long long)linked_true, (unsigned long long)true_pairs,
              ratio(linked_true, linked), (unsigned long long)linked_true, (unsigned long long)linked);
  std::printf("  gray distance: farthest burst pair %.4f (%s), closest other pair %.4f (%s); limit %.2f\n", worst_true,
              worst_true_pair.c_str(), closest_other, closest_other_pair.c_str(), t.gray_burst_limit);
  std::printf(
      "bad shots: recall %.3f (%llu of %llu), precision %.3f (%llu of %llu flagged); good photos set aside: %llu\n",
      ratio(flagged_bad, bad_shots), (unsigned long long)flagged_bad, (unsigned long long)bad_shots,
      ratio(flagged_bad, flagged), (unsigned long long)flagged_bad, (unsigned long long)flagged,
      (unsigned long long)(flagged - flagged_bad));
  return 0;
}

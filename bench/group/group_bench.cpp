// Reading the grouping input of a project and assembling its plan.
//   bench_group --create DIR N   fills a project in DIR with N synthetic items
//   bench_group DIR              loads and groups it once, printing the times
//
// The mix: two years of a phone at home in Prague with trips abroad every
// other month, a camera shooting RAW and JPEG pairs on the trips, videos stored
// in UTC, WhatsApp pictures, screenshots and a few undated scans.
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "common/sqlite.hpp"
#include "store/connection.hpp"
#include "grouping/group.hpp"
#include "grouping/input.hpp"
#include "quality/plan_hooks.hpp"
#include "support/inventory.hpp"

namespace {

struct Spot {
  double latitude, longitude;
};
constexpr Spot kHome{50.0755, 14.4378};
constexpr std::array<Spot, 6> kTrips{{{41.9028, 12.4964}, {48.8566, 2.3522}, {48.2082, 16.3738},
                                      {40.4168, -3.7038}, {52.52, 13.405}, {45.4408, 12.3155}}};

std::string exif(int64_t day_index, unsigned minute_of_day, const char* offset) {
  const auto date = std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{19000 + day_index}}};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d:%02u:%02u %02u:%02u:00%s", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), minute_of_day / 60,
                minute_of_day % 60, offset);
  return buf;
}

// The same instant in the QuickTime form, two hours earlier in UTC.
std::string exif_utc(int64_t day_index, unsigned minute_of_day) {
  const unsigned m = minute_of_day >= 120 ? minute_of_day - 120 : 0;
  std::string t = exif(day_index, m, "");
  t[4] = '-';
  t[7] = '-';
  t[10] = 'T';
  return t + "Z";
}

// Ids as the scan gives them, version-4 UUIDs, so that the rows of one
// item lie far apart in every index keyed by id; seeded, so that each run
// makes the same project.
class Ids {
 public:
  std::string next() {
    const uint64_t a = rng_(), b = rng_();
    char out[37];
    std::snprintf(out, sizeof out, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>(a >> 16) & 0xffffu, static_cast<unsigned>(a) & 0xfffu,
                  (static_cast<unsigned>(b >> 48) & 0x3fffu) | 0x8000u,
                  static_cast<unsigned long long>(b & 0xffffffffffffull));
    return out;
  }

 private:
  std::mt19937_64 rng_{42};
};

int create(const std::string& dir, long n) {
  auto conn = store::connect(dir);
  if (!conn) return std::fprintf(stderr, "%s\n", conn.error().c_str()), 1;
  test_support::Inventory inventory(*conn);
  inventory.add_root("root", "/library");
  auto tx = common::sqlite::Transaction::immediate(*conn);
  if (!tx) return 1;
  const long per_day = 40;
  Ids ids;
  for (long i = 0; i < n; ++i) {
    const long day = i / per_day;
    const unsigned minute = static_cast<unsigned>(7 * 60 + (i % per_day) * 20);
    const bool away = (day / 30) % 2 == 1 && day % 30 < 6;
    const Spot where = away ? kTrips[static_cast<size_t>(day / 60) % kTrips.size()] : kHome;
    const double jitter = static_cast<double>(i % 97) * 1e-4;
    const std::string name = "f" + std::to_string(i);
    test_support::InventoryFile f{.id = ids.next(), .relative_path = "DCIM/" + name + ".jpg"};
    const long slot = i % 20;
    if (slot < 2) {  // WhatsApp
      f.relative_path =
          "WhatsApp/Media/WhatsApp Images/IMG-2024010" + std::to_string(i % 9 + 1) + "-WA" + name + ".jpg";
      f.times = {{"FILENAME_DATE", exif(day, 0, ""), "MEDIUM"}};
    } else if (slot == 2) {
      f.content_category = "SCREENSHOT";
      f.times = {{"FILENAME_DATETIME", exif(day, minute, ""), "MEDIUM"}};
    } else if (slot == 3) {  // a phone video stored in UTC
      f.media_kind = "VIDEO";
      f.relative_path = "DCIM/" + name + ".MOV";
      f.make = "Apple";
      f.model = "iPhone 12";
      f.times = {{"QUICKTIME_CREATED", exif_utc(day, minute)}};
    } else if (slot <= 6 && away) {  // the camera's RAW and JPEG pairs
      f.make = "Canon";
      f.model = "Canon EOS R5";
      f.times = {{"EXIF_ORIGINAL", exif(day, minute, "")}};
      f.asset_group = ids.next();
      test_support::InventoryFile raw = f;
      raw.id = ids.next();
      raw.relative_path = "DCIM/" + name + ".CR2";
      raw.media_kind = "RAW";
      raw.role = "RAW";
      raw.times.clear();
      inventory.add("root", raw);
    } else if (i % 500 == 7) {
      // an undated scan
    } else {
      f.make = "Apple";
      f.model = "iPhone 12";
      f.times = {{"EXIF_ORIGINAL", exif(day, minute, "+02:00")}};
      f.geo = std::pair{where.latitude + jitter, where.longitude + jitter};
    }
    inventory.add("root", f);
  }
  if (!tx->commit()) return 1;
  return 0;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int run(const std::string& dir) {
  quality::grouping::install_hooks();
  auto conn = store::connect(dir);
  if (!conn) return std::fprintf(stderr, "%s\n", conn.error().c_str()), 1;
  const places::Places& places = places::Places::bundled();
  const auto t0 = std::chrono::steady_clock::now();
  auto input = grouping::input::load(*conn, "root", places);
  if (!input) return std::fprintf(stderr, "%s\n", input.error().c_str()), 1;
  const double load_s = seconds_since(t0);
  store::grouping_config::Settings settings;
  settings.home = store::grouping_config::HomeSetting::automatic();
  const auto t1 = std::chrono::steady_clock::now();
  const grouping::GroupPlan plan = grouping::group(input->items, settings, {}, places, {});
  const double group_s = seconds_since(t1);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("items %zu groups %zu special %zu load %.4f s group %.4f s peak %.1f MB\n", input->items.size(),
              plan.groups.size(), plan.special.size(), load_s, group_s, static_cast<double>(usage.ru_maxrss) / 1024);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--create") return create(argv[2], std::atol(argv[3]));
  if (argc == 2) return run(argv[1]);
  std::fprintf(stderr, "usage: bench_group --create DIR N | bench_group DIR\n");
  return 2;
}

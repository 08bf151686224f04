// Nearest-place lookups and place searches on the bundled table, with the
// number of places a lookup has to look at.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "places/places.hpp"
#include "places/search.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The places in the cells that a lookup at (lat, lon) visits.
size_t candidates(const places::Places& t, double lat, double lon) {
  // Counts the way a lookup would visit cells: five rows, from two below the position's row to two
  // above, by 2k + 1 columns, where k depends on the latitude.
  const int32_t k = places::Places::column_reach(lat);
  // floor puts negative coordinates in the cell below, so -0.5 falls in row -1, not row 0.
  const auto row = static_cast<int32_t>(std::floor(lat));
  const auto col = static_cast<int32_t>(std::floor(lon));
  size_t n = 0;
  for (int32_t r = row - 2; r <= row + 2; ++r)
    for (int32_t j = -k; j <= k; ++j) {
      // Wraps the column into [-180, 180); the second modulo handles negatives: 179 + 2 gives
      // -179, and -180 - 1 gives 179.
      const int32_t c = ((col + j + 180) % 360 + 360) % 360 - 180;
      auto it = t.grid.find(places::Places::cell_key(r, c));
      // Only cells present in the grid and not excluded by skips_cell add their places.
      if (it != t.grid.end() && !t.skips_cell(lat, lon, r, c)) n += it->second.size();
    }
  return n;
}

}  // namespace

int main() {
  auto start = std::chrono::steady_clock::now();
  const places::Places& table = places::Places::bundled();
  std::printf("load: %zu places, %zu regions, %zu countries in %.1f ms\n", table.places.size(), table.regions.size(),
              table.countries.size(), seconds_since(start) * 1000);

  // A fixed seed makes the same positions on every run, so timings can be compared.
  std::mt19937_64 rng(20240705);
  std::uniform_real_distribution<double> lat(-90.0, 90.0), lon(-180.0, 180.0);
  constexpr size_t kLookups = 1'000'000;
  std::vector<std::pair<double, double>> positions(kLookups);
  for (auto& p : positions) p = {lat(rng), lon(rng)};
  // A quarter of the positions near real places, where the cells are full.
  std::uniform_int_distribution<size_t> pick(0, table.places.size() - 1);
  std::normal_distribution<double> jitter(0.0, 0.3);
  // Every fourth position (indices 0, 4, 8, …) is replaced by a point near a random place;
  // latitude is clamped to ±90, longitude is left unclamped.
  for (size_t i = 0; i < kLookups; i += 4) {
    const auto& pl = table.places[pick(rng)];
    positions[i] = {std::clamp(pl.latitude + jitter(rng), -90.0, 90.0), pl.longitude + jitter(rng)};
  }

  start = std::chrono::steady_clock::now();
  size_t found = 0;
  for (const auto& [la, lo] : positions) found += table.nearest(la, lo).has_value();
  const double t = seconds_since(start);
  std::printf("nearest: %zu positions in %.3f s = %.0f lookups/s (%zu within 150 km)\n", kLookups, t, kLookups / t,
              found);

  // Counted after the timed loop, so counting the candidates does not add to the lookup time.
  size_t most = 0, total = 0;
  for (const auto& [la, lo] : positions) {
    const size_t n = candidates(table, la, lo);
    most = std::max(most, n);
    total += n;
  }
  std::printf("nearest: places looked at per lookup: mean %.1f, most %zu (of %zu)\n",
              static_cast<double>(total) / kLookups, most, table.places.size());

  const std::vector<std::string> queries{"paris", "zurich", "new york", "san", "krakow", "München", "sao paulo br",
                                         "tokyo", "rio", "spring, us", "ho chi minh", "st"};
  // Twelve queries over 20 rounds give 240 searches, the n used below.
  constexpr int kRounds = 20;
  start = std::chrono::steady_clock::now();
  size_t results = 0;
  for (int round = 0; round < kRounds; ++round)
    for (const auto& q : queries) results += table.search(q).size();
  const double s = seconds_since(start);
  const size_t n = queries.size() * kRounds;
  std::printf("search: %zu queries in %.3f s = %.1f queries/s (%.2f ms each, %zu results)\n", n, s, n / s,
              s * 1000 / n, results);
  return 0;
}

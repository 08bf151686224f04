// Where the user lives, found from the positions of their photos: the grid
// square of 25 km holding photos on the most distinct days wins, and is
// accepted when it holds at least three days and a quarter of all geotagged
// days. Up to six other squares, each more than 25 km from the ones before,
// are offered as candidates.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "grouping/datetime.hpp"
#include "grouping/records.hpp"

namespace grouping::home {

// Photos within this distance of a home count as taken at home.
inline constexpr double kRadiusKm = 25.0;

// One dated entry with a position.
struct DaySample {
  Date date;
  double latitude = 0;
  double longitude = 0;
};

// One occupied square of the home grid.
struct Cell {
  std::set<Date> days;
  // Its samples' positions summed in sample order, and how many there are.
  double latitude_sum = 0;
  double longitude_sum = 0;
  uint64_t samples = 0;
};

// The occupied squares, most distinct days first, then most samples, then by
// (row, column).
std::vector<Cell> ranked_cells(std::span<const DaySample> samples);
// At most `limit` candidates, labels absent.
std::vector<HomeCandidate> candidates(std::span<const DaySample> samples, size_t limit);
// A home at a given position, counted against the samples; label absent.
Home at(std::span<const DaySample> samples, double latitude, double longitude);
// The detected home, or none; label absent.
std::optional<Home> find(std::span<const DaySample> samples);

}  // namespace grouping::home

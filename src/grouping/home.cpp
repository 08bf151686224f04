#include "grouping/home.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "places/places.hpp"

namespace grouping::home {
namespace {

// 25 km at 111.2 km per degree of latitude.
constexpr double kCellDegrees = 25.0 / 111.2;
constexpr double kRadiansPerDegree = 0.017453292519943295;

int64_t floor_to_int(double v) {
  // Positions come from files; keep a wild one from overflowing the key.
  constexpr double kLimit = 9.0e18;
  if (!(v > -kLimit)) return std::numeric_limits<int64_t>::min();
  if (!(v < kLimit)) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(std::floor(v));
}

std::pair<int64_t, int64_t> cell_of(double latitude, double longitude) {
  const int64_t row = floor_to_int(latitude / kCellDegrees);
  const double middle = (static_cast<double>(row) + 0.5) * kCellDegrees * kRadiansPerDegree;
  const double width = kCellDegrees / std::max(std::fabs(std::cos(middle)), 0.01);
  return {row, floor_to_int(longitude / width)};
}

Position centre(const Cell& cell) {
  double latitude = 0, longitude = 0;
  for (const Position& p : cell.points) {
    latitude += p.latitude;
    longitude += p.longitude;
  }
  const auto n = static_cast<double>(cell.points.size());
  return {latitude / n, longitude / n};
}

bool near(const DaySample& s, double latitude, double longitude) {
  return places::distance_km(latitude, longitude, s.latitude, s.longitude) <= kRadiusKm;
}

}  // namespace

std::vector<Cell> ranked_cells(std::span<const DaySample> samples) {
  std::map<std::pair<int64_t, int64_t>, Cell> grid;
  for (const DaySample& s : samples) {
    Cell& cell = grid[cell_of(s.latitude, s.longitude)];
    cell.days.insert(s.date);
    cell.points.push_back({s.latitude, s.longitude});
  }
  std::vector<Cell> out;
  out.reserve(grid.size());
  for (auto& [key, cell] : grid) out.push_back(std::move(cell));
  // The map already holds ascending (row, column), so a stable sort keeps
  // that order among equals.
  std::stable_sort(out.begin(), out.end(), [](const Cell& a, const Cell& b) {
    if (a.days.size() != b.days.size()) return a.days.size() > b.days.size();
    return a.points.size() > b.points.size();
  });
  return out;
}

std::vector<HomeCandidate> candidates(std::span<const DaySample> samples, size_t limit) {
  std::vector<HomeCandidate> out;
  for (const Cell& cell : ranked_cells(samples)) {
    if (out.size() >= limit || cell.days.size() < 2) break;
    const Position c = centre(cell);
    const bool taken = std::any_of(out.begin(), out.end(), [&](const HomeCandidate& k) {
      return places::distance_km(k.latitude, k.longitude, c.latitude, c.longitude) <= kRadiusKm;
    });
    if (taken) continue;
    out.push_back({c.latitude, c.longitude, at(samples, c.latitude, c.longitude).days, std::nullopt});
  }
  return out;
}

Home at(std::span<const DaySample> samples, double latitude, double longitude) {
  std::set<Date> home_days, all_days;
  for (const DaySample& s : samples) {
    all_days.insert(s.date);
    if (near(s, latitude, longitude)) home_days.insert(s.date);
  }
  return {latitude, longitude, home_days.size(), all_days.size(), std::nullopt};
}

std::optional<Home> find(std::span<const DaySample> samples) {
  if (samples.empty()) return std::nullopt;
  const std::vector<Cell> cells = ranked_cells(samples);
  const Cell& best = cells.front();
  const Position c = centre(best);
  Home home = at(samples, c.latitude, c.longitude);
  // The square's own days count even where its corner lies beyond 25 km of
  // the centre.
  std::set<Date> days = best.days;
  for (const DaySample& s : samples)
    if (near(s, c.latitude, c.longitude)) days.insert(s.date);
  home.days = days.size();
  if (home.days < 3 || 0.25 * static_cast<double>(home.geotagged_days) > static_cast<double>(home.days))
    return std::nullopt;
  return home;
}

}  // namespace grouping::home

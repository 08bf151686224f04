#include "grouping/home.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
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
  const auto n = static_cast<double>(cell.samples);
  return {cell.latitude_sum / n, cell.longitude_sum / n};
}

// Between two latitudes of the globe the great-circle distance is at least
// the arc between them, so a sample whose latitude alone lies farther than
// the radius (with room for rounding) is not near and needs no
// trigonometry: every sample is measured against each candidate, and most
// lie in other squares. A latitude off the globe is measured in full.
constexpr double kKmPerRadian = 6371.0088;
constexpr double kSurelyFarKm = kRadiusKm + 0.001;

bool surely_far(double latitude_a, double latitude_b) {
  if (!(std::fabs(latitude_a) <= 90 && std::fabs(latitude_b) <= 90)) return false;
  return std::fabs(latitude_a - latitude_b) * kRadiansPerDegree * kKmPerRadian > kSurelyFarKm;
}

bool near(const DaySample& s, double latitude, double longitude) {
  if (surely_far(s.latitude, latitude)) return false;
  return places::distance_km(latitude, longitude, s.latitude, s.longitude) <= kRadiusKm;
}

// Distinct dates; a day's samples mostly come one after another.
class DateSet {
 public:
  DateSet() = default;
  explicit DateSet(std::set<Date> dates) : dates_(std::move(dates)) {}
  void add(Date date) {
    if (last_ && *last_ == date) return;
    dates_.insert(date);
    last_ = date;
  }
  uint64_t size() const { return dates_.size(); }

 private:
  std::set<Date> dates_;
  std::optional<Date> last_;
};

// The distinct dates of the samples near a position.
uint64_t days_near(std::span<const DaySample> samples, double latitude, double longitude) {
  DateSet days;
  for (const DaySample& s : samples)
    if (near(s, latitude, longitude)) days.add(s.date);
  return days.size();
}

uint64_t all_days(std::span<const DaySample> samples) {
  DateSet days;
  for (const DaySample& s : samples) days.add(s.date);
  return days.size();
}

}  // namespace

std::vector<Cell> ranked_cells(std::span<const DaySample> samples) {
  std::map<std::pair<int64_t, int64_t>, Cell> grid;
  // Samples of one place and day mostly come one after another.
  std::optional<std::pair<int64_t, int64_t>> last_key;
  Cell* cell = nullptr;
  std::optional<Date> last_date;
  for (const DaySample& s : samples) {
    const auto key = cell_of(s.latitude, s.longitude);
    if (key != last_key) {
      cell = &grid[key];
      last_key = key;
      last_date.reset();
    }
    if (s.date != last_date) {
      cell->days.insert(s.date);
      last_date = s.date;
    }
    cell->latitude_sum += s.latitude;
    cell->longitude_sum += s.longitude;
    ++cell->samples;
  }
  std::vector<Cell> out;
  out.reserve(grid.size());
  for (auto& [key, cell] : grid) out.push_back(std::move(cell));
  // The map already holds ascending (row, column), so a stable sort keeps
  // that order among equals.
  std::stable_sort(out.begin(), out.end(), [](const Cell& a, const Cell& b) {
    if (a.days.size() != b.days.size()) return a.days.size() > b.days.size();
    return a.samples > b.samples;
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
    out.push_back({c.latitude, c.longitude, days_near(samples, c.latitude, c.longitude), std::nullopt});
  }
  return out;
}

Home at(std::span<const DaySample> samples, double latitude, double longitude) {
  return {latitude, longitude, days_near(samples, latitude, longitude), all_days(samples), std::nullopt};
}

std::optional<Home> find(std::span<const DaySample> samples) {
  if (samples.empty()) return std::nullopt;
  const std::vector<Cell> cells = ranked_cells(samples);
  const Cell& best = cells.front();
  const Position c = centre(best);
  Home home{c.latitude, c.longitude, 0, all_days(samples), std::nullopt};
  // The square's own days count even where its corner lies beyond 25 km of
  // the centre.
  DateSet days(best.days);
  for (const DaySample& s : samples)
    if (near(s, c.latitude, c.longitude)) days.add(s.date);
  home.days = days.size();
  if (home.days < 3 || 0.25 * static_cast<double>(home.geotagged_days) > static_cast<double>(home.days))
    return std::nullopt;
  return home;
}

}  // namespace grouping::home

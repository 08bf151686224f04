#include "places/places.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace places {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kEarthDiameterKm = 12742.0176;

struct ContinentCode {
  std::string_view code;
  std::string_view name;
};
constexpr std::array<ContinentCode, 7> kContinents{{
    {"AF", "Africa"},
    {"AN", "Antarctica"},
    {"AS", "Asia"},
    {"EU", "Europe"},
    {"NA", "North America"},
    {"OC", "Oceania"},
    {"SA", "South America"},
}};

// A decimal number written out in full; "inf" and "nan" are refused, since a
// place without a real position would poison the grid and every distance.
std::optional<double> parse_coordinate(std::string_view field) {
  std::string_view digits = field;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('+') || digits.starts_with('-')) return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// floor(x) as a 32-bit cell number; far-out values stick to the ends.
int32_t cell_of(double x) {
  double f = std::floor(x);
  if (f <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (f >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(f);
}

// A longitude cell folded into -180..179, the columns that the search visits.
int32_t wrapped_column(int64_t column) {
  return static_cast<int32_t>((((column + 180) % 360) + 360) % 360 - 180);
}

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

}  // namespace

double distance_km(double lat1, double lon1, double lat2, double lon2) {
  const double phi1 = lat1 * kRadiansPerDegree;
  const double phi2 = lat2 * kRadiansPerDegree;
  const double dphi = phi2 - phi1;
  const double dlambda = lon2 * kRadiansPerDegree - lon1 * kRadiansPerDegree;
  const double s = std::sin(dphi / 2);
  const double t = std::sin(dlambda / 2);
  const double a = s * s + std::cos(phi1) * std::cos(phi2) * (t * t);
  return kEarthDiameterKm * std::asin(std::min(1.0, std::sqrt(a)));
}

common::Result<Places> Places::parse(std::string_view text) {
  Places table;
  std::unordered_map<std::string, uint16_t> country_index;
  std::unordered_map<std::string, uint32_t> region_index;

  size_t pos = 0;
  size_t number = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;

    auto refused = [&] { return std::unexpected(fmt::format("invalid places line {}", number)); };
    std::vector<std::string_view> f = split_tabs(line);
    if (f.size() == 4 && f[0] == "C") {
      auto continent = std::find_if(kContinents.begin(), kContinents.end(),
                                    [&](const ContinentCode& c) { return c.code == f[3]; });
      if (continent == kContinents.end()) return refused();
      // Place rows keep a 16-bit country index.
      if (table.countries.size() > std::numeric_limits<uint16_t>::max()) return refused();
      country_index[std::string(f[1])] = static_cast<uint16_t>(table.countries.size());
      table.countries.push_back({std::string(f[1]), std::string(f[2]), std::string(continent->name)});
    } else if (f.size() == 3 && f[0] == "R") {
      if (table.regions.size() > std::numeric_limits<uint32_t>::max()) return refused();
      region_index[std::string(f[1])] = static_cast<uint32_t>(table.regions.size());
      table.regions.emplace_back(f[2]);
    } else if (f.size() == 6 && f[0] == "P") {
      std::optional<double> lat = parse_coordinate(f[1]);
      std::optional<double> lon = parse_coordinate(f[2]);
      if (!lat || !lon) return refused();
      auto country = country_index.find(std::string(f[4]));
      if (country == country_index.end()) return refused();
      if (table.places.size() > std::numeric_limits<uint32_t>::max()) return refused();
      Place place{std::string(f[3]), std::nullopt, *lat, *lon, country->second};
      if (!f[5].empty()) {
        auto region = region_index.find(fmt::format("{}.{}", f[4], f[5]));
        if (region != region_index.end()) place.region = region->second;
      }
      table.places.push_back(std::move(place));
    } else {
      return refused();
    }
  }

  for (uint32_t i = 0; i < table.places.size(); ++i) {
    const Place& p = table.places[i];
    if (std::fabs(p.latitude) > 90.0 || std::fabs(p.longitude) >= kWildLongitude) table.wild_positions_ = true;
    // A place on the 180° meridian (or written beyond it) goes into the
    // column that a search near it visits; the distance needs no folding.
    table.grid[cell_key(cell_of(p.latitude), wrapped_column(cell_of(p.longitude)))].push_back(i);
  }
  return table;
}

const Places& Places::bundled() {
  static const Places table = [] {
    auto parsed = parse(data::places_text());
    if (!parsed) {
      std::fprintf(stderr, "The places table built into this program is damaged: %s\n", parsed.error().c_str());
      std::abort();
    }
    return std::move(*parsed);
  }();
  return table;
}

int32_t Places::column_reach(double latitude) {
  const double c = std::cos(latitude * kRadiansPerDegree);
  const double k = std::ceil(kNearestLimitKm / (std::max(std::fabs(c), 0.05) * 111.0));
  return static_cast<int32_t>(std::min(k, 180.0));
}

// A distance in kilometres that no place of the cell (row, column) can be
// nearer than, for a query at (lat, lon) in degrees with |lat| <= 90 and a
// row inside -90..89. Lets a lookup skip the corners of its 5 x (2k + 1)
// cells that lie wholly beyond the limit, without changing its answer.
static double cell_lower_bound_km(double lat, double lon, int32_t row, int32_t column) {
  const double dlat = std::max({0.0, row - lat, lat - (row + 1.0)});
  // Longitude gap to [column, column + 1) around the circle.
  const double to_start = std::fmod(std::fmod(column - lon, 360.0) + 360.0, 360.0);        // going east
  const double to_end = std::fmod(std::fmod(lon - (column + 1.0), 360.0) + 360.0, 360.0);  // going west
  const bool inside = std::fmod(std::fmod(lon - column, 360.0) + 360.0, 360.0) < 1.0;
  const double dlon = inside ? 0.0 : std::min(to_start, to_end);
  const double cos_lat = std::max(0.0, std::cos(lat * kRadiansPerDegree));
  const double cos_row = std::max(0.0, std::min(std::cos(row * kRadiansPerDegree), std::cos((row + 1.0) * kRadiansPerDegree)));
  const double s = std::sin(dlat * kRadiansPerDegree / 2);
  const double t = std::sin(std::min(dlon, 180.0) * kRadiansPerDegree / 2);
  const double a = s * s + cos_lat * cos_row * t * t;
  return kEarthDiameterKm * std::asin(std::min(1.0, std::sqrt(a)));
}

bool Places::skips_cell(double latitude, double longitude, int32_t row, int32_t column) const {
  // Skipping needs real positions on both sides; the margin covers rounding.
  if (wild_positions_ || !(std::fabs(latitude) <= 90.0) || !(std::fabs(longitude) < kWildLongitude)) return false;
  if (row < -90 || row > 89) return false;
  return cell_lower_bound_km(latitude, longitude, row, column) > kNearestLimitKm + 0.5;
}

std::optional<uint32_t> Places::nearest(double latitude, double longitude) const {
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || places.empty()) return std::nullopt;
  const int64_t k = column_reach(latitude);
  const int64_t lat_cell = cell_of(latitude);
  const int64_t lon_cell = cell_of(longitude);

  std::optional<uint32_t> best;
  double best_km = 0;
  for (int64_t row = lat_cell - 2; row <= lat_cell + 2; ++row) {
    if (row < std::numeric_limits<int32_t>::min() || row > std::numeric_limits<int32_t>::max()) continue;
    for (int64_t j = -k; j <= k; ++j) {
      // Columns wrap across the ±180° meridian.
      const int32_t column = wrapped_column(lon_cell + j);
      auto cell = grid.find(cell_key(static_cast<int32_t>(row), column));
      if (cell == grid.end()) continue;
      if (skips_cell(latitude, longitude, static_cast<int32_t>(row), column)) continue;
      for (uint32_t index : cell->second) {
        const Place& p = places[index];
        const double d = distance_km(latitude, longitude, p.latitude, p.longitude);
        if (!(d <= kNearestLimitKm)) continue;
        // Cells are not visited in index order, so a tie goes to the lower index here.
        if (!best || d < best_km || (d == best_km && index < *best)) {
          best = index;
          best_km = d;
        }
      }
    }
  }
  return best;
}

const Place& Places::place_at(uint32_t place) const {
  if (place >= places.size()) {
    std::fprintf(stderr, "place index %u is outside the places table (%zu places)\n", place, places.size());
    std::abort();
  }
  return places[place];
}

const std::string& Places::country_code(uint32_t place) const {
  return countries[place_at(place).country].code;
}

const std::string& Places::country(uint32_t place) const {
  return countries[place_at(place).country].name;
}

}  // namespace places

// The places table carried inside the program (countries, first-level regions
// and towns from GeoNames, CC BY 4.0): nearest place within 150 km of a
// position, and the country of a place. Search is in places/search.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"

namespace places {

namespace search {
struct PlaceResult;
}  // namespace search

struct Country {
  std::string code;
  std::string name;       // English
  std::string continent;  // "Europe", "Asia", ...
};

struct Place {
  std::string name;
  std::optional<uint32_t> region;  // index into Places::regions
  double latitude = 0;
  double longitude = 0;
  uint16_t country = 0;  // index into Places::countries
};

// Places within this distance of a position count as its place.
inline constexpr double kNearestLimitKm = 150.0;

class Places {
 public:
  std::vector<Country> countries;
  std::vector<std::string> regions;
  // A place's position in this list is the place index stored elsewhere.
  std::vector<Place> places;
  // 1-degree cells (floor of latitude, floor of longitude folded into
  // -180..179) to the indices of their places, ascending. The key packs both
  // as 32-bit halves.
  std::unordered_map<uint64_t, std::vector<uint32_t>> grid;

  // The table text, or "invalid places line N" for the first bad line.
  [[nodiscard]] static common::Result<Places> parse(std::string_view text);
  // The embedded table, parsed once per process on first use. A bad embedded
  // table ends the process with "The places table built into this program is damaged: ...".
  static const Places& bundled();

  // The nearest place within 150 km; equal distances go to the lower index.
  std::optional<uint32_t> nearest(double latitude, double longitude) const;
  // A place index that is not in the table is a programming error (the
  // process ends).
  const std::string& country_code(uint32_t place) const;
  const std::string& country(uint32_t place) const;

  // At most 8 places whose label and country code contain every word of the
  // query, ignoring accents and case; exact names first.
  std::vector<search::PlaceResult> search(std::string_view query) const;

  static uint64_t cell_key(int32_t lat_cell, int32_t lon_cell) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(lat_cell)) << 32) | static_cast<uint32_t>(lon_cell);
  }
  // How many longitude cells on each side of a position's cell `nearest` visits.
  static int32_t column_reach(double latitude);
  // Whether `nearest` would skip the cell (row, column) for a query at
  // (latitude, longitude) because no place in it can be within the limit.
  bool skips_cell(double latitude, double longitude, int32_t row, int32_t column) const;

 private:
  // Longitudes this far out may have lost their cell to 32-bit saturation.
  static constexpr double kWildLongitude = 1e9;
  // Some place lies outside ±90° latitude or far outside ±180° longitude:
  // `nearest` then visits every cell of its reach.
  bool wild_positions_ = false;

  const Place& place_at(uint32_t place) const;
};

// Great-circle distance in kilometres (haversine, 2R = 12742.0176 km).
double distance_km(double lat1, double lon1, double lat2, double lon2);

namespace data {
// The embedded files, generated at build time from resources/.
std::string_view places_text();
std::string_view country_names_text();
}  // namespace data

}  // namespace places

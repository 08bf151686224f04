// Finding a town by name in the places table, for choosing the home.
#pragma once

#include <string>
#include <string_view>

#include "common/json.hpp"
#include "places/places.hpp"

namespace places::search {

struct PlaceResult {
  std::string label;  // "Lyon, Auvergne-Rhône-Alpes, France"
  double latitude = 0;
  double longitude = 0;

  common::json::Value to_json() const;
  bool operator==(const PlaceResult&) const = default;
};

// Canonical decomposition, combining marks removed, every character replaced
// by its full lower-case mapping: "Zürich" and "ZURICH" fold to "zurich".
std::string folded(std::string_view text);

// The place's name, its region when that is named otherwise, and its
// country's English name, joined by ", ".
std::string label(const Places& table, uint32_t place);

// The JSON array of results that answers a place search.
common::json::Value to_json(const std::vector<PlaceResult>& results);

}  // namespace places::search

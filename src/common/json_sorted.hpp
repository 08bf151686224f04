// Compact JSON with the keys of every object in ascending byte order, for
// stored texts whose exact bytes feed a revision hash.
#pragma once

#include <string>

#include "common/json.hpp"

namespace common::json {

std::string write_sorted(const Value& v);

}  // namespace common::json

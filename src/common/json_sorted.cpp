#include "common/json_sorted.hpp"

#include <algorithm>
#include <vector>

namespace common::json {

namespace {

// Re-inserting into a fresh ordered value in sorted order keeps number kinds
// (integer or fraction) exactly as they were.
Value sorted(const Value& v) {
  if (v.is_object()) {
    std::vector<const std::string*> keys;
    keys.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(&it.key());
    // std::string compares as unsigned bytes.
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    Value out = Value::object();
    for (const std::string* k : keys) out[*k] = sorted(v.at(*k));
    return out;
  }
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& e : v) out.push_back(sorted(e));
    return out;
  }
  return v;
}

}  // namespace

std::string write_sorted(const Value& v) { return write(sorted(v)); }

}  // namespace common::json

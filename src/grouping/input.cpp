#include "grouping/input.hpp"

#include <cctype>
#include <vector>

namespace grouping::input {
namespace {
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
}  // namespace

bool in_output_folder(std::string_view relative_path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= relative_path.size(); ++i) {
    if (i == relative_path.size() || relative_path[i] == '/' || relative_path[i] == '\\') {
      parts.push_back(relative_path.substr(start, i - start));
      start = i + 1;
    }
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    if (equals_ascii_ci(parts[i], OUTPUT_FOLDER)) return true;
  return false;
}

}  // namespace grouping::input

#include "common/words.hpp"

#include <string>

namespace common::words {
namespace {

std::string expected_list(std::span<const std::string_view> words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    // Appended piece by piece: "`" + std::string(...) trips GCC 12's
    // false -Wrestrict report at -O3.
    if (i > 0) out += ", ";
    out += '`';
    out += words[i];
    out += '`';
  }
  return out;
}

}  // namespace

size_t read(const json::In& in, std::span<const std::string_view> words) {
  if (!in.value().is_string()) in.fail_type("a string");
  const auto& s = in.value().get_ref<const std::string&>();
  if (auto i = parse<size_t>(words, s)) return *i;
  in.fail("unknown variant `" + s + "`, expected one of " + expected_list(words));
}

}  // namespace common::words

// The stored words of an enumeration: one table per enumeration, indexed by
// the enumerator's value, so that the text SQLite rows and JSON records keep
// lives in one place while the code compares enumerators.
//
//   enum class Theme : uint8_t { System, Light, Dark };
//   inline constexpr std::array<std::string_view, 3> kThemeWords{"system", "light", "dark"};
//   common::words::text(kThemeWords, Theme::Dark)         // "dark"
//   common::words::parse<Theme>(kThemeWords, "dark")      // Theme::Dark
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "common/json.hpp"

namespace common::words {

template <class E>
constexpr std::string_view text(std::span<const std::string_view> words, E value) {
  return words[static_cast<size_t>(value)];
}

// The enumerator whose word is exactly `word`; none for any other text.
template <class E>
constexpr std::optional<E> parse(std::span<const std::string_view> words, std::string_view word) {
  for (size_t i = 0; i < words.size(); ++i)
    if (words[i] == word) return static_cast<E>(i);
  return std::nullopt;
}

// The index of the word at the cursor, compared exactly; anything else fails
// the read with "unknown variant `w`, expected one of `a`, `b`".
size_t read(const json::In& in, std::span<const std::string_view> words);

}  // namespace common::words

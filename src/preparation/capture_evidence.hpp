// Where a file's capture time was read and how far it is trusted, as
// capture_time_evidence keeps them (source, strength). The words come from
// the sidecar's metadata answer and are stored as it gives them; they live
// in capture_evidence.cpp alone. A word outside a set reads as none: such
// evidence does not count, and is kept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace preparation::capture_evidence {

// The sources a capture time can stand on, best first.
enum class TimeSource : uint8_t {
  ExifOriginal,
  ExifDigitized,
  QuicktimeLocal,
  QuicktimeCreated,
  FilenameDatetime,
  FilenameDate,
  ExifDatetime,
};
inline constexpr size_t kTimeSources = 7;

enum class Strength : uint8_t { Strong, Medium, Weak };
inline constexpr size_t kStrengths = 3;

std::string_view word(TimeSource source);
std::string_view word(Strength strength);
// word as an owned string, for statement parameters.
std::string stored(TimeSource source);
std::string stored(Strength strength);

// The source or strength whose word is exactly `text`; none for any other text.
std::optional<TimeSource> parse_source(std::string_view text);
std::optional<Strength> parse_strength(std::string_view text);

// A time read from a file name counts only when its reading is more than weak.
bool counts(TimeSource source, std::optional<Strength> strength);

}  // namespace preparation::capture_evidence

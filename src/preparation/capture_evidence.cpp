/*
 * Turns each TimeSource and Strength into the fixed word stored for it and back, using tables
 * listed in the enums' own order. Parsing gives none for any word outside a table, and counts
 * decides whether a piece of evidence is used.
 */
#include "preparation/capture_evidence.hpp"

#include "common/words.hpp"

namespace preparation::capture_evidence {
namespace {

constexpr std::array<std::string_view, kTimeSources> kSourceWords{
    "EXIF_ORIGINAL",     "EXIF_DIGITIZED", "QUICKTIME_LOCAL", "QUICKTIME_CREATED",
    "FILENAME_DATETIME", "FILENAME_DATE",  "EXIF_DATETIME"};
constexpr std::array<std::string_view, kStrengths> kStrengthWords{"STRONG", "MEDIUM", "WEAK"};

}  // namespace

std::string_view word(TimeSource source) { return common::words::text(kSourceWords, source); }
std::string_view word(Strength strength) { return common::words::text(kStrengthWords, strength); }
std::string stored(TimeSource source) { return std::string(word(source)); }
std::string stored(Strength strength) { return std::string(word(strength)); }

std::optional<TimeSource> parse_source(std::string_view text) {
  return common::words::parse<TimeSource>(kSourceWords, text);
}
std::optional<Strength> parse_strength(std::string_view text) {
  return common::words::parse<Strength>(kStrengthWords, text);
}

// Only file-name sources are ever rejected: FilenameDate with Weak gives false, FilenameDate with
// no strength gives true, and ExifOriginal with Weak gives true.
bool counts(TimeSource source, std::optional<Strength> strength) {
  const bool from_name = source == TimeSource::FilenameDatetime || source == TimeSource::FilenameDate;
  return !from_name || strength != Strength::Weak;
}

}  // namespace preparation::capture_evidence

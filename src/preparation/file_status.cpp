/*
 * Maps the thumbnail and metadata states to the words media_files stores and back. The two tables
 * share PENDING, UNSUPPORTED and ERROR but stay separate, so each parse accepts only its own set:
 * "READY" parses as a ThumbnailStatus but gives none as a MetadataStatus.
 */
#include "preparation/file_status.hpp"

#include <array>

#include "common/words.hpp"

namespace preparation::inventory {
namespace {

constexpr std::array<std::string_view, 4> kThumbnailWords{"PENDING", "READY", "UNSUPPORTED", "ERROR"};
constexpr std::array<std::string_view, 4> kMetadataWords{"PENDING", "EXTRACTED", "UNSUPPORTED", "ERROR"};

}  // namespace

std::string_view word(ThumbnailStatus status) { return common::words::text(kThumbnailWords, status); }
std::string_view word(MetadataStatus status) { return common::words::text(kMetadataWords, status); }
std::string stored(ThumbnailStatus status) { return std::string(word(status)); }
std::string stored(MetadataStatus status) { return std::string(word(status)); }

std::optional<ThumbnailStatus> parse_thumbnail_status(std::string_view text) {
  return common::words::parse<ThumbnailStatus>(kThumbnailWords, text);
}
std::optional<MetadataStatus> parse_metadata_status(std::string_view text) {
  return common::words::parse<MetadataStatus>(kMetadataWords, text);
}

}  // namespace preparation::inventory

// The thumbnail and metadata states of an inventory file. Their words are
// what media_files keeps: they live in file_status.cpp alone and never
// change, or stored projects stop reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace preparation::inventory {

// Whether a file's thumbnail is wanted, made, impossible or failed.
enum class ThumbnailStatus : uint8_t { Pending, Ready, Unsupported, Error };

// Pending until metadata extraction has handled the file, then what it
// reported: Extracted, Unsupported, or Error when it gave no usable answer.
enum class MetadataStatus : uint8_t { Pending, Extracted, Unsupported, Error };

std::string_view word(ThumbnailStatus status);
std::string_view word(MetadataStatus status);

// word as an owned string, for statement parameters.
std::string stored(ThumbnailStatus status);
std::string stored(MetadataStatus status);

// The state whose word is exactly `text`; none for any other text.
std::optional<ThumbnailStatus> parse_thumbnail_status(std::string_view text);
std::optional<MetadataStatus> parse_metadata_status(std::string_view text);

}  // namespace preparation::inventory

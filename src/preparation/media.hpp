// What kind of media a file is, and the cheap fingerprint that tells whether a
// file is still the one the inventory recorded.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/files.hpp"

namespace preparation::inventory {

enum class MediaKind : uint8_t { Photo, Video, Raw, Audio, Sidecar, Other };

// "PHOTO", "VIDEO", "RAW", "AUDIO", "SIDECAR" or "OTHER": the words
// media_files.media_kind keeps. They live in media.cpp alone and never change.
std::string_view media_kind_text(MediaKind kind);
// media_kind_text as an owned string, for statement parameters.
std::string stored(MediaKind kind);
// The kind a media_files row keeps as `text`. The column's check admits the
// six words only; any other text reads as Other, a file no stage takes up.
MediaKind stored_media_kind(std::string_view text);
// Photo, RAW or video: a kind that has a thumbnail and can stand for an item.
bool is_picture(MediaKind kind);

// Kind of a file by its extension (without the dot), compared after ASCII
// lower-casing; an empty or unknown extension is Other.
MediaKind media_kind(std::string_view extension);

// Modification time in nanoseconds since the epoch: 0 before 1970, capped at
// the largest 64-bit value.
int64_t modified_ns(const platform::FileStatus& st);
// The same for a path, following symbolic links; a stat failure is returned.
[[nodiscard]] common::Result<int64_t> modified_ns(const std::filesystem::path& path);

// SHA-256 (64 lowercase hex digits) of the size as 8 little-endian bytes, one
// read of up to 64 KiB from the start and, for files over 64 KiB, one read of
// up to 64 KiB ending at the end.
[[nodiscard]] common::Result<std::string> quick_fingerprint(const std::filesystem::path& path, uint64_t size);

}  // namespace preparation::inventory

/*
 * Sorts files into six stored kinds by extension and converts kinds to and from the words
 * media_files keeps. It also clamps modification times into signed 64-bit nanoseconds and builds
 * the quick fingerprint from the size plus the file's first and last 64 KiB.
 */
#include "preparation/media.hpp"

#include <array>
#include <limits>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "common/words.hpp"
#include "platform/file_reading.hpp"
#include "platform/files.hpp"
#include "platform/fs.hpp"

namespace preparation::inventory {
namespace {

// The size of each fingerprint read: one window from the start and, for larger files, one ending
// at the end.
constexpr size_t kWindow = 65536;

constexpr std::array<std::string_view, 6> kKindWords{"PHOTO", "VIDEO", "RAW", "AUDIO", "SIDECAR", "OTHER"};

struct KindEntry {
  std::string_view extension;
  MediaKind kind;
};

// Extensions are lowercase because media_kind lowercases before comparing. The 33 in the type must
// equal the entries listed: extra slots would be value-initialised with an empty extension and
// kind Photo, so files with no extension would read as Photo.
constexpr std::array<KindEntry, 33> kKinds{{
    {"jpg", MediaKind::Photo},   {"jpeg", MediaKind::Photo},  {"png", MediaKind::Photo},
    {"tif", MediaKind::Photo},   {"tiff", MediaKind::Photo},  {"gif", MediaKind::Photo},
    {"bmp", MediaKind::Photo},   {"heic", MediaKind::Photo},  {"heif", MediaKind::Photo},
    {"webp", MediaKind::Photo},  {"mp4", MediaKind::Video},   {"mov", MediaKind::Video},
    {"m4v", MediaKind::Video},   {"avi", MediaKind::Video},   {"mkv", MediaKind::Video},
    {"mts", MediaKind::Video},   {"3gp", MediaKind::Video},   {"arw", MediaKind::Raw},
    {"cr2", MediaKind::Raw},     {"cr3", MediaKind::Raw},     {"nef", MediaKind::Raw},
    {"dng", MediaKind::Raw},     {"raf", MediaKind::Raw},     {"rw2", MediaKind::Raw},
    {"orf", MediaKind::Raw},     {"mp3", MediaKind::Audio},   {"m4a", MediaKind::Audio},
    {"wav", MediaKind::Audio},   {"aac", MediaKind::Audio},   {"flac", MediaKind::Audio},
    {"aiff", MediaKind::Audio},  {"xmp", MediaKind::Sidecar}, {"aae", MediaKind::Sidecar},
}};

}  // namespace

std::string_view media_kind_text(MediaKind kind) { return common::words::text(kKindWords, kind); }

std::string stored(MediaKind kind) { return std::string(media_kind_text(kind)); }

MediaKind stored_media_kind(std::string_view text) {
  return common::words::parse<MediaKind>(kKindWords, text).value_or(MediaKind::Other);
}

bool is_picture(MediaKind kind) {
  return kind == MediaKind::Photo || kind == MediaKind::Raw || kind == MediaKind::Video;
}

MediaKind media_kind(std::string_view extension) {
  // Non-ASCII bytes (and invalid UTF-8) never match a table entry.
  const std::string lower = common::ascii_lowercase(extension);
  for (const auto& e : kKinds) {
    if (e.extension == lower) return e.kind;
  }
  return MediaKind::Other;
}

int64_t modified_ns(const platform::FileStatus& st) {
  // The inventory clamps where the move engine refuses: before 1970 reads as
  // 0 and a time too late for the column as its largest value.
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  auto ns = platform::modified_ns(st);
  // With no nanosecond count from the platform, negative seconds mean before 1970 and clamp to 0;
  // any other case is taken as too late and becomes the maximum.
  if (!ns) return st.modified.seconds < 0 ? 0 : kMax;
  // Counts from 2^63 up do not fit int64_t and are capped; 1,700,000,000 s reads as 1.7e18 ns,
  // well below the cap.
  return *ns >= static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(*ns);
}

common::Result<int64_t> modified_ns(const std::filesystem::path& path) {
  auto st = platform::status(path);
  NORVALE_TRY(st);
  return inventory::modified_ns(*st);
}

common::Result<std::string> quick_fingerprint(const std::filesystem::path& path, uint64_t size) {
  auto fd = platform::open_for_reading(path);
  NORVALE_TRY(fd);

  common::Sha256 sha;
  std::array<uint8_t, 8> size_bytes{};
  // Least significant byte first: a size of 65536 gives 00 00 01 00 00 00 00 00.
  for (int i = 0; i < 8; ++i) size_bytes[i] = static_cast<uint8_t>(size >> (8 * i));
  sha.update(size_bytes.data(), size_bytes.size());

  std::vector<char> buffer(kWindow);
  // One read per window, as the fingerprints already stored were made.
  auto head = platform::read_some(fd->get(), buffer.data(), kWindow);
  NORVALE_TRY(head);
  // Only the bytes actually returned are hashed, so a short head read hashes just what arrived.
  sha.update(buffer.data(), *head);
  // A file of 64 KiB or less gets no tail read. For a 102,400-byte file the tail starts at byte
  // 36,864 and overlaps the head.
  if (size > kWindow) {
    auto tail = platform::read_some_at(fd->get(), buffer.data(), kWindow, size - kWindow);
    NORVALE_TRY(tail);
    sha.update(buffer.data(), *tail);
  }
  return sha.hex_digest();
}

}  // namespace preparation::inventory

// Encoding a rendered bitmap as a finished JPEG or HEIC file with the
// photo's metadata and an embedded sRGB profile, and proving by reading the
// file back that size, orientation, profile and metadata arrived.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace raw_helper {

// The metadata kept from a source photo (a chosen set of Exif and TIFF
// fields and the whole GPS block), read once.
class SourceMetadata {
 public:
  // "Unsupported or unreadable RAW" when the file's metadata cannot be read.
  [[nodiscard]] static common::Result<SourceMetadata> read(const std::string& path);
  SourceMetadata();
  ~SourceMetadata();
  SourceMetadata(SourceMetadata&&) noexcept;
  SourceMetadata& operator=(SourceMetadata&&) noexcept;

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

enum class Format { Jpeg, Heic };

// Whether this build can write HEIC (libheif with an HEVC encoder).
bool can_write_heic();

// The encoded, verified file. Errors: "Encoder unavailable", "Encoded output
// failed dimension, orientation or color-profile validation", "Metadata did
// not survive encoding: " and the field.
[[nodiscard]] common::Result<std::string> encode(std::span<const uint8_t> rgb, int width, int height,
                                                 const SourceMetadata& metadata, Format format, int quality);

}  // namespace raw_helper

// The page's files, built into the program and served from memory.
//
// The build compresses every file of the built page with Brotli into a table
// of (path, stored bytes, served size); serving looks a path up with the
// fallbacks of a single-page application and answers the page document with
// the content security policy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace commands {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-1a2b3c.js"
  const unsigned char* stored;
  size_t stored_size;
  size_t served_size;
};

// The city search that the page queries directly for the Home chooser; the
// only outside origin the page may reach.
inline constexpr std::string_view kCitySearchOrigin = "https://photon.komoot.io";

// The content security policy of every page document: scripts, frames,
// forms and connections only from the page's own origin (which also carries
// the command channel and the granted files) and the city search. Media may
// also come from `media_origin`, the loopback media server, when one runs.
std::string content_security_policy(std::string_view media_origin = {});

std::string_view content_type_for(std::string_view path);

struct ServedAsset {
  std::string path;  // the table's path that answered
  std::string content_type;
  std::string bytes;
  bool is_document = false;  // HTML: carries the content security policy
};

// Looks `path` up, then `path` + ".html", `path` + "/index.html" and
// "/index.html"; "asset not found" when none is there, or the decompressor's
// complaint.
[[nodiscard]] common::Result<ServedAsset> find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// Brotli decompression of one stored file into exactly `served_size` bytes.
[[nodiscard]] common::Result<std::string> decompress(const EmbeddedAsset& asset);

}  // namespace commands

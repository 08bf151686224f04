// RAW export's shared vocabulary: the looks, the output formats and what the
// renderer on this computer can do.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace raw_export::types {

enum class Look { Original, Natural, Film, BlackAndWhite, Vintage };
enum class Format { Jpg, Heic };

// The looks in the order the page lists them.
inline constexpr std::array<Look, 5> kLooks = {Look::Original, Look::Natural, Look::Film, Look::Vintage,
                                               Look::BlackAndWhite};

// Stored and wire names: "original", "natural", "film", "blackAndWhite",
// "vintage"; "jpg", "heic".
std::string_view name(Look look);
std::string_view name(Format format);
std::optional<Look> look_named(std::string_view text);
std::optional<Format> format_named(std::string_view text);

struct Capabilities {
  bool available = false;
  std::vector<Format> formats;
  std::vector<Look> looks;
  std::optional<std::string> reason;

  json::Value to_json() const;
};

}  // namespace raw_export::types

/*
 * Holds the out-of-line parts of Args: the untyped lookups, and the two rejection texts that the
 * typed lookups throw as ArgumentError. It also holds the blank checks that bodies run after
 * taking their arguments.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace commands {

common::json::Value Args::any(std::string_view key) const {
  auto it = object_.find(std::string(key));
  if (it == object_.end()) throw ArgumentError{missing(key)};
  return *it;
}

std::optional<common::json::Value> Args::maybe_any(std::string_view key) const {
  auto it = object_.find(std::string(key));
  // Unlike any, a null here counts as absent, so a body cannot tell a sent null from a left-out
  // key.
  if (it == object_.end() || it->is_null()) return std::nullopt;
  return *it;
}

std::string Args::missing(std::string_view key) const {
  // For key "assetId" and command "asset_thumbnail" this gives "invalid args `assetId` for command
  // `asset_thumbnail`: command asset_thumbnail missing required key assetId".
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command_,
                     command_, key);
}

std::string Args::invalid(std::string_view key, const std::string& complaint) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, complaint);
}

bool is_blank(std::string_view text) { return common::is_blank(text); }

std::optional<std::string> first_blank(
    std::initializer_list<std::pair<std::string_view, std::string_view>> checks) {
  // Returns at the first blank, so the order of the list decides which label the page hears.
  for (const auto& [label, value] : checks)
    if (is_blank(value)) return fmt::format("{} is required", label);
  return std::nullopt;
}

}  // namespace commands

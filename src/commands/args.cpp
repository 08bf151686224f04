#include "commands/args.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

namespace commands {

json::Value Args::any(std::string_view key) const {
  auto it = object_.find(std::string(key));
  if (it == object_.end()) throw ArgumentError{missing(key)};
  return *it;
}

std::optional<json::Value> Args::maybe_any(std::string_view key) const {
  auto it = object_.find(std::string(key));
  if (it == object_.end() || it->is_null()) return std::nullopt;
  return *it;
}

std::string Args::missing(std::string_view key) const {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command_,
                     command_, key);
}

std::string Args::invalid(std::string_view key, const std::string& complaint) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, complaint);
}

bool is_blank(std::string_view text) {
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
    // A malformed byte is content, not white space.
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

std::optional<std::string> first_blank(
    std::initializer_list<std::pair<std::string_view, std::string_view>> checks) {
  for (const auto& [label, value] : checks)
    if (is_blank(value)) return fmt::format("{} is required", label);
  return std::nullopt;
}

}  // namespace commands

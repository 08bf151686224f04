// UUID version 4: random identifiers in lower-case hyphenated form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common::uuid {

std::string v4();
// Accepts the hyphenated form in either case; gives it back in lower case.
std::optional<std::string> parse(std::string_view text);

}  // namespace common::uuid

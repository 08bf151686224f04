// Text helpers shared by every subsystem.
#pragma once

#include <string>
#include <string_view>

namespace common {

// Valid UTF-8 from arbitrary bytes: each maximal invalid subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Empty or only Unicode White_Space; a malformed byte counts as content.
bool is_blank(std::string_view text);

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; nothing on malformed input.
bool base64_decode(std::string_view text, std::string& out);

}  // namespace common

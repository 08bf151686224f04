// Text helpers shared by every subsystem.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

// Valid UTF-8 from arbitrary bytes: each maximal invalid subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Empty or only Unicode White_Space; a malformed byte counts as content.
bool is_blank(std::string_view text);
// The text without the Unicode White_Space at both ends; a malformed byte is
// content, never white space.
std::string_view trim_white_space(std::string_view text);
// Whether any Unicode White_Space character lies anywhere in the text.
bool has_white_space(std::string_view text);

// The code points of UTF-8 text; none when any byte sequence is invalid.
std::optional<std::u32string> decode_utf8(std::string_view bytes);
// The code points of arbitrary bytes: each maximal invalid subsequence
// becomes U+FFFD, as in utf8_lossy.
std::u32string code_points(std::string_view bytes);
// Appends the UTF-8 form of a code point; anything that is not a Unicode
// scalar value (a surrogate, past U+10FFFF) appends U+FFFD.
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view text);

// Every byte is below 0x80.
bool is_ascii(std::string_view text);

// ASCII case: only A-Z and a-z change; every other byte (UTF-8 included)
// stays as it is, whatever the process's locale.
char ascii_lower(char c);
std::string ascii_lowercase(std::string_view text);
std::string ascii_uppercase(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; nothing on malformed input.
bool base64_decode(std::string_view text, std::string& out);

}  // namespace common

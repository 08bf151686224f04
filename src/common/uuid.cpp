/*
 * Makes random version 4 UUIDs from OpenSSL's generator and checks the 36-character hyphenated
 * form.
 */
#include "common/uuid.hpp"

#include <cctype>
#include <cstdlib>

#include <openssl/rand.h>

#include "common/sha256.hpp"

namespace common::uuid {

std::string v4() {
  unsigned char b[16];
  // When random bytes cannot be had, the process aborts rather than return an identifier.
  if (RAND_bytes(b, sizeof b) != 1) std::abort();
  // Version nibble 4 and variant bits 10, so the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  std::string hex = to_hex(b, 16);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

std::optional<std::string> parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    // Hyphens at 8, 13, 18 and 23 split the 8-4-4-4-12 hex digits; any hex digit is accepted
    // elsewhere, version and variant included.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash) {
      if (out[i] != '-') return std::nullopt;
    } else {
      if (!std::isxdigit(static_cast<unsigned char>(out[i]))) return std::nullopt;
      out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    }
  }
  return out;
}

}  // namespace common::uuid

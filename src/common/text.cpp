/*
 * Validates, repairs, decodes and encodes UTF-8, folds ASCII case and converts base64. Every UTF-8
 * reader walks the bytes through valid_sequence, which gives either the length of a well-formed
 * sequence or how many bytes to skip as one bad part. The strict readers stop at the first bad
 * part; the lossy ones put U+FFFD in its place and go on. scalar_at turns a sequence already
 * checked into its code point, and append_utf8 goes the other way.
 */
#include "common/text.hpp"

#include <algorithm>
#include <cstdint>

namespace common {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 with `bad` set to how many
// bytes form the maximal invalid subpart (at least 1).
size_t valid_sequence(std::string_view s, size_t i, size_t& bad) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  // lo and hi bound only the first continuation byte; they narrow it after E0, ED, F0 and F4 so
  // that overlong forms, surrogates and values past U+10FFFF are refused. For example, E0 80 is
  // refused because 80 is below A0.
  uint8_t lo = 0x80, hi = 0xBF;
  // C0, C1, F5 to FF and lone continuation bytes 80 to BF fall through to the final return 0, with
  // bad left at 1.
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) need = 2, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) need = 2;
  else if (c == 0xED) need = 2, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) need = 2;
  else if (c == 0xF0) need = 3, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) need = 3, hi = 0x8F;
  else return 0;
  for (size_t k = 1; k <= need; ++k) {
    // Running out of input counts the lead and the continuations seen so far as one bad part: for
    // E2 82 at the end, bad is 2, so the lossy readers write a single U+FFFD for both.
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    uint8_t d = b(i + k);
    uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // The out-of-range byte is not part of the bad part, so it is read again as the start of the
    // next sequence: E2 41 gives bad 1, then 41 becomes A.
    if (d < l || d > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

// The code point of the valid n-byte sequence at s[i].
char32_t scalar_at(std::string_view s, size_t i, size_t n) {
  auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<uint8_t>(s[i + k])); };
  if (n == 1) return b(0);
  // The lead keeps 5, 4 or 3 payload bits by length, and each continuation adds 6: C3 A9 gives
  // 0x03 << 6 | 0x29 = 0xE9.
  char32_t c = b(0) & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (b(k) & 0x3F);
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t bad;
    size_t n = valid_sequence(s, i, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t bad;
    size_t n = valid_sequence(s, i, bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // U+FFFD in UTF-8. Since bad is at least 1, the loop always moves forward.
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

std::optional<std::u32string> decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t bad;
    size_t n = valid_sequence(s, i, bad);
    if (!n) return std::nullopt;
    out.push_back(scalar_at(s, i, n));
    i += n;
  }
  return out;
}

std::u32string code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t bad;
    size_t n = valid_sequence(s, i, bad);
    if (n) {
      out.push_back(scalar_at(s, i, n));
      i += n;
    } else {
      out.push_back(U'\uFFFD');
      i += bad;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // The check comes before the length choice, so a surrogate or an out-of-range value is written
  // as the three bytes of U+FFFD.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = U'\uFFFD';
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  // Reserves one byte per code point, the least the output can need; longer sequences grow it.
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Equal sizes turn the prefix check into a full comparison.
  return a.size() == b.size() && starts_with_ignoring_ascii_case(a, b);
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  return true;
}

std::string base64_encode(std::string_view in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each full group of three bytes makes four characters; writing i + 2 < size keeps the unsigned
  // size from underflowing on short input.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += a[v & 63];
  }
  // One leftover byte gives two characters and "==", two give three and "=": "M" is 0x4D, so v >>
  // 18 is 19 ('T') and (v >> 12) & 63 is 16 ('Q'), giving "TQ==".
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool base64_decode(std::string_view in, std::string& out) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // On a failure part way through, out keeps the groups decoded before the bad one.
  out.clear();
  // Empty input decodes to empty.
  if (in.size() % 4) return false;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      // '=' is padding only in the last group's third or fourth place; once padding starts, a
      // later non-'=' fails, so "AB=C" and "A===" are refused.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else {
        if (pad) return false;
        v[k] = val(c);
        if (v[k] < 0) return false;
      }
    }
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += char(n >> 16);
    // Each '=' drops one output byte, and the bits under it are dropped too: "QQ==" and "QR=="
    // both give "A".
    if (pad < 2) out += char((n >> 8) & 255);
    if (pad < 1) out += char(n & 255);
  }
  return true;
}

}  // namespace common

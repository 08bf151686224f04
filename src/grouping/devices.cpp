/*
 * Builds the device label of each item from its camera make and model, and the per-device
 * subfolders of a group. `label` passes both through `clean`, reduces the make to a brand with
 * `brand`, cuts the make or brand off the start of the model, and falls back to a WhatsApp or
 * other-device label chosen by the path when neither is left. `folders` gathers member ids by
 * label, orders the labels by item count and asks places::naming for portable, unique folder
 * names. Case mapping takes an ASCII shortcut and uses ICU's root-locale mappings otherwise.
 */
#include "grouping/devices.hpp"

#include <algorithm>
#include <array>
#include <map>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "common/text.hpp"
#include "places/naming.hpp"

namespace grouping {

namespace devices {
namespace {

// Words dropped from the end of a make, compared in lower case.
constexpr std::array<std::string_view, 20> kCorporateSuffixes{
    "ag",      "co",      "co.",      "inc",     "ltd",     "corp",     "gmbh",        "inc.",     "ltd.",
    "corp.",   "camera",  "mobile",   "co.,ltd", "company", "imaging",  "limited",     "optical",  "co.,ltd.",
    "corporation", "electronics"};

icu::UnicodeString unicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Plain ASCII maps to itself but for A-Z and a-z under the root locale's
// full mappings, without a round trip through UTF-16; every path and camera
// name of a library is looked at, and most are ASCII.
std::string lower(std::string_view s) {
  if (common::is_ascii(s)) return common::ascii_lowercase(s);
  icu::UnicodeString u = unicode(s);
  u.toLower(icu::Locale::getRoot());
  return utf8(u);
}

std::string upper(std::string_view s) {
  if (common::is_ascii(s)) return common::ascii_uppercase(s);
  icu::UnicodeString u = unicode(s);
  u.toUpper(icu::Locale::getRoot());
  return utf8(u);
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "IMG-20240705-WA0001.jpg" and the like, upper-cased.
bool whatsapp_file_name(std::string_view name) {
  if (!(name.starts_with("IMG-") || name.starts_with("VID-"))) return false;
  name.remove_prefix(4);
  if (name.size() < 8 || !std::all_of(name.begin(), name.begin() + 8, ascii_digit)) return false;
  name.remove_prefix(8);
  if (!name.starts_with("-WA")) return false;
  name.remove_prefix(3);
  return !name.empty() && ascii_digit(name.front());
}

}  // namespace

std::optional<std::string> clean(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string out;
  bool pending_space = false;
  // Damaged metadata brings any bytes: a malformed one is U+FFFD already
  // (code_points), and a control character, NUL among them, is dropped
  // unless it is white space, which separates words like any other.
  for (UChar32 c : common::code_points(*text)) {
    // A dropped control character leaves `pending_space` as it was, so "a \x01 b" still gives "a
    // b".
    if (u_charType(c) == U_CONTROL_CHAR && !u_isUWhiteSpace(c)) continue;
    if (u_isUWhiteSpace(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    common::append_utf8(out, static_cast<char32_t>(c));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string brand(std::string_view make) {
  std::vector<std::string_view> words;
  // Splits on each single space; input cleaned by `clean` has no doubled spaces, so no word is
  // empty.
  for (size_t start = 0;;) {
    size_t space = make.find(' ', start);
    words.push_back(make.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  // At least one word always stays, so a make that is only "Ltd" keeps it. "NIKON CORPORATION"
  // loses its last word.
  while (words.size() >= 2 &&
         std::find(kCorporateSuffixes.begin(), kCorporateSuffixes.end(), lower(words.back())) !=
             kCorporateSuffixes.end())
    words.pop_back();
  std::string joined;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) joined += ' ';
    joined += words[i];
  }

  size_t letters = 0, lowercase = 0, uppercase = 0;
  for (UChar32 c : common::code_points(joined)) {
    if (!u_isUAlphabetic(c)) continue;
    ++letters;
    if (u_isULowercase(c)) ++lowercase;
    if (u_isUUppercase(c)) ++uppercase;
  }
  if (letters == 0) return joined;
  // "NIKON" (five capitals) and "samsung" become "Nikon" and "Samsung"; "LG" has fewer than four
  // letters and mixed forms like "HTC Corp" lose only the suffix, staying as written.
  if (lowercase == letters || (letters >= 4 && uppercase == letters)) {
    // Title form: all lower case, then the first character upper-cased.
    const std::u32string cps = common::code_points(lower(joined));
    if (cps.empty()) return joined;
    // The full upper-case mapping may turn the first code point into several.
    return upper(common::encode_utf8(cps.substr(0, 1))) + common::encode_utf8(std::u32string_view(cps).substr(1));
  }
  return joined;
}

std::optional<std::string> strip_prefix_ignore_case(std::string_view text, std::string_view prefix) {
  // The prefix is matched by byte length with ASCII case ignored, and a space must follow it, so
  // "Canon" does not strip "CanonEOS".
  if (!common::starts_with_ignoring_ascii_case(text, prefix)) return std::nullopt;
  std::string_view rest = text.substr(prefix.size());
  if (!rest.starts_with(' ')) return std::nullopt;
  const std::u32string cps = common::code_points(rest);
  size_t skip = 0;
  while (skip < cps.size() && u_isUWhiteSpace(static_cast<UChar32>(cps[skip]))) ++skip;
  return common::encode_utf8(std::u32string_view(cps).substr(skip));
}

bool is_whatsapp(std::string_view path) {
  // Components are checked lowered: "WhatsApp Images" and "whatsapp_backup" match, "whatsappx"
  // does not.
  const std::string lowered = lower(path);
  std::string_view rest = lowered;
  while (true) {
    const size_t sep = rest.find_first_of("/\\");
    std::string_view component = rest.substr(0, sep);
    if (component == "whatsapp") return true;
    if (component.starts_with("whatsapp") && component.size() > 8) {
      const char next = component[8];
      if (next == ' ' || next == '-' || next == '.' || next == '_') return true;
    }
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  const size_t last = path.find_last_of("/\\");
  const std::string_view name = last == std::string_view::npos ? path : path.substr(last + 1);
  // The file name is taken from the original path and upper-cased for `whatsapp_file_name`.
  return whatsapp_file_name(upper(name));
}

std::string unnamed_label(bool whatsapp) { return whatsapp ? "WhatsApp" : std::string(kOtherDevice); }

std::string label(std::optional<std::string_view> make, std::optional<std::string_view> model,
                  std::string_view path) {
  const std::optional<std::string> m = clean(make);
  const std::optional<std::string> d = clean(model);
  if (!m && !d) return unnamed_label(is_whatsapp(path));
  if (!m) return *d;
  const std::string b = brand(*m);
  if (!d) return b;
  std::string r;
  // The raw make is tried first, then the brand. Make "NIKON CORPORATION" with model "NIKON D750"
  // fails the first, matches "Nikon" and gives "Nikon D750".
  if (auto rest = strip_prefix_ignore_case(*d, *m))
    r = std::move(*rest);
  else if (auto rest2 = strip_prefix_ignore_case(*d, b))
    r = std::move(*rest2);
  else
    r = *d;
  const std::string lb = lower(b);
  // For these brands the model stands alone: make "Apple", model "iPhone 12" gives "iPhone 12". An
  // empty rest falls back to the brand.
  if (lb == "google" || lb == "apple") return r.empty() ? b : r;
  return r.empty() ? b : b + " " + r;
}

std::vector<DeviceFolder> folders(std::span<const Member> members, std::span<const std::string> reserved) {
  std::map<std::string, std::vector<std::string>> by_label;
  for (const Member& m : members) by_label[std::string(m.label)].emplace_back(m.item_id);
  std::vector<std::pair<std::string, std::vector<std::string>>> ordered(by_label.begin(), by_label.end());
  // The map gives labels in byte order; a stable sort by size keeps it among equals.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });

  std::vector<std::string> candidates;
  candidates.reserve(ordered.size());
  for (const auto& [label, ids] : ordered) candidates.push_back(places::naming::portable_component(label));
  const std::vector<std::string> names = places::naming::unique_names(candidates, reserved);

  std::vector<DeviceFolder> out;
  out.reserve(ordered.size());
  for (size_t i = 0; i < ordered.size(); ++i)
    out.push_back({std::move(ordered[i].first), names[i], std::move(ordered[i].second)});
  return out;
}

}  // namespace devices
}  // namespace grouping

/*
 * Finds places by free text and shapes the answers. The query is trimmed of Unicode white space,
 * checked for length, folded, and split into words at commas and white space. Each place's label
 * plus its country code is folded the same way and kept only when it contains every word. Matches
 * rank by whether the folded place name equals or starts with the whole folded query, then by
 * label and index; the first eight become results that to_json turns into an array of label,
 * latitude and longitude objects.
 */
#include "places/search.hpp"

#include <algorithm>
#include <tuple>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "common/text.hpp"

namespace places::search {
namespace {

// Limits on the trimmed query, in characters.
constexpr size_t kMinQuery = 2;
// Both limits count code points after trimming: "  a " has length 1 and is refused by the lower
// limit.
constexpr size_t kMaxQuery = 200;
// Matches beyond the eighth in sorted order are dropped, even when they tie with the eighth.
constexpr size_t kMaxResults = 8;

// All three mark categories count, so every accent that NFD splits off is removed by folded.
bool is_mark(UChar32 c) {
  const int8_t type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

}  // namespace

std::string folded(std::string_view text) {
  // ASCII text has nothing to decompose and no marks, so lowercasing A–Z is the whole fold.
  if (common::is_ascii(text)) return common::ascii_lowercase(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString decomposed =
      nfd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
                     status);
  // On an ICU failure the text comes back neither lowercased nor stripped of marks.
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // Steps by each code point's UTF-16 length so surrogate pairs are read as one character; "ü"
  // decomposes to "u" plus U+0308, and only "u" is kept.
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (is_mark(c)) continue;
    // After canonical decomposition the simple lower-case mapping equals the
    // full one: the only unconditional difference, U+0130, decomposes to I
    // and a combining dot.
    common::append_utf8(out, static_cast<char32_t>(u_tolower(c)));
  }
  return out;
}

std::string label(const Places& table, uint32_t place) {
  const Place& p = table.places[place];
  std::string out = p.name;
  // A place "Berlin" in region "Berlin" is labelled "Berlin, Germany", with no repeated region.
  if (p.region && table.regions[*p.region] != p.name) {
    out += ", ";
    out += table.regions[*p.region];
  }
  out += ", ";
  out += table.countries[p.country].name;
  return out;
}

common::json::Value PlaceResult::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["label"] = label;
  v["latitude"] = latitude;
  v["longitude"] = longitude;
  return v;
}

common::json::Value to_json(const std::vector<PlaceResult>& results) {
  common::json::Value a = common::json::Value::array();
  for (const auto& r : results) a.push_back(r.to_json());
  return a;
}

}  // namespace places::search

namespace places {

std::vector<search::PlaceResult> Places::search(std::string_view query) const {
  std::u32string q = common::code_points(query);
  // White space is judged by the Unicode property, so a no-break space also trims and splits.
  auto space = [](char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; };
  size_t first = 0;
  size_t last = q.size();
  while (first < last && space(q[first])) ++first;
  while (last > first && space(q[last - 1])) --last;
  const size_t length = last - first;
  if (length < search::kMinQuery || length > search::kMaxQuery) return {};

  // The whole trimmed query, commas and inner spaces included, is kept for scoring.
  const std::string whole = search::folded(common::encode_utf8(std::u32string_view(q).substr(first, length)));
  std::vector<std::string> words;
  std::string word;
  for (char32_t c : common::code_points(whole)) {
    // "Paris, fr" splits into the words "paris" and "fr".
    if (c == U',' || space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      common::append_utf8(word, c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  // A query of only commas, such as ",,", passes the length check but gives no words and no
  // results.
  if (words.empty()) return {};

  struct Match {
    int score;
    std::string label;
    uint32_t index;
  };
  std::vector<Match> matches;
  std::string text;
  for (uint32_t i = 0; i < places.size(); ++i) {
    std::string label = search::label(*this, i);
    // The country code is folded like the rest, so that a query word such
    // as "fr" or "us" can match it.
    text = search::folded(label);
    text += ' ';
    text += search::folded(countries[places[i].country].code);
    bool all = std::all_of(words.begin(), words.end(),
                           [&](const std::string& w) { return text.find(w) != std::string::npos; });
    if (!all) continue;
    const std::string name = search::folded(places[i].name);
    // Score 0 for an exact name, 1 for a prefix, 2 otherwise; since whole keeps commas, "paris,
    // fr" equals no name and every match scores 2.
    const int score = name == whole ? 0 : name.starts_with(whole) ? 1 : 2;
    matches.push_back({score, std::move(label), i});
  }
  // Equal scores fall back to the label in byte order, then to the place index, so the order is
  // fixed.
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    return std::tie(a.score, a.label, a.index) < std::tie(b.score, b.label, b.index);
  });

  std::vector<search::PlaceResult> results;
  for (size_t i = 0; i < matches.size() && i < search::kMaxResults; ++i) {
    const Place& p = places[matches[i].index];
    results.push_back({std::move(matches[i].label), p.latitude, p.longitude});
  }
  return results;
}

}  // namespace places

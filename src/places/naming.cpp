/*
 * Builds folder names for groups: month abbreviations, date and date-range names, and trip titles
 * chosen from place, country, continent and region counts. It also turns any name into a portable
 * path component and makes a list of names unique. Words that depend on the language come from
 * fixed tables indexed by folder language, and out-of-range languages fall back to English. ranked
 * orders texts by frequency and underlies every choice trip_title makes.
 */
#include "places/naming.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/text.hpp"
#include "places/country_names.hpp"
#include "store/portable_paths.hpp"

namespace places::naming {
namespace {

constexpr size_t kLanguages = 8;

// Rows by month, columns by folder language (en, cs, de, fr, es, it, pl, sk).
constexpr std::array<std::array<std::string_view, kLanguages>, 12> kMonths{{
    {"Jan", "led", "Jan", "janv", "ene", "gen", "sty", "jan"},
    {"Feb", "úno", "Feb", "févr", "feb", "feb", "lut", "feb"},
    {"Mar", "bře", "Mär", "mars", "mar", "mar", "mar", "mar"},
    {"Apr", "dub", "Apr", "avr", "abr", "apr", "kwi", "apr"},
    {"May", "kvě", "Mai", "mai", "may", "mag", "maj", "máj"},
    {"Jun", "čvn", "Jun", "juin", "jun", "giu", "cze", "jún"},
    {"Jul", "čvc", "Jul", "juil", "jul", "lug", "lip", "júl"},
    {"Aug", "srp", "Aug", "août", "ago", "ago", "sie", "aug"},
    {"Sep", "zář", "Sep", "sept", "sept", "set", "wrz", "sep"},
    {"Oct", "říj", "Okt", "oct", "oct", "ott", "paź", "okt"},
    {"Nov", "lis", "Nov", "nov", "nov", "nov", "lis", "nov"},
    {"Dec", "pro", "Dez", "déc", "dic", "dic", "gru", "dec"},
}};

struct TripWords {
  std::string_view trip;
  std::string_view day_trip;
};
// English is worded around the place ("{} trip"); the others put the word first.
constexpr std::array<TripWords, kLanguages> kTripWords{{
    {"trip", "day trip"},
    {"Výlet", "Jednodenní výlet"},
    {"Reise", "Tagesausflug"},
    {"Voyage", "Excursion"},
    {"Viaje", "Excursión"},
    {"Viaggio", "Gita"},
    {"Wyjazd", "Wycieczka"},
    {"Výlet", "Jednodňový výlet"},
}};

// Names longer than this many bytes are cut, leaving room for " folder" and " (n)".
constexpr size_t kMaxNameBytes = 200;

// The column of a language in the tables; a value past the eight columns reads the English column.
size_t index_of(Language language) {
  const auto i = static_cast<size_t>(language);
  return i < kLanguages ? i : 0;
}

std::string_view separator(Language language) {
  return language == Language::En ? " to " : " \xE2\x80\x93 ";  // space, en dash, space
}

// Years 0 to 9999 get four digits with leading zeros; others carry a sign and at least four
// digits, so -12 gives "-0012" and 10000 gives "+10000".
std::string year_text(Date date) {
  const int y = static_cast<int>(date.year());
  if (y >= 0 && y <= 9999) return fmt::format("{:04}", y);
  return fmt::format("{:+05}", y);
}

// YYYY-MM-DD.
std::string iso(Date date) {
  return fmt::format("{}-{:02}-{:02}", year_text(date), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

// For example "4 Jul 2023" in English; the day and the year are not padded.
std::string readable(Language language, Date date) {
  return fmt::format("{} {} {}", static_cast<unsigned>(date.day()), month(language, date),
                     static_cast<int>(date.year()));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Covers C0 controls, DEL, C1 controls and the nine punctuation characters that Windows forbids in
// file names.
bool forbidden(UChar32 c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return false;
  }
}

void trim_stops_and_spaces(std::string& s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

// The ranking of the texts picked out of the entries (an entry may give none).
template <class Pick>
std::vector<std::pair<std::string, size_t>> rank_by(std::span<const uint32_t> entries, Pick pick) {
  // Entries whose pick gives no text are left out, so the ranking can be empty.
  std::vector<std::string> texts;
  texts.reserve(entries.size());
  for (uint32_t e : entries) {
    if (auto t = pick(e)) texts.push_back(std::move(*t));
  }
  return ranked(texts);
}

}  // namespace

std::string month(Language language, Date date) {
  const unsigned m = static_cast<unsigned>(date.month());
  // An invalid month gives an empty string instead of indexing outside the table.
  if (m < 1 || m > 12) return {};
  return std::string(kMonths[m - 1][index_of(language)]);
}

std::string date_name(Language language, Date start, Date end) {
  if (start == end) return iso(start);
  // For example "2023-07-01 to 2023-07-04" in English, with a spaced en dash in the other
  // languages.
  return iso(start) + std::string(separator(language)) + iso(end);
}

std::string readable_date_name(Language language, Date start, Date end) {
  if (start == end) return readable(language, start);
  return readable(language, start) + std::string(separator(language)) + readable(language, end);
}

std::string month_span(Language language, Date start, Date end) {
  const int y1 = static_cast<int>(start.year());
  const int y2 = static_cast<int>(end.year());
  // Gives "Jul 2023" for one month, "Jul–Aug 2023" within one year, and "Dec 2023–Jan 2024" across
  // years.
  if (y1 == y2 && start.month() == end.month()) return fmt::format("{} {}", month(language, start), y1);
  if (y1 == y2) return fmt::format("{}\xE2\x80\x93{} {}", month(language, start), month(language, end), y1);
  return fmt::format("{} {}\xE2\x80\x93{} {}", month(language, start), y1, month(language, end), y2);
}

std::string date_first(Date date, std::string_view name) {
  // Only the shape of the first ten characters is checked, so "2023-07-04 Paris" is kept as it is,
  // while "Paris" becomes "2023-07-04 Paris".
  if (name.size() >= 10 && is_digit(name[0]) && is_digit(name[1]) && is_digit(name[2]) && is_digit(name[3]) &&
      name[4] == '-' && is_digit(name[5]) && is_digit(name[6]) && name[7] == '-' && is_digit(name[8]) &&
      is_digit(name[9]))
    return std::string(name);
  return fmt::format("{} {}", iso(date), name);
}

std::string trip_name(Language language, std::string_view place, bool day_trip) {
  const TripWords& w = kTripWords[index_of(language)];
  const std::string_view word = day_trip ? w.day_trip : w.trip;
  // English gives "Paris trip" and German gives "Reise – Paris".
  if (language == Language::En) return fmt::format("{} {}", place, word);
  return fmt::format("{} \xE2\x80\x93 {}", word, place);
}

// A day trip takes the most common place name. Otherwise it keeps countries outside home_country
// (all countries when home_country is absent) whose entries make up at least a fifth of all
// entries. One kept country gives its name, two give "A & B" and three or more give the most
// common continent abroad.
std::optional<std::string> trip_title(const Places& table, std::span<const uint32_t> place_indices,
                                      std::optional<std::string_view> home_country, bool day_trip,
                                      Language language) {
  const size_t n = place_indices.size();
  if (n == 0) return std::nullopt;
  for (uint32_t p : place_indices) (void)table.country_code(p);  // ends the process on a foreign index
  const auto place_name = [&](uint32_t p) -> std::optional<std::string> { return table.places[p].name; };
  if (day_trip) return rank_by(place_indices, place_name).front().first;

  std::vector<uint32_t> abroad;
  for (uint32_t p : place_indices)
    if (!home_country || table.country_code(p) != *home_country) abroad.push_back(p);

  // A country's name in the folder language, by the code of the first
  // abroad entry with that English name.
  const auto localized = [&](const std::string& english, std::span<const uint32_t> among) {
    for (uint32_t p : among)
      if (table.country(p) == english) return country_names::country_name(language, table.country_code(p), english);
    return english;
  };

  std::vector<std::string> kept;
  for (const auto& [english, count] :
       rank_by(abroad, [&](uint32_t p) -> std::optional<std::string> { return table.country(p); })) {
    // The share is of all n entries, home ones included: with 10 entries, 3 in France and 1 in
    // Spain, France reaches 0.3 and is kept, while Spain at 0.1 is not.
    if (static_cast<double>(count) / static_cast<double>(n) >= 0.2) kept.push_back(localized(english, abroad));
  }
  if (kept.size() == 1) return kept[0];
  if (kept.size() == 2) return fmt::format("{} & {}", kept[0], kept[1]);
  if (kept.size() >= 3) {
    return rank_by(abroad, [&](uint32_t p) -> std::optional<std::string> {
             return table.countries[table.places[p].country].continent;
           })
        .front()
        .first;
  }

  // When no foreign country qualifies, a place holding at least 60 percent of the entries, such as
  // 6 of 10, names the trip.
  const auto places_ranked = rank_by(place_indices, place_name);
  if (static_cast<double>(places_ranked.front().second) / static_cast<double>(n) >= 0.6)
    return places_ranked.front().first;
  // Entries without a region are skipped and the most common region wins; only when no entry has a
  // region does the first entry's country name the trip.
  const auto regions_ranked = rank_by(place_indices, [&](uint32_t p) -> std::optional<std::string> {
    const auto& region = table.places[p].region;
    if (!region) return std::nullopt;
    return table.regions[*region];
  });
  if (!regions_ranked.empty()) return regions_ranked.front().first;
  const uint32_t first = place_indices.front();
  return country_names::country_name(language, table.country_code(first), table.country(first));
}

std::string portable_component(std::string_view text) {
  // Control and reserved characters become hyphens.
  std::string s;
  s.reserve(text.size());
  {
    int32_t i = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    while (i < n) {
      UChar32 c = 0;
      U8_NEXT(p, i, n, c);
      // Malformed UTF-8 becomes U+FFFD before the forbidden check, so it is not copied through
      // byte for byte.
      if (c < 0) c = 0xFFFD;
      if (forbidden(c)) c = '-';
      char buf[U8_MAX_LENGTH];
      int32_t len = 0;
      U8_APPEND_UNSAFE(buf, len, c);
      s.append(buf, static_cast<size_t>(len));
    }
  }
  // White space goes from both ends, then trailing full stops and spaces.
  s = std::string(common::trim_white_space(s));
  trim_stops_and_spaces(s);
  // At most 200 bytes, cut on a character boundary.
  if (s.size() > kMaxNameBytes) {
    // A byte of the form 10xxxxxx continues a character, so the cut backs up to the lead byte and
    // drops the whole character that straddles byte 200.
    size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
    // The cut can leave a trailing full stop or space, so the trimming runs again.
    trim_stops_and_spaces(s);
  }
  // A name that is still not portable (empty, or a reserved device name) is
  // marked rather than dropped.
  if (store::portable_paths::valid_component(s)) return s;
  // Empty here means nothing was left after cleaning, such as an input made only of full stops and
  // spaces.
  if (s.empty()) return "Untitled";
  std::string marked = fmt::format("{} folder", s);
  if (store::portable_paths::valid_component(marked)) return marked;
  // A reserved device name is judged by the part before the first full stop
  // ("CON.txt"), so the mark goes there: "CON folder.txt".
  const size_t stop = s.find('.');
  if (stop != std::string::npos) {
    marked = s.substr(0, stop) + " folder" + s.substr(stop);
    if (store::portable_paths::valid_component(marked)) return marked;
  }
  return "Untitled";
}

// Reserved names and every name handed out so far are compared by collision key. A clash appends "
// (2)", " (3)" and so on to the original name, so ["Paris", "Paris"] gives "Paris" and "Paris
// (2)", and a reserved "Paris (2)" pushes the second one to "Paris (3)".
std::vector<std::string> unique_names(std::span<const std::string> names, std::span<const std::string> reserved) {
  std::unordered_set<std::string> taken;
  for (const auto& r : reserved) taken.insert(store::portable_paths::collision_key(r));
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    std::string candidate = name;
    std::string key = store::portable_paths::collision_key(candidate);
    for (size_t counter = 2; taken.contains(key); ++counter) {
      candidate = fmt::format("{} ({})", name, counter);
      key = store::portable_paths::collision_key(candidate);
    }
    taken.insert(std::move(key));
    out.push_back(std::move(candidate));
  }
  return out;
}

// Returns texts with their counts, most frequent first: ["b", "a", "b"] gives (b, 2), (a, 1), and
// a tie such as ["b", "a"] keeps byte order, giving (a, 1), (b, 1).
std::vector<std::pair<std::string, size_t>> ranked(std::span<const std::string> texts) {
  std::map<std::string, size_t> counts;
  for (const auto& t : texts) ++counts[t];
  std::vector<std::pair<std::string, size_t>> out(counts.begin(), counts.end());
  // The map gives byte order; a stable sort by count keeps it among equals.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

}  // namespace places::naming

/*
 * Looks up country names in seven non-English folder languages from a bundled JSON table, which is
 * parsed and validated once, on first use. The table must be an object whose language keys appear
 * exactly in kLanguages order, each mapping country codes to name strings. country_name falls back
 * to the given English name whenever no entry exists.
 */
#include "places/country_names.hpp"
#include "common/error.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "common/json.hpp"
#include "places/places.hpp"

namespace places::country_names {
namespace {

using Names = std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;

// The seven languages other than English, in the table's key order (the
// order of the folder languages after English).
constexpr std::array<std::string_view, 7> kLanguages{"cs", "de", "fr", "es", "it", "pl", "sk"};

[[nodiscard]] common::Result<Names> read_names(std::string_view text) {
  auto value = common::json::parse(text);
  NORVALE_TRY(value);
  if (!value->is_object()) return std::unexpected("the table is not an object");
  if (value->size() != kLanguages.size()) return std::unexpected("the table does not have seven languages");
  Names names;
  size_t i = 0;
  for (auto it = value->begin(); it != value->end(); ++it, ++i) {
    // Keys are checked by position, so the same languages in another order are refused.
    if (it.key() != kLanguages[i])
      return std::unexpected("unexpected language \"" + it.key() + "\" at position " + std::to_string(i + 1));
    if (!it.value().is_object()) return std::unexpected("the names of \"" + it.key() + "\" are not an object");
    auto& language = names[it.key()];
    for (auto entry = it.value().begin(); entry != it.value().end(); ++entry) {
      if (!entry.value().is_string())
        return std::unexpected("the " + it.key() + " name of \"" + entry.key() + "\" is not a string");
      language.emplace(entry.key(), entry.value().get<std::string>());
    }
  }
  return names;
}

const Names& names() {
  // Parsed once, on the first lookup; a table that fails validation ends the process rather than
  // returning partial names.
  static const Names table = [] {
    auto read = read_names(data::country_names_text());
    if (!read) {
      std::fprintf(stderr, "bundled country names are valid: %s\n", read.error().c_str());
      std::abort();
    }
    return std::move(*read);
  }();
  return table;
}

}  // namespace

std::string country_name(store::grouping_config::FolderLanguage language, std::string_view code,
                         std::string_view english) {
  if (language == store::grouping_config::FolderLanguage::En) return std::string(english);
  const auto& table = names();
  // The enumeration value minus one indexes kLanguages, so the first language after English reads
  // the "cs" names.
  const size_t index = static_cast<size_t>(language) - 1;
  if (index >= kLanguages.size()) return std::string(english);
  auto lang = table.find(kLanguages[index]);
  if (lang == table.end()) return std::string(english);
  auto name = lang->second.find(code);
  return name == lang->second.end() ? std::string(english) : name->second;
}

}  // namespace places::country_names

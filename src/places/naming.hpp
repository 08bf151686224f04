// The pieces that group folders are named from, in the eight folder
// languages: month names, date ranges, trip wording and titles, portable
// folder names and de-duplication. Nothing here touches the disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "places/places.hpp"
#include "store/grouping_config.hpp"

namespace places::naming {

using Language = store::grouping_config::FolderLanguage;
using Date = std::chrono::year_month_day;

// "Jul", "čvc", "juil", ...
std::string month(Language language, Date date);
// "2024-07-01", or "2024-07-01 to 2024-07-14" ("2024-07-01 – 2024-07-14" outside English).
std::string date_name(Language language, Date start, Date end);
// "5 Jul 2024", or two such dates joined as in date_name.
std::string readable_date_name(Language language, Date start, Date end);
// "Jul 2024", "Jun–Jul 2024" or "Dec 2023–Jan 2024".
std::string month_span(Language language, Date start, Date end);
// The name as it is when it already starts with a YYYY-MM-DD date, else the
// date, a space and the name.
std::string date_first(Date date, std::string_view name);
// "Rome trip", "Rome day trip", "Reise – Rom", ...
std::string trip_name(Language language, std::string_view place, bool day_trip);
// The place text of a trip from the places of its items (one entry per item
// with a place); none for an empty list.
std::optional<std::string> trip_title(const Places& table, std::span<const uint32_t> place_indices,
                                      std::optional<std::string_view> home_country, bool day_trip,
                                      Language language);
// A name that every supported file system accepts as one folder name.
std::string portable_component(std::string_view text);
// The names in order, each made unique (by collision key) against the
// reserved names and the names before it with " (2)", " (3)", ...
std::vector<std::string> unique_names(std::span<const std::string> names, std::span<const std::string> reserved);
// Equal texts counted; most frequent first, equal counts by text in byte order.
std::vector<std::pair<std::string, size_t>> ranked(std::span<const std::string> texts);

}  // namespace places::naming

// Country names in the folder languages. English names are the places
// table's own; the other seven come from the embedded country-name table.
#pragma once

#include <string>
#include <string_view>

#include "store/grouping_config.hpp"

namespace places::country_names {

// The name of the country `code` in `language`; the English name given when
// the language is English or the table has no name for it.
std::string country_name(store::grouping_config::FolderLanguage language, std::string_view code,
                         std::string_view english);

}  // namespace places::country_names

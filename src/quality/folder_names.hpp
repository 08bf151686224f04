// The two set-aside subfolders of a group in each folder language, and the
// names no device subfolder may take because of them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "store/grouping_config.hpp"

namespace quality::grouping {

// (similar-photos folder, bad-shots folder) of the language.
std::pair<std::string, std::string> folder_names(::store::grouping_config::FolderLanguage language);
// The two folder names and "RAW", in that order.
std::vector<std::string> reserved_folder_names(::store::grouping_config::FolderLanguage language);

}  // namespace quality::grouping

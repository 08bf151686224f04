// What the grouping reads from the inventory, and which files it leaves out.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/sqlite.hpp"

namespace grouping::input {

// The output folder inside a source folder.
inline constexpr std::string_view OUTPUT_FOLDER = "NORVALE";

// The setting excludeWhatsappSent; true when the row or the key is absent.
std::expected<bool, std::string> exclude_whatsapp_sent(sqlite::Connection& conn);

// Whether a path relative to the source folder lies inside the output folder:
// a component other than the last, split at "/" and "\", equals "NORVALE"
// compared ASCII case-insensitively.
bool in_output_folder(std::string_view relative_path);

}  // namespace grouping::input

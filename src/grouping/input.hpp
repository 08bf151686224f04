// Small pieces of the grouping input that other subsystems share.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/sqlite.hpp"

namespace grouping::input {

// The setting excludeWhatsappSent; true when the row or the key is absent.
std::expected<bool, std::string> exclude_whatsapp_sent(sqlite::Connection& conn);

// Whether a path relative to the source folder lies inside the output folder
// "NORVALE": a component other than the last equals it, ignoring ASCII case.
bool in_output_folder(std::string_view relative_path);

}  // namespace grouping::input

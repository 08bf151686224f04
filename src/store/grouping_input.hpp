// Which files of a source folder the grouping leaves out, and the setting
// that decides about WhatsApp "Sent" copies. The grouping input itself is
// read by grouping/input.hpp.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/sqlite.hpp"

namespace store::grouping_input {

// The output folder inside a source folder.
inline constexpr std::string_view OUTPUT_FOLDER = "NORVALE";

// The setting excludeWhatsappSent; true when the row or the key is absent.
[[nodiscard]] common::Result<bool> exclude_whatsapp_sent(common::sqlite::Connection& conn);

// Whether a path relative to the source folder lies inside the output folder:
// a component other than the last, split at "/" and "\", equals "NORVALE"
// compared ASCII case-insensitively.
bool in_output_folder(std::string_view relative_path);

// Whether a path lies below ".../WhatsApp Media/WhatsApp Images/Sent/" (ASCII
// case ignored, either separator): the copies of photos the user sent.
bool in_whatsapp_sent_folder(std::string_view path);

}  // namespace store::grouping_input

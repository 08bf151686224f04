/*
 * Decides which relative paths the grouping skips, and reads the setting behind the WhatsApp rule.
 * Both path tests split at either separator and compare components ASCII case-insensitively. The
 * setting comes straight from the stored settings JSON via SQLite's json_extract.
 */
#include "store/grouping_input.hpp"
#include "common/error.hpp"

#include <array>
#include <vector>

#include "common/text.hpp"

namespace store::grouping_input {
namespace {

using common::equal_ignoring_ascii_case;

}  // namespace

// A missing row (empty optional), a missing key (coalesce to 1) or a stored true all give true;
// only a stored false, which json_extract returns as 0, gives false.
common::Result<bool> exclude_whatsapp_sent(common::sqlite::Connection& conn) {
  auto v = conn.query_int(
      "SELECT coalesce(json_extract(settings_json, '$.excludeWhatsappSent'), 1) FROM sort_settings WHERE id=1");
  if (!v) return std::unexpected(v.error().message);
  return !*v || **v != 0;
}

// E.g. "Trips/norvale/a.jpg" matches at "norvale" and gives true; "NORVALE" alone has no separator
// and gives false.
bool in_output_folder(std::string_view path) {
  size_t start = 0;
  while (true) {
    size_t sep = path.find_first_of("/\\", start);
    if (sep == std::string_view::npos) return false;  // the last component is never tested
    if (equal_ignoring_ascii_case(path.substr(start, sep - start), OUTPUT_FOLDER)) return true;
    start = sep + 1;
  }
}

// E.g. "WhatsApp/WhatsApp Media/WhatsApp Images/Sent/x.jpg" matches at index 1 with "x.jpg" after
// it; a path ending at "Sent" gives false.
bool in_whatsapp_sent_folder(std::string_view path) {
  static constexpr std::array<std::string_view, 3> kRun{"whatsapp media", "whatsapp images", "sent"};
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t sep = path.find_first_of("/\\", start);
    parts.push_back(path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  // The run needs a component after it: the folder itself is not inside.
  for (size_t i = 0; i + kRun.size() < parts.size(); ++i)
    if (equal_ignoring_ascii_case(parts[i], kRun[0]) && equal_ignoring_ascii_case(parts[i + 1], kRun[1]) &&
        equal_ignoring_ascii_case(parts[i + 2], kRun[2]))
      return true;
  return false;
}

}  // namespace store::grouping_input

#include "store/grouping_input.hpp"

namespace grouping::input {

std::expected<bool, std::string> exclude_whatsapp_sent(sqlite::Connection& conn) {
  auto v = conn.query_int(
      "SELECT coalesce(json_extract(settings_json, '$.excludeWhatsappSent'), 1) FROM sort_settings WHERE id=1");
  if (!v) return std::unexpected(v.error().message);
  return !*v || **v != 0;
}

namespace {

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool in_output_folder(std::string_view path) {
  size_t start = 0;
  while (true) {
    size_t sep = path.find_first_of("/\\", start);
    if (sep == std::string_view::npos) return false;  // the last component is never tested
    if (equals_ascii_ci(path.substr(start, sep - start), OUTPUT_FOLDER)) return true;
    start = sep + 1;
  }
}

}  // namespace grouping::input

/*
 * Reads, checks and writes the grouping settings record kept as JSON text in row 1 of
 * sort_settings. Readers get the stored record parsed, or fresh defaults when the row is absent.
 * store_settings merges the record's keys into whatever object is already stored, so keys written
 * by other code survive, and writes the result back with the shared upsert.
 */
#include "store/review_settings.hpp"
#include "common/error.hpp"

#include <cmath>

#include <unicode/uchar.h>

#include "common/json_sorted.hpp"
#include "common/text.hpp"
#include "platform/time_zone.hpp"

namespace store::review_settings {

using grouping_config::HomeSetting;
using grouping_config::Settings;

Settings fresh_settings() {
  Settings s;
  s.fallback_utc_offset_minutes = platform::time_zone::current_offset_minutes();
  return s;
}

common::Result<std::optional<std::string>> stored_settings_text(common::sqlite::Connection& conn) {
  // typeof is fetched so that a NULL or BLOB value is reported by its type rather than read as
  // text.
  auto st = conn.prepare("SELECT settings_json,typeof(settings_json) FROM sort_settings WHERE id=1");
  if (!st) return std::unexpected(st.error().message);
  auto row = st->step();
  if (!row) return std::unexpected(row.error().message);
  if (!*row) return std::optional<std::string>{};
  if (st->text(1) != "text")
    return std::unexpected("The saved settings in project.sqlite are " + st->text(1) + ", not text");
  return st->text(0);
}

common::Result<Settings> read_settings(common::sqlite::Connection& conn) {
  auto row = stored_settings_text(conn);
  NORVALE_TRY(row);
  if (!*row) return fresh_settings();
  return common::json::from_text<Settings>(**row);
}

namespace {

// Accepts valid UTF-8 of at most 240 code points with no control code points and at least one
// non-whitespace character, so an empty or all-space label fails.
bool label_ok(const std::string& label) {
  const auto chars = common::decode_utf8(label);
  if (!chars || chars->size() > 240) return false;
  bool visible = false;
  for (char32_t c : *chars) {
    if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) return false;
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) visible = true;
  }
  return visible;
}

}  // namespace

common::Result<void> validate_settings(const Settings& s) {
  // Every bound is inclusive. A NaN distance fails isfinite, and an empty event_gap_hours list
  // passes.
  bool bounds = s.min_group_size >= 2 && s.min_group_size <= 10 && std::isfinite(s.away_distance_km) &&
                s.away_distance_km >= 1.0 && s.away_distance_km <= 1000.0 && s.fallback_utc_offset_minutes >= -840 &&
                s.fallback_utc_offset_minutes <= 840;
  for (uint16_t h : s.event_gap_hours) bounds = bounds && h >= 1 && h <= 168;
  if (!bounds)
    return std::unexpected(
        "Choose 2\u201310 photos per group, a home distance of 1\u20131,000 km and a valid UTC offset.");
  // Coordinates and label are checked only when home is a place.
  if (s.home.mode != HomeSetting::Mode::Place) return {};
  if (!std::isfinite(s.home.latitude) || std::fabs(s.home.latitude) > 90.0 || !std::isfinite(s.home.longitude) ||
      std::fabs(s.home.longitude) > 180.0)
    return std::unexpected("Choose a home place with a valid location.");
  if (s.home.label && !label_ok(*s.home.label))
    return std::unexpected("Choose a home label of 1\u2013240 characters without control characters.");
  return {};
}

common::Result<void> store_settings(common::sqlite::Connection& conn, const Settings& settings) {
  auto row = stored_settings_text(conn);
  NORVALE_TRY(row);
  common::json::Value stored = common::json::Value::object();
  // A stored value that fails to parse or is not a JSON object stops the write and leaves the row
  // untouched.
  if (*row) {
    auto parsed = common::json::parse(**row);
    NORVALE_TRY(parsed);
    if (!parsed->is_object()) return std::unexpected("Invalid saved settings");
    stored = std::move(*parsed);
  }
  common::json::Value record = settings.to_json();
  if (!record.is_object()) return std::unexpected("Invalid settings");
  // Keys of the new record overwrite the stored ones; stored keys the record lacks are kept.
  for (auto it = record.begin(); it != record.end(); ++it) stored[it.key()] = it.value();
  auto written = conn.execute(kUpsertSettings, {common::json::write_sorted(stored)});
  if (!written) return std::unexpected(written.error().message);
  return {};
}

}  // namespace store::review_settings

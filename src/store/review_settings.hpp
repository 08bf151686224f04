// The grouping settings record of the active review, kept in row 1 of
// sort_settings beside the application's other settings: how it is read,
// checked and stored. The review session reads it through settings_get.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "store/grouping_config.hpp"

namespace store::review_settings {

// The record a project has before anything was stored: the defaults with the
// computer's current UTC offset.
grouping_config::Settings fresh_settings();

// The text of row 1, none without the row; a value that is not text is an error.
[[nodiscard]] common::Result<std::optional<std::string>> stored_settings_text(common::sqlite::Connection& conn);

// The same read on a given connection.
[[nodiscard]] common::Result<grouping_config::Settings> read_settings(common::sqlite::Connection& conn);

// The bounds the review accepts; one of three sentences on failure.
[[nodiscard]] common::Result<void> validate_settings(const grouping_config::Settings& settings);

// Replaces the sixteen grouping keys of row 1 inside the caller's transaction;
// other keys of the stored object stay.
[[nodiscard]] common::Result<void> store_settings(common::sqlite::Connection& conn,
                                                  const grouping_config::Settings& settings);

inline constexpr const char* kUpsertSettings =
    "INSERT INTO sort_settings(id,settings_json) VALUES(1,?1) ON CONFLICT(id) DO UPDATE SET "
    "settings_json=excluded.settings_json";

}  // namespace store::review_settings

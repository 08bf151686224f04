// Clock readings in the text forms the project database uses.
#pragma once

#include <cstdint>
#include <string>

namespace common::time {

int64_t now_unix_ms();
// "YYYY-MM-DD HH:MM:SS" in UTC, as SQLite's datetime('now').
std::string sqlite_utc(int64_t unix_seconds);
// "YYYY-MM-DDTHH:MM:SS.mmmZ", as strftime('%Y-%m-%dT%H:%M:%fZ','now').
std::string iso_utc_ms(int64_t unix_ms);

}  // namespace common::time

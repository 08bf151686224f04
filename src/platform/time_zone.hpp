// The computer's time zone as the system's zone rules give it: the offset
// from UTC now, at any instant (summer time included), and whether an
// offset is one the zone keeps. Offsets are whole minutes east of UTC, the
// zone's seconds divided by 60 and truncated toward zero.
//
// The rules are read from the TZ variable or /etc/localtime when the process
// first asks; a program that changes TZ afterwards calls tzset() itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::time_zone {

// The offset at the current instant.
int32_t current_offset_minutes();

// The offset at `unix_seconds` (seconds since 1970-01-01 UTC); none when the
// system cannot place that instant.
std::optional<int32_t> offset_minutes_at(int64_t unix_seconds);

// Whether the zone has `minutes` as its offset at some instant within a
// year either side of now: its standard offset and its summer one.
bool keeps_offset(int32_t minutes);

// A text that differs whenever the rules this process places instants by
// could differ: the TZ variable and the names and standard offset of the
// zone last loaded.
std::string rules_key();

}  // namespace platform::time_zone

// The frozen records of moves in batches. Every move preview freezes the
// review behind it as a blueprint; every batch execution that may be applied
// is tied to its blueprint by a binding. Both are stored once and never
// changed (the database refuses updates); a blueprint goes with its session,
// a binding with its execution or its blueprint.
//
// The JSON form uses snake_case keys, written compactly in declaration order,
// and is read leniently: unknown keys are skipped, the optional keys below
// read as null or an empty list when missing, a missing required key, a
// repeated key or a value of the wrong type is the JSON reader's error.
//
// The RAW export plan is carried as the JSON its owner wrote: RAW export sits
// above this layer, and nothing here looks inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/sqlite.hpp"
#include "execution/move_plan.hpp"
#include "execution/records.hpp"
#include "grouping/records.hpp"

namespace move_batches {

// A folder and its identity ("unix:<device>:<inode>"); in JSON [path, identity].
struct DirectoryPair {
  std::string path;
  std::string identity;

  auto operator<=>(const DirectoryPair&) const = default;
  static DirectoryPair read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

namespace review {

// One review item as a blueprint keeps it: a grouping item without its
// page-only flags (assigned, adjusted).
struct SavedItem {
  std::string id;
  bool video = false;
  bool screenshot = false;
  bool whatsapp = false;
  std::string path;
  std::optional<grouping::CaptureTime> time;  // [date-time, offset or null, utc]
  std::optional<grouping::Position> gps;      // [latitude, longitude]
  std::optional<uint32_t> place;
  std::string device;
  uint64_t file_count = 0;
  bool has_raw = false;
  bool raw_only = false;

  static SavedItem from_item(const grouping::Item& item);
  // The grouping item back, with assigned and adjusted false.
  grouping::Item to_item() const;

  bool operator==(const SavedItem&) const = default;
  static SavedItem read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

}  // namespace review

struct Blueprint {
  std::string id;          // UUID v4, the row's id
  std::string session_id;  // the row's session and the plan's id
  std::string revision;    // 64 hex digits
  execution::MovePlan plan;            // the whole review, completed batches included
  execution::Execution execution;      // the whole review's operations
  std::optional<common::json::Value> raw_export_plan;  // missing reads as null
  std::vector<review::SavedItem> review_items;
  std::vector<DirectoryPair> protected_directories;  // sorted, unique; missing reads as empty

  bool operator==(const Blueprint&) const = default;
  static Blueprint read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

struct Binding {
  std::vector<std::string> selected_item_ids;
  execution::Execution execution;              // the batch's PREVIEW as previewed
  std::optional<common::json::Value> raw_export_plan;  // missing reads as null
  std::vector<DirectoryPair> inherited_directories;  // sorted, unique; missing reads as empty

  bool operator==(const Binding&) const = default;
  static Binding read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

inline constexpr const char* kBlueprintUnavailable = "This reviewed move is unavailable. Review again.";

// The session's newest blueprint (highest rowid), or none.
[[nodiscard]] common::Result<std::optional<Blueprint>> latest(common::sqlite::Connection& conn,
                                                              const std::string& session_id);

// The blueprint with this id; kBlueprintUnavailable when there is none.
[[nodiscard]] common::Result<Blueprint> load(common::sqlite::Connection& conn, const std::string& blueprint_id);

// The logical item ids of the session's batches whose move is applied now
// (an undone batch no longer counts).
[[nodiscard]] common::Result<std::set<std::string>> completed(common::sqlite::Connection& conn,
                                                              const std::string& session_id);

}  // namespace move_batches

// The frozen folder plan a review hands to the preview builder, and the
// progress reports of a running move.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "execution/states.hpp"

namespace execution {

struct MoveItem {
  std::string assetGroupId;
  std::optional<std::string> subfolder;

  bool operator==(const MoveItem&) const = default;
  static MoveItem read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

struct MoveGroup {
  std::string id;
  std::string name;
  std::string folder;
  std::vector<MoveItem> items;

  bool operator==(const MoveGroup&) const = default;
  static MoveGroup read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

struct MovePlan {
  std::string id;
  std::vector<MoveGroup> groups;
  // Group id to the item by which that group's RAW export settings are kept;
  // left out of the text when empty.
  std::map<std::string, std::string> rawExportAnchors;

  bool operator==(const MovePlan&) const = default;
  static MovePlan read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

// Sent as "move-progress" while a move, Undo or Redo runs; never read back.
struct MoveProgress {
  std::string executionId;
  Status state = Status::Applying;
  uint64_t completedFiles = 0;
  uint64_t totalFiles = 0;

  bool operator==(const MoveProgress&) const = default;
  common::json::Value to_json() const;
};

}  // namespace execution

/*
 * Maps the move plan's three structs to and from JSON through one field table per struct, which
 * both read_json and to_json use, so reading and writing always agree on key names. MoveProgress
 * has no table and no reader: its to_json builds its object key by key.
 */
#include "execution/move_plan.hpp"

#include <tuple>

namespace execution {
namespace {

using common::json::Field;

// Each Field pairs a JSON key with a member pointer. Renaming a key here changes reading and
// writing together, and old text with the former key no longer reads.
constexpr auto kMoveItemFields = std::tuple{
    Field{"assetGroupId", &MoveItem::assetGroupId},
    Field{"subfolder", &MoveItem::subfolder},
};

constexpr auto kMoveGroupFields = std::tuple{
    Field{"id", &MoveGroup::id},
    Field{"name", &MoveGroup::name},
    Field{"folder", &MoveGroup::folder},
    Field{"items", &MoveGroup::items},
};

constexpr auto kMovePlanFields = std::tuple{
    Field{"id", &MovePlan::id},
    Field{"groups", &MovePlan::groups},
    Field{"rawExportAnchors", &MovePlan::rawExportAnchors, common::json::Presence::OmitWhenEmpty},
};

}  // namespace

MoveItem MoveItem::read_json(const common::json::In& in) {
  return common::json::read_struct<MoveItem>(in, "MoveItem", kMoveItemFields);
}
common::json::Value MoveItem::to_json() const { return common::json::write_fields(*this, kMoveItemFields); }

MoveGroup MoveGroup::read_json(const common::json::In& in) {
  return common::json::read_struct<MoveGroup>(in, "MoveGroup", kMoveGroupFields);
}
common::json::Value MoveGroup::to_json() const { return common::json::write_fields(*this, kMoveGroupFields); }

MovePlan MovePlan::read_json(const common::json::In& in) {
  return common::json::read_struct<MovePlan>(in, "MovePlan", kMovePlanFields);
}
common::json::Value MovePlan::to_json() const { return common::json::write_fields(*this, kMovePlanFields); }

common::json::Value MoveProgress::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["executionId"] = executionId;
  // The state is written through stored() rather than as the enum's number.
  v["state"] = stored(state);
  v["completedFiles"] = completedFiles;
  v["totalFiles"] = totalFiles;
  return v;
}

}  // namespace execution

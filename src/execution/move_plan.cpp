#include "execution/move_plan.hpp"

#include <fmt/format.h>

namespace execution {
namespace {
void require_struct(const json::In& in, std::string_view name) {
  if (!in.value().is_object()) in.fail_type(fmt::format("struct {}", name));
}
}  // namespace

MoveItem MoveItem::read_json(const json::In& in) {
  require_struct(in, "MoveItem");
  return {in.req<std::string>("assetGroupId"), in.maybe<std::string>("subfolder")};
}

json::Value MoveItem::to_json() const {
  json::Value v = json::Value::object();
  v["assetGroupId"] = assetGroupId;
  v["subfolder"] = json::to_value(subfolder);
  return v;
}

MoveGroup MoveGroup::read_json(const json::In& in) {
  require_struct(in, "MoveGroup");
  return {in.req<std::string>("id"), in.req<std::string>("name"), in.req<std::string>("folder"),
          in.req<std::vector<MoveItem>>("items")};
}

json::Value MoveGroup::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["name"] = name;
  v["folder"] = folder;
  v["items"] = json::to_value(items);
  return v;
}

MovePlan MovePlan::read_json(const json::In& in) {
  require_struct(in, "MovePlan");
  return {in.req<std::string>("id"), in.req<std::vector<MoveGroup>>("groups"),
          in.opt<std::map<std::string, std::string>>("rawExportAnchors", {})};
}

json::Value MovePlan::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["groups"] = json::to_value(groups);
  if (!rawExportAnchors.empty()) {
    json::Value anchors = json::Value::object();
    for (const auto& [group, item] : rawExportAnchors) anchors[group] = item;
    v["rawExportAnchors"] = std::move(anchors);
  }
  return v;
}

json::Value MoveProgress::to_json() const {
  json::Value v = json::Value::object();
  v["executionId"] = executionId;
  v["state"] = stored(state);
  v["completedFiles"] = completedFiles;
  v["totalFiles"] = totalFiles;
  return v;
}

}  // namespace execution

/*
 * Writes each grouping record as a JSON object with its keys set in a fixed order. Nested records,
 * optionals and vectors go to their own writers or to common::json::to_value. response_body turns
 * a whole plan into reply text.
 */
#include "grouping/records.hpp"

namespace grouping {

// The enum's numeric value indexes the word table, so the enumerators and the table entries must
// stay in the same order.
std::string_view word(MediaKind v) { return kMediaKindWords[static_cast<size_t>(v)]; }
std::string_view word(MediaOrigin v) { return kMediaOriginWords[static_cast<size_t>(v)]; }
std::string_view word(GroupKind v) { return kGroupKindWords[static_cast<size_t>(v)]; }

common::json::Value CaptureTime::to_json() const {
  common::json::Value v = common::json::Value::object();
  // A local time always carries offset_minutes, null when the file recorded none. A UTC time
  // carries it only when the optional is set, zero included.
  v["kind"] = kind == Kind::Local ? "local" : "utc";
  v["time"] = time.text();
  if (kind == Kind::Local || offset_minutes) v["offset_minutes"] = common::json::to_value(offset_minutes);
  return v;
}

common::json::Value Item::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["id"] = id;
  v["kind"] = std::string(word(kind));
  v["screenshot"] = screenshot;
  v["origin"] = std::string(word(origin));
  v["assigned"] = assigned;
  v["adjusted"] = adjusted;
  v["path"] = path;
  v["time"] = common::json::to_value(time);
  v["gps"] = gps ? common::json::Value::array({gps->latitude, gps->longitude}) : common::json::Value(nullptr);
  v["place"] = common::json::to_value(place);
  v["device"] = device;
  v["fileCount"] = file_count;
  v["hasRaw"] = has_raw;
  v["rawOnly"] = raw_only;
  return v;
}

common::json::Value DeviceCount::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["label"] = label;
  v["count"] = count;
  return v;
}

common::json::Value DeviceFolder::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["label"] = label;
  v["folderName"] = folder_name;
  v["itemIds"] = item_ids;
  return v;
}

common::json::Value Group::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["id"] = id;
  v["anchorItemId"] = anchor_item_id;
  v["kind"] = std::string(word(kind));
  v["title"] = title;
  v["folderName"] = folder_name;
  v["parentFolder"] = common::json::to_value(parent_folder);
  v["renamed"] = renamed;
  v["start"] = common::json::to_value(start);
  v["end"] = common::json::to_value(end);
  v["itemIds"] = item_ids;
  v["photoCount"] = photo_count;
  v["videoCount"] = video_count;
  v["fileCount"] = file_count;
  v["devices"] = common::json::to_value(devices);
  v["deviceFolders"] = common::json::to_value(device_folders);
  // The quality value is copied in as the quality layer built it; this writer never inspects its
  // shape.
  if (quality) v["quality"] = *quality;
  return v;
}

namespace home {

// Home and HomeCandidate write the same coordinate and label keys; only Home adds geotaggedDays.
common::json::Value Home::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["latitude"] = latitude;
  v["longitude"] = longitude;
  v["days"] = days;
  v["geotaggedDays"] = geotagged_days;
  v["label"] = common::json::to_value(label);
  return v;
}

common::json::Value HomeCandidate::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["latitude"] = latitude;
  v["longitude"] = longitude;
  v["days"] = days;
  v["label"] = common::json::to_value(label);
  return v;
}

}  // namespace home

common::json::Value GroupPlan::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["preset"] = preset.to_json();
  // home is null when the plan has none, while homeSetting, the stored setting, is always written.
  v["home"] = common::json::to_value(home);
  v["homeSetting"] = home_setting.to_json();
  v["homeCandidates"] = common::json::to_value(home_candidates);
  v["groups"] = common::json::to_value(groups);
  v["special"] = common::json::to_value(special);
  if (duplicates) v["duplicates"] = duplicates->to_json();
  v["hasAdjustments"] = has_adjustments;
  v["canUndoEdit"] = can_undo_edit;
  v["canRedoEdit"] = can_redo_edit;
  if (quality) v["quality"] = *quality;
  return v;
}

std::string response_body(GroupPlan&& plan) {
  // Moving into a local makes the call consume the plan. The caller's object is left moved-from,
  // and the local, with all its groups, is released when the function returns after the text is
  // written.
  const GroupPlan consumed = std::move(plan);
  return common::json::write(consumed.to_json());
}

}  // namespace grouping

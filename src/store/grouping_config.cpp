#include "store/grouping_config.hpp"

namespace grouping::config {

std::expected<Preset, std::string> Preset::from_command(const json::Value& v) {
  return json::from_value<Preset>(v);
}

std::string_view word(DeviceFolders v) { return kDeviceFolderWords[static_cast<size_t>(v)]; }
std::string_view word(FolderNames v) { return kFolderNameWords[static_cast<size_t>(v)]; }
std::string_view word(FolderLanguage v) { return kFolderLanguageWords[static_cast<size_t>(v)]; }

DeviceFolders read_device_folders(const json::In& in) {
  return static_cast<DeviceFolders>(words::read(in, kDeviceFolderWords));
}
FolderNames read_folder_names(const json::In& in) {
  return static_cast<FolderNames>(words::read(in, kFolderNameWords));
}
FolderLanguage read_folder_language(const json::In& in) {
  return static_cast<FolderLanguage>(words::read(in, kFolderLanguageWords));
}

HomeSetting HomeSetting::read_json(const json::In& in) {
  in.object();
  HomeSetting h;
  h.mode = static_cast<Mode>(words::read(in.at("mode"), kModeWords));
  if (h.mode == Mode::Place) {
    h.latitude = in.req<double>("latitude");
    h.longitude = in.req<double>("longitude");
    h.label = in.maybe<std::string>("label");
  }
  return h;
}

json::Value HomeSetting::to_json() const {
  json::Value v = json::Value::object();
  v["mode"] = std::string(kModeWords[static_cast<size_t>(mode)]);
  if (mode == Mode::Place) {
    v["latitude"] = latitude;
    v["longitude"] = longitude;
    if (label) v["label"] = *label;
  }
  return v;
}

namespace {

// Reads an optional key with a reader function; absent keeps the default.
template <class T, class F>
void field(const json::In& in, std::string_view key, T& out, F read) {
  const json::Value& o = in.object();
  auto it = o.find(std::string(key));
  if (it == o.end()) return;
  out = read(json::In(*it, &in, key));
}

template <class T>
void plain(const json::In& in, std::string_view key, T& out) {
  field(in, key, out, [](const json::In& v) { return v.template as<T>(); });
}

std::array<uint16_t, 3> read_gaps(const json::In& in) {
  const json::Value& a = in.array();
  if (a.size() != 3) in.fail("invalid length " + std::to_string(a.size()) + ", expected an array of length 3");
  return {in[0].as<uint16_t>(), in[1].as<uint16_t>(), in[2].as<uint16_t>()};
}

}  // namespace

Settings Settings::read_json(const json::In& in) {
  in.object();
  Settings s;
  field(in, "preset", s.preset, [](const json::In& v) { return Preset::read_json(v); });
  field(in, "eventGapHours", s.event_gap_hours, read_gaps);
  plain(in, "minGroupSize", s.min_group_size);
  field(in, "deviceFolders", s.device_folders, read_device_folders);
  plain(in, "screenshotsFolder", s.screenshots_folder);
  plain(in, "whatsappFolder", s.whatsapp_folder);
  plain(in, "excludeWhatsappSent", s.exclude_whatsapp_sent);
  plain(in, "visualComparison", s.visual_comparison);
  plain(in, "similarPhotos", s.similar_photos);
  plain(in, "badShots", s.bad_shots);
  plain(in, "awayDistanceKm", s.away_distance_km);
  plain(in, "fallbackUtcOffsetMinutes", s.fallback_utc_offset_minutes);
  field(in, "folderNames", s.folder_names, read_folder_names);
  plain(in, "yearFolders", s.year_folders);
  field(in, "folderLanguage", s.folder_language, read_folder_language);
  field(in, "home", s.home, [](const json::In& v) { return HomeSetting::read_json(v); });
  return s;
}

void Settings::write_into(json::Value& v) const {
  v["preset"] = std::string(preset.word());
  v["eventGapHours"] = json::Value::array({event_gap_hours[0], event_gap_hours[1], event_gap_hours[2]});
  v["minGroupSize"] = min_group_size;
  v["deviceFolders"] = std::string(word(device_folders));
  v["screenshotsFolder"] = screenshots_folder;
  v["whatsappFolder"] = whatsapp_folder;
  v["excludeWhatsappSent"] = exclude_whatsapp_sent;
  v["visualComparison"] = visual_comparison;
  v["similarPhotos"] = similar_photos;
  v["badShots"] = bad_shots;
  v["awayDistanceKm"] = away_distance_km;
  v["fallbackUtcOffsetMinutes"] = fallback_utc_offset_minutes;
  v["folderNames"] = std::string(word(folder_names));
  v["yearFolders"] = year_folders;
  v["folderLanguage"] = std::string(word(folder_language));
  v["home"] = home.to_json();
}

json::Value Settings::to_json() const {
  json::Value v = json::Value::object();
  write_into(v);
  return v;
}

}  // namespace grouping::config

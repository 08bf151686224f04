/*
 * Converts the grouping settings record and its parts between C++ values and JSON. The three
 * enumerations and the home mode are written as words from the header's arrays, indexed by the
 * enumerator's numeric value. They are read back through words::read, whose index is cast back to
 * the enumeration. HomeSetting reads and writes coordinates and label only in Place mode. Settings
 * hands both directions to one field table, so the key names and the order in which keys are
 * written come from that table alone.
 */
#include "store/grouping_config.hpp"
#include "common/error.hpp"

#include <tuple>

namespace store::grouping_config {

// Delegates to the generic JSON conversion, which yields the Result the command expects; the
// accepted words are Preset::kWords.
common::Result<Preset> Preset::from_command(const common::json::Value& v) {
  return common::json::from_value<Preset>(v);
}

// The enumerator's numeric value is the array index: DeviceFolders::Never is 2 and gives
// kDeviceFolderWords[2], "never". Each word array must therefore keep its enumeration's
// declaration order.
std::string_view word(DeviceFolders v) { return kDeviceFolderWords[static_cast<size_t>(v)]; }
std::string_view word(FolderNames v) { return kFolderNameWords[static_cast<size_t>(v)]; }
std::string_view word(FolderLanguage v) { return kFolderLanguageWords[static_cast<size_t>(v)]; }

// The index of the matched word is cast back to the enumerator at that position, e.g. "nameFirst"
// gives index 1, FolderNames::NameFirst.
DeviceFolders read_device_folders(const common::json::In& in) {
  return static_cast<DeviceFolders>(words::read(in, kDeviceFolderWords));
}
FolderNames read_folder_names(const common::json::In& in) {
  return static_cast<FolderNames>(words::read(in, kFolderNameWords));
}
FolderLanguage read_folder_language(const common::json::In& in) {
  return static_cast<FolderLanguage>(words::read(in, kFolderLanguageWords));
}

// The "mode" word picks the variant, and only Place requires latitude and longitude and accepts a
// label. For Automatic and Off, any coordinate keys in the object are ignored and the fields keep
// their zero defaults.
HomeSetting HomeSetting::read_json(const common::json::In& in) {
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

// Mode is always written and the Place fields only in Place mode, so an Automatic or Off home is
// the single key "mode".
common::json::Value HomeSetting::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["mode"] = std::string(kModeWords[static_cast<size_t>(mode)]);
  if (mode == Mode::Place) {
    v["latitude"] = latitude;
    v["longitude"] = longitude;
    if (label) v["label"] = *label;
  }
  return v;
}

// The std::type_identity tag lets these overloads differ only by their result type; a caller
// selects one by passing the tag of the type it wants.
DeviceFolders read_word(const common::json::In& in, std::type_identity<DeviceFolders>) {
  return read_device_folders(in);
}
FolderNames read_word(const common::json::In& in, std::type_identity<FolderNames>) { return read_folder_names(in); }
FolderLanguage read_word(const common::json::In& in, std::type_identity<FolderLanguage>) {
  return read_folder_language(in);
}
// The word is copied into an owned string because the view points into a static array.
std::string write_word(DeviceFolders v) { return std::string(word(v)); }
std::string write_word(FolderNames v) { return std::string(word(v)); }
std::string write_word(FolderLanguage v) { return std::string(word(v)); }

namespace {

// Every key may be absent: a record stored by an older build lacks the keys
// added since, and those keep their defaults.
using common::json::Field;
constexpr auto kDefaulted = common::json::Presence::Defaulted;

// This table drives both read_json and to_json, pairing each JSON key with a member pointer;
// to_json writes the keys in this order. A member without an entry here is neither read nor
// written.
constexpr auto kSettingsFields = std::tuple{
    Field{"preset", &Settings::preset, kDefaulted},
    Field{"eventGapHours", &Settings::event_gap_hours, kDefaulted},
    Field{"minGroupSize", &Settings::min_group_size, kDefaulted},
    Field{"deviceFolders", &Settings::device_folders, kDefaulted},
    Field{"screenshotsFolder", &Settings::screenshots_folder, kDefaulted},
    Field{"whatsappFolder", &Settings::whatsapp_folder, kDefaulted},
    Field{"excludeWhatsappSent", &Settings::exclude_whatsapp_sent, kDefaulted},
    Field{"visualComparison", &Settings::visual_comparison, kDefaulted},
    Field{"similarPhotos", &Settings::similar_photos, kDefaulted},
    Field{"badShots", &Settings::bad_shots, kDefaulted},
    Field{"awayDistanceKm", &Settings::away_distance_km, kDefaulted},
    Field{"fallbackUtcOffsetMinutes", &Settings::fallback_utc_offset_minutes, kDefaulted},
    Field{"folderNames", &Settings::folder_names, kDefaulted},
    Field{"yearFolders", &Settings::year_folders, kDefaulted},
    Field{"folderLanguage", &Settings::folder_language, kDefaulted},
    Field{"home", &Settings::home, kDefaulted},
};

}  // namespace

// Starts from a default-constructed Settings, so each key left out keeps the header's default;
// e.g. {"minGroupSize": 5} still gives event gaps {4, 8, 30} and preset Balanced.
Settings Settings::read_json(const common::json::In& in) {
  in.object();
  Settings s;
  common::json::read_fields(in, s, kSettingsFields);
  return s;
}

common::json::Value Settings::to_json() const { return common::json::write_fields(*this, kSettingsFields); }

}  // namespace store::grouping_config

// The grouping settings record: how a review turns photos into folders.
// One JSON form everywhere (lowerCamelCase keys, enumeration words); reading
// never applies the bounds, `store::review_settings::validate_settings` does.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/words.hpp"

namespace store::grouping_config {

namespace words {
using common::words::read;
}  // namespace words

struct Preset {
  enum Value : uint8_t { MoreSmaller, Balanced, FewerLarger };
  static constexpr std::array<std::string_view, 3> kWords{"moreSmaller", "balanced", "fewerLarger"};

  Value value = Balanced;
  constexpr Preset() = default;
  constexpr Preset(Value v) : value(v) {}
  constexpr operator Value() const { return value; }

  std::string_view word() const { return kWords[value]; }
  static Preset read_json(const common::json::In& in) { return Preset(static_cast<Value>(words::read(in, kWords))); }
  common::json::Value to_json() const { return std::string(word()); }
  // The `preset` argument of the preset command: one of the three words.
  [[nodiscard]] static common::Result<Preset> from_command(const common::json::Value& v);
};

enum class DeviceFolders : uint8_t { WhenMixed, Always, Never };
enum class FolderNames : uint8_t { DateFirst, NameFirst };
enum class FolderLanguage : uint8_t { En, Cs, De, Fr, Es, It, Pl, Sk };

inline constexpr std::array<std::string_view, 3> kDeviceFolderWords{"whenMixed", "always", "never"};
inline constexpr std::array<std::string_view, 2> kFolderNameWords{"dateFirst", "nameFirst"};
inline constexpr std::array<std::string_view, 8> kFolderLanguageWords{"en", "cs", "de", "fr", "es", "it", "pl", "sk"};

std::string_view word(DeviceFolders v);
std::string_view word(FolderNames v);
std::string_view word(FolderLanguage v);
DeviceFolders read_device_folders(const common::json::In& in);
FolderNames read_folder_names(const common::json::In& in);
FolderLanguage read_folder_language(const common::json::In& in);
// How JSON records read and write them: as their words.
DeviceFolders read_word(const common::json::In& in, std::type_identity<DeviceFolders>);
FolderNames read_word(const common::json::In& in, std::type_identity<FolderNames>);
FolderLanguage read_word(const common::json::In& in, std::type_identity<FolderLanguage>);
std::string write_word(DeviceFolders v);
std::string write_word(FolderNames v);
std::string write_word(FolderLanguage v);

// The user's home: a union tagged by "mode".
struct HomeSetting {
  enum class Mode : uint8_t { Automatic, Off, Place };
  static constexpr std::array<std::string_view, 3> kModeWords{"automatic", "off", "place"};

  Mode mode = Mode::Off;
  double latitude = 0;   // only for Place
  double longitude = 0;  // only for Place
  std::optional<std::string> label;  // only for Place; absent is not written

  static HomeSetting automatic() { return {Mode::Automatic, 0, 0, std::nullopt}; }
  static HomeSetting off() { return {}; }
  static HomeSetting place(double lat, double lon, std::optional<std::string> label = std::nullopt) {
    return {Mode::Place, lat, lon, std::move(label)};
  }

  static HomeSetting read_json(const common::json::In& in);
  common::json::Value to_json() const;
  bool operator==(const HomeSetting&) const = default;
};

struct Settings {
  Preset preset;
  std::array<uint16_t, 3> event_gap_hours{4, 8, 30};
  uint64_t min_group_size = 3;
  DeviceFolders device_folders = DeviceFolders::WhenMixed;
  bool screenshots_folder = true;
  bool whatsapp_folder = true;
  bool exclude_whatsapp_sent = true;
  bool visual_comparison = true;
  bool similar_photos = true;
  bool bad_shots = true;
  double away_distance_km = 50.0;
  int32_t fallback_utc_offset_minutes = 0;
  FolderNames folder_names = FolderNames::DateFirst;
  bool year_folders = false;
  FolderLanguage folder_language = FolderLanguage::En;
  HomeSetting home;

  // Reads the sixteen keys out of an object (alone or flattened into a larger
  // one); every key optional, other keys ignored.
  static Settings read_json(const common::json::In& in);
  // The record alone: sixteen keys in declaration order.
  common::json::Value to_json() const;
  Settings clone() const { return *this; }
  bool operator==(const Settings&) const = default;
};

}  // namespace store::grouping_config

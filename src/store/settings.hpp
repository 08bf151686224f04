// The settings record of a project: the grouping settings flattened together
// with five choices of the application, stored in row 1 of sort_settings.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/sqlite.hpp"
#include "store/grouping_config.hpp"

namespace store::settings {

enum class Theme : uint8_t { System, Light, Dark };
enum class TextSize : uint8_t { Standard, Large, ExtraLarge };

inline constexpr std::array<std::string_view, 3> kThemeWords{"system", "light", "dark"};
inline constexpr std::array<std::string_view, 3> kTextSizeWords{"standard", "large", "extraLarge"};

std::string_view word(Theme v);
std::string_view word(TextSize v);
// How JSON records read and write them: as their words.
Theme read_word(const common::json::In& in, std::type_identity<Theme>);
TextSize read_word(const common::json::In& in, std::type_identity<TextSize>);
std::string write_word(Theme v);
std::string write_word(TextSize v);

struct AppSettings {
  grouping_config::Settings grouping;
  bool include_subfolders = true;
  bool check_duplicates = true;
  bool show_raw_thumbnails = false;
  Theme theme = Theme::System;
  TextSize text_size = TextSize::Standard;

  // Every key optional; keys of neither part ignored.
  static AppSettings read_json(const common::json::In& in);
  // The 21 keys: the grouping keys in declaration order, then the five of the application.
  common::json::Value to_json() const;
  // The reply of the settings commands: the record written directly.
  std::string body() const { return common::json::write(to_json()); }
  bool operator==(const AppSettings&) const = default;
};

// The record of a project that has not stored settings yet.
AppSettings fresh();

// First-run choices sent with the first choice of a photo folder.
struct SetupDefaults {
  std::optional<AppSettings> preferences;
  grouping_config::HomeSetting home;
  grouping_config::FolderLanguage folder_language = grouping_config::FolderLanguage::En;
  grouping_config::FolderNames folder_names = grouping_config::FolderNames::DateFirst;
  bool year_folders = false;

  // Unknown keys refused; home, folderLanguage, folderNames, yearFolders required.
  static SetupDefaults read_json(const common::json::In& in);
  // Copies home, folder names, year folders and folder language into the record.
  void apply(grouping_config::Settings& record) const;
};

// The answer when the stored record cannot be read.
inline constexpr const char* kSettingsUnavailable = "Settings are unavailable";

// Reads the project's record on a connection of its own; writes nothing.
[[nodiscard]] common::Result<AppSettings> get(const std::filesystem::path& project);
// The same on the caller's connection to the project's database.
[[nodiscard]] common::Result<AppSettings> get(common::sqlite::Connection& conn);

// Changes the record by a patch of whole top-level values, under the
// workspace lock and the job slot, in one transaction.
[[nodiscard]] common::Result<AppSettings> set(const std::filesystem::path& project, const common::json::Value& patch);

}  // namespace store::settings

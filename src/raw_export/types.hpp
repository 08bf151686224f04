// RAW export's shared vocabulary: the looks, the output formats, what the
// renderer on this computer can do, the settings of a review, the overview
// the page shows, the plan frozen with a move preview and the job that
// exports it.
//
// Every record is written as compact JSON with its keys in a fixed order; the
// readers are strict where the records come from the page (settings changes)
// and lenient about unknown keys where they come from our own storage (plans,
// jobs).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/json.hpp"

namespace raw_export::types {

enum class Look { Original, Natural, Film, BlackAndWhite, Vintage };
enum class Format { Jpg, Heic };

// The looks in the order the page lists them.
inline constexpr std::array<Look, 5> kLooks = {Look::Original, Look::Natural, Look::Film, Look::Vintage,
                                               Look::BlackAndWhite};

// The rendering recipe of this build: stored beside every plan and reported
// by the renderer for every render.
inline constexpr std::string_view kRecipeVersion = "norvale-raw-v3-adaptive";

// Stored and wire names: "original", "natural", "film", "blackAndWhite",
// "vintage"; "jpg", "heic". "warm" is read as "film" and never written.
std::string_view name(Look look);
std::string_view name(Format format);
std::optional<Look> look_named(std::string_view text);
std::optional<Format> format_named(std::string_view text);

Look read_look(const common::json::In& in);
Format read_format(const common::json::In& in);

// How JSON records read and write them: as their names.
Look read_word(const common::json::In& in, std::type_identity<Look>);
Format read_word(const common::json::In& in, std::type_identity<Format>);
std::string write_word(Look look);
std::string write_word(Format format);

// A look, or "off" (not exported).
struct Choice {
  std::optional<Look> look;  // none is "off"

  static Choice off() { return {}; }
  bool is_off() const { return !look.has_value(); }
  bool operator==(const Choice&) const = default;
  static Choice read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

struct GroupRule {
  std::string anchorItemId;
  Choice look;
  bool operator==(const GroupRule&) const = default;
  static GroupRule read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

struct ItemRule {
  std::string itemId;
  Choice look;
  bool operator==(const ItemRule&) const = default;
  static ItemRule read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

struct Settings {
  bool enabled = false;
  Format format = Format::Jpg;
  uint8_t quality = 90;  // stored 0 to 255; only 1 to 100 passes the checks
  Choice defaultLook{Look::Original};
  std::vector<GroupRule> groups;
  std::vector<ItemRule> items;

  bool operator==(const Settings&) const = default;
  static Settings read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

// One change of the settings, tagged by "kind".
struct GlobalChange {
  std::optional<bool> enabled;
  std::optional<Format> format;
  std::optional<uint8_t> quality;
  std::optional<Choice> defaultLook;
};
struct GroupsChange {
  std::vector<std::string> groupIds;
  std::optional<Choice> look;  // none removes the groups' own looks
};
struct ItemsChange {
  std::vector<std::string> itemIds;
  std::optional<Choice> look;
};
struct ResetGroupsChange {};

struct Change {
  std::variant<GlobalChange, GroupsChange, ItemsChange, ResetGroupsChange> kind;
  static Change read_json(const common::json::In& in);
};

struct RawItem {
  std::string itemId;
  uint64_t rawFiles = 0;
  std::optional<Choice> look;
  common::json::Value to_json() const;
};

struct GroupSummary {
  std::string groupId;
  uint64_t rawCount = 0;
  std::optional<Choice> look;
  uint64_t exportCount = 0;
  std::vector<RawItem> rawItems;
  common::json::Value to_json() const;
};

struct Overview {
  bool enabled = false;
  Format format = Format::Jpg;
  uint8_t quality = 90;
  Choice defaultLook;
  uint64_t rawCount = 0;
  uint64_t exportCount = 0;
  uint64_t customizedGroups = 0;
  std::vector<GroupSummary> groups;
  common::json::Value to_json() const;
};

struct Capabilities {
  bool available = false;
  std::vector<Format> formats;
  std::vector<Look> looks;
  std::optional<std::string> reason;

  common::json::Value to_json() const;
};

// ---- The frozen plan of a move ----

struct PlannedFile {
  std::string mediaFileId;
  std::string groupId;
  std::string movedRawPath;
  std::string outputPath;
  Look look = Look::Original;

  bool operator==(const PlannedFile&) const = default;
  static PlannedFile read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

struct Plan {
  std::string moveExecutionId;
  Format format = Format::Jpg;
  uint8_t quality = 90;
  std::vector<PlannedFile> files;

  bool operator==(const Plan&) const = default;
  static Plan read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

// ---- Export jobs ----

enum class State { Queued, Running, Cancelling, Cancelled, Completed, Partial, Interrupted };
enum class ResultStatus { Pending, Running, Exported, Failed, Cancelled };

std::string_view name(State state);
std::string_view name(ResultStatus status);
State read_word(const common::json::In& in, std::type_identity<State>);
ResultStatus read_word(const common::json::In& in, std::type_identity<ResultStatus>);
std::string write_word(State state);
std::string write_word(ResultStatus status);

struct FileResult {
  std::string mediaFileId;
  ResultStatus status = ResultStatus::Pending;
  uint64_t sourceBytes = 0;
  std::optional<uint64_t> outputBytes;
  std::optional<std::string> outputPath;
  std::optional<std::string> error;

  bool operator==(const FileResult&) const = default;
  static FileResult read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

struct Job {
  std::string id;
  std::string moveExecutionId;
  State state = State::Queued;
  std::vector<std::string> outputDirectories;
  uint64_t completedFiles = 0;
  uint64_t totalFiles = 0;
  std::vector<FileResult> results;

  bool operator==(const Job&) const = default;
  static Job read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

}  // namespace raw_export::types

/*
 * Turns the RAW export records to and from JSON: enums are written by name from fixed word tables,
 * and records go through field tables that fix each key and its order for both reading and
 * writing. Records from the page or the settings row (rules, settings, changes) go through
 * strict_object, which refuses any key outside the table. Plans, planned files, file results and
 * jobs are read with read_struct, without that check. Change is read by first matching its kind
 * word and then checking only the keys of that variant.
 */
#include "raw_export/types.hpp"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <tuple>

#include "store/grouping_config.hpp"

namespace raw_export::types {

namespace {

// Pairs each Look with its stored name; name and look_named search kLookNames in both directions,
// so a look added to the enum needs a row here or name writes it as "original".
struct LookName {
  Look look;
  std::string_view text;
};
constexpr LookName kLookNames[] = {{Look::Original, "original"},
                                   {Look::Natural, "natural"},
                                   {Look::Film, "film"},
                                   {Look::BlackAndWhite, "blackAndWhite"},
                                   {Look::Vintage, "vintage"}};

// The accepted spellings in the order the reader's error lists them.
constexpr std::string_view kLookWords[] = {"original", "natural", "film", "warm", "blackAndWhite", "vintage"};
// "off" must stay at index 0: Choice::read_json treats index 0 as off and passes every other word
// to look_of_word.
constexpr std::string_view kChoiceWords[] = {"off", "original", "natural", "film", "warm", "blackAndWhite", "vintage"};
// read_format maps index 0 to Jpg and any other index to Heic, so adding a word here also needs
// that mapping changed.
constexpr std::string_view kFormatWords[] = {"jpg", "heic"};
// The index of each kind is the case number in Change::read_json's switch; resetGroups, index 3,
// falls to the default branch.
constexpr std::string_view kKindWords[] = {"global", "groups", "items", "resetGroups"};
// name and read_word cast between State and its index in this table, so the order must match the
// enum: Queued is 0 and Interrupted is 6.
constexpr std::string_view kStateWords[] = {"queued",    "running", "cancelling", "cancelled",
                                            "completed", "partial", "interrupted"};
// Cast to and from ResultStatus in the same way, so the order must match the enum: Pending is 0
// and Cancelled is 4.
constexpr std::string_view kStatusWords[] = {"pending", "running", "exported", "failed", "cancelled"};

// Reads "warm" as Film. Every other word it gets comes from kLookWords or from kChoiceWords past
// "off", and kLookNames names each of them, so the dereference finds a look.
Look look_of_word(std::string_view word) {
  if (word == "warm") return Look::Film;
  return *look_named(word);
}

// A record read from the page or our settings row: an object, every key known.
const common::json::Value& strict_object(const common::json::In& in, std::string_view type,
                                         std::span<const std::string_view> fields) {
  // A non-object fails under the given type name. An unknown key fails through a child reader at
  // that key, so the error path names the key, and the message lists the accepted keys.
  if (!in.value().is_object()) in.fail_type(type);
  const common::json::Value& o = in.value();
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (std::find(fields.begin(), fields.end(), it.key()) != fields.end()) continue;
    std::string expected;
    // The first field gets a bare backtick and each later one a leading comma:
    // {"kind","groupIds","look"} gives "`kind`, `groupIds`, `look`".
    for (std::string_view f : fields) expected += (expected.empty() ? "`" : ", `") + std::string(f) + "`";
    common::json::In(it.value(), &in, it.key()).fail("unknown field `" + it.key() + "`, expected one of " + expected);
  }
  return o;
}

// Lets callers pass a braced list of keys, as Change::read_json does, by viewing it as a span for
// the length of the call.
const common::json::Value& strict_object(const common::json::In& in, std::string_view type,
                                         std::initializer_list<std::string_view> fields) {
  return strict_object(in, type, std::span<const std::string_view>(fields.begin(), fields.size()));
}

// Only the type is checked here; Change checks its keys after reading "kind", because each kind
// allows different keys.
void require_object(const common::json::In& in, std::string_view type) {
  if (!in.value().is_object()) in.fail_type(type);
}

}  // namespace

// Linear search of kLookNames; a value with no row is written as "original".
std::string_view name(Look look) {
  for (const LookName& n : kLookNames) {
    if (n.look == look) return n.text;
  }
  return "original";
}

// Any value other than Heic is written as "jpg".
std::string_view name(Format format) { return format == Format::Heic ? "heic" : "jpg"; }

std::optional<Look> look_named(std::string_view text) {
  for (const LookName& n : kLookNames) {
    if (n.text == text) return n.look;
  }
  return std::nullopt;
}

std::optional<Format> format_named(std::string_view text) {
  if (text == "jpg") return Format::Jpg;
  if (text == "heic") return Format::Heic;
  return std::nullopt;
}

Look read_look(const common::json::In& in) {
  // words::read gives the index of the matched word in kLookWords, which is turned back into text
  // so that "warm" can become Film.
  return look_of_word(kLookWords[store::grouping_config::words::read(in, kLookWords)]);
}

Format read_format(const common::json::In& in) {
  return store::grouping_config::words::read(in, kFormatWords) == 0 ? Format::Jpg : Format::Heic;
}

Look read_word(const common::json::In& in, std::type_identity<Look>) { return read_look(in); }
Format read_word(const common::json::In& in, std::type_identity<Format>) { return read_format(in); }
std::string write_word(Look look) { return std::string(name(look)); }
std::string write_word(Format format) { return std::string(name(format)); }

Choice Choice::read_json(const common::json::In& in) {
  const size_t i = store::grouping_config::words::read(in, kChoiceWords);
  // Index 0 is "off"; the other indexes are looks, with "warm" read as Film.
  if (i == 0) return off();
  return {look_of_word(kChoiceWords[i])};
}

// A Choice round-trips through this and read_json, except "warm", which comes back as "film".
common::json::Value Choice::to_json() const { return look ? std::string(name(*look)) : std::string("off"); }

namespace {

using common::json::Field;

// The order of each field table is the key order write_fields writes, and, through keys_of, the
// key list strict_object accepts.
constexpr auto kGroupRuleFields = std::tuple{
    Field{"anchorItemId", &GroupRule::anchorItemId},
    Field{"look", &GroupRule::look},
};

constexpr auto kItemRuleFields = std::tuple{
    Field{"itemId", &ItemRule::itemId},
    Field{"look", &ItemRule::look},
};

// Settings is read strictly, so a stored settings row with any key outside these six fails to
// read.
constexpr auto kSettingsFields = std::tuple{
    Field{"enabled", &Settings::enabled},
    Field{"format", &Settings::format},
    Field{"quality", &Settings::quality},
    Field{"defaultLook", &Settings::defaultLook},
    Field{"groups", &Settings::groups},
    Field{"items", &Settings::items},
};

constexpr auto kPlannedFileFields = std::tuple{
    Field{"mediaFileId", &PlannedFile::mediaFileId},
    Field{"groupId", &PlannedFile::groupId},
    Field{"movedRawPath", &PlannedFile::movedRawPath},
    Field{"outputPath", &PlannedFile::outputPath},
    Field{"look", &PlannedFile::look},
};

constexpr auto kPlanFields = std::tuple{
    Field{"moveExecutionId", &Plan::moveExecutionId},
    Field{"format", &Plan::format},
    Field{"quality", &Plan::quality},
    Field{"files", &Plan::files},
};

constexpr auto kFileResultFields = std::tuple{
    Field{"mediaFileId", &FileResult::mediaFileId},
    Field{"status", &FileResult::status},
    Field{"sourceBytes", &FileResult::sourceBytes},
    Field{"outputBytes", &FileResult::outputBytes},
    Field{"outputPath", &FileResult::outputPath},
    Field{"error", &FileResult::error},
};

constexpr auto kJobFields = std::tuple{
    Field{"id", &Job::id},
    Field{"moveExecutionId", &Job::moveExecutionId},
    Field{"state", &Job::state},
    Field{"outputDirectories", &Job::outputDirectories},
    Field{"completedFiles", &Job::completedFiles},
    Field{"totalFiles", &Job::totalFiles},
    Field{"results", &Job::results},
};

// A record the page or our settings row sends: every key known.
template <class S, class Table>
S read_strict(const common::json::In& in, std::string_view type, const Table& table) {
  // The keys are checked against the table before any field is read into the default-constructed
  // record.
  strict_object(in, type, common::json::keys_of(table));
  S record;
  common::json::read_fields(in, record, table);
  return record;
}

}  // namespace

GroupRule GroupRule::read_json(const common::json::In& in) {
  return read_strict<GroupRule>(in, "struct GroupRule", kGroupRuleFields);
}

common::json::Value GroupRule::to_json() const { return common::json::write_fields(*this, kGroupRuleFields); }

ItemRule ItemRule::read_json(const common::json::In& in) {
  return read_strict<ItemRule>(in, "struct ItemRule", kItemRuleFields);
}

common::json::Value ItemRule::to_json() const { return common::json::write_fields(*this, kItemRuleFields); }

Settings Settings::read_json(const common::json::In& in) {
  return read_strict<Settings>(in, "struct Settings", kSettingsFields);
}

common::json::Value Settings::to_json() const { return common::json::write_fields(*this, kSettingsFields); }

Change Change::read_json(const common::json::In& in) {
  // Checks only the type first, then matches "kind" against kKindWords to choose the variant and
  // its allowed keys.
  require_object(in, "internally tagged enum Change");
  const size_t kind = store::grouping_config::words::read(in.at("kind"), kKindWords);
  auto choice = [&](std::string_view key) -> std::optional<Choice> { return in.maybe<Choice>(key); };
  switch (kind) {
    case 0: {
      // Every setting in a global change is optional, so one change may carry any subset of the
      // four.
      strict_object(in, "struct variant Change::Global", {"kind", "enabled", "format", "quality", "defaultLook"});
      GlobalChange g;
      g.enabled = in.maybe<bool>("enabled");
      // A null format counts as absent, like a missing key; any other value must be "jpg" or
      // "heic".
      if (in.has("format") && !in.at("format").is_null()) g.format = read_format(in.at("format"));
      g.quality = in.maybe<uint8_t>("quality");
      g.defaultLook = choice("defaultLook");
      return {g};
    }
    case 1:
      strict_object(in, "struct variant Change::Groups", {"kind", "groupIds", "look"});
      // groupIds is required; look may be absent, which the header describes as removing the
      // groups' own looks.
      return {GroupsChange{in.req<std::vector<std::string>>("groupIds"), choice("look")}};
    case 2:
      strict_object(in, "struct variant Change::Items", {"kind", "itemIds", "look"});
      return {ItemsChange{in.req<std::vector<std::string>>("itemIds"), choice("look")}};
    // Index 3, resetGroups, reads nothing beyond the kind, and its other keys are not checked.
    default:
      return {ResetGroupsChange{}};
  }
}

common::json::Value RawItem::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["itemId"] = itemId;
  v["rawFiles"] = rawFiles;
  // Null means the item has no look of its own, which differs from a Choice that is off and is
  // written as "off".
  v["look"] = look ? look->to_json() : common::json::Value(nullptr);
  return v;
}

common::json::Value GroupSummary::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["groupId"] = groupId;
  v["rawCount"] = rawCount;
  v["look"] = look ? look->to_json() : common::json::Value(nullptr);
  v["exportCount"] = exportCount;
  // to_value writes each raw item through its own to_json, so each nested look follows the same
  // null-or-choice rule.
  v["rawItems"] = common::json::to_value(rawItems);
  return v;
}

common::json::Value Overview::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["enabled"] = enabled;
  v["format"] = std::string(name(format));
  v["quality"] = quality;
  v["defaultLook"] = defaultLook.to_json();
  v["rawCount"] = rawCount;
  v["exportCount"] = exportCount;
  v["customizedGroups"] = customizedGroups;
  v["groups"] = common::json::to_value(groups);
  return v;
}

common::json::Value Capabilities::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["available"] = available;
  v["formats"] = common::json::Value::array();
  // Formats and looks are written by name in list order; reason is null when there is none.
  for (Format f : formats) v["formats"].push_back(std::string(name(f)));
  v["looks"] = common::json::Value::array();
  for (Look l : looks) v["looks"].push_back(std::string(name(l)));
  v["reason"] = reason ? common::json::Value(*reason) : common::json::Value(nullptr);
  return v;
}

// Uses read_struct rather than read_strict, so strict_object's unknown-key check is not applied to
// planned files.
PlannedFile PlannedFile::read_json(const common::json::In& in) {
  return common::json::read_struct<PlannedFile>(in, "PlannedFile", kPlannedFileFields);
}

common::json::Value PlannedFile::to_json() const { return common::json::write_fields(*this, kPlannedFileFields); }

Plan Plan::read_json(const common::json::In& in) { return common::json::read_struct<Plan>(in, "Plan", kPlanFields); }

common::json::Value Plan::to_json() const { return common::json::write_fields(*this, kPlanFields); }

// Indexes kStateWords by the enum's value, which is valid only for the seven declared states.
std::string_view name(State state) { return kStateWords[static_cast<size_t>(state)]; }
std::string_view name(ResultStatus status) { return kStatusWords[static_cast<size_t>(status)]; }

State read_word(const common::json::In& in, std::type_identity<State>) {
  // The index from words::read is cast back to State, which relies on kStateWords matching the
  // enum order.
  return static_cast<State>(store::grouping_config::words::read(in, kStateWords));
}
ResultStatus read_word(const common::json::In& in, std::type_identity<ResultStatus>) {
  return static_cast<ResultStatus>(store::grouping_config::words::read(in, kStatusWords));
}
std::string write_word(State state) { return std::string(name(state)); }
std::string write_word(ResultStatus status) { return std::string(name(status)); }

FileResult FileResult::read_json(const common::json::In& in) {
  return common::json::read_struct<FileResult>(in, "FileResult", kFileResultFields);
}

common::json::Value FileResult::to_json() const { return common::json::write_fields(*this, kFileResultFields); }

Job Job::read_json(const common::json::In& in) { return common::json::read_struct<Job>(in, "Job", kJobFields); }

common::json::Value Job::to_json() const { return common::json::write_fields(*this, kJobFields); }

}  // namespace raw_export::types

#include "raw_export/types.hpp"

#include <algorithm>
#include <initializer_list>

#include "store/grouping_config.hpp"

namespace raw_export::types {

namespace {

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
constexpr std::string_view kChoiceWords[] = {"off", "original", "natural", "film", "warm", "blackAndWhite", "vintage"};
constexpr std::string_view kFormatWords[] = {"jpg", "heic"};
constexpr std::string_view kKindWords[] = {"global", "groups", "items", "resetGroups"};
constexpr std::string_view kStateWords[] = {"queued",    "running", "cancelling", "cancelled",
                                            "completed", "partial", "interrupted"};
constexpr std::string_view kStatusWords[] = {"pending", "running", "exported", "failed", "cancelled"};

Look look_of_word(std::string_view word) {
  if (word == "warm") return Look::Film;
  return *look_named(word);
}

// A record read from the page or our settings row: an object, every key known.
const json::Value& strict_object(const json::In& in, std::string_view type,
                                 std::initializer_list<std::string_view> fields) {
  if (!in.value().is_object()) in.fail_type(type);
  const json::Value& o = in.value();
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (std::find(fields.begin(), fields.end(), it.key()) != fields.end()) continue;
    std::string expected;
    for (std::string_view f : fields) expected += (expected.empty() ? "`" : ", `") + std::string(f) + "`";
    json::In(it.value(), &in, it.key()).fail("unknown field `" + it.key() + "`, expected one of " + expected);
  }
  return o;
}

void require_object(const json::In& in, std::string_view type) {
  if (!in.value().is_object()) in.fail_type(type);
}

json::Value text_or_null(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

}  // namespace

std::string_view name(Look look) {
  for (const LookName& n : kLookNames) {
    if (n.look == look) return n.text;
  }
  return "original";
}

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

Look read_look(const json::In& in) { return look_of_word(kLookWords[grouping::config::words::read(in, kLookWords)]); }

Format read_format(const json::In& in) {
  return grouping::config::words::read(in, kFormatWords) == 0 ? Format::Jpg : Format::Heic;
}

Choice Choice::read_json(const json::In& in) {
  const size_t i = grouping::config::words::read(in, kChoiceWords);
  if (i == 0) return off();
  return {look_of_word(kChoiceWords[i])};
}

json::Value Choice::to_json() const { return look ? std::string(name(*look)) : std::string("off"); }

GroupRule GroupRule::read_json(const json::In& in) {
  strict_object(in, "struct GroupRule", {"anchorItemId", "look"});
  return {in.req<std::string>("anchorItemId"), in.req<Choice>("look")};
}

json::Value GroupRule::to_json() const {
  json::Value v = json::Value::object();
  v["anchorItemId"] = anchorItemId;
  v["look"] = look.to_json();
  return v;
}

ItemRule ItemRule::read_json(const json::In& in) {
  strict_object(in, "struct ItemRule", {"itemId", "look"});
  return {in.req<std::string>("itemId"), in.req<Choice>("look")};
}

json::Value ItemRule::to_json() const {
  json::Value v = json::Value::object();
  v["itemId"] = itemId;
  v["look"] = look.to_json();
  return v;
}

Settings Settings::read_json(const json::In& in) {
  strict_object(in, "struct Settings", {"enabled", "format", "quality", "defaultLook", "groups", "items"});
  Settings s;
  s.enabled = in.req<bool>("enabled");
  s.format = read_format(in.at("format"));
  s.quality = in.req<uint8_t>("quality");
  s.defaultLook = in.req<Choice>("defaultLook");
  s.groups = in.req<std::vector<GroupRule>>("groups");
  s.items = in.req<std::vector<ItemRule>>("items");
  return s;
}

json::Value Settings::to_json() const {
  json::Value v = json::Value::object();
  v["enabled"] = enabled;
  v["format"] = std::string(name(format));
  v["quality"] = quality;
  v["defaultLook"] = defaultLook.to_json();
  v["groups"] = json::to_value(groups);
  v["items"] = json::to_value(items);
  return v;
}

Change Change::read_json(const json::In& in) {
  require_object(in, "internally tagged enum Change");
  const size_t kind = grouping::config::words::read(in.at("kind"), kKindWords);
  auto choice = [&](std::string_view key) -> std::optional<Choice> { return in.maybe<Choice>(key); };
  switch (kind) {
    case 0: {
      strict_object(in, "struct variant Change::Global", {"kind", "enabled", "format", "quality", "defaultLook"});
      GlobalChange g;
      g.enabled = in.maybe<bool>("enabled");
      if (in.has("format") && !in.at("format").is_null()) g.format = read_format(in.at("format"));
      g.quality = in.maybe<uint8_t>("quality");
      g.defaultLook = choice("defaultLook");
      return {g};
    }
    case 1:
      strict_object(in, "struct variant Change::Groups", {"kind", "groupIds", "look"});
      return {GroupsChange{in.req<std::vector<std::string>>("groupIds"), choice("look")}};
    case 2:
      strict_object(in, "struct variant Change::Items", {"kind", "itemIds", "look"});
      return {ItemsChange{in.req<std::vector<std::string>>("itemIds"), choice("look")}};
    default:
      return {ResetGroupsChange{}};
  }
}

json::Value RawItem::to_json() const {
  json::Value v = json::Value::object();
  v["itemId"] = itemId;
  v["rawFiles"] = rawFiles;
  v["look"] = look ? look->to_json() : json::Value(nullptr);
  return v;
}

json::Value GroupSummary::to_json() const {
  json::Value v = json::Value::object();
  v["groupId"] = groupId;
  v["rawCount"] = rawCount;
  v["look"] = look ? look->to_json() : json::Value(nullptr);
  v["exportCount"] = exportCount;
  v["rawItems"] = json::to_value(rawItems);
  return v;
}

json::Value Overview::to_json() const {
  json::Value v = json::Value::object();
  v["enabled"] = enabled;
  v["format"] = std::string(name(format));
  v["quality"] = quality;
  v["defaultLook"] = defaultLook.to_json();
  v["rawCount"] = rawCount;
  v["exportCount"] = exportCount;
  v["customizedGroups"] = customizedGroups;
  v["groups"] = json::to_value(groups);
  return v;
}

json::Value Capabilities::to_json() const {
  json::Value v = json::Value::object();
  v["available"] = available;
  v["formats"] = json::Value::array();
  for (Format f : formats) v["formats"].push_back(std::string(name(f)));
  v["looks"] = json::Value::array();
  for (Look l : looks) v["looks"].push_back(std::string(name(l)));
  v["reason"] = reason ? json::Value(*reason) : json::Value(nullptr);
  return v;
}

PlannedFile PlannedFile::read_json(const json::In& in) {
  require_object(in, "struct PlannedFile");
  return {in.req<std::string>("mediaFileId"), in.req<std::string>("groupId"), in.req<std::string>("movedRawPath"),
          in.req<std::string>("outputPath"), read_look(in.at("look"))};
}

json::Value PlannedFile::to_json() const {
  json::Value v = json::Value::object();
  v["mediaFileId"] = mediaFileId;
  v["groupId"] = groupId;
  v["movedRawPath"] = movedRawPath;
  v["outputPath"] = outputPath;
  v["look"] = std::string(name(look));
  return v;
}

Plan Plan::read_json(const json::In& in) {
  require_object(in, "struct Plan");
  Plan p;
  p.moveExecutionId = in.req<std::string>("moveExecutionId");
  p.format = read_format(in.at("format"));
  p.quality = in.req<uint8_t>("quality");
  p.files = in.req<std::vector<PlannedFile>>("files");
  return p;
}

json::Value Plan::to_json() const {
  json::Value v = json::Value::object();
  v["moveExecutionId"] = moveExecutionId;
  v["format"] = std::string(name(format));
  v["quality"] = quality;
  v["files"] = json::to_value(files);
  return v;
}

std::string_view name(State state) { return kStateWords[static_cast<size_t>(state)]; }
std::string_view name(ResultStatus status) { return kStatusWords[static_cast<size_t>(status)]; }

FileResult FileResult::read_json(const json::In& in) {
  require_object(in, "struct FileResult");
  FileResult r;
  r.mediaFileId = in.req<std::string>("mediaFileId");
  r.status = static_cast<ResultStatus>(grouping::config::words::read(in.at("status"), kStatusWords));
  r.sourceBytes = in.req<uint64_t>("sourceBytes");
  r.outputBytes = in.maybe<uint64_t>("outputBytes");
  r.outputPath = in.maybe<std::string>("outputPath");
  r.error = in.maybe<std::string>("error");
  return r;
}

json::Value FileResult::to_json() const {
  json::Value v = json::Value::object();
  v["mediaFileId"] = mediaFileId;
  v["status"] = std::string(name(status));
  v["sourceBytes"] = sourceBytes;
  v["outputBytes"] = outputBytes ? json::Value(*outputBytes) : json::Value(nullptr);
  v["outputPath"] = text_or_null(outputPath);
  v["error"] = text_or_null(error);
  return v;
}

Job Job::read_json(const json::In& in) {
  require_object(in, "struct Job");
  Job j;
  j.id = in.req<std::string>("id");
  j.moveExecutionId = in.req<std::string>("moveExecutionId");
  j.state = static_cast<State>(grouping::config::words::read(in.at("state"), kStateWords));
  j.outputDirectories = in.req<std::vector<std::string>>("outputDirectories");
  j.completedFiles = in.req<uint64_t>("completedFiles");
  j.totalFiles = in.req<uint64_t>("totalFiles");
  j.results = in.req<std::vector<FileResult>>("results");
  return j;
}

json::Value Job::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["moveExecutionId"] = moveExecutionId;
  v["state"] = std::string(name(state));
  v["outputDirectories"] = outputDirectories;
  v["completedFiles"] = completedFiles;
  v["totalFiles"] = totalFiles;
  v["results"] = json::to_value(results);
  return v;
}

}  // namespace raw_export::types

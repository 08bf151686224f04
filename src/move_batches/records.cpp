/*
 * Reads and writes the JSON form of saved review items, directory pairs, blueprints and bindings,
 * and queries the stored blueprint and binding rows. Each struct's keys are listed once in a
 * constexpr tuple of Field or Coded entries, and both common::json::read_struct and write_fields
 * walk that same tuple, so reading and writing always agree on keys and order. Capture times and
 * positions go through the small array codecs defined first. latest and load read blueprint_json
 * by session or by id, and completed joins bindings through their blueprint to the move history to
 * collect the item ids of applied batches.
 */
#include "move_batches/records.hpp"
#include "common/error.hpp"

#include <tuple>
#include <utility>

#include "execution/states.hpp"

namespace move_batches {
namespace {

// A capture time is kept as [date-time, offset or null, utc].
common::json::Value capture_time_json(const grouping::CaptureTime& t) {
  // The offset slot is null both for a UTC time and for a local time without an offset, so a local
  // time with offset 120 writes [text, 120, false] and a UTC time writes [text, null, true].
  bool utc = t.kind == grouping::CaptureTime::Kind::Utc;
  return common::json::Value::array(
      {t.time.text(), utc || !t.offset_minutes ? common::json::Value(nullptr) : common::json::Value(*t.offset_minutes),
       utc});
}

// The shape is checked before in[0], in[1] and in[2] are read; a UTC entry that carries an offset
// is refused rather than silently dropped, so the form capture_time_json writes is the only UTC
// form accepted.
grouping::CaptureTime read_capture_time(const common::json::In& in) {
  if (!in.value().is_array() || in.size() != 3) in.fail_type("a sequence of 3 elements");
  auto text = in[0].as<std::string>();
  auto offset = in[1].as<std::optional<int32_t>>();
  bool utc = in[2].as<bool>();
  // An unparsable date-time is reported against element 0, not against the whole array.
  auto time = grouping::DateTime::parse(text);
  if (!time) in[0].fail("invalid date-time `" + text + "`");
  if (utc) {
    if (offset) in[1].fail("a UTC time has no offset");
    return grouping::CaptureTime::utc(*time);
  }
  // A null offset stays absent here, matching the null capture_time_json writes for a local time
  // without one.
  return grouping::CaptureTime::local(*time, offset);
}

// The element order is latitude then longitude, the same order position_json writes.
grouping::Position read_position(const common::json::In& in) {
  if (!in.value().is_array() || in.size() != 2) in.fail_type("a sequence of 2 elements");
  return {in[0].as<double>(), in[1].as<double>()};
}

common::json::Value position_json(const grouping::Position& p) {
  return common::json::Value::array({p.latitude, p.longitude});
}

using common::json::Field;

// The order of these entries is the key order written; "time" and "gps" are optional members read
// and written through the array codecs above instead of as objects.
constexpr auto kSavedItemFields = std::tuple{
    Field{"id", &review::SavedItem::id},
    Field{"video", &review::SavedItem::video},
    Field{"screenshot", &review::SavedItem::screenshot},
    Field{"whatsapp", &review::SavedItem::whatsapp},
    Field{"path", &review::SavedItem::path},
    common::json::Coded{"time", &review::SavedItem::time, read_capture_time, capture_time_json},
    common::json::Coded{"gps", &review::SavedItem::gps, read_position, position_json},
    Field{"place", &review::SavedItem::place},
    Field{"device", &review::SavedItem::device},
    Field{"file_count", &review::SavedItem::file_count},
    Field{"has_raw", &review::SavedItem::has_raw},
    Field{"raw_only", &review::SavedItem::raw_only},
};

}  // namespace

// Two strings, path first and identity second, the same order to_json writes.
DirectoryPair DirectoryPair::read_json(const common::json::In& in) {
  if (!in.value().is_array() || in.size() != 2) in.fail_type("a sequence of 2 elements");
  return {in[0].as<std::string>(), in[1].as<std::string>()};
}

common::json::Value DirectoryPair::to_json() const { return common::json::Value::array({path, identity}); }

namespace review {

// Only two values of kind and origin survive as flags: a Video kind and a WhatsApp origin. Any
// other kind comes back from to_item as Photo and any other origin as Unknown.
SavedItem SavedItem::from_item(const grouping::Item& item) {
  return {item.id,   item.kind == grouping::MediaKind::Video, item.screenshot,
          item.origin == grouping::MediaOrigin::WhatsApp,    item.path,
          item.time, item.gps,    item.place,  item.device, item.file_count, item.has_raw, item.raw_only};
}

// Fields not copied here keep the default of a fresh grouping::Item, which is how assigned and
// adjusted come back false.
grouping::Item SavedItem::to_item() const {
  grouping::Item item;
  item.id = id;
  item.kind = video ? grouping::MediaKind::Video : grouping::MediaKind::Photo;
  item.screenshot = screenshot;
  item.origin = whatsapp ? grouping::MediaOrigin::WhatsApp : grouping::MediaOrigin::Unknown;
  item.path = path;
  item.time = time;
  item.gps = gps;
  item.place = place;
  item.device = device;
  item.file_count = file_count;
  item.has_raw = has_raw;
  item.raw_only = raw_only;
  return item;
}

SavedItem SavedItem::read_json(const common::json::In& in) {
  return common::json::read_struct<SavedItem>(in, "SavedItem", kSavedItemFields);
}

common::json::Value SavedItem::to_json() const { return common::json::write_fields(*this, kSavedItemFields); }

}  // namespace review

namespace {

// Only keys marked with this presence may be missing from the JSON; the directory lists use it so
// that they read as empty when absent.
constexpr auto kDefaulted = common::json::Presence::Defaulted;

constexpr auto kBlueprintFields = std::tuple{
    Field{"id", &Blueprint::id},
    Field{"session_id", &Blueprint::session_id},
    Field{"revision", &Blueprint::revision},
    Field{"plan", &Blueprint::plan},
    Field{"execution", &Blueprint::execution},
    Field{"raw_export_plan", &Blueprint::raw_export_plan},
    Field{"review_items", &Blueprint::review_items},
    Field{"protected_directories", &Blueprint::protected_directories, kDefaulted},
};

constexpr auto kBindingFields = std::tuple{
    Field{"selected_item_ids", &Binding::selected_item_ids},
    Field{"execution", &Binding::execution},
    Field{"raw_export_plan", &Binding::raw_export_plan},
    Field{"inherited_directories", &Binding::inherited_directories, kDefaulted},
};

}  // namespace

Blueprint Blueprint::read_json(const common::json::In& in) {
  return common::json::read_struct<Blueprint>(in, "Blueprint", kBlueprintFields);
}

common::json::Value Blueprint::to_json() const { return common::json::write_fields(*this, kBlueprintFields); }

Binding Binding::read_json(const common::json::In& in) {
  return common::json::read_struct<Binding>(in, "Binding", kBindingFields);
}

common::json::Value Binding::to_json() const { return common::json::write_fields(*this, kBindingFields); }

// The highest rowid is taken as the newest. No row is an empty optional rather than an error,
// while a query failure or an unparsable blueprint fails the call.
common::Result<std::optional<Blueprint>> latest(common::sqlite::Connection& conn, const std::string& session_id) {
  auto text = conn.query_text("SELECT blueprint_json FROM move_blueprints WHERE session_id=?1 ORDER BY rowid DESC LIMIT 1",
                              {session_id});
  if (!text) return std::unexpected(text.error().message);
  if (!*text) return std::optional<Blueprint>{};
  auto blueprint = common::json::from_text<Blueprint>(**text);
  NORVALE_TRY(blueprint);
  return std::optional<Blueprint>(std::move(*blueprint));
}

// Unlike latest, a missing row here is an error carrying kBlueprintUnavailable.
common::Result<Blueprint> load(common::sqlite::Connection& conn, const std::string& blueprint_id) {
  auto text = conn.query_text("SELECT blueprint_json FROM move_blueprints WHERE id=?1", {blueprint_id});
  if (!text) return std::unexpected(text.error().message);
  if (!*text) return std::unexpected(std::string(kBlueprintUnavailable));
  return common::json::from_text<Blueprint>(**text);
}

// Only history rows in the stored Applied state match, so an undone batch stops contributing its
// ids. The ids of all matching bindings are unioned, so an id named by two bindings appears once,
// and one unparsable binding fails the whole call.
common::Result<std::set<std::string>> completed(common::sqlite::Connection& conn, const std::string& session_id) {
  auto st = conn.prepare(
      "SELECT b.binding_json FROM move_batch_bindings b JOIN move_blueprints p ON p.id=b.blueprint_id "
      "JOIN execution_move_history h ON h.move_id=b.execution_id WHERE p.session_id=?1 AND h.state=?2");
  if (!st) return std::unexpected(st.error().message);
  st->bind_all({session_id, execution::stored(execution::HistoryState::Applied)});
  std::set<std::string> items;
  // Steps until the statement reports no further row; a step error ends the loop with that error.
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) return items;
    auto binding = common::json::from_text<Binding>(st->text(0));
    NORVALE_TRY(binding);
    items.insert(binding->selected_item_ids.begin(), binding->selected_item_ids.end());
  }
}

}  // namespace move_batches

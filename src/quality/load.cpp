// The evidence of a review as the plan derivation reads it.
#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <unordered_map>

#include "common/error.hpp"
#include "grouping/input.hpp"
#include "preparation/capture_evidence.hpp"
#include "quality/evidence.hpp"

namespace quality::evidence {
namespace {

// One capture_time_evidence row, kept as stored text: the source word, the time value and the
// strength word. backing_row parses it only when it checks the row.
struct TimeRow {
  std::string source, value, strength;
};

namespace capture_evidence = preparation::capture_evidence;
using capture_evidence::TimeSource;

// Groups every capture-time row of the root's present files by item id. The item id is the asset
// group id when the file belongs to one, else the file's own id, matching Candidate::item_id.
// Within an item, rows come best source first and then by relative path, so the first match found
// by backing_row is also the best.
[[nodiscard]] Result<std::map<std::string, std::vector<TimeRow>>> time_rows(common::sqlite::Connection& conn,
                                                                            const std::string& root_id) {
  auto st = conn.prepare(
      "SELECT coalesce(gm.asset_group_id,m.id),e.source,e.value_utc_or_local,e.strength FROM capture_time_evidence e "
      "JOIN media_files m ON m.id=e.media_file_id LEFT JOIN asset_group_members gm ON gm.media_file_id=m.id WHERE "
      "m.root_id=?1 AND m.missing=0 ORDER BY CASE e.source WHEN ?2 THEN 0 WHEN ?3 THEN 1 WHEN ?4 THEN 2 "
      "WHEN ?5 THEN 3 WHEN ?6 THEN 4 WHEN ?7 THEN 5 WHEN ?8 THEN 6 ELSE 7 END,m.relative_path");
  if (!st) return std::unexpected(st.error().text());
  st->bind(1, root_id);
  // The sources best first; the rest are ignored.
  static_assert(capture_evidence::kTimeSources == 7);
  // Placeholders ?2 to ?8 take the stored words of the seven sources in enum order, so source 0
  // sorts as 0. A source matching none of them sorts as 7. The static_assert keeps the query's
  // seven slots in step with the enum.
  for (size_t i = 0; i < capture_evidence::kTimeSources; ++i)
    st->bind(static_cast<int>(i) + 2, capture_evidence::stored(static_cast<TimeSource>(i)));
  std::map<std::string, std::vector<TimeRow>> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error().text());
    // A step that yields no row ends the result, and the map is then complete.
    if (!*row) return out;
    out[st->text(0)].push_back({st->text(1), st->text(2), st->text(3)});
  }
}

// The row behind the item's capture time: the first usable one that reads as
// exactly that time.
const TimeRow* backing_row(const ::grouping::Item& item, const std::vector<TimeRow>& rows) {
  // An item without a capture time has no backing row.
  if (!item.time) return nullptr;
  for (const TimeRow& row : rows) {
    const auto source = capture_evidence::parse_source(row.source);
    // A row with an unknown source, or with a strength that counts rejects, is skipped even if its
    // time would match.
    if (!source || !capture_evidence::counts(*source, capture_evidence::parse_strength(row.strength))) continue;
    // The row is parsed the way the grouping parses it, so equality means this row yields exactly
    // the item's time.
    if (::grouping::input::parse_capture_time(row.source, row.value) == item.time) return &row;
  }
  return nullptr;
}

int64_t seconds_since_epoch(const ::grouping::DateTime& t) {
  // Whole seconds only: day 1 with nanos worth 3.5 s gives 86'400 + 3 = 86'403, and the sub-second
  // part is dropped.
  return t.date.days * 86'400 + t.nanos / ::grouping::kNanosPerSecond;
}

}  // namespace

Result<apply::Evidence> load_for_items(common::sqlite::Connection& conn, const std::string& root_id,
                                       std::span<const ::grouping::Item> items, Kind kind) {
  // The keys are views into the items' ids, so the span must outlive this map. For a duplicate id,
  // emplace keeps the first item.
  std::unordered_map<std::string_view, const ::grouping::Item*> by_id;
  std::set<std::string> ids;
  for (const auto& item : items) {
    by_id.emplace(item.id, &item);
    ids.insert(item.id);
  }
  // Candidates are limited to these ids, while the time rows cover the whole root and are picked
  // by lookup below.
  auto found = candidates(conn, root_id, ids);
  NORVALE_TRY(found);
  auto times = time_rows(conn, root_id);
  NORVALE_TRY(times);

  // This shared empty list goes to backing_row for an item with no time rows.
  static const std::vector<TimeRow> kNoRows;
  // One prepared statement serves every candidate in the loop.
  auto stored_evidence = StoredEvidence::open(conn, kind);
  NORVALE_TRY(stored_evidence);
  apply::Evidence out;
  for (const Candidate& candidate : *found) {
    auto item = by_id.find(candidate.item_id);
    if (item == by_id.end()) continue;
    // Portable evidence, and pixel evidence of a RAW file, are checked
    // against the file's content.
    if (kind == Kind::Portable || (kind == Kind::Pixel && is_raw_path(candidate.path))) out.note_files_read();
    auto stored = stored_evidence->read(candidate);
    NORVALE_TRY(stored);
    if (!*stored) continue;
    // This drops stale records and stored failures (Unsupported, Error). A record whose state
    // cannot be read also fails this test.
    if (state_of(**stored) != EvidenceState::Ready) continue;

    const ::grouping::Item& it = *item->second;
    apply::PhotoEvidence record;
    record.item_id = it.id;
    auto rows = times->find(it.id);
    const TimeRow* row = backing_row(it, rows == times->end() ? kNoRows : rows->second);
    // A date without a time of day cannot tell frames of a burst apart.
    const auto source = row ? capture_evidence::parse_source(row->source) : std::nullopt;
    // Only a backing row whose source is not a file-name date sets the capture instant. With no
    // backing row, capture and camera_clock keep their defaults.
    if (source && *source != TimeSource::FilenameDate) {
      using Instant = apply::CaptureInstant;
      record.capture = Instant{seconds_since_epoch(it.time->time),
                               it.time->kind == ::grouping::CaptureTime::Kind::Utc ? Instant::Kind::Utc
                                                                                   : Instant::Kind::Local};
      // Only the two EXIF sources count as the camera's own clock.
      record.camera_clock = *source == TimeSource::ExifOriginal || *source == TimeSource::ExifDigitized;
    }
    record.device_label = it.device;
    record.raw_only = it.raw_only;
    // The stored JSON is moved into the record, and stored is not read again.
    record.evidence = std::move(**stored);
    record.item_bytes = candidate.item_bytes;
    record.kind = kind;
    out.insert(std::move(record));
  }
  return out;
}

}  // namespace quality::evidence

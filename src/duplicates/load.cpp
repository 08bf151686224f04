/*
 * Builds the duplicates report the plan works from and applies the user's choice of copy to keep.
 * load_stored reads the stored report of a session that checks duplicates and derives a view from
 * it, trimmed by without_whatsapp_sent when the setting is on; load returns only that view.
 * keep_copy edits the stored report and rebuilds the view from it, so the view is never what gets
 * written back.
 */
#include "duplicates/load.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "store/grouping_input.hpp"

namespace duplicates {

using grouping::duplicates_report::DuplicateSet;
using grouping::duplicates_report::Evidence;
using grouping::duplicates_report::Report;
using grouping::duplicates_report::Unit;

namespace {

bool in_sent_folder(const Evidence& file) { return store::grouping_input::in_whatsapp_sent_folder(file.relative_path); }

uint64_t copied_files(const Report& report) {
  uint64_t n = 0;
  for (const auto& set : report.sets)
    for (const auto& copy : set.copies) n += copy.files.size();
  return n;
}

}  // namespace

Report without_whatsapp_sent(Report report) {
  std::vector<DuplicateSet> sets;
  for (auto& set : report.sets) {
    std::vector<Unit> units;
    // The retained unit goes first, so it stays retained if it survives; otherwise the first
    // surviving copy takes its place. For example, with R in a Sent folder and copies C1 and C2,
    // C1 becomes retained and C2 its copy.
    units.push_back(std::move(set.retained));
    for (auto& copy : set.copies) units.push_back(std::move(copy));
    std::erase_if(units, [](const Unit& u) { return std::ranges::any_of(u.files, in_sent_folder); });
    // A set needs a retained unit and at least one copy.
    if (units.size() < 2) continue;
    DuplicateSet kept{std::move(units.front()), {}};
    for (size_t i = 1; i < units.size(); ++i) kept.copies.push_back(std::move(units[i]));
    sets.push_back(std::move(kept));
  }
  report.sets = std::move(sets);
  for (auto& group : report.partial_matches) std::erase_if(group, in_sent_folder);
  std::erase_if(report.partial_matches, [](const auto& group) { return group.size() < 2; });
  // Recounted, since removed copies no longer count as extra files.
  report.extra_files = copied_files(report);
  return report;
}

bool StoredReport::keep_copy(std::string_view unit_id) {
  auto names_copy = [&](const DuplicateSet& set) {
    return std::ranges::any_of(set.copies, [&](const Unit& u) { return u.id == unit_id; });
  };
  if (std::ranges::none_of(view.sets, names_copy)) return false;
  // A copy of the view is a copy of the stored report as well: trimming only
  // removes units, and a stored retained unit that stays is retained in the
  // view too.
  auto set = std::ranges::find_if(stored.sets, names_copy);
  // Covers a view set that has no counterpart in the stored report.
  if (set == stored.sets.end()) return false;
  auto copy = std::ranges::find_if(set->copies, [&](const Unit& u) { return u.id == unit_id; });
  std::swap(set->retained, *copy);
  stored.extra_files = copied_files(stored);
  // The view is rebuilt rather than edited, so it always derives from the stored report.
  view = exclude_whatsapp_sent ? without_whatsapp_sent(stored) : stored;
  return true;
}

common::Result<std::optional<StoredReport>> load_stored(common::sqlite::Connection& conn,
                                                        const std::string& session_id) {
  auto text = conn.query_text(
      "SELECT e.report_json FROM sort_scan_evidence e JOIN sort_sessions s ON s.id=e.session_id "
      "WHERE e.session_id=?1 AND s.check_duplicates=1",
      {session_id});
  // The join yields no text when the session does not check duplicates, which becomes no report
  // below.
  if (!text) return std::unexpected(text.error().message);
  std::optional<Report> stored;
  if (*text) {
    auto read = common::json::from_text<Report>(**text);
    NORVALE_TRY(read);
    stored = std::move(*read);
  }
  // The setting is read even without a report, so that a broken settings
  // row shows up at once rather than with the first report.
  auto exclude = store::grouping_input::exclude_whatsapp_sent(conn);
  NORVALE_TRY(exclude);
  if (!stored) return std::optional<StoredReport>{};
  StoredReport out{std::move(*stored), {}, *exclude};
  out.view = out.exclude_whatsapp_sent ? without_whatsapp_sent(out.stored) : out.stored;
  return out;
}

common::Result<std::optional<Report>> load(common::sqlite::Connection& conn, const std::string& session_id) {
  auto loaded = load_stored(conn, session_id);
  NORVALE_TRY(loaded);
  if (!*loaded) return std::optional<Report>{};
  return std::optional<Report>(std::move((*loaded)->view));
}

}  // namespace duplicates

// The duplicates report of a review session as the plan uses it.
//
// The stored report is the scan's whole finding. When the user keeps
// WhatsApp "Sent" folders out of the plan, the plan sees a view of it without
// the units and files that lie in such a folder. Loading never writes; the
// stored report changes only with a new scan and with the choice of which
// copy to keep, which goes through StoredReport::keep_copy so that the units
// the view leaves out stay in the stored report (writing the view back would
// lose them for good, even after the setting is turned off).
//
//   auto loaded = duplicates::load_stored(conn, session_id);   // in the edit's transaction
//   if (!(*loaded)->keep_copy(unit_id)) refuse(...);
//   store(common::json::to_text((*loaded)->stored));
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "grouping/duplicates_report.hpp"

namespace duplicates {

// The report the plan uses: none when the session does not check duplicates
// or its scan made none; trimmed of WhatsApp "Sent" files when the setting is
// on. A database error or an unreadable stored text is the error.
[[nodiscard]] common::Result<std::optional<grouping::duplicates_report::Report>> load(common::sqlite::Connection& conn,
                                                                                      const std::string& session_id);

// The stored report together with the view that load returns.
struct StoredReport {
  grouping::duplicates_report::Report stored;
  grouping::duplicates_report::Report view;
  bool exclude_whatsapp_sent = false;

  // Makes the copy named `unit_id` (exactly) of a set of the view that set's
  // retained unit, in the stored report; the unit retained so far takes the
  // chosen copy's place among the copies, and the view is made anew. False,
  // with nothing changed, when no set of the view has such a copy; a
  // retained unit is not a copy.
  [[nodiscard]] bool keep_copy(std::string_view unit_id);
};

// As load, with the untrimmed stored report kept for writing back.
[[nodiscard]] common::Result<std::optional<StoredReport>> load_stored(common::sqlite::Connection& conn,
                                                                      const std::string& session_id);

// The report without the units that have a file in a WhatsApp "Sent" folder
// (a set left with one unit goes; the first unit left is the retained one)
// and without such files in partial matches (a group left with one file
// goes); "extraFiles" counts the copies left.
grouping::duplicates_report::Report without_whatsapp_sent(grouping::duplicates_report::Report report);

}  // namespace duplicates

// Stored executions: reading them back with their live state, listing the
// unfinished ones, recording a finished one, and the destination folders an
// execution created. Nothing here takes a lock; each call runs on the
// connection it is given, inside the caller's transaction where there is one.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "execution/paths.hpp"
#include "execution/records.hpp"

namespace execution {

using common::Result;

// The database's text for a query that had to return a row and returned none.
inline constexpr const char* NO_ROWS = "Query returned no rows";

struct Intent {
  Execution execution;  // as stored, without the live state
  std::string text;     // the stored JSON text
};

[[nodiscard]] Result<Intent> read_intent(common::sqlite::Connection& conn, const std::string& id);
// The execution of `read_intent` alone, read from the stored text where the
// database holds it: a long execution's text is megabytes, and a copy of it
// fresh memory.
[[nodiscard]] Result<Execution> read_stored(common::sqlite::Connection& conn, const std::string& id);
// The stored execution with its live state laid over it.
[[nodiscard]] Result<Execution> load(common::sqlite::Connection& conn, const std::string& id);
// Executions in APPLYING, RECOVERY_REQUIRED or INTERRUPTED, oldest first.
[[nodiscard]] Result<std::vector<std::string>> pending_ids(common::sqlite::Connection& conn);
// Records an execution whose every operation committed, in its own transaction:
// APPLIED, the move history, every preview invalidated, and for an Undo the
// undone move's RAW export stopped.
[[nodiscard]] Result<void> mark_applied(common::sqlite::Connection& conn, const Execution& execution);
// Stores the execution, whose JSON is `text`, as a PREVIEW.
[[nodiscard]] Result<void> insert_preview(common::sqlite::Connection& conn, const Execution& execution,
                                          const std::string& text);
// Every stored PREVIEW becomes INVALIDATED: only the newest preview may be applied.
[[nodiscard]] Result<void> invalidate_previews(common::sqlite::Connection& conn);

// (folder path, identity) pairs.
using CreatedDirectories = std::vector<std::pair<std::string, std::string>>;

// Folders the execution created, then those it inherits from earlier batches.
[[nodiscard]] Result<CreatedDirectories> created_directories(common::sqlite::Connection& conn, const std::string& id);
inline constexpr std::string_view kCreatedFolderChanged = "Created destination directory changed before operation";

// Every created folder at or above target must still have its recorded
// identity; otherwise kCreatedFolderChanged.
[[nodiscard]] Result<void> check_created(const CreatedDirectories& created, const std::string& target);

// check_created for targets checked together at one moment (one chunk of the
// move loop): each created folder is compared with its recorded identity
// once, and `changed` is the failure text.
class CreatedChecks {
 public:
  CreatedChecks(const CreatedDirectories& created, std::string changed)
      : created_(created), changed_(std::move(changed)) {}
  [[nodiscard]] Result<void> check(const std::string& target);

 private:
  const CreatedDirectories& created_;
  std::string changed_;
  std::unordered_set<std::string> proved_;
};
// The folders once each (compared by directory_key), preferring the text of
// a folder this execution created.
[[nodiscard]] Result<std::vector<std::string>> distinct_directories(common::sqlite::Connection& conn,
                                                                    const std::string& id,
                                                                    const std::vector<std::string>& folders);

}  // namespace execution

// Proving and recording that a file operation reached its destination, and
// reconciling an unfinished execution with what is on disk. Reconciliation
// never renames, copies or deletes a media file: it only records verdicts.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "execution/executions.hpp"
#include "execution/records.hpp"
#include "platform/workers.hpp"

namespace execution {

// Records the operation's current journal phase (its own autocommit write).
[[nodiscard]] common::Result<void> record_phase(common::sqlite::Connection& conn, const std::string& execution_id,
                                                const Operation& operation, Phase phase);

}  // namespace execution

namespace execution::recovery {

// The disk proves the operation complete: no source and no claimed source,
// the destination is the planned file with the expected identity (and, with
// `content`, the planned SHA-256), and no folder the execution created above
// it was replaced.
inline constexpr std::string_view kCreatedFolderReplaced = "Created destination directory was replaced";

// `created` checks the created folders for operations verified together;
// without it they are read from the journal and checked for this one.
[[nodiscard]] common::Result<void> verify_committed(common::sqlite::Connection& conn, const std::string& execution_id,
                                                    const Operation& operation, bool content,
                                                    CreatedChecks* created = nullptr);

// Writes the file's new place into the inventory and marks the journal row
// COMMITTED. Runs inside the caller's transaction.
[[nodiscard]] common::Result<void> record_committed(common::sqlite::Connection& conn, const std::string& execution_id,
                                                    const Operation& operation);

// verify_committed and record_committed for operations verified and
// recorded one after another (a chunk of the move loop, inside its one
// transaction): each statement is prepared once for all of them.
class Committer {
 public:
  Committer(common::sqlite::Connection& conn, std::string execution_id);
  [[nodiscard]] common::Result<void> verify(const Operation& operation, bool content, CreatedChecks* created = nullptr);
  [[nodiscard]] common::Result<void> record(const Operation& operation);
  // verify (without content) of each operation, in their order: what each
  // asks the disk is asked for all of them first, on the crew's threads.
  [[nodiscard]] std::vector<common::Result<void>> verify_all(const std::vector<const Operation*>& operations,
                                                             CreatedChecks& created, platform::workers::Crew& crew);
  // verify_all, each operation recorded after it is proved, in order, up to
  // the first failure of either, which is returned. The records are written
  // while the crew asks the disk (the journal rows they rewrite are read
  // first): a record that a later failure makes premature stays in the
  // caller's transaction, which that failure rolls back.
  [[nodiscard]] common::Result<void> prove_and_record_all(const std::vector<const Operation*>& operations,
                                                          CreatedChecks& created, platform::workers::Crew& crew);

 private:
  // The destination identity the journal row of the operation proves.
  [[nodiscard]] common::Result<std::optional<std::string>> expected(const Operation& operation);
  // The slot's statement, reset, or prepared the first time.
  [[nodiscard]] common::Result<common::sqlite::Statement*> statement(std::optional<common::sqlite::Statement>& slot,
                                                                     std::string_view sql);

  common::sqlite::Connection& conn_;
  std::string execution_id_;
  std::optional<common::sqlite::Statement> journal_, root_, moved_, place_, committed_;
};

// verify_committed with content, flushes of the destination and both folders,
// then record_committed in a transaction of its own.
[[nodiscard]] common::Result<void> commit(common::sqlite::Connection& conn, const std::string& execution_id,
                                          const Operation& operation);

// Compares every operation and planned folder of an unfinished execution
// with the disk, records each verdict and sets the status to
// RECOVERY_REQUIRED, INTERRUPTED or (after the finishing steps) APPLIED.
// `parent` is the execution an Undo or Redo reverses.
[[nodiscard]] common::Result<void> reconcile_snapshot(common::sqlite::Connection& conn, Execution execution,
                                                      const std::optional<Execution>& parent);

}  // namespace execution::recovery

namespace execution::recovery {

// The journal row of one operation.
struct JournalRow {
  Phase phase = Phase::Prepared;
  std::optional<std::string> destination_identity;
  std::optional<std::string> temporary_identity;
};
[[nodiscard]] common::Result<JournalRow> journal_row(common::sqlite::Connection& conn, const std::string& execution_id,
                                                     uint64_t ordinal);

// The identity the destination must have: the recorded one, else for a
// same-volume rename the source's (a rename keeps it), else none.
std::optional<std::string> expected_identity(const Operation& operation, const JournalRow& row);

// What the journal proves about a copy an earlier run left part-way. Each
// holds only when the journal phase, the recorded identities, sizes,
// metadata signatures and SHA-256 contents all agree.
namespace proof {
// The temporary file is this operation's own partial copy (or the empty file
// reserved just before its identity was recorded), no destination exists and
// the source is intact: discarding the partial copy loses nothing.
bool own_temporary(const Operation& operation, const JournalRow& row);
// The published destination is the verified copy and the source is intact
// and still in place: the copy only has to remove the source.
bool published(const Operation& operation, const JournalRow& row);
// The source was claimed under its recovery name, is intact there and the
// published destination is the verified copy.
bool claimed(const Operation& operation, const JournalRow& row);
}  // namespace proof

}  // namespace execution::recovery

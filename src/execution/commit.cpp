/*
 * Proves that a journaled file operation reached its destination, writes that into the inventory
 * and journal, and reconciles an unfinished execution with what is on disk. commit verifies with
 * content, flushes the file and both parent folders, then records in an immediate transaction of
 * its own. Committer keeps its prepared statements across a chunk of operations; its batch methods
 * put the disk questions on a crew's threads but judge, check and record on the calling thread,
 * the only one that uses the connection. Reconciliation checks each planned folder and then each
 * operation, writes one verdict per journal row, and reconcile_snapshot derives the execution's
 * status from those verdicts and the problems they raised.
 */
#include "execution/commit.hpp"

#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "execution/checked_fs.hpp"
#include "execution/executions.hpp"
#include "execution/fault_points.hpp"
#include "execution/history.hpp"
#include "execution/paths.hpp"
#include "execution/snapshot.hpp"
#include "execution/source_directories.hpp"
#include "execution/undo_cleanup.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "platform/fs.hpp"
#include "platform/workers.hpp"
#include "store/portable_paths.hpp"

namespace execution {
namespace {

using common::fail;

// Returned whenever a disk question was not asked, found a path that must be gone, or the
// destination did not match; the unconfirmed case is kept apart from real inspection errors, which
// pass through with their own text.
constexpr const char* kNotProved = "Cannot prove filesystem operation committed";

// An absent error becomes SQL NULL, so a verdict without text clears the error column instead of
// storing an empty string.
common::sqlite::Param text_or_null(const std::optional<std::string>& v) {
  return v ? common::sqlite::Param(*v) : common::sqlite::Param(common::sqlite::Null{});
}

}  // namespace

// Only the phase column changes; state, error and the recorded identities keep their values.
common::Result<void> record_phase(common::sqlite::Connection& conn, const std::string& execution_id,
                                  const Operation& operation, Phase phase) {
  // Run through conn.execute with no transaction opened here, so the phase is durable as soon as
  // this returns.
  if (auto r = conn.execute("UPDATE execution_journal SET phase=?1 WHERE execution_id=?2 AND ordinal=?3",
                            {stored(phase), execution_id, static_cast<int64_t>(operation.ordinal)});
      !r)
    return fail(r.error());
  return {};
}

namespace recovery {

namespace {

// Shared by journal_row and Committer::expected, so both read the columns in the order
// read_journal_row takes them: 0 phase, 1 destination identity, 2 temporary identity.
constexpr std::string_view kJournalRowSql =
    "SELECT phase,destination_identity,temporary_identity FROM execution_journal WHERE execution_id=?1 AND "
    "ordinal=?2";

// Steps once and leaves the statement unreset; the caller resets it or drops it. A missing row
// fails with NO_ROWS and an unknown phase text fails in parse_stored.
common::Result<JournalRow> read_journal_row(common::sqlite::Statement& st, const std::string& execution_id,
                                            uint64_t ordinal) {
  st.bind(1, execution_id).bind(2, static_cast<int64_t>(ordinal));
  auto row = st.step();
  if (!row) return fail(row.error());
  if (!*row) return fail(NO_ROWS);
  auto phase = parse_stored<Phase>(st.text(0));
  if (!phase) return fail(phase.error());
  return JournalRow{*phase, st.opt_text(1), st.opt_text(2)};
}

}  // namespace

// Prepares a fresh statement on every call, which suits reconciliation's one row per operation.
common::Result<JournalRow> journal_row(common::sqlite::Connection& conn, const std::string& execution_id,
                                       uint64_t ordinal) {
  auto st = conn.prepare(kJournalRowSql);
  if (!st) return fail(st.error());
  return read_journal_row(*st, execution_id, ordinal);
}

// Example: a SameVolumeMove whose row has no destination identity yet expects the source's
// identity; a CopyVerifyDelete in the same state expects none, and judge then reports it as not
// proved.
std::optional<std::string> expected_identity(const Operation& operation, const JournalRow& row) {
  if (row.destination_identity) return row.destination_identity;
  if (operation.semantics == Semantics::SameVolumeMove) return operation.sourceIdentity;
  return std::nullopt;
}

namespace proof {
namespace {

// present and absent both answer false when exists fails, so a path that cannot be inspected
// satisfies neither and every proof below fails closed.
bool present(const std::string& path) {
  auto e = platform::filesystem::exists(path);
  return e && *e;
}
bool absent(const std::string& path) {
  auto e = platform::filesystem::exists(path);
  return e && !*e;
}
// Every proof returns false unless the operation is a CopyVerifyDelete, the only kind with a
// temporary and a recovery name.
bool copy(const Operation& op) { return op.semantics == Semantics::CopyVerifyDelete; }

}  // namespace

bool own_temporary(const Operation& op, const JournalRow& row) {
  if (!copy(op) || !present(op.temporary) || !absent(op.destination) || !absent(op.sourceRecovery)) return false;
  // link_status does not follow a link, so a link left at the temporary path is never taken as the
  // copy.
  auto own = platform::link_status(op.temporary);
  if (!own || !own->is_file()) return false;
  const platform::FileStatus& st = *own;
  bool ours = false;
  if (row.temporary_identity) {
    ours = platform::filesystem::identity_text(st) == *row.temporary_identity;
  } else {
    // Reserved (created exclusively under this execution's own name) but
    // stopped before its identity was recorded: nothing was copied into it yet.
    // A copy made again after its partial copy was discarded keeps the later
    // phase the earlier run reached, as phases are only written forward.
    ours = row.phase >= Phase::Copying && row.phase < Phase::Committed && st.size == 0;
  }
  // Whichever way the temporary is proved its own, the source must still be the planned file with
  // its planned identity, or discarding the copy could lose data.
  return ours && platform::filesystem::matches(op.source, planned(op), op.sourceIdentity);
}

bool published(const Operation& op, const JournalRow& row) {
  // The range relies on the Phase order: any phase from Verified through DeletingSource, with a
  // recorded destination identity.
  if (!copy(op) || !row.destination_identity || row.phase < Phase::Verified || row.phase > Phase::DeletingSource)
    return false;
  if (!absent(op.temporary) || !absent(op.sourceRecovery)) return false;
  return platform::filesystem::matches(op.destination, planned(op), *row.destination_identity) &&
         platform::filesystem::matches(op.source, planned(op), op.sourceIdentity);
}

bool claimed(const Operation& op, const JournalRow& row) {
  if (!copy(op) || !row.destination_identity) return false;
  // Only these two phases, when the source may already be under its recovery name. The caller asks
  // this only when the recovery path exists, so it is not tested again.
  if (row.phase != Phase::DeletingSource && row.phase != Phase::SourceClaimed) return false;
  if (!absent(op.source) || !absent(op.temporary)) return false;
  return platform::filesystem::matches(op.destination, planned(op), *row.destination_identity) &&
         platform::filesystem::matches(op.sourceRecovery, planned(op), op.sourceIdentity);
}

}  // namespace proof

Committer::Committer(common::sqlite::Connection& conn, std::string execution_id)
    : conn_(conn), execution_id_(std::move(execution_id)) {}

// Prepares on the first call and stores the statement in the slot; later calls reset it and return
// the same pointer, which stays valid while the Committer lives. A failed reset is returned as an
// error.
common::Result<common::sqlite::Statement*> Committer::statement(std::optional<common::sqlite::Statement>& slot,
                                                                std::string_view sql) {
  if (slot) {
    if (auto r = slot->reset(); !r) return fail(r.error());
    return &*slot;
  }
  auto st = conn_.prepare(sql);
  if (!st) return fail(st.error());
  return &slot.emplace(std::move(*st));
}

namespace {

// What verification asks the disk about one operation, in its order; a
// question is not asked once an earlier answer decides.
struct Seen {
  // An empty optional means the question was never asked, which judge reads as not proved.
  std::optional<common::Result<bool>> recovery, source;
  bool destination = false;
};

// Asks in order and stops early: a failed or present recovery path ends it, then a failed or
// present source, or no expected identity. With content the destination is compared through
// matches, otherwise through unchanged.
Seen look(const Operation& op, const std::optional<std::string>& expected, bool content) {
  Seen seen;
  seen.recovery = platform::filesystem::exists(op.sourceRecovery);
  if (!*seen.recovery || **seen.recovery) return seen;
  seen.source = platform::filesystem::exists(op.source);
  if (!*seen.source || **seen.source || !expected) return seen;
  seen.destination = content ? platform::filesystem::matches(op.destination, planned(op), *expected)
                             : platform::filesystem::unchanged(op.destination, planned(op), *expected);
  return seen;
}

// For each of recovery and source: not asked gives kNotProved, an error passes through, present
// gives kNotProved. Example: recovery absent, source present, so look stops there and judge fails
// at the source with kNotProved.
common::Result<void> judge(const Seen& seen, const std::optional<std::string>& expected) {
  for (const auto* answer : {&seen.recovery, &seen.source}) {
    if (!*answer) return fail(kNotProved);
    if (!**answer) return fail((*answer)->error());
    if (***answer) return fail(kNotProved);
  }
  if (!expected || !seen.destination) return fail(kNotProved);
  return {};
}

}  // namespace

common::Result<std::optional<std::string>> Committer::expected(const Operation& op) {
  auto st = statement(journal_, kJournalRowSql);
  if (!st) return fail(st.error());
  // The row is read before the statement is reset, so the reset happens even when the read failed;
  // its own failure is ignored.
  auto row = read_journal_row(**st, execution_id_, op.ordinal);
  // Done with the row: the statement holds no read open past this point.
  (void)(*st)->reset();
  if (!row) return fail(row.error());
  return expected_identity(op, *row);
}

common::Result<void> Committer::verify(const Operation& op, bool content, CreatedChecks* checks) {
  auto expected_now = expected(op);
  if (!expected_now) return fail(expected_now.error());
  if (auto r = judge(look(op, *expected_now, content), *expected_now); !r) return r;

  // With shared checks the created-folder check reuses them; otherwise the created directories are
  // read from the journal for this one operation.
  if (checks) return checks->check(op.destination);
  auto created = created_directories(conn_, execution_id_);
  if (!created) return fail(created.error());
  CreatedChecks own(*created, std::string(kCreatedFolderReplaced));
  return own.check(op.destination);
}

std::vector<common::Result<void>> Committer::verify_all(const std::vector<const Operation*>& ops, CreatedChecks& checks,
                                                        platform::workers::Crew& crew) {
  std::vector<common::Result<std::optional<std::string>>> expected_identities;
  expected_identities.reserve(ops.size());
  // The journal is read here, on the connection's thread, before any job starts; jobs only read
  // this vector.
  for (const Operation* op : ops) expected_identities.push_back(expected(*op));
  // The disk's answers are independent of one another and of the journal
  // rows still to be written; they are asked on the crew's threads, then
  // judged here in order, as verify would judge them one by one. A job
  // that never answered leaves nothing seen, which proves nothing.
  std::vector<Seen> seen(ops.size());
  // Each job writes only its own seen[i], so no two jobs share an element; a failed identity read
  // leaves its Seen empty.
  crew.run(ops.size(), [&](size_t i) {
    if (expected_identities[i]) seen[i] = look(*ops[i], *expected_identities[i], false);
  });
  std::vector<common::Result<void>> out;
  out.reserve(ops.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    if (!expected_identities[i]) {
      out.push_back(fail(expected_identities[i].error()));
      continue;
    }
    auto judged = judge(seen[i], *expected_identities[i]);
    // A proved operation still fails if a folder the execution created above its destination was
    // replaced.
    out.push_back(judged ? checks.check(ops[i]->destination) : judged);
  }
  return out;
}

common::Result<void> Committer::prove_and_record_all(const std::vector<const Operation*>& ops, CreatedChecks& checks,
                                                     platform::workers::Crew& crew) {
  std::vector<common::Result<std::optional<std::string>>> expected_identities;
  expected_identities.reserve(ops.size());
  for (const Operation* op : ops) expected_identities.push_back(expected(*op));
  // The disk's questions go to the crew from a thread of their own; this
  // one, which alone uses the connection, records meanwhile and stops at
  // its first failure, as nothing after it is kept.
  std::vector<Seen> seen(ops.size());
  // Left empty for every operation after the first failed record, since the loop below stops
  // there.
  std::vector<std::optional<common::Result<void>>> recorded(ops.size());
  {
    // The jthread joins at the end of this block, so every job has finished or given up before
    // seen is read below.
    std::jthread asking([&] {
      crew.run(ops.size(), [&](size_t i) {
        if (expected_identities[i]) seen[i] = look(*ops[i], *expected_identities[i], false);
      });
    });
    for (size_t i = 0; i < ops.size(); ++i) {
      recorded[i] = record(*ops[i]);
      // Recording stops at the first failure; nothing after it would be kept once the caller's
      // transaction rolls back.
      if (!*recorded[i]) break;
    }
  }
  // Per operation, proof comes before its record: if operation 1's judge fails, that failure is
  // returned even though its record succeeded, and the caller's rollback discards that record.
  for (size_t i = 0; i < ops.size(); ++i) {
    if (!expected_identities[i]) return fail(expected_identities[i].error());
    if (auto judged = judge(seen[i], *expected_identities[i]); !judged) return judged;
    if (auto r = checks.check(ops[i]->destination); !r) return r;
    if (!recorded[i]) return fail(std::string(platform::workers::kDidNotFinish));
    if (!*recorded[i]) return *recorded[i];
  }
  return {};
}

common::Result<void> Committer::record(const Operation& op) {
  // Finds the path of the library root that holds the media file; no row or a NULL path fails with
  // NO_ROWS.
  auto root_st =
      statement(root_, "SELECT r.path FROM media_files m JOIN library_roots r ON r.id=m.root_id WHERE m.id=?1");
  if (!root_st) return fail(root_st.error());
  (*root_st)->bind(1, op.mediaFileId);
  auto found = (*root_st)->step();
  if (!found) return fail(found.error());
  if (!*found || (*root_st)->is_null(0)) return fail(NO_ROWS);
  const std::string root = (*root_st)->text(0);
  (void)(*root_st)->reset();
  std::string relative = op.destination;
  // Example: root /lib, destination /lib/2020/a.jpg stores 2020/a.jpg; a destination outside the
  // root keeps its whole path.
  if (auto below = store::portable_paths::relative_to(op.destination, root)) relative = below->native();
  if (!common::is_valid_utf8(relative)) return fail("Invalid path encoding");

  // One look at the destination gives its time and its identity. A link, or
  // a path that cannot be looked at, is read as it always was: the time from
  // what a link names, then the identity, which refuses a link.
  auto own = platform::link_status(op.destination);
  // Only a successful look at something that is not a link is reused; otherwise status is asked
  // and follows the link.
  const bool plain = own && !own->is_link();
  auto st = plain ? own : platform::status(op.destination);
  if (!st) return fail(st.error());
  auto modified = platform::modified_ns(*st);
  // A time that does not fit fails with its own message naming the destination.
  if (!modified) return fail(platform::modified_time_out_of_range(op.destination));
  const auto modified_ns = static_cast<int64_t>(*modified);

  // A rename keeps the file's time and the row its hash: most rows already
  // hold every value but the paths, and setting a column again, even to its
  // own value, rewrites the row's entry in each index that names it. The
  // paths alone are set where the rest already match, every column
  // otherwise; the row ends the same either way.
  auto moved = statement(moved_,
                         "UPDATE media_files SET absolute_path=?1,relative_path=?2 "
                         "WHERE id=?5 AND modified_ns=?3 AND missing=0 AND sha256 IS ?4");
  if (!moved) return fail(moved.error());
  (*moved)->bind_all({op.destination, relative, modified_ns, op.sha256, op.mediaFileId});
  if (auto r = (*moved)->run(); !r) return fail(r.error());
  // No changed row means some column differs or no row has that id; the full update then sets
  // every column.
  if (conn_.changes() == 0) {
    auto place = statement(
        place_,
        "UPDATE media_files SET absolute_path=?1,relative_path=?2,modified_ns=?3,missing=0,sha256=?4 WHERE id=?5");
    if (!place) return fail(place.error());
    (*place)->bind_all({op.destination, relative, modified_ns, op.sha256, op.mediaFileId});
    if (auto r = (*place)->run(); !r) return fail(r.error());
  }
  // The identity comes from the same look when the destination is plain; otherwise identity is
  // asked separately.
  auto identity = plain ? common::Result<std::string>(platform::filesystem::identity_text(*own))
                        : platform::filesystem::identity(op.destination);
  if (!identity) return fail(identity.error());
  // Phase and state both become Committed and the error is cleared; the identity stored here is
  // what expected_identity returns on later reads.
  auto committed = statement(committed_,
                             "UPDATE execution_journal SET phase=?4,state=?5,error=NULL,destination_identity=?1 "
                             "WHERE execution_id=?2 AND ordinal=?3");
  if (!committed) return fail(committed.error());
  (*committed)
      ->bind_all({*identity, execution_id_, static_cast<int64_t>(op.ordinal), stored(Phase::Committed),
                  stored(OperationState::Committed)});
  if (auto r = (*committed)->run(); !r) return fail(r.error());
  return {};
}

// Both wrappers build a Committer per call, so their statements are prepared once and used once.
common::Result<void> verify_committed(common::sqlite::Connection& conn, const std::string& execution_id,
                                      const Operation& op, bool content, CreatedChecks* checks) {
  return Committer(conn, execution_id).verify(op, content, checks);
}

common::Result<void> record_committed(common::sqlite::Connection& conn, const std::string& execution_id,
                                      const Operation& op) {
  return Committer(conn, execution_id).record(op);
}

common::Result<void> commit(common::sqlite::Connection& conn, const std::string& execution_id, const Operation& op) {
  if (auto r = verify_committed(conn, execution_id, op, true); !r) return r;
  if (auto r = checked::sync_file(op.destination); !r) return r;
  auto destination_parent = paths::parent(op.destination);
  if (!destination_parent) return fail("Destination has no parent");
  if (auto r = checked::sync_dir(*destination_parent); !r) return r;
  auto source_parent = paths::parent(op.source);
  if (!source_parent) return fail("Source has no parent");
  if (auto r = checked::sync_dir(*source_parent); !r) return r;
  fault_points::hit("commit:verified");

  // An immediate transaction takes the write lock before the inventory and journal rows are
  // written.
  auto tx = common::sqlite::Transaction::immediate(conn);
  if (!tx) return fail(tx.error());
  if (auto r = record_committed(conn, execution_id, op); !r) return r;  // the dropped transaction rolls back
  if (auto r = tx->commit(); !r) return fail(r.error());
  fault_points::hit("commit:recorded");
  return {};
}

namespace {

// The state and error text written to one journal row; the default means the move may be run
// again.
struct Verdict {
  OperationState state = OperationState::NotCommitted;
  std::optional<std::string> error;
};

Verdict conflicted(std::string text) { return {OperationState::Conflicted, std::move(text)}; }
Verdict not_committed() { return {OperationState::NotCommitted, std::nullopt}; }

// A temporary file remains: its verdict depends only on whether it is the one
// the journal recorded, unless the journal proves it a partial copy that the
// move can simply make again.
Verdict temporary_rule(const Operation& op, const JournalRow& row) {
  // A partial copy the journal proves its own is left to the move to make again.
  if (proof::own_temporary(op, row)) return not_committed();
  auto now = platform::filesystem::identity(op.temporary);
  std::optional<std::string> identity = now ? std::optional<std::string>(*now) : std::nullopt;
  // When the identity cannot be read and none was recorded, both are empty and compare equal,
  // giving the interrupted-copy text.
  if (identity == row.temporary_identity) return conflicted("Interrupted copy retained; inspect temporary file and source");
  return conflicted("Unverified temporary file retained; inspect it manually");
}

// Both selected roots must still have their planned identities, and no_symlinks must pass for the
// source and destination paths; an identity that cannot be read counts as changed.
bool roots_unchanged(const Operation& op) {
  auto source_root = platform::filesystem::identity(op.sourceRoot);
  if (!source_root || *source_root != op.sourceRootIdentity) return false;
  auto destination_root = platform::filesystem::identity(op.destinationRoot);
  if (!destination_root || *destination_root != op.destinationRootIdentity) return false;
  return platform::filesystem::no_symlinks(op.source) && platform::filesystem::no_symlinks(op.destination);
}

// Accumulates problem texts across one execution; all_committed_ starts true and falls to false at
// the first verdict that is not Committed or at any inspection failure.
class Reconciliation {
 public:
  Reconciliation(common::sqlite::Connection& conn, const Execution& e) : conn_(conn), e_(e) {}

  [[nodiscard]] common::Result<void> folders() {
    for (const auto& path : e_.directories) {
      // Prepared again for each planned folder; a folder without a journal row stops
      // reconciliation with NO_ROWS.
      auto st = conn_.prepare("SELECT state,identity FROM execution_directories WHERE execution_id=?1 AND path=?2");
      if (!st) return fail(st.error());
      st->bind(1, e_.id).bind(2, path);
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) return fail(NO_ROWS);
      auto state = parse_stored<FolderState>(st->text(0));
      if (!state) return fail(state.error());
      const std::optional<std::string> recorded = st->opt_text(1);

      auto exists = platform::filesystem::exists(path);
      // A folder that cannot be inspected becomes a problem, and the rest are still checked.
      if (!exists) {
        problem(fmt::format("Cannot inspect directory {}: {}", path, exists.error()));
        continue;
      }
      auto now = platform::filesystem::identity(path);
      std::optional<std::string> identity = now ? std::optional<std::string>(*now) : std::nullopt;
      bool proved = true;
      if (*state == FolderState::Prepared) {
        // A planned folder is made under a hidden name, its identity recorded,
        // and then renamed into place: one found in place with that identity
        // is the move's own, even if the interruption came before its row
        // said CREATED.
        proved = !*exists || (recorded && identity == recorded);
      } else {
        // A folder past Prepared must still exist with its recorded identity.
        proved = *exists && identity == recorded;
      }
      if (!proved) problem(fmt::format("Directory ownership cannot be proved from the journal: {}", path));
    }
    return {};
  }

  [[nodiscard]] common::Result<void> operation(const Operation& op) {
    auto row = journal_row(conn_, e_.id, op.ordinal);
    if (!row) return fail(row.error());
    const auto expected = expected_identity(op, *row);

    bool present[4];
    const std::string* tested[4] = {&op.source, &op.destination, &op.temporary, &op.sourceRecovery};
    for (int i = 0; i < 4; ++i) {
      auto e = platform::filesystem::exists(*tested[i]);
      // On an inspection failure the problem is added here, so write is told not to add it again.
      if (!e) {
        std::string text = fmt::format("Cannot inspect {}: {}", *tested[i], e.error());
        problem(text);
        all_committed_ = false;
        return write(op, conflicted(text), false);
      }
      present[i] = *e;
    }
    const bool S = present[0], D = present[1], T = present[2], R = present[3];

    Verdict v;
    const bool roots_ok = roots_unchanged(op);
    // Cases are taken in order: a recovery path decides first, then changed roots, then a
    // temporary, then which of source and destination exist.
    if (R) {
      v = roots_ok && proof::claimed(op, *row) ? not_committed()
                                               : conflicted("Source retained for inspection at " + op.sourceRecovery);
    } else if (!roots_ok) {
      v = conflicted("Selected directory identity or path changed");
    } else if (T) {
      // The same rule whichever of the source and the destination exist.
      v = temporary_rule(op, *row);
    } else if (S && D) {
      v = proof::published(op, *row) ? not_committed()
                                     : conflicted("Both source and destination exist; neither was removed by recovery");
    } else if (S) {
      // The source alone is conflicted when it no longer matches its plan or when the journal
      // already says Committed; otherwise the move can run it again.
      if (!platform::filesystem::matches(op.source, planned(op), op.sourceIdentity) || row->phase == Phase::Committed)
        v = conflicted("File content or identity differs from the journal");
      else
        v = not_committed();
    } else if (!D) {
      v = conflicted("Neither source nor destination exists; manual recovery required");
    } else if (!expected || !platform::filesystem::matches(op.destination, planned(op), *expected)) {
      v = conflicted("File content or identity differs from the journal");
    } else {
      // Already Committed only needs the inventory checked; otherwise commit finishes the step the
      // earlier run did not record. Its failure text becomes the conflict.
      auto done = row->phase == Phase::Committed ? undo::validate_inventory(conn_, op.mediaFileId, op.destination)
                                                 : commit(conn_, e_.id, op);
      v = done ? Verdict{OperationState::Committed, std::nullopt} : conflicted(done.error());
    }
    return write(op, v, true);
  }

  bool problems() const { return problem_; }
  bool all_committed() const { return all_committed_; }
  void problem(std::string text) {
    problems_.push_back(std::move(text));
    problem_ = true;
  }
  // Problems joined by newlines: "a" and "b" give "a\nb"; none gives an empty optional, stored as
  // NULL.
  std::optional<std::string> joined() const {
    if (problems_.empty()) return std::nullopt;
    std::string out;
    for (const auto& p : problems_) {
      if (!out.empty()) out += '\n';
      out += p;
    }
    return out;
  }

 private:
  // Writes state and error; a verdict without text stores NULL, clearing any earlier error on the
  // row.
  [[nodiscard]] common::Result<void> write(const Operation& op, const Verdict& v, bool add_problem) {
    if (auto r = conn_.execute("UPDATE execution_journal SET state=?1,error=?2 WHERE execution_id=?3 AND ordinal=?4",
                               {stored(v.state), text_or_null(v.error), e_.id, static_cast<int64_t>(op.ordinal)});
        !r)
      return fail(r.error());
    // A Conflicted verdict is only built through conflicted, so its error text is present here.
    if (v.state == OperationState::Conflicted && add_problem) problem(fmt::format("{}: {}", op.destination, *v.error));
    if (v.state != OperationState::Committed) all_committed_ = false;
    fault_points::hit("reconcile:verdict");
    return {};
  }

  common::sqlite::Connection& conn_;
  // Refers to the live execution held by reconcile_snapshot, which outlives this object.
  const Execution& e_;
  std::vector<std::string> problems_;
  bool problem_ = false;
  bool all_committed_ = true;
};

}  // namespace

common::Result<void> reconcile_snapshot(common::sqlite::Connection& conn, Execution execution,
                                        const std::optional<Execution>& parent) {
  const std::string id = execution.id;
  // Reconciliation works on the live state from load_state, not on the execution as passed.
  auto live = snapshot::load_state(conn, id, std::move(execution));
  if (!live) return fail(live.error());
  const Execution& e = *live;

  Reconciliation rec(conn, e);
  if (auto r = rec.folders(); !r) return r;
  // A database error returns here, and the snapshot status stays as it was.
  for (const auto& op : e.operations)
    if (auto r = rec.operation(op); !r) return r;

  // Source cleanup runs only when every operation committed with no problem, and metadata is
  // restored only after cleanup succeeds; a failure of either becomes a problem and so
  // RECOVERY_REQUIRED.
  if (rec.all_committed() && !rec.problems()) {
    auto cleaned = source_directories::cleanup(conn, e);
    if (cleaned) cleaned = source_directories::restore_metadata(conn, e);
    if (!cleaned) rec.problem(cleaned.error());
  }

  // Any problem wins; otherwise all committed gives Applied, and some NotCommitted rows without
  // conflict give Interrupted, which can be run again.
  const Status status = rec.problems()        ? Status::RecoveryRequired
                        : rec.all_committed() ? Status::Applied
                                              : Status::Interrupted;
  if (status == Status::Applied) {
    // An applied Undo also cleans up after the execution it reverses, using that parent's
    // directories, so the parent must be given.
    if (e.undoOf) {
      if (!parent) return fail("Missing inverse parent");
      if (auto r = undo::cleanup(conn, *e.undoOf, parent->directories); !r) return r;
    }
    return mark_applied(conn, e);
  }
  // Interrupted with no problems stores a NULL error.
  if (auto r = conn.execute("UPDATE execution_snapshots SET status=?1,error=?2 WHERE id=?3",
                            {stored(status), text_or_null(rec.joined()), id});
      !r)
    return fail(r.error());
  return {};
}

}  // namespace recovery
}  // namespace execution

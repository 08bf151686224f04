// Commit recording and journal reconciliation on real files and a real
// project: every verdict rule, the final status and its finishing steps.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>

#include "execution/commit.hpp"
#include "journal_test_support.hpp"

namespace {

using namespace journal_test;
namespace fs = platform::filesystem;
using execution::Execution;
using execution::Operation;

// One photo moving from src/a/one.jpg to NORVALE/Trip/one.jpg, with the
// output folder existing so that it is the destination root.
struct OneFile : Scene {
  Execution e;
  Operation op;

  explicit OneFile(execution::Semantics semantics) {
    write("a/one.jpg", "photo one");
    write("a/keep.txt", "stays");  // keeps the source folder from being tidied away
    stdfs::create_directories(out);
    e = preview({{src + "/a/one.jpg", out + "/Trip/one.jpg"}}, {.capture_source_folders = true, .semantics = semantics});
    op = e.operations.at(0);
    applying(e);
    folders();
  }
  // The planned folders made and recorded as the loop makes them.
  void folders() {
    for (const auto& d : e.directories) {
      stdfs::create_directories(d);
      run("UPDATE execution_directories SET state='CREATED',identity=?1 WHERE execution_id=?2 AND path=?3",
          {move_test::must(fs::identity(d)), e.id, d});
    }
  }
  // A verified copy of `from` at `to`, as the copy steps make it; its identity.
  std::string copy(const std::string& from, const std::string& to) {
    auto id = fs::copy_exclusive(from, to);
    EXPECT_TRUE(id) << id.error();
    auto r = fs::copy_bytes(from, to);
    EXPECT_TRUE(r) << r.error();
    return id.value_or("");
  }
  void journal(const std::string& phase, const std::optional<std::string>& destination = std::nullopt,
               const std::optional<std::string>& temporary = std::nullopt) {
    run("UPDATE execution_journal SET phase=?1,destination_identity=?2,temporary_identity=?3 WHERE execution_id=?4",
        {phase, destination ? common::sqlite::Param(*destination) : common::sqlite::Param(common::sqlite::Null{}),
         temporary ? common::sqlite::Param(*temporary) : common::sqlite::Param(common::sqlite::Null{}), e.id});
  }
  std::string reconcile(const std::optional<Execution>& parent = std::nullopt) {
    auto r = execution::recovery::reconcile_snapshot(conn, e, parent);
    return r ? "ok" : r.error();
  }
};

struct VerdictCase {
  const char* name;
  execution::Semantics semantics;
  std::function<void(OneFile&)> setup;
  std::string verdict;  // "STATE" or "STATE: error"; "{D}", "{R}" stand for the paths
};

std::string expand(std::string text, const OneFile& s) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{D}", s.op.destination}, {"{R}", s.op.sourceRecovery}}) {
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  }
  return text;
}

constexpr auto SAME = execution::Semantics::SameVolumeMove;
constexpr auto COPY = execution::Semantics::CopyVerifyDelete;

TEST(CommitReconcile, VerdictRules) {
  const std::vector<VerdictCase> cases = {
      {"untouched", COPY, [](OneFile&) {}, "NOT_COMMITTED"},
      {"renamed without a recorded identity", SAME,
       [](OneFile& s) { stdfs::rename(s.op.source, s.op.destination); }, "COMMITTED"},
      {"copy without a recorded identity", COPY,
       [](OneFile& s) {
         s.copy(s.op.source, s.op.destination);
         stdfs::remove(s.op.source);
       },
       "CONFLICTED: File content or identity differs from the journal"},
      {"source back after commit", COPY, [](OneFile& s) { s.journal("COMMITTED"); },
       "CONFLICTED: File content or identity differs from the journal"},
      {"source changed", SAME, [](OneFile& s) { std::ofstream(s.op.source, std::ios::app) << "!"; },
       "CONFLICTED: File content or identity differs from the journal"},
      {"own partial copy", COPY,
       [](OneFile& s) { s.journal("COPIED", std::nullopt, s.copy(s.op.source, s.op.temporary)); }, "NOT_COMMITTED"},
      {"reserved copy before its identity was recorded", COPY,
       [](OneFile& s) {
         std::ofstream(s.op.temporary).close();
         s.journal("COPYING");
       },
       "NOT_COMMITTED"},
      {"reserved again after a discarded copy, phase kept", COPY,
       [](OneFile& s) {
         std::ofstream(s.op.temporary).close();
         s.journal("VERIFIED", "unix:1:2");
       },
       "NOT_COMMITTED"},
      {"empty temporary file of a committed row", COPY,
       [](OneFile& s) {
         std::ofstream(s.op.temporary).close();
         s.journal("COMMITTED");
       },
       "CONFLICTED: Unverified temporary file retained; inspect it manually"},
      {"unknown temporary file", COPY,
       [](OneFile& s) {
         std::ofstream(s.op.temporary) << "someone else's";
         s.journal("COPYING");
       },
       "CONFLICTED: Unverified temporary file retained; inspect it manually"},
      {"temporary file beside source and destination", COPY,
       [](OneFile& s) {
         s.copy(s.op.source, s.op.destination);
         s.journal("COPIED", std::nullopt, s.copy(s.op.source, s.op.temporary));
       },
       "CONFLICTED: Interrupted copy retained; inspect temporary file and source"},
      {"published, source intact", COPY,
       [](OneFile& s) { s.journal("PUBLISHED", s.copy(s.op.source, s.op.destination)); }, "NOT_COMMITTED"},
      {"published copy differs", COPY,
       [](OneFile& s) {
         std::ofstream(s.op.destination) << "other";
         s.journal("PUBLISHED", move_test::must(fs::identity(s.op.destination)));
       },
       "CONFLICTED: Both source and destination exist; neither was removed by recovery"},
      // Only when someone put the source back and removed the copy after an
      // earlier run had claimed it: the phase stays, so it is left to a person.
      {"published again after a claim", COPY,
       [](OneFile& s) { s.journal("SOURCE_CLAIMED", s.copy(s.op.source, s.op.destination)); },
       "CONFLICTED: Both source and destination exist; neither was removed by recovery"},
      {"both without a journal proof", COPY, [](OneFile& s) { s.copy(s.op.source, s.op.destination); },
       "CONFLICTED: Both source and destination exist; neither was removed by recovery"},
      {"claimed source, verified copy", COPY,
       [](OneFile& s) {
         s.journal("SOURCE_CLAIMED", s.copy(s.op.source, s.op.destination));
         stdfs::rename(s.op.source, s.op.sourceRecovery);
       },
       "NOT_COMMITTED"},
      {"claimed source and a replaced root", COPY,
       [](OneFile& s) {
         s.journal("SOURCE_CLAIMED", s.copy(s.op.source, s.op.destination));
         stdfs::rename(s.op.source, s.op.sourceRecovery);
         stdfs::rename(s.out, s.out + ".old");
         stdfs::create_directory(s.out);
       },
       "CONFLICTED: Source retained for inspection at {R}"},
      {"replaced root", SAME,
       [](OneFile& s) {
         stdfs::rename(s.out, s.out + ".old");
         stdfs::create_directory(s.out);
       },
       "CONFLICTED: Selected directory identity or path changed"},
      {"neither source nor destination", SAME, [](OneFile& s) { stdfs::remove(s.op.source); },
       "CONFLICTED: Neither source nor destination exists; manual recovery required"},
      {"source removed, not yet recorded", COPY,
       [](OneFile& s) {
         s.journal("SOURCE_REMOVED", s.copy(s.op.source, s.op.destination));
         stdfs::remove(s.op.source);
       },
       "COMMITTED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OneFile s(c.semantics);
    c.setup(s);
    ASSERT_EQ(s.reconcile(), "ok");
    const std::string expected = expand(c.verdict, s);
    EXPECT_EQ(s.verdict(s.e.id, 0), expected);
    if (expected == "COMMITTED") {
      EXPECT_EQ(s.status(s.e.id), "APPLIED");
      EXPECT_EQ(s.text("SELECT absolute_path FROM media_files WHERE id=?1", {s.op.mediaFileId}), s.op.destination);
      continue;
    }
    if (expected == "NOT_COMMITTED") {
      EXPECT_EQ(s.status(s.e.id), "INTERRUPTED");
      EXPECT_EQ(s.error(s.e.id), "NULL");
    } else {
      EXPECT_EQ(s.status(s.e.id), "RECOVERY_REQUIRED");
      // Last line: a replaced root also takes the folder made below it.
      const std::string error = s.error(s.e.id);
      const std::string line = s.op.destination + ": " + expected.substr(std::string("CONFLICTED: ").size());
      EXPECT_TRUE(error == line || error.ends_with("\n" + line)) << error;
    }
    // Nothing on disk changed, so a second pass reaches the same verdict.
    ASSERT_EQ(s.reconcile(), "ok");
    EXPECT_EQ(s.verdict(s.e.id, 0), expected);
  }
}

TEST(CommitReconcile, RecordsTheFileAtItsDestination) {
  // The row as the plan left it, and rows whose time, presence or hash no
  // longer match the file: each ends holding the file's own.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"as planned", ""},
      {"older time", "UPDATE media_files SET modified_ns=modified_ns-1"},
      {"marked missing", "UPDATE media_files SET missing=1"},
      {"no hash", "UPDATE media_files SET sha256=NULL"},
      {"other hash", "UPDATE media_files SET sha256='00'"},
  };
  for (const auto& [name, change] : rows) {
    SCOPED_TRACE(name);
    OneFile s(SAME);
    if (!change.empty()) s.run(change, {});
    stdfs::rename(s.op.source, s.op.destination);
    auto r = execution::recovery::commit(s.conn, s.e.id, s.op);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(s.verdict(s.e.id, 0), "COMMITTED");
    EXPECT_EQ(s.text("SELECT phase||' '||destination_identity FROM execution_journal WHERE execution_id=?1", {s.e.id}),
              "COMMITTED " + s.op.sourceIdentity);
    EXPECT_EQ(s.text("SELECT absolute_path||' '||relative_path||' '||missing||' '||sha256 FROM media_files WHERE id=?1",
                     {s.op.mediaFileId}),
              s.op.destination + " NORVALE/Trip/one.jpg 0 " + s.op.sha256);
    struct stat st;
    ASSERT_EQ(::stat(s.op.destination.c_str(), &st), 0);
    EXPECT_EQ(s.text("SELECT modified_ns FROM media_files WHERE id=?1", {s.op.mediaFileId}),
              std::to_string(int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec));
  }
}

// Recording reads the destination's time and identity from the destination
// itself; a link there is refused, and a path that cannot be looked at fails
// with the system's text.
TEST(CommitReconcile, RecordingReadsTheDestinationItself) {
  struct Case {
    const char* name;
    std::function<void(OneFile&)> setup;
    std::string outcome;  // "{D}" stands for the destination
  };
  const std::vector<Case> cases = {
      {"the file", [](OneFile& s) { stdfs::rename(s.op.source, s.op.destination); }, "ok"},
      {"a link to the file",
       [](OneFile& s) {
         stdfs::rename(s.op.source, s.out + "/Trip/real.jpg");
         stdfs::create_symlink(s.out + "/Trip/real.jpg", s.op.destination);
       },
       "Symbolic link is not an execution target: {D}"},
      {"a link to nothing", [](OneFile& s) { stdfs::create_symlink(s.out + "/gone.jpg", s.op.destination); },
       "No such file or directory (os error 2)"},
      {"nothing", [](OneFile&) {}, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OneFile s(SAME);
    c.setup(s);
    auto r = execution::recovery::record_committed(s.conn, s.e.id, s.op);
    EXPECT_EQ(r ? "ok" : r.error(), expand(c.outcome, s));
    if (r) {
      EXPECT_EQ(s.text("SELECT destination_identity FROM execution_journal WHERE execution_id=?1", {s.e.id}),
                s.op.sourceIdentity);
    }
  }
}

TEST(CommitReconcile, RefusesWhatTheDiskDoesNotProve) {
  OneFile s(SAME);
  auto verify = [&](bool content) {
    auto r = execution::recovery::verify_committed(s.conn, s.e.id, s.op, content);
    return r ? "ok" : r.error();
  };
  EXPECT_EQ(verify(false), "Cannot prove filesystem operation committed");  // the source is still there
  stdfs::rename(s.op.source, s.op.destination);
  EXPECT_EQ(verify(true), "ok");
  // Same size, identity and metadata, other bytes: only the content check sees it.
  {
    struct stat st;
    ::stat(s.op.destination.c_str(), &st);
    std::fstream f(s.op.destination, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f << "P";
    f.close();
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, s.op.destination.c_str(), times, 0);
  }
  EXPECT_EQ(verify(false), "ok");
  EXPECT_EQ(verify(true), "Cannot prove filesystem operation committed");
  // A folder the execution created, replaced under the file.
  const std::string trip = s.out + "/Trip";
  stdfs::rename(trip, s.out + "/Trip.old");
  stdfs::create_directory(trip);
  stdfs::rename(s.out + "/Trip.old/one.jpg", s.op.destination);
  EXPECT_EQ(verify(false), "Created destination directory was replaced");
  auto committed = execution::recovery::commit(s.conn, s.e.id, s.op);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), "Cannot prove filesystem operation committed");
  EXPECT_EQ(s.verdict(s.e.id, 0), "NOT_COMMITTED");
}

TEST(CommitReconcile, FolderOwnership) {
  // A planned folder that exists while its row says PREPARED is not provably
  // the move's own, even with every operation committed; nothing is tidied.
  Scene s;
  s.write("a/one.jpg", "one");
  Execution e = s.preview({{s.src + "/a/one.jpg", s.out + "/Trip/one.jpg"}});
  ASSERT_EQ(e.directories, (std::vector<std::string>{s.out, s.out + "/Trip"}));
  s.applying(e);
  stdfs::create_directories(s.out + "/Trip");
  stdfs::rename(e.operations[0].source, e.operations[0].destination);
  s.run("UPDATE execution_journal SET phase='COMMITTED',state='COMMITTED' WHERE execution_id=?1", {e.id});
  s.run("UPDATE media_files SET absolute_path=?1 WHERE id=?2", {e.operations[0].destination, e.operations[0].mediaFileId});
  ASSERT_TRUE(execution::recovery::reconcile_snapshot(s.conn, e, std::nullopt));
  EXPECT_EQ(s.status(e.id), "RECOVERY_REQUIRED");
  EXPECT_EQ(s.error(e.id), "Directory ownership cannot be proved from the journal: " + s.out +
                               "\nDirectory ownership cannot be proved from the journal: " + s.out + "/Trip");
  EXPECT_TRUE(stdfs::exists(s.src + "/a"));

  // The same folders with the identities the loop recorded before renaming
  // them into place are the move's own: the move finishes.
  for (const auto& d : e.directories)
    s.run("UPDATE execution_directories SET identity=?1 WHERE execution_id=?2 AND path=?3",
          {move_test::must(platform::filesystem::identity(d)), e.id, d});
  ASSERT_TRUE(execution::recovery::reconcile_snapshot(s.conn, e, std::nullopt));
  EXPECT_EQ(s.status(e.id), "APPLIED");
  EXPECT_FALSE(stdfs::exists(s.src + "/a"));  // emptied by the move, tidied away
}

TEST(CommitReconcile, EmptyExecutionAndMissingParent) {
  Scene s;
  Execution empty = s.preview({});
  s.applying(empty);
  ASSERT_TRUE(execution::recovery::reconcile_snapshot(s.conn, empty, std::nullopt));
  EXPECT_EQ(s.status(empty.id), "APPLIED");

  Execution undo = move_test::record("undo", 0);
  undo.undoOf = empty.id;
  s.insert(undo, "APPLYING");
  auto r = execution::recovery::reconcile_snapshot(s.conn, undo, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Missing inverse parent");
  EXPECT_EQ(s.status("undo"), "APPLYING");
}

// A chunk's verification asks the disk for all its files at once on the
// crew's threads; each file still gets the verdict it gets on its own.
TEST(CommitReconcile, VerifyingAChunkJudgesEachFileAsAlone) {
  Scene s;
  std::vector<preview_fixture::File> files;
  for (int i = 0; i < 7; ++i) {
    s.write("a/" + std::to_string(i) + ".jpg", "photo " + std::to_string(i));
    files.push_back({s.src + "/a/" + std::to_string(i) + ".jpg",
                     s.out + (i == 6 ? "/Other/" : "/Trip/") + std::to_string(i) + ".jpg"});
  }
  s.write("a/keep.txt", "stays");
  stdfs::create_directories(s.out);
  Execution e = s.preview(files, {.capture_source_folders = true, .semantics = SAME});
  s.applying(e);
  for (const auto& d : e.directories) {
    stdfs::create_directories(d);
    s.run("UPDATE execution_directories SET state='CREATED',identity=?1 WHERE execution_id=?2 AND path=?3",
          {move_test::must(fs::identity(d)), e.id, d});
  }
  const auto& ops = e.operations;
  for (size_t i : {0, 2, 3, 4, 5, 6}) stdfs::rename(ops[i].source, ops[i].destination);
  // 1 was never renamed; 2 has a recovery file beside its source; 3 was touched
  // since; 4 is another file with the same bytes; 6's created folder was replaced.
  std::ofstream(ops[2].sourceRecovery) << "left";
  stdfs::last_write_time(ops[3].destination, stdfs::last_write_time(ops[3].destination) + std::chrono::seconds(5));
  stdfs::remove(ops[4].destination);
  std::ofstream(ops[4].destination) << "photo 4";
  const std::string other = s.out + "/Other";
  stdfs::rename(other, other + ".old");
  stdfs::create_directory(other);
  stdfs::rename(other + ".old/6.jpg", ops[6].destination);

  const std::string not_proved = "Cannot prove filesystem operation committed";
  const std::vector<std::string> expected = {
      "ok", not_proved, not_proved, not_proved, not_proved, "ok", "Created destination directory was replaced"};
  auto created = execution::created_directories(s.conn, e.id);
  ASSERT_TRUE(created) << created.error();
  std::vector<const Operation*> chunk;
  for (const auto& op : ops) chunk.push_back(&op);
  for (unsigned helpers : {0u, 3u}) {
    platform::workers::Crew crew(helpers);
    execution::CreatedChecks together(*created, std::string(execution::recovery::kCreatedFolderReplaced));
    auto all = execution::recovery::Committer(s.conn, e.id).verify_all(chunk, together, crew);
    ASSERT_EQ(all.size(), ops.size());
    for (size_t i = 0; i < ops.size(); ++i) {
      execution::CreatedChecks alone(*created, std::string(execution::recovery::kCreatedFolderReplaced));
      auto one = execution::recovery::Committer(s.conn, e.id).verify(ops[i], false, &alone);
      EXPECT_EQ(one ? "ok" : one.error(), expected[i]) << "file " << i;
      EXPECT_EQ(all[i] ? "ok" : all[i].error(), expected[i]) << "file " << i << ", " << helpers << " helpers";
    }
  }
}

// Proving a chunk and recording it go side by side; the first failure in the
// files' order is the answer, a file's proof before its own record, and the
// journal's expected identities are those from before any record.
TEST(CommitReconcile, ProvingAndRecordingAChunkFailsAtTheFirstFileThatFails) {
  const std::string not_proved = "Cannot prove filesystem operation committed";
  struct Case {
    std::string label;
    std::vector<size_t> left;      // files never renamed
    std::vector<size_t> unlisted;  // files whose inventory row is gone
    std::vector<size_t> replaced;  // files replaced by others with the same bytes
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"all proved and recorded", {}, {}, {}, "ok"},
      {"a row gone", {}, {1}, {}, execution::NO_ROWS},
      {"a file left", {1}, {}, {}, not_proved},
      {"a row gone before a file left", {2}, {1}, {}, execution::NO_ROWS},
      {"a file left before a row gone", {1}, {2}, {}, not_proved},
      {"the same file left and its row gone", {1}, {1}, {}, not_proved},
      {"a file replaced by the same bytes and times", {}, {}, {1}, not_proved},
  };
  for (const auto& c : cases) {
    for (unsigned helpers : {0u, 3u}) {
      SCOPED_TRACE(c.label + ", " + std::to_string(helpers) + " helpers");
      Scene s;
      std::vector<preview_fixture::File> files;
      for (int i = 0; i < 3; ++i) {
        s.write("a/" + std::to_string(i) + ".jpg", "photo " + std::to_string(i));
        files.push_back({s.src + "/a/" + std::to_string(i) + ".jpg", s.out + "/Trip/" + std::to_string(i) + ".jpg"});
      }
      stdfs::create_directories(s.out + "/Trip");
      Execution e = s.preview(files, {.capture_source_folders = false, .semantics = SAME});
      s.applying(e);
      const auto& ops = e.operations;
      for (size_t i = 0; i < ops.size(); ++i) {
        if (std::find(c.left.begin(), c.left.end(), i) == c.left.end())
          stdfs::rename(ops[i].source, ops[i].destination);
        if (std::find(c.unlisted.begin(), c.unlisted.end(), i) != c.unlisted.end())
          s.run("DELETE FROM media_files WHERE id=?1", {ops[i].mediaFileId});
        if (std::find(c.replaced.begin(), c.replaced.end(), i) != c.replaced.end()) {
          // The same bytes and times under another inode: only the identity
          // the journal expects tells them apart.
          const auto when = stdfs::last_write_time(ops[i].destination);
          std::ofstream(ops[i].destination + ".new") << "photo " + std::to_string(i);
          stdfs::last_write_time(ops[i].destination + ".new", when);
          stdfs::rename(ops[i].destination + ".new", ops[i].destination);
        }
      }
      auto created = execution::created_directories(s.conn, e.id);
      ASSERT_TRUE(created) << created.error();
      std::vector<const Operation*> chunk;
      for (const auto& op : ops) chunk.push_back(&op);
      platform::workers::Crew crew(helpers);
      execution::CreatedChecks checks(*created, std::string(execution::recovery::kCreatedFolderReplaced));
      auto r = execution::recovery::Committer(s.conn, e.id).prove_and_record_all(chunk, checks, crew);
      EXPECT_EQ(r ? "ok" : r.error(), c.expected);
      if (r) {
        EXPECT_EQ(s.text("SELECT count(*) FROM media_files WHERE absolute_path LIKE ?1", {s.out + "/Trip/%"}), "3");
        EXPECT_EQ(s.text("SELECT count(*) FROM execution_journal WHERE execution_id=?1 AND state='COMMITTED'", {e.id}),
                  "3");
      }
    }
  }
}

}  // namespace

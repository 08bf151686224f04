// The move history, Undo status and the checks Undo relies on, on a real project database.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "execution/executions.hpp"
#include "execution/history.hpp"
#include "move_test_support.hpp"

namespace {

using execution::Execution;
using move_test::record;

// The helpers reduce history queries to strings the tests can compare.
struct HistoryProject : move_test::Project {
  // Applies an execution as the move loop would end it: committed journal, then mark_applied.
  void apply(const Execution& e) {
    // The link table records both Undo and Redo, as (original, new) pairs.
    insert(e, "APPLYING");
    if (e.undoOf) run("INSERT INTO execution_undo_links(original_id,undo_id) VALUES(?1,?2)", {*e.undoOf, e.id});
    if (e.redoOf) run("INSERT INTO execution_undo_links(original_id,undo_id) VALUES(?1,?2)", {*e.redoOf, e.id});
    journal(e, "COMMITTED");
    auto r = execution::mark_applied(conn, e);
    ASSERT_TRUE(r) << r.error();
  }
  // There is one row per move in ordinal order. move_id keeps the first execution, and current_id
  // follows the latest one applied over it.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    auto st = conn.prepare("SELECT move_id,current_id,state FROM execution_move_history ORDER BY ordinal");
    EXPECT_TRUE(st);
    while (st && st->step().value_or(false)) out.push_back(st->text(0) + " " + st->text(1) + " " + st->text(2));
    return out;
  }
  // Returns "none" when nothing can be reversed, and the error prefixed with "error: " when the
  // query fails.
  std::string head(bool redo) {
    auto h = execution::history::head(conn, redo);
    if (!h) return "error: " + h.error();
    return *h ? (*h)->id : "none";
  }
  // Returns "ok " plus the accepted execution's id, or else the refusal text.
  std::string validate(const std::string& id, bool redo) {
    auto v = execution::history::validate(conn, id, redo);
    return v ? "ok " + v->id : v.error();
  }
};

Execution undo_of(const std::string& id, const std::string& original) {
  Execution e = record(id);
  e.undoOf = original;
  return e;
}

Execution redo_of(const std::string& id, const std::string& undo) {
  Execution e = record(id);
  e.redoOf = undo;
  return e;
}

TEST(HistoryChain, AppliedUndoneRedoneRetired) {
  HistoryProject p;
  // The preview is inserted with the default status. Applying a move below turns it INVALIDATED.
  p.insert(record("preview"));
  EXPECT_EQ(p.validate("a", false), "There's nothing to undo.");
  EXPECT_EQ(p.validate("a", true), "There's nothing to redo.");

  p.apply(record("a"));
  EXPECT_EQ(p.rows(), std::vector<std::string>{"a a APPLIED"});
  EXPECT_EQ(p.text("SELECT status FROM execution_snapshots WHERE id='a'"), "APPLIED");
  EXPECT_EQ(p.text("SELECT status FROM execution_snapshots WHERE id='preview'"), "INVALIDATED");
  EXPECT_EQ(p.head(false), "a");
  EXPECT_EQ(p.head(true), "none");
  EXPECT_EQ(p.validate("a", false), "ok a");
  EXPECT_EQ(p.validate("a", true), "There's nothing to redo.");

  p.apply(undo_of("u1", "a"));
  // The Undo replaces the row's current_id and sets the state to UNDONE; it adds no new row.
  EXPECT_EQ(p.rows(), std::vector<std::string>{"a u1 UNDONE"});
  EXPECT_EQ(execution::load(p.conn, "a")->undoStatus, execution::UndoStatus::Undone);
  EXPECT_EQ(p.validate("a", false), "There's nothing to undo.");
  // A Redo is validated against the Undo's id, not the original move's.
  EXPECT_EQ(p.validate("u1", true), "ok u1");

  p.apply(redo_of("r1", "u1"));
  EXPECT_EQ(p.rows(), std::vector<std::string>{"a r1 APPLIED"});
  EXPECT_EQ(p.head(false), "r1");
  EXPECT_EQ(p.head(true), "none");

  p.apply(undo_of("u2", "r1"));
  EXPECT_EQ(p.rows(), std::vector<std::string>{"a u2 UNDONE"});
  // A new move discards the redo.
  p.apply(record("b"));
  // The undone row is kept as RETIRED, so it can no longer be redone.
  EXPECT_EQ(p.rows(), (std::vector<std::string>{"a u2 RETIRED", "b b APPLIED"}));
  EXPECT_EQ(p.validate("u2", true), "There's nothing to redo.");
  EXPECT_EQ(p.validate("b", false), "ok b");

  // Recording the same execution again changes nothing.
  auto again = execution::history::complete(p.conn, record("b"));
  EXPECT_TRUE(again);
  EXPECT_EQ(p.rows().size(), 2u);
}

TEST(HistoryChain, NewestFirstRefusals) {
  HistoryProject p;
  p.apply(record("a"));
  p.apply(record("b"));
  // a is refused because b was applied after it.
  EXPECT_EQ(p.validate("a", false), "Undo the newest remaining move first.");
  p.apply(undo_of("ub", "b"));
  p.apply(undo_of("ua", "a"));
  // The lowest ordinal among the undone moves is the one undone last.
  EXPECT_EQ(p.head(true), "ua");
  EXPECT_EQ(p.validate("ub", true), "Redo the most recently undone move first.");
  EXPECT_EQ(p.validate("ua", true), "ok ua");
}

TEST(HistoryChain, OnlyAFullyCommittedHeadCanBeReversed) {
  HistoryProject p;
  // A recorded move whose journal is not all committed.
  Execution a = record("a", 2);
  p.insert(a, "APPLIED");
  p.run("INSERT INTO execution_journal(execution_id,ordinal,phase,state) VALUES('a',0,'COMMITTED','COMMITTED')");
  p.run("INSERT INTO execution_journal(execution_id,ordinal,state) VALUES('a',1,'CONFLICTED')");
  p.run("INSERT INTO execution_move_history(move_id,current_id,state) VALUES('a','a','APPLIED')");
  EXPECT_EQ(p.validate("a", false), "History requires a fully committed move; finish recovery first.");

  // A move without operations.
  HistoryProject q;
  q.insert(record("empty", 0), "APPLIED");
  q.run("INSERT INTO execution_move_history(move_id,current_id,state) VALUES('empty','empty','APPLIED')");
  // A move with zero operations is refused with the same message.
  EXPECT_EQ(q.validate("empty", false), "History requires a fully committed move; finish recovery first.");

  // A move whose Undo has started.
  HistoryProject r;
  r.apply(record("m"));
  // An Undo that is linked but still APPLYING blocks any further Undo of m.
  r.insert(undo_of("pending", "m"), "APPLYING");
  r.run("INSERT INTO execution_undo_links(original_id,undo_id) VALUES('m','pending')");
  EXPECT_EQ(r.validate("m", false), "History requires a fully committed move; finish recovery first.");
}

TEST(HistoryChain, MarkAppliedRollsBackWhenTheHistoryDisagrees) {
  HistoryProject p;
  p.insert(record("preview"));
  // a is APPLIED but has no history row, so completing its Undo cannot find it.
  p.insert(record("a"), "APPLIED");  // never recorded in the history
  Execution u = undo_of("u", "a");
  p.insert(u, "APPLYING");
  p.journal(u, "COMMITTED");
  auto r = execution::mark_applied(p.conn, u);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Move history changed; finish recovery before continuing.");
  // The failure rolls everything back: u stays APPLYING, the preview is not invalidated, and no
  // transaction is left open.
  EXPECT_EQ(p.text("SELECT status FROM execution_snapshots WHERE id='u'"), "APPLYING");
  EXPECT_EQ(p.text("SELECT status FROM execution_snapshots WHERE id='preview'"), "PREVIEW");
  EXPECT_FALSE(p.conn.in_transaction());

  // An execution without operations is applied but never enters the history.
  Execution none = record("none", 0);
  p.insert(none, "APPLYING");
  ASSERT_TRUE(execution::mark_applied(p.conn, none));
  EXPECT_TRUE(p.rows().empty());
  // Even with no history row, applying it still invalidates the preview.
  EXPECT_EQ(p.text("SELECT status FROM execution_snapshots WHERE id='preview'"), "INVALIDATED");
}

TEST(HistoryUndoStatus, FollowsTheUndoJournal) {
  HistoryProject p;
  p.apply(record("a"));
  auto status = [&] {
    auto s = execution::undo::status(p.conn, "a");
    EXPECT_TRUE(s) << s.error();
    return s && *s ? std::string(execution::to_text(**s)) : std::string("none");
  };
  EXPECT_EQ(status(), "none");
  Execution u = undo_of("u", "a");
  // A second operation with ordinal 1 lets the journal be half committed.
  u.operations.push_back(u.operations[0]);
  u.operations[1].ordinal = 1;
  p.insert(u, "APPLYING");
  p.run("INSERT INTO execution_undo_links(original_id,undo_id) VALUES('a','u')");
  // The link alone, with no journal rows, already counts as pending.
  EXPECT_EQ(status(), "UNDO_PENDING");  // no journal rows yet
  p.journal(u, "NOT_COMMITTED");
  EXPECT_EQ(status(), "UNDO_PENDING");
  p.run("UPDATE execution_journal SET state='COMMITTED' WHERE execution_id='u' AND ordinal=0");
  // One of the two rows is committed.
  EXPECT_EQ(status(), "PARTIALLY_UNDONE");
  p.run("UPDATE execution_journal SET state='COMMITTED' WHERE execution_id='u'");
  EXPECT_EQ(status(), "PARTIALLY_UNDONE");  // every row committed, but not yet APPLIED
  p.run("UPDATE execution_snapshots SET status='APPLIED' WHERE id='u'");
  // UNDONE needs both every journal row committed and the Undo's snapshot APPLIED.
  EXPECT_EQ(status(), "UNDONE");
}

TEST(HistoryRootIdentity, AcceptsOnlyARootAnUndoRemovedAndARedoMadeAgain) {
  HistoryProject p;
  const std::string root = (p.tmp / "dest").string();
  std::filesystem::create_directories(root);
  const std::string first = move_test::must(platform::filesystem::identity(root));
  auto check = [&](const std::string& recorded) {
    auto r = execution::history::root_identity(p.conn, root, recorded);
    return r ? *r : r.error();
  };
  // A root that is unchanged gives back the recorded identity.
  EXPECT_EQ(check(first), first);

  // The folder is made again by someone else: refused.
  std::filesystem::rename(root, root + "-old");
  std::filesystem::create_directories(root);
  const std::string second = move_test::must(platform::filesystem::identity(root));
  ASSERT_NE(first, second);
  EXPECT_EQ(check(first), "Original source or destination root changed or is disconnected");

  // The move created it with the first identity, its Redo with the second, and the Redo is in effect.
  p.apply(record("a"));
  p.run("INSERT INTO execution_directories(execution_id,path,state,identity) VALUES('a',?1,'CREATED',?2)",
        {root, first});
  p.apply(undo_of("u", "a"));
  Execution r = redo_of("r", "u");
  p.apply(r);
  p.run("INSERT INTO execution_directories(execution_id,path,state,identity) VALUES('r',?1,'CREATED',?2)",
        {root, second});
  // The Redo in effect recorded creating the root with the second identity, so that identity is
  // accepted in place of the first.
  EXPECT_EQ(check(first), second);
  // Once the Redo is undone again the new identity is no longer vouched for.
  p.apply(undo_of("u2", "r"));
  EXPECT_EQ(check(first), "Original source or destination root changed or is disconnected");

  // The symbolic link is refused because of the path, whatever the identity behind it.
  std::filesystem::create_directory_symlink(root, p.tmp / "link");
  auto link = execution::history::root_identity(p.conn, (p.tmp / "link").string(), first);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "Symbolic link in execution path: " + (p.tmp / "link").string());
}

TEST(HistoryInventory, ValidatesTheMediaFileAtItsPath) {
  HistoryProject p;
  // Each media file belongs to a library root, so a root row is inserted first.
  p.run("INSERT INTO library_roots(id,path,kind,created_at,last_seen_at) VALUES('r','/src','UNSORTED','t','t')");
  p.run("INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
        "modified_ns,quick_fingerprint,last_seen_at) VALUES('m','r','/src/a.jpg','a.jpg','a.jpg','jpg','PHOTO',1,1,"
        "'q','t')");
  EXPECT_TRUE(execution::undo::validate_inventory(p.conn, "m", "/src/a.jpg"));
  // Both a known id at another path and an unknown id at the right path are refused with the same
  // message.
  for (auto [id, path] : {std::pair{"m", "/src/b.jpg"}, std::pair{"x", "/src/a.jpg"}}) {
    auto r = execution::undo::validate_inventory(p.conn, id, path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Original inventory member is missing or changed; Undo cannot safely update the project");
  }
}

}  // namespace

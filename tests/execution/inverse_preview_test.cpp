// Undo and Redo previews built from the move history, applied like any move.
#include <sys/xattr.h>

#include "common/error.hpp"
#include "execution/apply.hpp"
#include "execution/directory_metadata.hpp"
#include "execution/inverse_preview.hpp"
#include "journal_test_support.hpp"

namespace {

using namespace journal_test;
using execution::Execution;
namespace metadata = execution::source_directories::metadata;

// Builds on Scene with helpers that drive the project's own Apply and inverse-preview entry
// points. project() is tmp/"project", the same folder Project opens conn on, so what these helpers
// store is visible through conn.
struct UndoScene : Scene {
  stdfs::path project() const { return tmp / "project"; }

  // Two photos sit in 2023/May and one in 2023. Moving all three empties both folders, which is
  // why the undo has source folders to bring back.
  Execution three() {
    return preview({{write("2023/May/a.jpg", "photo a"), out + "/Spring/a.jpg"},
                    {write("2023/May/b.jpg", "photo b"), out + "/Spring/b.jpg"},
                    {write("2023/c.jpg", "photo c"), out + "/Spring/Extra/c.jpg"}});
  }
  // Fails the test unless the run ends APPLIED. On an error it returns an empty Execution, so the
  // checks that follow fail instead of reading a missing value.
  Execution apply(const std::string& id) {
    auto r = execution::apply_with_progress(project(), id, nullptr);
    EXPECT_TRUE(r) << r.error();
    EXPECT_EQ(r ? execution::to_text(r->status) : "", "APPLIED") << (r ? r->error.value_or("") : "");
    return r.value_or(Execution{});
  }
  // redo=false asks for an Undo preview of id, and redo=true asks for a Redo of it.
  common::Result<Execution> inverse(const std::string& id, bool redo) {
    return execution::undo::inverse_preview(project(), id, redo);
  }
  Execution inverse_ok(const std::string& id, bool redo) {
    auto r = inverse(id, redo);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(Execution{});
  }
};

TEST(InversePreview, UndoReversesTheMove) {
  UndoScene s;
  Execution move = s.apply(s.three().id);
  Execution undo = s.inverse_ok(move.id, false);
  EXPECT_EQ(undo.undoOf, move.id);
  EXPECT_EQ(undo.redoOf, std::nullopt);
  EXPECT_EQ(execution::to_text(undo.status), "PREVIEW");
  EXPECT_EQ(undo.conflicts, std::vector<std::string>{});
  EXPECT_EQ(undo.planId, move.planId);
  ASSERT_EQ(undo.operations.size(), 3u);
  for (uint64_t k = 0; k < 3; ++k) {
    const auto& op = undo.operations[k];
    const auto& o = move.operations[2 - k];  // the last file first
    EXPECT_EQ(op.ordinal, k);
    EXPECT_EQ(op.source, o.destination);
    EXPECT_EQ(op.destination, o.source);
    EXPECT_EQ(op.mediaFileId, o.mediaFileId);
    EXPECT_EQ(op.sourceIdentity, o.sourceIdentity);  // a rename kept it
    EXPECT_EQ(op.sourceRoot, o.destinationRoot);
    EXPECT_EQ(op.destinationRoot, o.sourceRoot);
    // Both trees are under the same temporary folder, so the reverse move is a rename like the
    // original.
    EXPECT_EQ(op.semantics, execution::Semantics::SameVolumeMove);
    // The undo's temporary goes in the folder it moves into, which is the original source's
    // parent. It is named from the undo's own id and new ordinal k, not from the move's.
    EXPECT_EQ(op.temporary,
              *execution::paths::parent(o.source) + "/" + execution::temporary_name(undo.id, k));
    EXPECT_EQ(op.sourceRecovery,
              *execution::paths::parent(o.destination) + "/" + execution::source_recovery_name(undo.id, k));
  }
  // The source folders the move tidied away come back, parent first.
  EXPECT_EQ(undo.directories, (std::vector<std::string>{s.src + "/2023", s.src + "/2023/May"}));
  ASSERT_EQ(undo.restoreSourceDirectories.size(), 2u);
  EXPECT_EQ(s.status(undo.id), "PREVIEW");
  auto stored = execution::load(s.conn, undo.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->operations, undo.operations);

  // The move was never undone, so asking to redo it is refused rather than producing an empty
  // preview.
  auto refused = s.inverse(move.id, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "There's nothing to redo.");
}

TEST(InversePreview, ConflictsDoNotFailThePreview) {
  UndoScene s;
  Execution move = s.apply(s.three().id);
  // b edited in place (same identity, size and times), and the folder the
  // move emptied made again by hand.
  const std::string b = s.out + "/Spring/b.jpg";
  // "PHOTO" overwrites the first 5 of the 7 bytes of "photo b" without truncating. The size stays
  // 7, and the saved atime and mtime are put back, so only the content differs.
  struct stat st;
  ::stat(b.c_str(), &st);
  std::fstream(b, std::ios::in | std::ios::out | std::ios::binary) << "PHOTO";
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, b.c_str(), times, 0);
  // Recreating the emptied folder by hand makes both 2023 and 2023/May appear as conflicts below.
  stdfs::create_directories(s.src + "/2023/May");

  Execution undo = s.inverse_ok(move.id, false);
  EXPECT_EQ(undo.conflicts,
            (std::vector<std::string>{b + " \u2192 " + s.src + "/2023/May/b.jpg: Applied file changed, was replaced, "
                                          "or is missing",
                                      "Original source folder was recreated: " + s.src + "/2023",
                                      "Original source folder was recreated: " + s.src + "/2023/May"}));
  // Only two of the three files remain as operations once b conflicts.
  EXPECT_EQ(undo.operations.size(), 2u);
  // Apply refuses a preview with conflicts, and its error names only the first conflict.
  auto r = execution::apply_with_progress(s.project(), undo.id, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Preview has unresolved conflicts; return to review: " + undo.conflicts[0]);
  EXPECT_EQ(execution::plain_problem(r.error()),
            "Some photos were changed, moved or renamed. They can't be put back automatically.");
}

// Refusals come from the history. An unknown id has nothing to undo, and with two applied moves
// only the newer may be undone.
TEST(InversePreview, HistoryRefusals) {
  UndoScene s;
  auto none = s.inverse("nothing", false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "There's nothing to undo.");
  Execution first = s.apply(s.preview({{s.write("x.jpg", "x"), s.out + "/x.jpg"}}).id);
  Execution second = s.apply(s.preview({{s.write("y.jpg", "y"), s.out + "/y.jpg"}}).id);
  auto older = s.inverse(first.id, false);
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error(), "Undo the newest remaining move first.");
  EXPECT_TRUE(s.inverse(second.id, false));
}

// Undo, Redo and Undo again give back the same trees, the folders the move
// created disappear, and the source folders come back with their metadata.
TEST(InversePreview, UndoRedoUndoRoundTrip) {
  UndoScene s;
  s.write("2023/May/a.jpg", "photo a");
  s.write("2023/May/b.jpg", "photo b");
  s.write("2023/c.jpg", "photo c");
  const std::string may = s.src + "/2023/May";
  // The extended attribute, mode and nanosecond timestamps give metadata::capture something
  // distinctive to compare once the folder is restored. 7 is the length of "holiday".
  ASSERT_EQ(::setxattr(may.c_str(), "user.label", "holiday", 7, 0), 0) << std::strerror(errno);
  ::chmod(may.c_str(), 0750);
  struct timespec times[2] = {{1500000000, 5}, {1500000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, may.c_str(), times, 0), 0);
  Execution real = s.preview({{s.src + "/2023/May/a.jpg", s.out + "/Spring/a.jpg"},
                              {s.src + "/2023/May/b.jpg", s.out + "/Spring/b.jpg"},
                              {s.src + "/2023/c.jpg", s.out + "/Spring/Extra/c.jpg"}});
  auto folder_before = metadata::capture(may);
  ASSERT_TRUE(folder_before) << folder_before.error();
  const Manifest original = manifest(s.src);

  Execution applied = s.apply(real.id);
  const Manifest moved = manifest(s.src);
  // The move tidied away May once its two photos left it.
  EXPECT_FALSE(stdfs::exists(may));

  Execution undo = s.apply(s.inverse_ok(applied.id, false).id);
  EXPECT_EQ(manifest(s.src), original);
  // The undo also removes NORVALE and the folders the move created in it.
  EXPECT_FALSE(stdfs::exists(s.out));
  auto folder_after = metadata::capture(may);
  ASSERT_TRUE(folder_after);
  EXPECT_EQ(*folder_after, *folder_before);
  EXPECT_EQ(s.load(applied.id).undoStatus, execution::UndoStatus::Undone);

  // Redo is asked of the undo execution, not of the original move.
  Execution redo = s.apply(s.inverse_ok(undo.id, true).id);
  EXPECT_EQ(manifest(s.src), moved);

  // Undoing the redo must restore the same tree and the same folder metadata as the first undo.
  s.apply(s.inverse_ok(redo.id, false).id);
  EXPECT_EQ(manifest(s.src), original);
  folder_after = metadata::capture(may);
  ASSERT_TRUE(folder_after);
  EXPECT_EQ(*folder_after, *folder_before);
  // group_concat joins every non-null state with commas, so a lone UNDONE means one history row
  // remains and it is undone.
  EXPECT_EQ(s.text("SELECT group_concat(state) FROM execution_move_history"), "UNDONE");
}

}  // namespace

// A whole sort without a window: a folder of fixture media is chosen and
// scanned, its review is previewed and moved, every file lands where the
// preview said with its bytes intact, and Undo brings the original tree
// back.
#include <gtest/gtest.h>

#include <map>

#include "execution/apply.hpp"
#include "execution/inverse_preview.hpp"
#include "move_batches/move_preview.hpp"
#include "move_batches/validation.hpp"
#include "preview_support.hpp"
#include "sort_session/plan.hpp"
#include "platform/filesystem.hpp"

namespace {

using namespace preview_test;

// Relative path → content hash of every file below the folder.
std::map<std::string, std::string> manifest(const fs::path& folder) {
  // Keys are paths relative to the folder and values are content hashes, so two manifests are
  // equal only when every file sits at the same relative path with the same bytes.
  std::map<std::string, std::string> out;
  // Only regular files are recorded, so empty directories left behind or removed never show up
  // here and need their own check, as at the end of the test.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      out[fs::relative(entry.path(), folder).string()] = *platform::filesystem::hash(entry.path());
  return out;
}

// Drops the paths and keeps only the hashes, counting repeats, so a tree whose files were moved
// around compares equal while a lost or duplicated file changes the count.
std::multiset<std::string> contents(const std::map<std::string, std::string>& m) {
  std::multiset<std::string> out;
  for (const auto& [path, hash] : m) out.insert(hash);
  return out;
}

TEST(SortRoad, ScanReviewPreviewMoveAndUndo) {
  ScannedFolder f;
  move_batches::install_apply_checks();
  // Eight files go in: seven media files, the CR2 with its XMP sidecar among them, and notes.txt,
  // which is not media.
  f.put("Paris/photo.jpg", "photo.jpg");
  f.put("Camera/IMG_1.JPG", "raw-mate.jpg");
  f.put("Camera/IMG_1.CR2", "raw.dng");
  f.write("Camera/IMG_1.xmp", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  f.put("clip.mp4", "clip.mp4");
  f.put("Phone/Screenshot_2021-05-01-18-00-00.png", "Screenshot_2021-05-01-18-00-00.png");
  f.put("IMG_20191224_234846.jpg", "IMG_20191224_234846.jpg");
  f.put("notes.txt", "notes.txt");
  f.choose_and_scan();
  const auto before = manifest(f.source);

  auto plan = sort_session::groups(f.project);
  ASSERT_TRUE(plan) << plan.error();
  // At least two groups or special groups must come out of the scan, so the files are spread over
  // more than one destination.
  ASSERT_GE(plan->groups.size() + plan->special.size(), 2u) << common::json::write(plan->to_json());
  auto preview = move_batches::move_preview(f.project);
  ASSERT_TRUE(preview) << preview.error();
  const auto& e = preview->execution;
  ASSERT_TRUE(e.conflicts.empty()) << common::json::write(common::json::to_value(e.conflicts));
  // Seven comes from photo.jpg, IMG_1.JPG, IMG_1.CR2, IMG_1.xmp, clip.mp4, the screenshot and
  // IMG_20191224_234846.jpg; notes.txt is the eighth file and is left out.
  EXPECT_EQ(e.operations.size(), 7u) << "every media file, the RAW's sidecar included; notes stay";
  EXPECT_EQ(e.untouchedPaths, std::vector<std::string>{f.canonical_source() + "/notes.txt"});

  auto applied = execution::apply_with_progress(f.project, e.id, {});
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(execution::to_text(applied->status), "APPLIED");
  // Each source path must be gone, and each destination must hash to the sha256 the preview
  // recorded, so the preview's promise is checked file by file.
  for (const auto& op : e.operations) {
    EXPECT_FALSE(fs::exists(op.source)) << op.source;
    auto moved = platform::filesystem::hash(op.destination);
    ASSERT_TRUE(moved) << op.destination;
    EXPECT_EQ(*moved, op.sha256) << op.destination;
  }
  const auto after = manifest(f.source);
  // The destinations lie below the source folder, so the same manifest taken after the move still
  // holds every file, only at new paths.
  EXPECT_EQ(contents(after), contents(before)) << "every file once, nothing lost, nothing copied";
  EXPECT_TRUE(after.contains("notes.txt"));

  auto undo = execution::undo::inverse_preview(f.project, e.id, false);
  ASSERT_TRUE(undo) << undo.error();
  ASSERT_TRUE(undo->conflicts.empty()) << common::json::write(common::json::to_value(undo->conflicts));
  auto undone = execution::apply_with_progress(f.project, undo->id, {});
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(execution::to_text(undone->status), "APPLIED");
  // Exact map equality after Undo: same relative paths and same hashes as before the sort.
  EXPECT_EQ(manifest(f.source), before);
  // The manifest ignores directories, so the output folder the move created is checked on its own.
  EXPECT_FALSE(fs::exists(f.source / "NORVALE")) << "the folders the move made are gone again";
}

}  // namespace

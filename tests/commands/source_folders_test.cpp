// The subfolders a move empties, through the commands as the page sends
// them, on a real scanned folder: a move tidies them away, an Undo makes
// them again, and the next move of the same review tidies them once more.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "commands/handler.hpp"
#include "commands/subsystems.hpp"
#include "support/sidecar_media.hpp"

namespace {

namespace fs = std::filesystem;
using command_test::args;
using command_test::value_of;

constexpr int kFolders = 6;

// The hooks of the program, as the window fills them: a review's move
// preview is a move batch, which the engine alone refuses.
struct SourceFolders : ::testing::Test, command_test::RealScan {
  fs::path photos = data.dir() / "Camera Roll";
  fs::path project;

  SourceFolders() { commands::install_subsystems(); }

  fs::path folder(int n) const { return photos / ("Card " + std::to_string(n)); }

  // Four photos of one afternoon in each of the card folders, scanned.
  void scanned() {
    const std::string picture = test_support::read_file(test_support::sidecar_media() / "IMG_20191224_234846.jpg");
    for (int f = 0; f < kFolders; ++f) {
      fs::create_directories(folder(f));
      for (int i = 0; i < 4; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "IMG_20240601_14%02d%02d.jpg", 10 + f, i);
        std::ofstream(folder(f) / name, std::ios::binary) << picture << "frame " << f << " " << i;
      }
    }
    auto session =
        value_of(h.call(handler, "session_choose_source", common::json::write(common::json::Value{{"path", photos}})));
    project = std::string(session["projectPath"]);
  }

  common::json::Value command(const std::string& name, const std::string& key, const std::string& id) {
    return value_of(h.call(handler, name, args(project, {{key, id}})));
  }
  common::json::Value move() {
    auto preview = value_of(h.call(handler, "move_preview", args(project)));
    return command("move_apply", "previewId", std::string(preview["execution"]["id"]));
  }
  common::json::Value undo(const std::string& move_id) {
    auto preview = command("undo_preview", "executionId", move_id);
    return command("undo_apply", "previewId", std::string(preview["id"]));
  }
  static ino_t inode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
  }
  // A new folder at `path`. The file system hands freed inode numbers out
  // again, and a folder that took the scanned one's number would be that
  // folder by every identity a move can check: take another.
  void make_folder_unlike(const fs::path& path, ino_t scanned) {
    std::vector<fs::path> taken;
    for (int i = 0;; ++i) {
      const fs::path candidate = data.dir() / ("new folder " + std::to_string(i));
      ASSERT_TRUE(fs::create_directory(candidate));
      if (inode(candidate) != scanned) {
        fs::rename(candidate, path);
        break;
      }
      taken.push_back(candidate);
    }
    for (const auto& t : taken) fs::remove(t);
  }
  std::vector<std::string> left() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(photos)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The Undo makes the emptied folders again, as new folders; the next move
// of the review empties them again and must know them for its own. A folder
// that something else replaced meanwhile keeps its reason.
TEST_F(SourceFolders, TheNextMoveAfterAnUndoTidiesTheFoldersTheUndoMade) {
  ASSERT_NO_FATAL_FAILURE(scanned());
  const ino_t scanned_folder = inode(folder(0));
  auto first = move();
  ASSERT_EQ(first["status"], "APPLIED") << first.dump();
  EXPECT_EQ(first["removedSourceFolders"], kFolders);
  EXPECT_EQ(left(), std::vector<std::string>{"NORVALE"});

  auto undone = undo(std::string(first["id"]));
  ASSERT_EQ(undone["status"], "APPLIED") << undone.dump();
  for (int f = 0; f < kFolders; ++f) EXPECT_TRUE(fs::is_directory(folder(f))) << f;
  // Another program puts the first folder's photos into a folder of its own.
  const fs::path aside = data.dir() / "aside";
  fs::rename(folder(0), aside);
  ASSERT_NO_FATAL_FAILURE(make_folder_unlike(folder(0), scanned_folder));
  for (const auto& entry : fs::directory_iterator(aside)) fs::rename(entry.path(), folder(0) / entry.path().filename());

  auto second = move();
  ASSERT_EQ(second["status"], "APPLIED") << second.dump();
  const std::string kept = folder(0).string() + ": Source folder changed or disappeared";
  EXPECT_EQ(second["cleanupWarnings"], common::json::Value::array({kept}));
  EXPECT_EQ(second["removedSourceFolders"], kFolders - 1);
  EXPECT_EQ(left(), (std::vector<std::string>{"Card 0", "NORVALE"}));
  EXPECT_TRUE(fs::is_empty(folder(0)));
}

// An Undo killed part-way and finished from the recovery screen makes the
// folders again as well; the next move knows them just the same.
TEST_F(SourceFolders, AfterAFinishedUndoTheNextMoveTidiesTheFoldersToo) {
  ASSERT_NO_FATAL_FAILURE(scanned());
  auto first = move();
  ASSERT_EQ(first["status"], "APPLIED") << first.dump();
  auto undo = command("undo_preview", "executionId", std::string(first["id"]));
  const std::string undo_id = undo["id"];
  ASSERT_TRUE(command_test::killed_applying(project, undo_id, "chunk:renamed=kill"));

  auto recovered = value_of(h.call(handler, "move_recover", args(project)));
  ASSERT_EQ(recovered.size(), 1u) << recovered.dump();
  auto finished = command("move_resume", "executionId", undo_id);
  ASSERT_EQ(finished["status"], "APPLIED") << finished.dump();
  for (int f = 0; f < kFolders; ++f) EXPECT_EQ(std::distance(fs::directory_iterator(folder(f)), {}), 4) << f;

  auto second = move();
  ASSERT_EQ(second["status"], "APPLIED") << second.dump();
  EXPECT_EQ(second["cleanupWarnings"], common::json::Value::array()) << second.dump();
  EXPECT_EQ(second["removedSourceFolders"], kFolders);
  EXPECT_EQ(left(), std::vector<std::string>{"NORVALE"});
}

}  // namespace

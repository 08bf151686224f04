// Saved reviews as the page reaches them: the recent list over every
// workspace, resuming, forgetting and deleting a review's history, with the
// busy flag and the checks across workspaces.
#include <gtest/gtest.h>

#include <filesystem>

#include "command_harness.hpp"
#include "preparation/thumbnails.hpp"
#include "sort_session/session.hpp"
#include "store/connection.hpp"

namespace {

namespace fs = std::filesystem;
using command_test::value_of;
using commands::Outcome;

struct SavedReviewCommands : ::testing::Test {
  command_test::DataFolder data;
  command_test::Harness h;
  commands::Handler handler{h.app, h.pool, h.status};
  fs::path default_workspace = data.workspace("default");
  fs::path source_workspace = data.workspace("sources/a-source");

  // A review of a new photo folder in the workspace; its id.
  std::string review(const fs::path& workspace, const std::string& folder) {
    fs::create_directories(data.dir() / "photos" / folder);
    auto s = sort_session::choose_source_with_defaults(workspace, data.dir() / "photos" / folder, true, false,
                                                       std::nullopt);
    EXPECT_TRUE(s) << (s ? "" : s.error());
    return s ? s->id : "";
  }
  std::vector<std::string> recent_ids() {
    std::vector<std::string> out;
    for (const auto& s : value_of(h.call(handler, "sessions_recent", ""))) out.push_back(s["id"]);
    return out;
  }
  static std::string id_arg(const std::string& id) {
    return common::json::write(common::json::Value{{"sessionId", id}});
  }
};

TEST_F(SavedReviewCommands, RecentResumeForgetAndDeleteAcrossWorkspaces) {
  std::vector<std::string> home, other;
  for (const char* folder : {"d1", "d2", "d3", "d4"}) home.push_back(review(default_workspace, folder));
  for (const char* folder : {"s1", "s2"}) other.push_back(review(source_workspace, folder));

  // Workspace order, not dates: the default workspace's four, newest first,
  // then the first of the next workspace.
  EXPECT_EQ(recent_ids(), (std::vector<std::string>{home[3], home[2], home[1], home[0], other[1]}));

  auto resumed = value_of(h.call(handler, "session_resume", id_arg(other[0])));
  EXPECT_EQ(resumed["id"], other[0]);
  EXPECT_EQ(resumed["projectPath"], source_workspace.string());
  EXPECT_EQ(value_of(h.call(handler, "session_restore", "")), resumed) << "its workspace is remembered";
  EXPECT_EQ(recent_ids(), (std::vector<std::string>{other[0], other[1], home[3], home[2], home[1]}));

  EXPECT_EQ(h.call(handler, "session_forget", id_arg(home[3])).text, "null");
  EXPECT_EQ(recent_ids(), (std::vector<std::string>{other[0], other[1], home[2], home[1], home[0]}));

  auto deleted = h.call(handler, "session_delete_history", id_arg(home[2]));
  EXPECT_EQ(deleted.text, R"({"deletedSessionIds":[")" + home[2] + R"("]})");
  EXPECT_EQ(recent_ids(), (std::vector<std::string>{other[0], other[1], home[1], home[0]}));
  EXPECT_EQ(h.call(handler, "session_resume", id_arg(home[2])).text, "This saved review is unavailable.");
  EXPECT_TRUE(h.activity.begin()) << "the busy flag is free again";
}

TEST_F(SavedReviewCommands, RefusalsBeforeAndUnderTheBusyFlag) {
  const std::string id = review(default_workspace, "d1");
  for (const char* command : {"session_resume", "session_forget", "session_delete_history"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(h.call(handler, command, id_arg(" ")).text, "session ID is required");
    EXPECT_EQ(h.call(handler, command, id_arg("nobody")).text, "This saved review is unavailable.");
    EXPECT_EQ(h.call(handler, command, "{}").outcome, Outcome::kRejected);
    auto busy = h.activity.begin();
    ASSERT_TRUE(busy);
    EXPECT_EQ(h.call(handler, command, id_arg(id)).text, "A move, Undo or RAW export is already running.");
  }
  // The list takes no guard.
  {
    auto busy = h.activity.begin();
    EXPECT_EQ(recent_ids(), std::vector<std::string>{id});
  }
  EXPECT_TRUE(h.activity.begin()) << "the busy flag is free again";
}

// An unresolved move in any known workspace keeps every saved review where
// it is, even one of another workspace.
TEST_F(SavedReviewCommands, AnInterruptedMoveAnywhereRefusesResume) {
  const std::string first = review(default_workspace, "d1");
  const std::string second = review(default_workspace, "d2");
  auto conn = store::connect(source_workspace);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute(
      "INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES('m','p','{}','INTERRUPTED')"));
  EXPECT_EQ(h.call(handler, "session_resume", id_arg(first)).text,
            "Resolve the interrupted Apply before changing review decisions or scanning");
  auto active = sort_session::restore(default_workspace);
  ASSERT_TRUE(active && *active);
  EXPECT_EQ((*active)->id, second);
}

// A review whose last scan was cancelled kept its thumbnails back; opening
// it takes them up again.
TEST_F(SavedReviewCommands, ResumingAReviewQueuesItsThumbnails) {
  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
  std::string id = review(default_workspace, "d1");
  auto resumed = value_of(h.call(handler, "session_resume", id_arg(id)));
  const preparation::inventory::ThumbnailKey key{resumed["projectPath"], resumed["rootId"]};
  EXPECT_EQ(preparation::inventory::thumbnail_dispatcher::scheduled(key),
            preparation::inventory::ThumbnailScheduleState::Queued);
  preparation::inventory::pause_thumbnails(key.first, key.second);
}

}  // namespace

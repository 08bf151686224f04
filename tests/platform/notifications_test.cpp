// Desktop notifications against a scripted notification server on a
// private session bus: what one notification carries, that a new one
// replaces the one shown, and that a withdrawal closes it, also when it
// comes before the server has answered.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <memory>
#include <vector>

#include "platform/notifications.hpp"
#include "support/notification_server.hpp"
#include "support/session_bus.hpp"

namespace {

std::unique_ptr<platform::DesktopNotices> connect() {
  return platform::DesktopNotices::connect("Norvale", "app.norvale.Norvale");
}

TEST(DesktopNotices, ShowsOneNotificationReplacesItAndWithdrawsIt) {
  test_support::SessionBus bus;
  test_support::NotificationServer server(bus);
  auto notices = connect();
  ASSERT_TRUE(notices);

  // The words are text: the server's markup does not read them as tags.
  notices->show({"Scan complete", "“Tom & Jerry <2024>” is ready to review."});
  test_support::run_main_until([&] { return notices->shown() != 0; });
  ASSERT_EQ(server.notified.size(), 1u);
  EXPECT_EQ(notices->shown(), 41u);
  const test_support::Notified& first = server.notified[0];
  EXPECT_EQ(first.app_name, "Norvale");
  EXPECT_EQ(first.replaces_id, 0u);
  EXPECT_EQ(first.app_icon, "app.norvale.Norvale");
  EXPECT_EQ(first.summary, "Scan complete");
  EXPECT_EQ(first.body, "“Tom &amp; Jerry &lt;2024&gt;” is ready to review.");
  EXPECT_TRUE(first.actions.empty());
  EXPECT_EQ(first.desktop_entry, "app.norvale.Norvale");
  EXPECT_EQ(first.urgency, 1);
  EXPECT_EQ(first.expire_timeout, -1);

  // The next request replaces the first notification rather than adding one.
  notices->show({"Move complete", "Your photos are sorted."});
  test_support::run_main_until([&] { return server.notified.size() == 2; });
  ASSERT_EQ(server.notified.size(), 2u);
  EXPECT_EQ(server.notified[1].replaces_id, 41u);

  notices->withdraw();
  EXPECT_EQ(notices->shown(), 0u);
  test_support::run_main_until([&] { return !server.closed.empty(); });
  EXPECT_EQ(server.closed, std::vector<guint32>{41});
  // Nothing is shown any more: a second withdrawal asks nothing, and the
  // next notification is a new one.
  notices->withdraw();
  notices->show({"Undo complete", "Your photos are back."});
  test_support::run_main_until([&] { return server.notified.size() == 3; });
  EXPECT_EQ(server.notified[2].replaces_id, 0u);
  EXPECT_EQ(server.closed, std::vector<guint32>{41});
}

TEST(DesktopNotices, NotificationsOvertakenBeforeTheServerAnswersAreClosed) {
  test_support::SessionBus bus;
  test_support::NotificationServer server(bus);
  auto notices = connect();
  ASSERT_TRUE(notices);

  // Two requests before any answer: the first one's notification goes once
  // its id is known, the second stays.
  notices->show({"Scan complete", "one"});
  notices->show({"Scan complete", "two"});
  test_support::run_main_until([&] { return server.closed.size() == 1; });
  EXPECT_EQ(server.closed, std::vector<guint32>{41});

  // The user comes back before the server answers the next one.
  notices->withdraw();
  notices->show({"Move complete", "three"});
  notices->withdraw();
  test_support::run_main_until([&] { return server.closed.size() == 3; });
  ASSERT_EQ(server.notified.size(), 3u);
  EXPECT_EQ(server.closed, (std::vector<guint32>{41, 42, 43}));

  EXPECT_EQ(notices->shown(), 0u);

  // Notices that end with a request in flight drop its answer.
  notices->show({"Undo complete", "four"});
  notices.reset();
  for (int i = 0; i < 1000; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(server.closed.size(), 3u);
}

}  // namespace

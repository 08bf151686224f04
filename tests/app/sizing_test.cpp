/*
 * Checks app::place_main_window and the mouse_navigation helpers against fixed cases. In the
 * cases, the width is 0.8 of the monitor's width after scaling (2880 / 2 × 0.8 = 1152; 1024 × 0.8
 * = 819.2), at most 1280 and at least 680. The window is centred, for example (2560 − 1280) / 2 =
 * 640.
 */
#include <gtest/gtest.h>

#include "app/navigation.hpp"
#include "app/sizing.hpp"

namespace {

// `frame` empty means no measure of the window frame; `position` empty means the window is not
// moved.
struct SizingCase {
  const char* what;
  app::MonitorArea monitor;
  std::optional<app::FrameSize> frame;
  double width;
  double height;
  std::optional<app::Position> position;
};

// On the scale-2 monitor the centring offset comes out doubled, 144 becoming 288, and the
// monitor's origin (100, 50) is added to both coordinates, giving 388 and 82.
TEST(MainWindowSizing, FollowsTheMonitor) {
  const SizingCase cases[] = {
      {"retina laptop", {2880, 1800, 0, 0, 2}, app::FrameSize{0, 56}, 1152, 840, app::Position{288, 32}},
      {"placed by the monitor's origin", {2880, 1800, 100, 50, 2}, app::FrameSize{0, 56}, 1152, 840,
       app::Position{388, 82}},
      {"wide monitor caps the width", {2560, 1440, 0, 0, 1}, app::FrameSize{0, 28}, 1280, 1152,
       app::Position{640, 130}},
      {"short monitor: its height less the frame", {1024, 640, 0, 0, 1}, app::FrameSize{0, 28}, 819.2, 612,
       app::Position{102, 0}},
      {"very short monitor: at least 500", {1024, 500, 0, 0, 1}, app::FrameSize{0, 28}, 819.2, 500,
       app::Position{102, 0}},
      {"no frame measure: full height cap, not moved", {1024, 640, 0, 0, 1}, std::nullopt, 819.2, 640,
       std::nullopt},
      {"small monitor: at least 680 wide", {800, 1000, 0, 0, 1}, app::FrameSize{0, 0}, 680, 840,
       app::Position{60, 80}},
  };
  for (const auto& c : cases) {
    auto placement = app::place_main_window(c.monitor, c.frame);
    ASSERT_TRUE(placement) << c.what;
    EXPECT_DOUBLE_EQ(placement->width, c.width) << c.what;
    EXPECT_DOUBLE_EQ(placement->height, c.height) << c.what;
    ASSERT_EQ(placement->position.has_value(), c.position.has_value()) << c.what;
    if (c.position) {
      EXPECT_EQ(placement->position->x, c.position->x) << c.what;
      EXPECT_EQ(placement->position->y, c.position->y) << c.what;
    }
  }
}

// Zero width or height, and a scale that is zero, negative, infinite or NaN, each give no
// placement at all.
TEST(MainWindowSizing, AnUnusableMonitorLeavesTheConfiguredSize) {
  const app::MonitorArea unusable[] = {
      {0, 1000, 0, 0, 1}, {1000, 0, 0, 0, 1}, {1000, 1000, 0, 0, 0}, {1000, 1000, 0, 0, -1},
      {1000, 1000, 0, 0, std::numeric_limits<double>::infinity()},
      {1000, 1000, 0, 0, std::numeric_limits<double>::quiet_NaN()}};
  for (const auto& m : unusable) EXPECT_FALSE(app::place_main_window(m, app::FrameSize{0, 28}));
}

// page_button maps 8 to 3 and 9 to 4, and nothing else. share_of divides by the size, so (400,
// 300) in 800 × 600 gives 0.5 and 0.5, while a zero width or height gives none.
TEST(MouseNavigation, OnlyTheSideButtonsReachThePage) {
  EXPECT_EQ(app::mouse_navigation::page_button(8), 3);
  EXPECT_EQ(app::mouse_navigation::page_button(9), 4);
  for (guint other : {1u, 2u, 3u, 4u, 5u, 10u}) EXPECT_FALSE(app::mouse_navigation::page_button(other)) << other;
  auto corner = app::mouse_navigation::share_of(0, 0, 800, 600);
  ASSERT_TRUE(corner);
  EXPECT_EQ(corner->x, 0);
  EXPECT_EQ(corner->y, 0);
  auto centre = app::mouse_navigation::share_of(400, 300, 800, 600);
  ASSERT_TRUE(centre);
  EXPECT_EQ(centre->x, 0.5);
  EXPECT_EQ(centre->y, 0.5);
  EXPECT_FALSE(app::mouse_navigation::share_of(1, 1, 0, 600));
  EXPECT_FALSE(app::mouse_navigation::share_of(1, 1, 800, 0));
}

}  // namespace

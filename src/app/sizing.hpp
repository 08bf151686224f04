// The main window's first size and place on its monitor, worked out without
// the window toolkit so that it can be checked by itself.
//
// Width: 0.8 of the monitor, at least 680 and at most 1280 logical pixels.
// Height: 0.8 of the monitor but at least 840, capped by the monitor's
// height less the window frame (at least 500): a tall monitor gives 0.8 of
// its height, most give 840, a short one its height less the frame.
#pragma once

#include <cstdint>
#include <optional>

namespace app {

struct MonitorArea {
  double width = 0;  // physical pixels
  double height = 0;
  double x = 0;
  double y = 0;
  double scale = 1;
};

// The frame around the content: outer size less inner size, in physical
// pixels, never below 0.
struct FrameSize {
  double width = 0;
  double height = 0;
};

struct Position {
  int64_t x = 0;  // physical pixels
  int64_t y = 0;
};

struct WindowPlacement {
  double width = 0;  // logical pixels of the content
  double height = 0;
  // Where the outer frame goes so that it is centred on the monitor; only
  // when the frame could be measured.
  std::optional<Position> position;
};

inline constexpr double kMonitorShare = 0.8;
inline constexpr double kLeastWidth = 680;
inline constexpr double kGreatestWidth = 1280;
inline constexpr double kLeastHeight = 840;
inline constexpr double kLeastHeightCap = 500;

// Nothing when the monitor is unusable (zero-sized, or a scale that is not a
// finite number above 0): the window keeps its configured size and place.
std::optional<WindowPlacement> place_main_window(const MonitorArea& monitor, std::optional<FrameSize> frame);

}  // namespace app

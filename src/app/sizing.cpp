/*
 * Turns a monitor's physical size and scale into the main window's content size in logical pixels
 * and, only when the frame could be measured, a position that centres the outer frame on the
 * monitor.
 */
#include "app/sizing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace app {

std::optional<WindowPlacement> place_main_window(const MonitorArea& monitor, std::optional<FrameSize> frame) {
  const double s = monitor.scale;
  if (monitor.width <= 0 || monitor.height <= 0 || !std::isfinite(s) || s <= 0) return std::nullopt;
  if (frame) {
    frame->width = std::max(frame->width, 0.0);
    frame->height = std::max(frame->height, 0.0);
  }
  WindowPlacement placement;
  // Example: a monitor 2560 pixels wide at scale 2 gives 0.8 × 2560 / 2 = 1024, which lies inside
  // the 680 to 1280 band and is kept.
  placement.width = std::min(std::max(kMonitorShare * monitor.width / s, kLeastWidth), kGreatestWidth);
  const double share = std::max(kMonitorShare * monitor.height / s, kLeastHeight);
  const double available = frame ? std::max(monitor.height - frame->height, 0.0) : monitor.height;
  const double cap = std::max(available / s, kLeastHeightCap);
  // Example: 1440 high at scale 2 with a 40-pixel frame gives a share of max(576, 840) = 840 and a
  // cap of max(1400 / 2, 500) = 700, so the height is 700.
  placement.height = std::min(share, cap);
  if (!frame) return placement;

  constexpr double kMaxOuter = static_cast<double>(std::numeric_limits<uint32_t>::max());
  constexpr int64_t kMaxCoordinate = std::numeric_limits<int32_t>::max();
  // std::round rounds halves away from zero.
  const double outer_width = std::min(std::round(placement.width * s) + frame->width, kMaxOuter);
  const double outer_height = std::min(std::round(placement.height * s) + frame->height, kMaxOuter);
  auto centred = [&](double origin, double extent, double outer) {
    const double free = std::max(extent - outer, 0.0);
    const double at = origin + std::floor(free / 2);
    return std::min(static_cast<int64_t>(at), kMaxCoordinate);
  };
  placement.position = Position{centred(monitor.x, monitor.width, outer_width),
                                centred(monitor.y, monitor.height, outer_height)};
  return placement;
}

}  // namespace app

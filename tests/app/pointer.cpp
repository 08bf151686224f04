// Apart from the window's tests: the X headers define names (Window, None,
// Status) as macros and types that clash with theirs.
#include "support/pointer.hpp"

#include <gdk/gdkx.h>

#include <X11/extensions/XTest.h>

namespace test_support {

void click_on_screen(int x, int y) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

}  // namespace test_support

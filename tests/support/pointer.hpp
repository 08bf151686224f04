#pragma once

// A click of the first mouse button at a point of the screen, given through
// the X server's own pointer (XTest) as a user's mouse would: the server
// and then GTK decide which window and widget take it.
namespace test_support {

void click_on_screen(int x, int y);

}  // namespace test_support

// What the shell makes of a file manager's drop before the page sees it.
#include <gtest/gtest.h>

#include "app/drops.hpp"

namespace {

// One row per URI list: `what` labels the failure message, and `paths` is the exact output
// expected, in order.
struct UriListCase {
  const char* what;
  std::string text;
  std::vector<std::string> paths;
};

// "%2541" must come out as "%41", showing the text is unescaped only once. "%FF%FE" is not UTF-8,
// so only "/ok" survives. Any host other than localhost, any non-file scheme and any relative or
// malformed URI yields no path at all.
TEST(Drops, UriListGivesTheLocalPathsDecodedOnce) {
  const UriListCase cases[] = {
      {"one folder", "file:///home/ana/Pictures\r\n", {"/home/ana/Pictures"}},
      {"several, CRLF and LF, comments and blank lines",
       "# from Files\r\nfile:///a\r\n\r\nfile:///b/c\nfile:///d",
       {"/a", "/b/c", "/d"}},
      {"escapes decoded once, never twice", "file:///photos/Summer%202024/%2541", {"/photos/Summer 2024/%41"}},
      {"UTF-8 names", "file:///photos/%C3%85lesund", {"/photos/\xC3\x85lesund"}},
      {"localhost is this computer", "file://localhost/srv/photos", {"/srv/photos"}},
      {"another host is not", "file://nas.local/srv/photos", {}},
      {"web addresses are not folders", "https://example.com/a.jpg\nsmb://nas/share", {}},
      {"relative and broken URIs", "photos/a\nfile:relative\nfile:///bad%zzescape", {}},
      {"a name that is not UTF-8 is left out", "file:///photos/%FF%FE\nfile:///ok", {"/ok"}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(app::drops::paths_from_uri_list(c.text), c.paths) << c.what;
}

// Quotes inside a path are escaped in the written JSON, and an empty list still writes "paths":[].
TEST(Drops, EventsCarryTheirTypeAndPaths) {
  EXPECT_EQ(common::json::write(app::drops::event_payload("drop", {"/a \"b\"", "/c"})),
            R"({"type":"drop","paths":["/a \"b\"","/c"]})");
  EXPECT_EQ(common::json::write(app::drops::event_payload("enter", {})), R"({"type":"enter","paths":[]})");
}

}  // namespace

// Paths compared by whole components.
#include <gtest/gtest.h>

#include "common/paths.hpp"

namespace {

TEST(CommonPaths, InsideByWholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool within, strictly;
  };
  const Case cases[] = {
      {"/a/Storage/x.jpg", "/a/Storage", true, true},
      {"/a/Storage", "/a/Storage", true, false},
      {"/a/Storage2", "/a/Storage", false, false},  // a longer name is not inside
      {"/a/Storage/x", "/a/Storage/", true, true},  // a trailing separator
      {"/a//Storage/./x", "/a/Storage", true, true},
      {"/a", "/a/Storage", false, false},
      {"/anything", "/", true, true},
      {"/", "/", true, false},
      {"a/b", "/a", false, false},  // relative is never inside absolute
      {"/a/B/x", "/a/b", false, false},  // letter case counts
      {"/a/../b", "/a", true, true},      // ".." is a name, never resolved
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
    EXPECT_EQ(common::paths::within(c.path, c.folder), c.within);
    EXPECT_EQ(common::paths::strictly_within(c.path, c.folder), c.strictly);
  }
}

}  // namespace

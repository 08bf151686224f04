// Paths compared by whole components.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The rules every question below rests on: runs of separators are one, the
// root is a component of its own, and "." counts only at the start of a
// relative path.
TEST(CommonPaths, ComponentsOfAPath) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {}},
      {"/", {"/"}},
      {"///a", {"/", "a"}},
      {"a//b/", {"a", "b"}},
      {"./a/./b", {".", "a", "b"}},
      {"/./a/.", {"/", "a"}},
      {"../a/..", {"..", "a", ".."}},
      {".a/b.", {".a", "b."}},
  };
  for (const auto& [path, parts] : cases) EXPECT_EQ(common::paths::components(path), parts) << "'" << path << "'";
}

// parent, file_name, depth and within answer as the components do, on the
// paths where the rules for separators, "." and the root meet.
TEST(CommonPaths, QuestionsAnsweredFromTheComponents) {
  namespace paths = common::paths;
  const std::vector<std::string> all = {
      "",      "/",    "//",   "///a",     "a",       "./",     ".",       "./a",      "a/.",      "a/./b/",
      "/.",    "/./a", "/a/.", "a//b",     "/a/b/",   "/a/b/c", "..",      "/..",      "a/..",     "../a",
      "/a/b.", ".a",   "a/.b", "/a//b//c", "././a/.", "/a/./",  "/photos", "/photos/", "/photos/x"};
  for (const auto& path : all) {
    SCOPED_TRACE("'" + path + "'");
    const auto parts = paths::components(path);
    EXPECT_EQ(paths::depth(path), parts.size());
    std::optional<std::string> parent;
    if (!parts.empty() && !(parts.size() == 1 && parts[0] == "/")) {
      parent.emplace();
      for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == "/") {
          parent = "/";
          continue;
        }
        if (!parent->empty() && parent->back() != '/') *parent += '/';
        *parent += parts[i];
      }
    }
    EXPECT_EQ(paths::parent(path), parent);
    std::optional<std::string> name;
    if (!parts.empty() && parts.back() != "/" && parts.back() != "." && parts.back() != "..") name = parts.back();
    EXPECT_EQ(paths::file_name(path), name);
    for (const auto& other : all) {
      const auto inner = paths::components(other);
      const bool begins = inner.size() <= parts.size() && std::equal(inner.begin(), inner.end(), parts.begin());
      EXPECT_EQ(paths::within(path, other), begins) << "within '" << other << "'";
      EXPECT_EQ(paths::strictly_within(path, other), begins && parts.size() > inner.size())
          << "strictly within '" << other << "'";
    }
  }
}

}  // namespace

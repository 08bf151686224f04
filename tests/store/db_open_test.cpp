#include <gtest/gtest.h>

#include "store/db.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(DbOpen, NewFolderBecomesProject) {
  test_support::TempDir tmp;
  auto p = db::open_project(tmp / "a/b/project");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->schema_version, 44);
}

}  // namespace

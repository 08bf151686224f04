// The fingerprint memo from one walk to the next: what a walk finds again
// and keeps is found by the walk after it, what it read too, and a file that
// changed is found by neither.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "preparation/fingerprint_memo.hpp"
#include "support/temp_dir.hpp"

namespace {

using preparation::inventory::FingerprintMemo;
namespace fs = std::filesystem;

class Memo : public ::testing::Test {
 protected:
  void SetUp() override {
    preparation::inventory::fingerprint_memo::testing::remember_fresh_files(true);
    fs::create_directories(project.path() / "cache");
    for (int i = 0; i < 5; ++i) {
      files.push_back(root.path() / ("f" + std::to_string(i) + ".jpg"));
      std::ofstream(files.back()) << std::string(100 + i, 'x');
    }
  }
  void TearDown() override { preparation::inventory::fingerprint_memo::testing::remember_fresh_files(false); }

  FingerprintMemo load() { return FingerprintMemo::load(project.path(), "0a1b-2c3d", root.path()); }
  platform::FileStatus status(const fs::path& file) {
    auto st = platform::link_status(file);
    EXPECT_TRUE(st);
    return st ? *st : platform::FileStatus{};
  }
  static FingerprintMemo::Digest digest(int i) {
    FingerprintMemo::Digest d{};
    d.fill(static_cast<uint8_t>(0x10 + i));
    return d;
  }

  test_support::TempDir project, root;
  std::vector<fs::path> files;
};

TEST_F(Memo, WhatAWalkFindsAgainOrReadsIsFoundByTheNext) {
  {
    // The first walk reads every file, in an order other than the inodes'.
    auto first = load();
    for (int i = 4; i >= 0; --i) first.keep(status(files[i]), digest(i));
    ASSERT_TRUE(first.save());
  }
  std::ofstream(files[2], std::ios::app) << "changed";
  {
    // The second finds all but the changed file, which it reads again.
    auto second = load();
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      const auto* found = second.find(status(files[i]));
      if (i == 2) {
        EXPECT_EQ(found, nullptr);
        second.keep(status(files[i]), digest(7));
        continue;
      }
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(*found, digest(i));
      second.keep(status(files[i]), *found);
    }
    ASSERT_TRUE(second.save());
  }
  // The third finds what the second found and what it read.
  auto third = load();
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const auto* found = third.find(status(files[i]));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, i == 2 ? digest(7) : digest(i));
  }
}

}  // namespace

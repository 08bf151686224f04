// scripts/check-format in a small planted repository: it judges only the C++
// lines a branch changed since main, so old unformatted code never fails it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

struct Ran {
  int status = 0;
  std::string output;
};

Ran run(const fs::path& root, const std::string& command) {
  const fs::path output = root.parent_path() / "output.txt";
  const std::string line = "cd '" + root.string() + "' && (" + command + ") >'" + output.string() + "' 2>&1";
  const int status = std::system(line.c_str());
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  return {status, text.str()};
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::app) << text;
}

class CheckFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root);
    fs::copy_file(fs::path(NORVALE_SOURCE_DIR) / ".clang-format", root / ".clang-format");
    fs::create_directories(root / "scripts");
    fs::copy_file(fs::path(NORVALE_SOURCE_DIR) / "scripts/check-format", root / "scripts/check-format");
    // Code on main that the style would change, and a page file the C++
    // style has no say over.
    write(root / "src/common/old.cpp", "int  old_a( ){return 1;}\n\nint  old_b( ){return 2;}\n");
    write(root / "ui/src/page.ts", "export const  x={a:1};\n");
    ASSERT_EQ(run(root, "git init -q -b main && git add -A && " + commit("old code")).status, 0);
  }

  static std::string commit(const std::string& subject) {
    return "git -c user.name=t -c user.email=t@t commit -q -m '" + subject + "'";
  }

  Ran check() { return run(root, "bash scripts/check-format"); }

  test_support::TempDir dir;
  fs::path root = dir.path() / "repo";
};

TEST_F(CheckFormat, MainItselfPassesWhateverItsOldLines) {
  const Ran ran = check();
  EXPECT_EQ(ran.status, 0) << ran.output;
}

TEST_F(CheckFormat, ABranchIsJudgedOnItsOwnLinesOnly) {
  ASSERT_EQ(run(root, "git checkout -q -b topic").status, 0);
  // Formatted C++ beside the old lines, and unformatted page code: passes.
  write(root / "src/common/old.cpp", "\nint added() { return 3; }\n");
  write(root / "ui/src/page.ts", "export const  y={b:2};\n");
  ASSERT_EQ(run(root, "git add -A && " + commit("formatted")).status, 0);
  Ran ran = check();
  EXPECT_EQ(ran.status, 0) << ran.output;

  // One unformatted line in a new commit fails, and only it is named.
  write(root / "src/common/new.hpp", "int  badly( );\n");
  ASSERT_EQ(run(root, "git add -A && " + commit("unformatted")).status, 0);
  ran = check();
  EXPECT_NE(ran.status, 0);
  EXPECT_NE(ran.output.find("badly"), std::string::npos) << ran.output;
  EXPECT_EQ(ran.output.find("old_a"), std::string::npos) << ran.output;

  // Formatting the branch's lines mends it; the old ones still stand.
  ASSERT_EQ(run(root, "git clang-format -q main >/dev/null; git add -A && " + commit("format")).status, 0);
  ran = check();
  EXPECT_EQ(ran.status, 0) << ran.output;
  const Ran old = run(root, "grep -c 'int  old_a' src/common/old.cpp");
  EXPECT_EQ(old.output, "1\n");
}

}  // namespace

// scripts/check-layers on small planted trees: each rule fails on a file that
// breaks it and names the file, and lets the forms it allows pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Holds the script's exit status, exactly as std::system returned it, and everything the script
// wrote to stderr. The tests only compare the status with zero, so its platform encoding never
// matters.
struct Checked {
  int status = 0;
  std::string errors;
};

// Runs the check script of the source tree over `root`, a copy of the tree's
// shape holding only the planted files.
Checked check(const fs::path& root) {
  // The script is copied into the planted tree on every call. With overwrite_existing, a second
  // call on the same root replaces the copy instead of making copy_file throw because the target
  // exists.
  fs::create_directories(root / "scripts");
  fs::copy_file(fs::path(NORVALE_SOURCE_DIR) / "scripts/check-layers", root / "scripts/check-layers",
                fs::copy_options::overwrite_existing);
  const fs::path errors = root / "errors.txt";
  // Only stderr is redirected, into errors.txt inside the planted root, so the expected messages
  // must come on stderr; stdout still goes to the test's own output. Both paths are wrapped in
  // single quotes so a temporary folder whose name has spaces still works.
  const std::string command = "bash '" + (root / "scripts/check-layers").string() + "' 2>'" + errors.string() + "'";
  const int status = std::system(command.c_str());
  // The whole errors file is read through rdbuf into one string, so a message spanning several
  // lines is still found by a single substring search.
  std::ifstream in(errors);
  std::stringstream text;
  text << in.rdbuf();
  return {status, text.str()};
}

// Creates every folder the relative path needs, then writes the text as the file's whole contents,
// replacing anything there. Each case's file therefore holds exactly its text, and the path alone
// decides which folder's rules apply.
void plant(const fs::path& root, const std::string& relative, const std::string& text) {
  fs::create_directories((root / relative).parent_path());
  std::ofstream(root / relative) << text;
}

// One planted file and what the script must say about it; what is only a label printed beside any
// failing expectation.
struct Case {
  const char* what;
  // Path relative to the planted root, such as src/store/d.hpp or src/platform/n.cpp. The top
  // folder and layer it names are what the rule under test depends on.
  const char* file;
  const char* text;
  const char* failure;  // a part of the message, or nullptr when the file passes
};

// Cases that must pass sit beside the forms that break each rule. Every failure text carries the
// file path and, in most cases, the line number, such as src/store/d.hpp:1, so a match also shows
// the script pointed at the right line.
const Case kCases[] = {
    {"the folder's namespace", "src/store/a.hpp", "namespace store {\nint a();\n}  // namespace store\n", nullptr},
    {"a namespace nested in the folder's", "src/store/b.hpp",
     "namespace store::db {\nnamespace inner {\nint b();\n}\n}  // namespace store::db\n", nullptr},
    {"an unnamed namespace", "src/store/c.cpp", "namespace {\nint c() { return 1; }\n}  // namespace\n", nullptr},
    {"another folder's namespace", "src/store/d.hpp", "namespace execution {\nint d();\n}\n",
     "src/store/d.hpp:1: opens namespace execution"},
    {"a namespace of no folder", "src/preparation/e.hpp", "namespace inventory {\nint e();\n}\n",
     "src/preparation/e.hpp:1: opens namespace inventory"},
    {"braces and namespaces in comments and strings", "src/common/f.cpp",
     "namespace common {\n// }\n/* namespace wrong {\n } */\nconst char* f = \"} namespace wrong {\";\n}\n", nullptr},
    {"a program's namespace", "helpers/raw/g.cpp", "namespace raw_helper::look {\nint g();\n}\n", nullptr},
    {"a program naming the core's", "helpers/raw/h.cpp", "namespace raw_export::look {\nint h();\n}\n",
     "helpers/raw/h.cpp:1: opens namespace raw_export::look"},
    {"an include of a layer above", "src/store/i.cpp", "#include \"execution/move_loop.hpp\"\n",
     "src/store/i.cpp:1: includes \"execution/move_loop.hpp\", a layer above its own"},
    {"a system call for files above platform", "src/store/j.cpp", "int j(const char* p) { return ::unlink(p); }\n",
     "OS file call outside src/platform: src/store/j.cpp:1:"},
    {"a disk change through fs:: above platform", "src/preparation/k.cpp",
     "void k(const fs::path& p) {\n  std::error_code ec;\n  fs::rename(p, p / \"x\", ec);\n}\n",
     "disk change through std::filesystem outside src/platform: src/preparation/k.cpp:3:"},
    {"a disk change through std::filesystem:: above platform", "src/app/l.cpp",
     "void l() { std::filesystem::create_directories(\"/tmp/x\"); }\n",
     "disk change through std::filesystem outside src/platform: src/app/l.cpp:1:"},
    {"a read through std::filesystem above platform", "src/store/m.cpp",
     "bool m(const fs::path& p) {\n  std::error_code ec;\n  return fs::exists(p, ec);\n}\n",
     "std::filesystem call outside src/platform: src/store/m.cpp:3:"},
    {"a folder listing through std::filesystem above platform", "src/sort_session/m2.cpp",
     "void m2(const std::filesystem::path& p) {\n  for (const auto& e : std::filesystem::directory_iterator(p)) "
     "{}\n}\n",
     "std::filesystem call outside src/platform: src/sort_session/m2.cpp:2:"},
    {"std::filesystem under another name", "src/raw_export/m3.cpp",
     "namespace stdfs = std::filesystem;\nauto m3(const stdfs::path& p) { return stdfs::canonical(p); }\n",
     "std::filesystem call outside src/platform: src/raw_export/m3.cpp:2:"},
    {"std::filesystem's names brought in whole", "src/app/m4.cpp", "using namespace std::filesystem;\n",
     "std::filesystem outside src/platform: src/app/m4.cpp:1:"},
    {"paths built by the letters, and a comment or string naming a call", "src/store/m5.cpp",
     "// fs::remove(p) would do, but platform owns it.\nfs::path m5(const std::filesystem::path& p) {\n"
     "  const char* why = \"fs::exists(p)\";\n"
     "  return (p.parent_path() / fs::path(why)).lexically_normal() / std::filesystem::path::preferred_separator;\n}\n",
     nullptr},
    {"fs bound to platform's own calls", "src/execution/m6.cpp",
     "namespace fs = platform::filesystem;\nbool m6(const std::string& p) { return fs::exists(p).value_or(false); }\n",
     nullptr},
    {"a POSIX header above platform", "src/store/o.cpp", "#include <sys/stat.h>\n",
     "src/store/o.cpp:1: includes <sys/stat.h>, a system header outside src/platform"},
    {"another POSIX header above platform", "src/app/o2.cpp", "#include <cstdio>\n#include <unistd.h>\n",
     "src/app/o2.cpp:2: includes <unistd.h>, a system header outside src/platform"},
    {"a POSIX header in common, below platform", "src/common/o4.hpp", "#include <string>\n#include <fcntl.h>\n",
     "src/common/o4.hpp:2: includes <fcntl.h>, a system header outside src/platform"},
    {"a system call for files in common", "src/common/j2.cpp",
     "namespace common {\nint j2() { return ::open(\"/dev/null\", 0); }\n}  // namespace common\n",
     "OS file call outside src/platform: src/common/j2.cpp:2:"},
    {"a read through std::filesystem in common", "src/common/m7.cpp",
     "bool m7(const std::filesystem::path& p) { return std::filesystem::is_regular_file(p); }\n",
     "std::filesystem call outside src/platform: src/common/m7.cpp:1:"},
    {"POSIX headers and calls in the programs beside platform", "sidecar/o5.cpp",
     "#include <unistd.h>\nnamespace sidecar_program {\nint o5(int fd) { return ::close(fd); }\n}\n", nullptr},
    {"POSIX headers in platform itself", "src/platform/o3.cpp",
     "#include <fcntl.h>\n#include <dirent.h>\n#include <linux/fs.h>\n", nullptr},
    {"a disk change in platform itself", "src/platform/n.cpp",
     "namespace platform {\nvoid n(const fs::path& p) { fs::remove_all(p); fs::exists(p); }\n}  // namespace "
     "platform\n",
     nullptr},
};

// Each case gets a fresh TempDir, so a file planted for one case can never trigger or hide another
// case's message. A failing case must both exit nonzero and contain its failure text.
TEST(CheckLayers, EachRuleOnAPlantedFile) {
  for (const auto& c : kCases) {
    test_support::TempDir root;
    plant(root.path(), c.file, c.text);
    const Checked run = check(root.path());
    if (c.failure) {
      EXPECT_NE(run.status, 0) << c.what;
      // A substring search rather than equality, so the script may add other lines around the
      // message; the full stderr is printed when the text is missing.
      EXPECT_NE(run.errors.find(c.failure), std::string::npos) << c.what << ": " << run.errors;
    } else {
      // For cases meant to pass only the status is checked; stderr is printed so an unexpected
      // complaint shows which rule fired.
      EXPECT_EQ(run.status, 0) << c.what << ": " << run.errors;
    }
  }
}

// Runs the script in place on the real source tree, with output left on the console, so the suite
// fails as soon as the project's own code breaks a rule the planted cases exercise.
TEST(CheckLayers, TheTreeItselfPasses) {
  const std::string command = "bash '" + (fs::path(NORVALE_SOURCE_DIR) / "scripts/check-layers").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace

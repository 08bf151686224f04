// Making files durable before a same-volume move, on real files.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/filesystem.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::TempDir;

// Pages of the file not yet written to the device (dirty or being written),
// from the kernel's page-cache counts; none where the kernel cannot tell.
std::optional<uint64_t> unwritten_pages(const std::filesystem::path& path) {
  struct {
    uint64_t offset = 0, length = 0;
  } range;
  struct {
    uint64_t cached = 0, dirty = 0, writeback = 0, evicted = 0, recently_evicted = 0;
  } counts;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const long rc = ::syscall(451, fd, &range, &counts, 0u);
  ::close(fd);
  if (rc != 0) return std::nullopt;
  return counts.dirty + counts.writeback;
}

// Files just written, files long written and a missing one: each result
// stands at its file's place, and no file is left with unwritten data.
TEST(WriteOut, LeavesNoFileUnwrittenAndAnswersInItemOrder) {
  TempDir dir;
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 6; ++i) paths.push_back(dir.write("old" + std::to_string(i), std::string(8192, 'o')));
  ::sync();
  for (int i = 0; i < 6; ++i) paths.push_back(dir.write("new" + std::to_string(i), std::string(65536, 'n')));
  paths.insert(paths.begin() + 3, dir / "missing");
  if (!unwritten_pages(paths.back())) GTEST_SKIP() << "the kernel gives no page-cache counts here";

  auto results = platform::filesystem::write_out_all(paths);
  ASSERT_EQ(results.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i == 3) {
      EXPECT_EQ(results[i].error(), "No such file or directory (os error 2)");
      continue;
    }
    EXPECT_TRUE(results[i]) << paths[i] << ": " << results[i].error();
    EXPECT_EQ(unwritten_pages(paths[i]), 0u) << paths[i];
  }
  EXPECT_TRUE(platform::filesystem::write_out_all({}).empty());
}

}  // namespace

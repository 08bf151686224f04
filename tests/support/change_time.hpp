// Rewriting a file in place so that only its change time can tell: the bytes
// change, identity and modification time stay.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace test_support {

// The file system stamps change times from a clock that may tick only every
// few milliseconds: waits until a file changed now gets another stamp than
// `file` has, so that a rewrite is sure to show. The probe file goes beside it.
inline void wait_for_a_later_change_time(const std::filesystem::path& file) {
  struct stat seen {}, probe {};
  ASSERT_EQ(::stat(file.c_str(), &seen), 0);
  const std::filesystem::path marker = file.string() + ".clock-probe";
  for (;;) {
    std::ofstream(marker) << "x";
    ASSERT_EQ(::stat(marker.c_str(), &probe), 0);
    if (probe.st_ctim.tv_sec != seen.st_ctim.tv_sec || probe.st_ctim.tv_nsec != seen.st_ctim.tv_nsec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::filesystem::remove(marker);
}

// Writes `bytes` over the start of the file without replacing it; with
// keep_time its access and modification times are put back afterwards,
// otherwise its modification time moves 5 seconds on.
inline void overwrite_in_place(const std::filesystem::path& file, const std::string& bytes, bool keep_time) {
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ::chmod(file.c_str(), 0700);
  // A program that just ended may keep its file busy for a moment: the
  // system lets go of it after the parent has seen the end.
  std::FILE* f = nullptr;
  for (int attempt = 0; attempt < 1000 && !f; ++attempt) {
    f = std::fopen(file.c_str(), "r+b");
    if (!f && errno != ETXTBSY) break;
    if (!f) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(f, nullptr) << std::strerror(errno);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  timespec times[2] = {before.st_atim, before.st_mtim};
  if (!keep_time) times[1].tv_sec += 5;
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
}

}  // namespace test_support

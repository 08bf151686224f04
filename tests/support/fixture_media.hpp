// Media made by a fixture script the first time any test process asks, then
// shared read-only by the others: the folder is named by a hash of the
// script and of the tools it is given, filled under a temporary name and
// renamed into place while holding a lock, so no test sees it half-made.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

// Runs scripts/fixtures/<script> OUT_DIR <tools...> once per content of the
// script and the tools; the folder it filled.
inline std::filesystem::path fixture_media(const std::string& script, const std::vector<std::string>& tools) {
  namespace fs = std::filesystem;
  std::string script_path = std::string(NORVALE_SOURCE_DIR) + "/scripts/fixtures/" + script;
  std::string key_text = read_file(script_path);
  for (const auto& tool : tools) key_text += read_file(tool);
  std::string key = common::sha256_hex(key_text).substr(0, 16);
  fs::path cache = fs::path(NORVALE_BINARY_DIR) / "tests/media-cache" / script;
  fs::create_directories(cache);
  fs::path done = cache / key;
  int lock = ::open((cache / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  if (!fs::exists(done)) {
    fs::path partial = cache / (key + ".partial");
    std::error_code ec;
    fs::remove_all(partial, ec);
    platform::process::Options o;
    o.argv = {script_path, partial.string()};
    o.argv.insert(o.argv.end(), tools.begin(), tools.end());
    auto r = platform::process::run(o, {}, std::chrono::minutes(10));
    if (r && r->status.success()) fs::rename(partial, done);
    else ADD_FAILURE() << "fixture script failed: " << (r ? r->err : r.error());
  }
  if (lock >= 0) ::close(lock);
  return done;
}

}  // namespace test_support

// The media made by scripts/fixtures/make-sidecar-media, shared by every test
// process that reads real photos and videos: made the first time any of them
// asks, named by a hash of the script and the DNG writer, filled under a
// temporary name and renamed into place while holding a lock, so no test
// sees it half-made. Test programs that use it define NORVALE_MAKE_DNG.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/process.hpp"
#include "common/sha256.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

inline const std::filesystem::path& sidecar_media() {
  namespace fs = std::filesystem;
  static const fs::path dir = [] {
    std::string script_path = std::string(NORVALE_SOURCE_DIR) + "/scripts/fixtures/make-sidecar-media";
    std::string key = common::sha256_hex(read_file(script_path) + read_file(NORVALE_MAKE_DNG));
    fs::path cache = fs::path(NORVALE_BINARY_DIR) / "tests/sidecar/media-cache";
    fs::create_directories(cache);
    fs::path done = cache / key.substr(0, 16);
    int lock = ::open((cache / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    if (!fs::exists(done)) {
      fs::path partial = cache / (key.substr(0, 16) + ".partial");
      std::error_code ec;
      fs::remove_all(partial, ec);
      common::process::Options o;
      o.argv = {script_path, partial.string(), NORVALE_MAKE_DNG};
      auto r = common::process::run(o, {}, std::chrono::minutes(2));
      if (r && r->status.success()) fs::rename(partial, done);
      else ADD_FAILURE() << "fixture script failed: " << (r ? r->err : r.error());
    }
    if (lock >= 0) ::close(lock);
    return done;
  }();
  return dir;
}

}  // namespace test_support

// The photos made by scripts/fixtures/make-quality-photos, made once per
// build tree and shared read-only by every test process.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/sha256.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace quality_fixtures {

// The folder that a fixture script of scripts/fixtures makes, named by a
// hash of the script, filled under a temporary name and renamed into place
// under a lock, so that no test sees the folder half-made.
inline std::filesystem::path made_by(const std::string& script_name) {
  namespace fs = std::filesystem;
  const std::string script = std::string(NORVALE_SOURCE_DIR) + "/scripts/fixtures/" + script_name;
  const std::string key = script_name + "-" + common::sha256_hex(test_support::read_file(script)).substr(0, 16);
  const fs::path cache = fs::path(NORVALE_BINARY_DIR) / "tests/quality/photo-cache";
  fs::create_directories(cache);
  const fs::path done = cache / key;
  const int lock = ::open((cache / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  if (!fs::exists(done)) {
    const fs::path partial = cache / (key + ".partial");
    std::error_code ec;
    fs::remove_all(partial, ec);
    platform::process::Options o;
    o.argv = {script, partial.string()};
    auto r = platform::process::run(o, {}, std::chrono::minutes(10));
    if (r && r->status.success())
      fs::rename(partial, done);
    else
      ADD_FAILURE() << script_name << " failed: " << (r ? r->err : r.error());
  }
  if (lock >= 0) ::close(lock);
  return done;
}

// The photos of make-quality-photos, made once per build tree.
inline const std::filesystem::path& folder() {
  static const std::filesystem::path dir = made_by("make-quality-photos");
  return dir;
}

// The labelled set of make-quality-set: scenes of real photos made into
// bursts, other framings and bad shots, named SCENE-KIND.jpg.
inline const std::filesystem::path& labelled_set() {
  static const std::filesystem::path dir = made_by("make-quality-set");
  return dir;
}

inline std::string at(const std::string& name) { return (folder() / name).string(); }

}  // namespace quality_fixtures

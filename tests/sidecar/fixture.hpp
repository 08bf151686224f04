// The media that the sidecar tests read, a JPEG decoder to look at what the
// sidecar wrote, and the program run straight on request lines.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "platform/process.hpp"
#include "support/sidecar_media.hpp"
#include "support/temp_dir.hpp"

namespace sidecar_test {

namespace fs = std::filesystem;

inline const fs::path& media() { return test_support::sidecar_media(); }

inline std::string at(const std::string& name) { return (media() / name).string(); }

struct Decoded {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  // Mean colour of a small block centred at (x, y).
  std::array<int, 3> at(int x, int y) const {
    std::array<long, 3> sum{};
    int n = 0;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        int xx = std::clamp(x + dx, 0, width - 1), yy = std::clamp(y + dy, 0, height - 1);
        for (int c = 0; c < 3; ++c) sum[c] += rgb[(size_t(yy) * width + xx) * 3 + c];
        ++n;
      }
    return {int(sum[0] / n), int(sum[1] / n), int(sum[2] / n)};
  }
};

inline std::optional<Decoded> decode_jpeg(const std::string& bytes) {
  tjhandle h = tjInitDecompress();
  int w = 0, ht = 0, sub = 0, cs = 0;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (tjDecompressHeader3(h, data, bytes.size(), &w, &ht, &sub, &cs) != 0) {
    tjDestroy(h);
    return std::nullopt;
  }
  Decoded d{w, ht, std::vector<unsigned char>(size_t(w) * ht * 3)};
  int rc = tjDecompress2(h, data, bytes.size(), d.rgb.data(), w, 0, ht, TJPF_RGB, 0);
  tjDestroy(h);
  if (rc != 0) return std::nullopt;
  return d;
}

inline bool reddish(std::array<int, 3> c) { return c[0] > 180 && c[2] < 100; }
inline bool bluish(std::array<int, 3> c) { return c[2] > 180 && c[0] < 100; }

struct ProgramRun {
  std::vector<common::json::Value> replies;
  std::string err;
  bool success = false;
};

// The real sidecar on these request lines, straight through its pipes: for
// lines the client would never write. Bounded by the test runner only, never
// by a clock of its own, so a loaded machine cannot fail it.
inline ProgramRun run_program(const std::string& input,
                              std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::process::Options o;
  o.argv = {NORVALE_REAL_SIDECAR};
  o.set_env = std::move(env);
  auto r = platform::process::run(o, input, std::chrono::hours(24));
  ProgramRun out;
  if (!r) {
    ADD_FAILURE() << r.error();
    return out;
  }
  out.success = r->status.success();
  out.err = r->err;
  for (size_t start = 0; start < r->out.size();) {
    size_t end = r->out.find('\n', start);
    if (end == std::string::npos) end = r->out.size();
    auto v = common::json::parse(std::string_view(r->out).substr(start, end - start));
    if (!v) {
      ADD_FAILURE() << "not a JSON line: " << v.error();
      return out;
    }
    out.replies.push_back(*v);
    start = end + 1;
  }
  return out;
}

}  // namespace sidecar_test

// A short, fixed-seed run of the fuzz harness against the sidecar built with
// AddressSanitizer and UndefinedBehaviorSanitizer: the same few hundred
// damaged files and malformed lines on every run. The long run with other
// seeds is bench/sidecar-fuzz/run.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fixture.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(SidecarFuzz, AShortRunFindsNoCrashNoHangAndNoSanitizerReport) {
  test_support::TempDir work;
  platform::process::Options o;
  o.argv = {NORVALE_SIDECAR_FUZZ,        "--sidecar", NORVALE_SANITIZED_SIDECAR, "--media", sidecar_test::media().string(),
            "--work",   work.path().string(), "--seed", "28",  "--count", "300"};
  auto r = platform::process::run(o, {}, std::chrono::hours(24));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->status.success()) << r->out << r->err;
  EXPECT_NE(r->out.find("inputs tried: 300\ncrashes: 0\nhangs: 0\nsanitizer reports: 0\n"), std::string::npos)
      << r->out;
}

}  // namespace

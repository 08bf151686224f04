// The scripted stand-in for the analysis sidecar (tests/sidecar/fake), run
// under a name of its own so that the client starts a fresh child for each
// test, with one scripted action per request. Test programs that use it
// define NORVALE_FAKE_SIDECAR.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "preparation/sidecar.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

class FakeSidecar {
 public:
  explicit FakeSidecar(const std::vector<std::string>& scenario) {
    using namespace std::chrono_literals;
    program_ = dir_ / "norvale-sidecar";
    std::filesystem::create_symlink(NORVALE_FAKE_SIDECAR, program_);
    std::ofstream f(program_.string() + ".scenario");
    for (auto& s : scenario) f << s << "\n";
    preparation::sidecar::testing::set_program(program_.string());
    preparation::sidecar::testing::set_time_limits(5s, 60s);
  }
  ~FakeSidecar() { preparation::sidecar::testing::set_program(std::nullopt); }
  FakeSidecar(const FakeSidecar&) = delete;
  FakeSidecar& operator=(const FakeSidecar&) = delete;

  struct Logged {
    std::string pid;
    std::string line;
  };
  // Every request the stand-in read, with the process that read it.
  std::vector<Logged> log() const {
    std::vector<Logged> out;
    std::ifstream f(program_.string() + ".log");
    for (std::string l; std::getline(f, l);) {
      auto sp = l.find(' ');
      out.push_back({l.substr(0, sp), l.substr(sp + 1)});
    }
    return out;
  }
  std::vector<std::string> pids() const {
    std::vector<std::string> p;
    for (auto& l : log()) p.push_back(l.pid);
    return p;
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::filesystem::path program_;
};

}  // namespace test_support

#include "quality/launcher.hpp"

namespace quality::launcher {

std::expected<common::process::Child, std::string> spawn_analyser() {
  return std::unexpected("Quality helper unavailable");
}

std::expected<common::process::Child, std::string> spawn_command(const std::vector<std::string>& argv) {
  common::process::Options options;
  options.argv = argv;
  options.set_env = {{"NORVALE_SANDBOX_BOOKMARKS_FILE", ""}};
  options.unset_env = {"NORVALE_SANDBOX_BOOKMARKS"};
  options.in = common::process::Stream::Pipe;
  options.out = common::process::Stream::Pipe;
  options.err = common::process::Stream::Null;
  return common::process::Child::spawn(options);
}

}  // namespace quality::launcher

// Start-up: the application configuration and the program's entry.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "commands/assets.hpp"
#include "common/error.hpp"

namespace app {

// The constants the window starts from, built once before the window exists
// and never changed afterwards.
struct Configuration {
  std::string product_name;
  std::string version;
  std::string description;
  std::string identifier;
  std::string window_label;
  std::string window_title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string content_security_policy;
  std::span<const commands::EmbeddedAsset> assets;
};

// Fails when a constant does not parse or the page is missing.
[[nodiscard]] common::Result<Configuration> build_configuration(std::span<const commands::EmbeddedAsset> assets);

// Builds the configuration on a thread with an 8 MiB stack, starts the
// window and runs the event loop until the application ends; exits the
// process with the application's status. Nothing returns. A second start
// in the same session raises the first one's window and ends.
[[noreturn]] void run(int argc, char** argv);

}  // namespace app

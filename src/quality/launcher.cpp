#include "quality/launcher.hpp"
#include "common/error.hpp"

#include "platform/private_folder.hpp"
#include "preparation/embedded_helper.hpp"

NORVALE_EMBEDDED_HELPER(quality)

namespace quality::launcher {

namespace {
constexpr platform::process::Stream kPipe = platform::process::Stream::Pipe;
constexpr platform::process::Stream kNull = platform::process::Stream::Null;
}  // namespace

common::Result<platform::process::Child> spawn_analyser() {
  // A folder private to the user, never a shared temporary folder: nobody
  // else may swap the analyser between its check and its start.
  auto base = platform::private_runtime_folder();
  NORVALE_TRY(base);
  // Hashed at every start, and started from the very descriptor it was
  // hashed from.
  auto helper = preparation::embedded_helper::install(preparation::embedded_helper::programs::quality(),
                                                      {.folder = *base / "norvale-photo-quality",
                                                       .check = preparation::embedded_helper::Check::EveryInstall,
                                                       .integrity_text = "Quality helper integrity validation failed"});
  NORVALE_TRY(helper);
  return preparation::embedded_helper::start(*helper, {.in = kPipe, .out = kPipe, .err = kNull});
}

common::Result<platform::process::Child> spawn_command(const std::vector<std::string>& argv) {
  platform::process::Options options;
  options.argv = argv;
  options.inherit_env = false;
  options.set_env = preparation::embedded_helper::minimal_environment();
  options.in = kPipe;
  options.out = kPipe;
  options.err = kNull;
  return platform::process::Child::spawn(options);
}

}  // namespace quality::launcher

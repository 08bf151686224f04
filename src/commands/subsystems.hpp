// The subsystems that answer questions of the layers below them fill their
// hooks here, once at start-up, before any command runs: the window and the
// browser tests' host start the same program.
#pragma once

namespace commands {

void install_subsystems();

}  // namespace commands

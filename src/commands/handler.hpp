// The command handler: the window's (and the test host's) one entry for a
// command call. It takes no lock and keeps no state between calls; each call
// is answered exactly once, through the main queue, after every event its
// body emitted.
//
//   received (main thread) -> not handled (unknown name)
//                          -> queued on the status thread or the pool
//   body: arguments taken -> rejected (missing or mistyped argument)
//                         -> blank check -> work -> value or error text
//   answer posted to the main queue -> responder called on the main thread
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "commands/pool.hpp"
#include "commands/table.hpp"

namespace commands {

enum class Outcome {
  kValue,     // text is the value as compact JSON
  kError,     // text is the command's error text, for the page as it is
  kRejected,  // the arguments could not be taken; text names key and command
};

struct Reply {
  Outcome outcome;
  std::string text;
};

using Responder = std::function<void(Reply)>;

class Handler {
 public:
  Handler(App& app, BlockingPool& pool, SerialWorker& status, std::span<const Command> table = command_table())
      : app_(app), pool_(pool), status_(status), table_(table) {}

  // Main thread; returns at once. False, and `respond` is never called, for
  // a name that is not a command. `arguments` is the JSON object text ("" is
  // an empty object).
  bool handle(std::string_view name, std::string arguments, Responder respond);

 private:
  App& app_;
  BlockingPool& pool_;
  SerialWorker& status_;
  std::span<const Command> table_;
};

// Runs one command on the calling thread and gives its reply; the handler's
// workers call it. A body that throws answers "command {name} failed: ..."
// (or [] for the commands that answer an empty list instead).
Reply run_command(const Command& command, std::string_view arguments, App& app);

// The answer to any command that fails on a project database SQLite finds
// damaged, followed by "Details: " and the technical text.
inline constexpr std::string_view kDamagedProject =
    "The project's database for this folder is damaged. The photos themselves are untouched.";

// The page's not-found text for a name that is not a command.
std::string unknown_command(std::string_view name);

}  // namespace commands

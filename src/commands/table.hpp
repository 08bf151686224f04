// The commands the page can call, each declared once: its exact name, where
// its body runs and the body itself.
//
// Adding a command body: write `Answer name(Call&)` (take the arguments with
// call.args first, then the blank checks, then the work; see args.hpp) and
// put it in the command's row of kCommands in table.cpp. A listed command
// without a body answers an error that names it, so the page never sees a
// silent success.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "commands/args.hpp"
#include "commands/channel.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

namespace commands {

// A body's value (written as compact JSON; an absent value is null) or its
// one error text.
using Answer = common::Result<common::json::Value>;

struct Call {
  std::string_view name;
  Args args;
  App& app;
};

using Body = Answer (*)(Call& call);

enum class Runs {
  // On the small status thread, never queued behind the blocking pool.
  kStatusThread,
  // On the blocking pool.
  kBlocking,
  // On the blocking pool; a body that fails abnormally answers [] instead of
  // an error.
  kBlockingEmptyOnFailure,
};

// Whether the page's client (ui/src/api/backend.ts) has a method for the
// command. A test ties the two: every name the page sends is in the table,
// and every row the page has no method for says so here.
enum class PageUse {
  kMethod,
  // Called by the program's own tests and tools, or kept for a screen that
  // does not call it yet.
  kNoMethod,
};

struct Command {
  std::string_view name;
  Runs runs;
  Body body;  // null until the command is built
  PageUse page = PageUse::kMethod;
};

// Every command, matched byte for byte.
std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// The answer of a listed command whose body is not built.
std::string not_built(std::string_view name);

}  // namespace commands

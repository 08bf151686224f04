#include "commands/handler.hpp"

#include <exception>

#include <fmt/format.h>

#include "common/sqlite.hpp"

namespace commands {

namespace {

constexpr std::string_view kDetails = "\nDetails: ";

// A failure that met a damaged project database is told as that, whatever
// the body made of it: the user must hear that the database is broken and
// the photos are not, never to choose another folder. The body's own text,
// and SQLite's when the body left it out, stay under Details.
std::string told(std::string text) {
  auto damage = common::sqlite::damage_met();
  if (!damage) return text;
  std::string technical = text;
  if (size_t at = text.find(kDetails); at != std::string::npos) technical = text.substr(at + kDetails.size());
  if (technical.find(*damage) == std::string::npos) technical += fmt::format(" ({})", *damage);
  return fmt::format("{}{}{}", kDamagedProject, kDetails, technical);
}

}  // namespace

std::string unknown_command(std::string_view name) { return fmt::format("command {} not found", name); }

Reply run_command(const Command& command, std::string_view arguments, App& app) {
  common::json::Value object = common::json::Value::object();
  if (!arguments.empty()) {
    auto parsed = common::json::parse(arguments);
    if (!parsed)
      return {Outcome::kRejected, fmt::format("invalid args for command `{}`: {}", command.name, parsed.error())};
    if (!parsed->is_object())
      return {Outcome::kRejected,
              fmt::format("invalid args for command `{}`: the arguments must be a JSON object", command.name)};
    object = std::move(*parsed);
  }
  if (!command.body) return {Outcome::kError, not_built(command.name)};
  Call call{command.name, Args(command.name, std::move(object)), app};
  auto failed = [&](std::string_view why) -> Reply {
    if (command.runs == Runs::kBlockingEmptyOnFailure) return {Outcome::kValue, "[]"};
    return {Outcome::kError, fmt::format("command {} failed: {}", command.name, why)};
  };
  try {
    common::sqlite::forget_damage_met();
    Answer answer = command.body(call);
    if (!answer) return {Outcome::kError, told(std::move(answer.error()))};
    return {Outcome::kValue, common::json::write(*answer)};
  } catch (const ArgumentError& e) {
    return {Outcome::kRejected, e.text};
  } catch (const std::exception& e) {
    return failed(e.what());
  } catch (...) {
    return failed("unknown failure");
  }
}

bool Handler::handle(std::string_view name, std::string arguments, Responder respond) {
  const Command* command = nullptr;
  for (const auto& c : table_)
    if (c.name == name) command = &c;
  if (!command) return false;
  auto task = [this, command, arguments = std::move(arguments), respond = std::move(respond)]() mutable {
    Reply reply = run_command(*command, arguments, app_);
    app_.on_main([respond = std::move(respond), reply = std::move(reply)]() mutable { respond(std::move(reply)); });
  };
  if (command->runs == Runs::kStatusThread)
    status_.submit(std::move(task));
  else
    pool_.submit(std::move(task));
  return true;
}

}  // namespace commands

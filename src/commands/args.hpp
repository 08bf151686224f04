// Taking a command's arguments from the page's JSON object.
//
// The page sends one object whose keys are the parameters' names in
// lowerCamelCase. A body takes its arguments first, in the order it declares
// them, and checks blank texts next, before any other work:
//
//   commands::Answer undo_preview(commands::Call& call) {
//     auto project = call.args.text("projectPath");
//     auto execution = call.args.text("executionId");
//     if (auto blank = commands::first_blank({{"project path", project}, {"execution ID", execution}}))
//       return std::unexpected(*blank);
//     ...
//   }
//
// A missing required key or a value of the wrong type throws ArgumentError,
// which the handler catches and answers as the call's rejection (naming the
// key and the command); the body never gets further. Nothing else throws it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace commands {

// The call's rejection text; caught only by the handler.
struct ArgumentError {
  std::string text;
};

class Args {
 public:
  Args(std::string_view command, common::json::Value object) : command_(command), object_(std::move(object)) {}

  std::string text(std::string_view key) const { return required<std::string>(key); }
  bool boolean(std::string_view key) const { return required<bool>(key); }
  uint64_t unsigned_integer(std::string_view key) const { return required<uint64_t>(key); }
  std::vector<std::string> texts(std::string_view key) const { return required<std::vector<std::string>>(key); }
  // Any JSON value, null included; only a missing key is refused.
  common::json::Value any(std::string_view key) const;

  // Missing and null both give nothing.
  std::optional<std::string> maybe_text(std::string_view key) const { return optional<std::string>(key); }
  std::optional<bool> maybe_boolean(std::string_view key) const { return optional<bool>(key); }
  std::optional<uint64_t> maybe_unsigned_integer(std::string_view key) const { return optional<uint64_t>(key); }
  std::optional<common::json::Value> maybe_any(std::string_view key) const;

  // A record read by its own reader (a type with static read_json).
  template <class T>
  T record(std::string_view key) const {
    return required<T>(key);
  }
  template <class T>
  std::optional<T> maybe_record(std::string_view key) const {
    return optional<T>(key);
  }

 private:
  template <class T>
  T required(std::string_view key) const {
    auto it = object_.find(std::string(key));
    if (it == object_.end()) throw ArgumentError{missing(key)};
    return read<T>(*it, key);
  }
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    auto it = object_.find(std::string(key));
    if (it == object_.end() || it->is_null()) return std::nullopt;
    return read<T>(*it, key);
  }
  template <class T>
  T read(const common::json::Value& value, std::string_view key) const {
    auto v = common::json::from_value<T>(value);
    if (!v) throw ArgumentError{invalid(key, v.error())};
    return std::move(*v);
  }
  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, const std::string& complaint) const;

  std::string command_;
  common::json::Value object_;
};

// True when nothing but Unicode white space is left after trimming (also for
// text that is not valid UTF-8 only when it is empty).
bool is_blank(std::string_view text);

// "{label} is required" for the first blank text, in the order given.
std::optional<std::string> first_blank(std::initializer_list<std::pair<std::string_view, std::string_view>> checks);

}  // namespace commands

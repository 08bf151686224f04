/*
 * Backs the strict reader and the record cursors. parse() hands the text to json::read from the
 * reader header and keeps its value. When a read_json function throws ReadError, the cursor's
 * path() puts a JSON pointer in it. position_of() then parses the text a second time with
 * PointerFinder, a SAX handler, to turn that pointer back into a line and column.
 */
#include "common/json.hpp"
#include "common/error.hpp"
#include "common/json_reader.hpp"

#include <fmt/format.h>

namespace common::json {

namespace detail {

std::string at(const Position& p) { return fmt::format(" at line {} column {}", p.line, p.column); }

std::string parse_message(const std::string& what) {
  auto colon = what.find(": ");
  std::string m = colon == std::string::npos ? what : what.substr(colon + 2);
  auto last = m.find("; last read:");
  if (last != std::string::npos) m.resize(last);
  return m;
}

}  // namespace detail

namespace {

using detail::at;
using detail::CountingIterator;
using detail::Position;

// Walks the text again and notes where the node named by a JSON pointer ends.
class PointerFinder : public nlohmann::json_sax<Value> {
 public:
  PointerFinder(const Position* pos, std::string target) : pos_(pos), target_(std::move(target)) {}

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  // The parser reads one character past a number before it reports it.
  bool number_integer(number_integer_t) override { return scalar(true); }
  bool number_unsigned(number_unsigned_t) override { return scalar(true); }
  bool number_float(number_float_t, const string_t&) override { return scalar(true); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  // Held until the next value, whose child_path() uses it.
  bool key(string_t& k) override {
    frames_.back().key = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // Returning false stops the parse, so malformed text leaves `found` empty.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  std::optional<Position> found;

 private:
  struct Frame {
    std::string path;
    bool array;
    size_t index = 0;
    std::string key;
  };
  // Each value calls this exactly once, because an array's index advances on every call. A second
  // call would skip an index. Keys are escaped as JSON pointers ("~" to "~0", "/" to "~1").
  std::string child_path() {
    if (frames_.empty()) return "";
    Frame& f = frames_.back();
    if (f.array) return f.path + "/" + std::to_string(f.index++);
    std::string escaped;
    for (char c : f.key) {
      if (c == '~') escaped += "~0";
      else if (c == '/') escaped += "~1";
      else escaped += c;
    }
    return f.path + "/" + escaped;
  }
  // A false return ends the walk as soon as the target is met. The guard keeps the column from
  // going below zero.
  bool scalar(bool lookahead = false) {
    if (child_path() == target_) {
      found = *pos_;
      if (lookahead && found->column > 0) --found->column;
      return false;
    }
    return true;
  }
  // The path is taken before the push, so a container's path is its place in its parent. The root
  // is "".
  bool open(bool array) {
    frames_.push_back(Frame{child_path(), array, 0, {}});
    return true;
  }
  // A container ends at its closing bracket. The target's frame is never popped because the walk
  // stops there.
  bool close() {
    if (frames_.back().path == target_) {
      found = *pos_;
      return false;
    }
    frames_.pop_back();
    return true;
  }

  const Position* pos_;
  std::string target_;
  std::vector<Frame> frames_;
};

}  // namespace

common::Result<Value> parse(std::string_view text) {
  auto read = json::read<Value>(text);
  NORVALE_TRY(read);
  return std::move(read->value);
}

// The iterator carrying &pos reports the parser's place to the finder. An unknown pointer gives
// "", so from_text adds no position.
std::string position_of(std::string_view text, const std::string& pointer) {
  Position pos;
  PointerFinder finder(&pos, pointer);
  CountingIterator first(text.data(), &pos), last(text.data() + text.size(), nullptr);
  Value::sax_parse(first, last, &finder);
  if (!finder.found) return "";
  return at(*finder.found);
}

// Indent -1 is compact. Invalid UTF-8 is replaced instead of thrown.
std::string write(const Value& v) { return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace); }

std::string unexpected(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Value::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case Value::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case Value::value_t::string:
      return "string " + Value(v.get<std::string>()).dump();
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// For example, key "a/b" under index 2 of the root gives "/2/a~1b".
std::string In::path() const {
  if (!parent_) return "";
  std::string escaped;
  if (is_index_) {
    escaped = std::to_string(index_);
  } else {
    for (char c : key_) {
      if (c == '~') escaped += "~0";
      else if (c == '/') escaped += "~1";
      else escaped += c;
    }
  }
  return parent_->path() + "/" + escaped;
}

void In::fail(std::string message) const { throw ReadError{std::move(message), path()}; }

void In::fail_type(std::string_view expected) const {
  fail("invalid type: " + unexpected(v_) + ", expected " + std::string(expected));
}

const Value& In::object() const {
  if (!v_.is_object()) fail_type("a map");
  return v_;
}

const Value& In::array() const {
  if (!v_.is_array()) fail_type("a sequence");
  return v_;
}

// On a node that is not an object, this fails with a type error through object().
bool In::has(std::string_view key) const {
  const Value& o = object();
  return o.find(std::string(key)) != o.end();
}

// The child keeps a pointer to this cursor, so this cursor must outlive it.
In In::at(std::string_view key) const {
  const Value& o = object();
  auto it = o.find(std::string(key));
  if (it == o.end()) fail("missing field `" + std::string(key) + "`");
  return In(*it, this, key);
}

namespace detail {
// For example, i64 for int64_t or u8 for uint8_t.
std::string int_expectation(bool is_signed, int bits) { return fmt::format("{}{}", is_signed ? 'i' : 'u', bits); }
}  // namespace detail

}  // namespace common::json

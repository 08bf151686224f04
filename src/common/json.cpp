#include "common/json.hpp"
#include "common/error.hpp"

#include <iterator>
#include <unordered_set>

#include <fmt/format.h>

namespace common::json {
namespace {

struct Position {
  size_t line = 1;
  size_t column = 0;
};

// Feeds the parser one character at a time while counting lines and columns,
// so that the SAX handler knows where in the text each event happened.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, Position* pos) : p_(p), pos_(pos) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    if (pos_) {
      if (*p_ == '\n') {
        ++pos_->line;
        pos_->column = 0;
      } else {
        ++pos_->column;
      }
    }
    ++p_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

 private:
  const char* p_ = nullptr;
  Position* pos_ = nullptr;
};

std::string at(const Position& p) { return fmt::format(" at line {} column {}", p.line, p.column); }

// The parser's own message without its "[json.exception…] parse error at …: " prefix.
std::string parse_message(const std::string& what) {
  auto colon = what.find(": ");
  std::string m = colon == std::string::npos ? what : what.substr(colon + 2);
  auto last = m.find("; last read:");
  if (last != std::string::npos) m.resize(last);
  return m;
}

class DomBuilder : public nlohmann::json_sax<Value> {
 public:
  explicit DomBuilder(const Position* pos) : pos_(pos) {}

  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool v) override { return put(Value(v)); }
  bool number_integer(number_integer_t v) override { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Value(v)); }
  bool string(string_t& v) override { return put(Value(std::move(v))); }
  bool binary(binary_t&) override { return put(Value(nullptr)); }
  bool start_object(std::size_t) override {
    if (too_deep()) return false;
    Value* v = place(Value::object());
    stack_.push_back(v);
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second) {
      error_ = "duplicate field `" + k + "`" + at(*pos_);
      return false;
    }
    pending_key_ = k;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (too_deep()) return false;
    stack_.push_back(place(Value::array()));
    keys_.emplace_back();
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = parse_message(ex.what()) + at(*pos_);
    return false;
  }

  Value root;
  std::string error_;

 private:
  bool put(Value v) {
    place(std::move(v));
    return true;
  }
  // Stops the parse at the first container past the bound, so a deeper value
  // is never built (and a refused text costs no more than its first levels).
  bool too_deep() {
    if (stack_.size() < kMaxDepth) return false;
    error_ = fmt::format("JSON nests deeper than {} levels", kMaxDepth) + at(*pos_);
    return true;
  }
  Value* place(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    auto& slot = parent[pending_key_];
    slot = std::move(v);
    return &slot;
  }

  const Position* pos_;
  std::vector<Value*> stack_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string pending_key_;
};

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
  bool key(string_t& k) override {
    frames_.back().key = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  std::optional<Position> found;

 private:
  struct Frame {
    std::string path;
    bool array;
    size_t index = 0;
    std::string key;
  };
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
  bool scalar(bool lookahead = false) {
    if (child_path() == target_) {
      found = *pos_;
      if (lookahead && found->column > 0) --found->column;
      return false;
    }
    return true;
  }
  bool open(bool array) {
    frames_.push_back(Frame{child_path(), array, 0, {}});
    return true;
  }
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
  Position pos;
  DomBuilder builder(&pos);
  CountingIterator first(text.data(), &pos), last(text.data() + text.size(), nullptr);
  bool ok = Value::sax_parse(first, last, &builder);
  if (!ok) {
    if (builder.error_.empty()) builder.error_ = "invalid JSON" + at(pos);
    return std::unexpected(builder.error_);
  }
  return std::move(builder.root);
}

std::string position_of(std::string_view text, const std::string& pointer) {
  Position pos;
  PointerFinder finder(&pos, pointer);
  CountingIterator first(text.data(), &pos), last(text.data() + text.size(), nullptr);
  Value::sax_parse(first, last, &finder);
  if (!finder.found) return "";
  return at(*finder.found);
}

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

bool In::has(std::string_view key) const {
  const Value& o = object();
  return o.find(std::string(key)) != o.end();
}

In In::at(std::string_view key) const {
  const Value& o = object();
  auto it = o.find(std::string(key));
  if (it == o.end()) fail("missing field `" + std::string(key) + "`");
  return In(*it, this, key);
}

namespace detail {
std::string int_expectation(bool is_signed, int bits) { return fmt::format("{}{}", is_signed ? 'i' : 'u', bits); }
}  // namespace detail

}  // namespace common::json

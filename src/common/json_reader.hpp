// The one strict reader of JSON text, for any value type of the JSON library:
// common::json::Value keeps its keys in order, and the sidecar's requests hash
// theirs so that a request with a hundred thousand keys reads in time
// proportional to its length. json::parse is this reader with its defaults.
//
// By default the text is refused at the first repeated key or container past
// the depth bound. A reader that must still answer such a text (the sidecar
// names the request it refuses by the id inside it) asks for the problem to
// be reported beside the value instead:
//
//   auto read = json::read<Request>(line, {.problems = json::Problems::Report});
//   if (!read) ...                      // not JSON at all
//   if (read->problem) ...              // JSON, but refused; read->value holds what was read
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/json.hpp"

namespace common::json {

// A repeated key, or a container nested past the bound, in text that is
// JSON otherwise.
struct Problem {
  enum class Kind { RepeatedKey, TooDeep };
  Kind kind;
  std::string key;      // the repeated key; empty for TooDeep
  std::string message;  // the refusal parse gives, with its position
};

enum class Problems {
  Refuse,  // the text is refused with the first problem's message
  Report,  // read on: a repeated key keeps its first value, a container past
           // the bound is left out (its key holds null), and the first
           // problem comes back beside the value
};

struct ReadOptions {
  size_t max_depth = kMaxDepth;  // "{}" is one level
  Problems problems = Problems::Refuse;
};

template <class V>
struct ReadValue {
  V value;
  std::optional<Problem> problem;  // only with Problems::Report
};

namespace detail {

struct Position {
  size_t line = 1;
  size_t column = 0;
};

// " at line L column C".
std::string at(const Position& p);
// The parser's own message without its "[json.exception…] parse error at …: "
// prefix and its "; last read" tail.
std::string parse_message(const std::string& what);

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

template <class V>
class Builder : public nlohmann::json_sax<V> {
 public:
  using typename nlohmann::json_sax<V>::number_integer_t;
  using typename nlohmann::json_sax<V>::number_unsigned_t;
  using typename nlohmann::json_sax<V>::number_float_t;
  using typename nlohmann::json_sax<V>::string_t;
  using typename nlohmann::json_sax<V>::binary_t;

  Builder(const Position* pos, const ReadOptions& options) : pos_(pos), options_(options) {}

  bool null() override { return put(V(nullptr)); }
  bool boolean(bool v) override { return put(V(v)); }
  bool number_integer(number_integer_t v) override { return put(V(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(V(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(V(v)); }
  bool string(string_t& v) override { return put(V(std::move(v))); }
  bool binary(binary_t&) override { return put(V(nullptr)); }
  bool start_object(std::size_t) override { return open(V::object()); }
  bool start_array(std::size_t) override { return open(V::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (skipped_ > 0) return true;
    if (!keys_.back().insert(k).second) {
      if (!report({Problem::Kind::RepeatedKey, k, "duplicate field `" + k + "`" + at(*pos_)})) return false;
      // The first value stays; the repeated one is read past, unbuilt.
      drop_next_ = true;
      return true;
    }
    pending_ = &(*stack_.back())[k];
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = parse_message(ex.what()) + at(*pos_);
    return false;
  }

  V root;
  std::optional<Problem> problem;
  std::string error_;

 private:
  // Refusing stops the parse at once, so a refused text costs no more than
  // its part up to the problem.
  bool report(Problem p) {
    if (options_.problems == Problems::Refuse) {
      error_ = std::move(p.message);
      return false;
    }
    if (!problem) problem = std::move(p);
    return true;
  }
  V* place(V v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    V& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *pending_ = std::move(v);
    return pending_;
  }
  bool put(V v) {
    if (skipped_ == 0 && !std::exchange(drop_next_, false)) place(std::move(v));
    return true;
  }
  // A container past the bound is never built, so a text nested a million
  // deep costs neither memory nor recursion; the library's copy, comparison
  // and writing of a value recurse once per level.
  bool open(V v) {
    if (skipped_ > 0 || std::exchange(drop_next_, false)) {
      ++skipped_;
      return true;
    }
    if (stack_.size() >= options_.max_depth) {
      if (!report({Problem::Kind::TooDeep, "",
                   "JSON nests deeper than " + std::to_string(options_.max_depth) + " levels" + at(*pos_)}))
        return false;
      skipped_ = 1;
      return true;
    }
    stack_.push_back(place(std::move(v)));
    keys_.emplace_back();
    return true;
  }
  bool close() {
    if (skipped_ > 0) {
      --skipped_;
    } else {
      stack_.pop_back();
      keys_.pop_back();
    }
    return true;
  }

  const Position* pos_;
  ReadOptions options_;
  std::vector<V*> stack_;
  // The keys of each open object (the ordered value type has no fast lookup).
  std::vector<std::unordered_set<string_t>> keys_;
  V* pending_ = nullptr;
  bool drop_next_ = false;  // the value after a repeated key
  size_t skipped_ = 0;      // open containers being read past
};

}  // namespace detail

// Malformed text is refused with the parser's message and its position.
template <class V>
[[nodiscard]] Result<ReadValue<V>> read(std::string_view text, const ReadOptions& options = {}) {
  detail::Position pos;
  detail::Builder<V> builder(&pos, options);
  detail::CountingIterator first(text.data(), &pos), last(text.data() + text.size(), nullptr);
  if (!V::sax_parse(first, last, &builder)) {
    if (builder.error_.empty()) builder.error_ = "invalid JSON" + detail::at(pos);
    return std::unexpected(std::move(builder.error_));
  }
  return ReadValue<V>{std::move(builder.root), std::move(builder.problem)};
}

}  // namespace common::json

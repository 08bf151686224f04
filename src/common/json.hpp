// Records cross every boundary as JSON. Writers keep a fixed key order and
// write compactly; readers skip unknown keys but refuse repeated keys and
// missing required keys, with the position in the text where there is one.
//
// Reading a record:
//
//   struct Point { int64_t x; std::optional<std::string> label;
//     static Point read_json(const json::In& in) {
//       return {in.req<int64_t>("x"), in.maybe<std::string>("label")};
//     }
//     json::Value to_json() const { ... } };
//
//   common::Result<Point> p = json::from_text<Point>(text);
//
// `read_json` functions signal errors by throwing json::ReadError; only the
// entry points `from_text` and `from_value` call them, and those return the
// error as a value, so nothing escapes the reader.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace common::json {

using Value = nlohmann::ordered_json;

// Error thrown inside read_json functions; `path` is a JSON pointer to the
// node where it was found, so that a reader of text can name the position.
struct ReadError {
  std::string message;
  std::string path;
};

// The deepest nesting of objects and arrays a reader accepts ("{}" is one
// level). Real records stay far below it; the bound is what keeps a hostile
// text from reaching the library's copy, comparison and writing of a value,
// which recurse once per level and would run out of stack.
inline constexpr size_t kMaxDepth = 64;

// Strict parse: refuses a repeated key ("duplicate field `k` at line L column C"),
// nesting beyond kMaxDepth ("JSON nests deeper than 64 levels at line L column C",
// found while reading, before any value that deep exists) and malformed text
// (the parser's message with its position).
[[nodiscard]] common::Result<Value> parse(std::string_view text);

// Compact text; doubles are shortest round-trip ("50.0" for an integral
// double); invalid UTF-8 in strings is replaced rather than refused.
std::string write(const Value& v);

// serde-style wording of a value's kind for type errors: `integer \`5\``,
// `string "x"`, `map`, `sequence`, `null`, `boolean \`true\``, `floating point \`1.5\``.
std::string unexpected(const Value& v);

class In;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_std_array : std::false_type {};
template <class T, size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};

// A cursor on one node of a document being read. Cursors refer to their
// parent, so keep a parent alive while its children are in use (temporaries
// within one expression are fine).
class In {
 public:
  explicit In(const Value& v) : v_(v) {}
  In(const Value& v, const In* parent, std::string_view key) : v_(v), parent_(parent), key_(key) {}
  In(const Value& v, const In* parent, size_t index) : v_(v), parent_(parent), index_(index), is_index_(true) {}

  const Value& value() const { return v_; }
  std::string path() const;

  [[noreturn]] void fail(std::string message) const;
  [[noreturn]] void fail_type(std::string_view expected) const;

  bool is_null() const { return v_.is_null(); }
  bool has(std::string_view key) const;
  // Required key of an object: absent is "missing field `key`".
  In at(std::string_view key) const;

  template <class T>
  T as() const;

  // Required field.
  template <class T>
  T req(std::string_view key) const {
    return at(key).template as<T>();
  }
  // Absent or null gives nothing.
  template <class T>
  std::optional<T> maybe(std::string_view key) const {
    const Value& o = object();
    auto it = o.find(std::string(key));
    if (it == o.end() || it->is_null()) return std::nullopt;
    return In(*it, this, key).template as<T>();
  }
  // Absent gives the default; present must have the right type.
  template <class T>
  T opt(std::string_view key, T def) const {
    const Value& o = object();
    auto it = o.find(std::string(key));
    if (it == o.end()) return def;
    return In(*it, this, key).template as<T>();
  }

  const Value& object() const;
  const Value& array() const;
  size_t size() const { return array().size(); }
  In operator[](size_t i) const { return In(array()[i], this, i); }

 private:
  const Value& v_;
  const In* parent_ = nullptr;
  std::string_view key_;
  size_t index_ = 0;
  bool is_index_ = false;
};

namespace detail {
// An enumeration stored as a word: its namespace declares
// `E read_word(const json::In&, std::type_identity<E>)` and `std::string write_word(E)`.
template <class T>
concept Word = std::is_enum_v<T> && requires(const In& in, const T& t) {
  { read_word(in, std::type_identity<T>{}) } -> std::same_as<T>;
  { write_word(t) } -> std::convertible_to<std::string>;
};
template <class T>
concept Readable = requires(const In& in) {
  { T::read_json(in) } -> std::same_as<T>;
};
template <class T>
concept Writable = requires(const T& t) {
  { t.to_json() } -> std::convertible_to<Value>;
};
std::string int_expectation(bool is_signed, int bits);
}  // namespace detail

template <class T>
T In::as() const {
  if constexpr (is_optional<T>::value) {
    if (v_.is_null()) return std::nullopt;
    return as<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v_.is_boolean()) fail_type("a boolean");
    return v_.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v_.is_string()) fail_type("a string");
    return v_.get<std::string>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v_.is_number()) fail_type("f64");
    return static_cast<T>(v_.get<double>());
  } else if constexpr (std::is_integral_v<T>) {
    const std::string expectation = detail::int_expectation(std::is_signed_v<T>, sizeof(T) * 8);
    if (v_.is_number_unsigned()) {
      auto u = v_.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        fail("invalid value: integer `" + std::to_string(u) + "`, expected " + expectation);
      return static_cast<T>(u);
    }
    if (v_.is_number_integer()) {
      auto s = v_.get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        // Text never gives a signed non-negative number, but a value built in
        // memory from a signed C++ integer does: its value is what counts.
        if (s < 0 || static_cast<uint64_t>(s) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          fail("invalid value: integer `" + std::to_string(s) + "`, expected " + expectation);
      } else {
        if (s < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            s > static_cast<int64_t>(std::numeric_limits<T>::max()))
          fail("invalid value: integer `" + std::to_string(s) + "`, expected " + expectation);
      }
      return static_cast<T>(s);
    }
    fail_type(expectation);
  } else if constexpr (std::is_same_v<T, Value>) {
    return v_;
  } else if constexpr (detail::Word<T>) {
    return read_word(*this, std::type_identity<T>{});
  } else if constexpr (is_vector<T>::value) {
    const Value& a = array();
    T out;
    out.reserve(a.size());
    for (size_t i = 0; i < a.size(); ++i) out.push_back(In(a[i], this, i).template as<typename T::value_type>());
    return out;
  } else if constexpr (is_std_array<T>::value) {
    const Value& a = array();
    T out{};
    if (a.size() != out.size())
      fail("invalid length " + std::to_string(a.size()) + ", expected an array of length " +
           std::to_string(out.size()));
    for (size_t i = 0; i < out.size(); ++i) out[i] = In(a[i], this, i).template as<typename T::value_type>();
    return out;
  } else if constexpr (is_string_map<T>::value) {
    const Value& o = object();
    T out;
    for (auto it = o.begin(); it != o.end(); ++it)
      out.emplace(it.key(), In(it.value(), this, it.key()).template as<typename T::mapped_type>());
    return out;
  } else {
    static_assert(detail::Readable<T>, "type has no static read_json(const json::In&)");
    return T::read_json(*this);
  }
}

// Reading entry points: the error is the reader's message, and for text
// " at line L column C" of the node where it was found.
template <class T>
[[nodiscard]] common::Result<T> from_value(const Value& v) {
  try {
    return In(v).as<T>();
  } catch (const ReadError& e) {
    return std::unexpected(e.message);
  }
}

std::string position_of(std::string_view text, const std::string& pointer);

template <class T>
[[nodiscard]] common::Result<T> from_text(std::string_view text) {
  auto v = parse(text);
  NORVALE_TRY(v);
  try {
    return In(*v).as<T>();
  } catch (const ReadError& e) {
    return std::unexpected(e.message + position_of(text, e.path));
  }
}

// Writing: to_json of a type, of optionals (null), vectors and arrays
// (arrays), maps keyed by text (objects in key order).
template <class T>
Value to_value(const T& t) {
  if constexpr (is_optional<T>::value) {
    if (!t) return Value(nullptr);
    return to_value(*t);
  } else if constexpr (is_vector<T>::value || is_std_array<T>::value) {
    Value a = Value::array();
    for (const auto& e : t) a.push_back(to_value(e));
    return a;
  } else if constexpr (is_string_map<T>::value) {
    Value o = Value::object();
    for (const auto& [key, e] : t) o[key] = to_value(e);
    return o;
  } else if constexpr (detail::Writable<T>) {
    return t.to_json();
  } else if constexpr (detail::Word<T>) {
    return Value(write_word(t));
  } else {
    return Value(t);
  }
}

template <class T>
std::string to_text(const T& t) {
  return write(to_value(t));
}

// A record's keys, each bound to its member, in the order they are written:
// one table serves both the reader and the writer, so the two cannot drift.
//
//   Required       an optional member reads an absent or null key as none and
//                  writes none as null; any other member's key must be there.
//   Defaulted      the key may be absent, leaving the member as constructed.
//   KeyRequired    the key must be there even for an optional member, whose
//                  value may still be null.
//   OmitWhenEmpty  written only when the member holds something (an optional
//                  with a value, a non-empty container); read as Defaulted.
enum class Presence : uint8_t { Required, Defaulted, KeyRequired, OmitWhenEmpty };

template <class S, class T>
struct Field {
  std::string_view key;
  T S::*member;
  Presence presence = Presence::Required;
};

// A key whose value has a form of its own (a record kept as an array, a list
// kept as a sorted set): `read` and `write` convert it, and an optional
// member applies them to the value it holds.
template <class S, class T, class V>
struct Coded {
  std::string_view key;
  T S::*member;
  V (*read)(const In&);
  Value (*write)(const V&);
  Presence presence = Presence::Required;
};

namespace detail {

template <class T>
struct held {
  using type = T;
};
template <class T>
struct held<std::optional<T>> {
  using type = T;
};

template <class T, class Read>
void read_key(const In& in, std::string_view key, Presence presence, T& member, Read read) {
  const Value& o = in.object();
  auto it = o.find(std::string(key));
  const bool absent = it == o.end();
  const bool may_be_absent = presence == Presence::Defaulted || presence == Presence::OmitWhenEmpty ||
                             (is_optional<T>::value && presence != Presence::KeyRequired);
  if (absent && !may_be_absent) {
    member = read(in.at(key));  // fails: the key is missing
    return;
  }
  if constexpr (is_optional<T>::value) {
    if (absent || it->is_null()) {
      member = std::nullopt;
      return;
    }
  } else if (absent) {
    return;
  }
  member = read(In(*it, &in, key));
}

template <class T, class Write>
void write_key(Value& v, std::string_view key, Presence presence, const T& member, Write write) {
  if (presence == Presence::OmitWhenEmpty) {
    if constexpr (is_optional<T>::value) {
      if (!member) return;
    } else if constexpr (requires { member.empty(); }) {
      if (member.empty()) return;
    }
  }
  if constexpr (is_optional<T>::value)
    v[std::string(key)] = member ? write(*member) : Value(nullptr);
  else
    v[std::string(key)] = write(member);
}

template <class S, class T>
void read_one(const In& in, S& record, const Field<S, T>& f) {
  using V = typename held<T>::type;
  read_key(in, f.key, f.presence, record.*f.member, [](const In& i) { return i.template as<V>(); });
}
template <class S, class T, class V>
void read_one(const In& in, S& record, const Coded<S, T, V>& f) {
  read_key(in, f.key, f.presence, record.*f.member, f.read);
}
template <class S, class T>
void write_one(Value& v, const S& record, const Field<S, T>& f) {
  using V = typename held<T>::type;
  write_key(v, f.key, f.presence, record.*f.member, [](const V& e) { return to_value(e); });
}
template <class S, class T, class V>
void write_one(Value& v, const S& record, const Coded<S, T, V>& f) {
  write_key(v, f.key, f.presence, record.*f.member, f.write);
}

}  // namespace detail

template <class S, class Table>
void read_fields(const In& in, S& record, const Table& table) {
  std::apply([&](const auto&... f) { (detail::read_one(in, record, f), ...); }, table);
}

// A record read from its table out of an object; anything else fails with
// "invalid type: …, expected struct {name}".
template <class S, class Table>
S read_struct(const In& in, std::string_view name, const Table& table) {
  if (!in.value().is_object()) in.fail_type("struct " + std::string(name));
  S record;
  read_fields(in, record, table);
  return record;
}

// Adds the record's keys to an object that may hold other keys already.
template <class S, class Table>
void write_fields_into(Value& object, const S& record, const Table& table) {
  std::apply([&](const auto&... f) { (detail::write_one(object, record, f), ...); }, table);
}

template <class S, class Table>
Value write_fields(const S& record, const Table& table) {
  Value v = Value::object();
  write_fields_into(v, record, table);
  return v;
}

// The table's keys in order, e.g. for a reader that refuses any other key.
template <class Table>
constexpr auto keys_of(const Table& table) {
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, table);
}

}  // namespace common::json

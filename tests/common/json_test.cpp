/*
 * Checks the JSON layer from both sides. Records are read through In accessors, with from_text
 * naming the field and the text position in every error. Parse keeps nesting within kMaxDepth
 * before it recurses. In Report mode, read keeps reading past a repeated key or too-deep value,
 * noting only the first problem. The writer is shown keeping key order and short doubles. A field
 * table drives reading and writing of one record under several presence rules.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/json_reader.hpp"

namespace {

// status and size are required, note may be absent (left as nullopt), and parts defaults to empty.
// to_json writes all four keys, with an empty note written as null.
struct Item {
  std::string status;
  int64_t size = 0;
  std::optional<std::string> note;
  std::vector<uint32_t> parts;
  static Item read_json(const common::json::In& in) {
    return {in.req<std::string>("status"), in.req<int64_t>("size"), in.maybe<std::string>("note"),
            in.opt<std::vector<uint32_t>>("parts", {})};
  }
  common::json::Value to_json() const {
    common::json::Value v = common::json::Value::object();
    v["status"] = status;
    v["size"] = size;
    v["note"] = common::json::to_value(note);
    v["parts"] = common::json::to_value(parts);
    return v;
  }
};

// Nests Items in an array, so an element's error carries the element's own position.
struct Holder {
  std::vector<Item> items;
  static Holder read_json(const common::json::In& in) { return {in.req<std::vector<Item>>("items")}; }
};

// The unknown key extra is skipped whole even though it holds an array.
TEST(JsonReader, ReadsAndSkipsUnknownKeys) {
  auto r = common::json::from_text<Item>(R"({"status":"OK","size":5,"extra":[1,2],"parts":[1]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, "OK");
  EXPECT_EQ(r->size, 5);
  EXPECT_FALSE(r->note);
  EXPECT_EQ(r->parts, std::vector<uint32_t>{1});
}

TEST(JsonReader, ErrorsNameTheFieldAndPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{\"size\":5}", "missing field `status` at line 1 column 10"},
      {"{\"status\":\"A\",\n\"status\":\"B\",\"size\":1}", "duplicate field `status` at line 2 column 8"},
      {"{\"status\":1,\"size\":1}", "invalid type: integer `1`, expected a string at line 1 column 11"},
      {"{\"status\":\"A\",\"size\":1,\"parts\":[-1]}", "invalid value: integer `-1`, expected u32 at line 1 column 34"},
      {"{\"status\":\"A\",\"size\":\"1\"}", "invalid type: string \"1\", expected i64 at line 1 column 24"},
  };
  for (const auto& c : cases) {
    auto r = common::json::from_text<Item>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(JsonReader, NestedErrorsPointIntoArrays) {
  auto r = common::json::from_text<Holder>("{\"items\":[{\"status\":\"A\",\"size\":1},\n{\"size\":2}]}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "missing field `status` at line 2 column 10");
  // A Value read through from_value has no text behind it, so the same error comes without a
  // position.
  auto v = common::json::parse("{\"items\":[{\"size\":2}]}");
  ASSERT_TRUE(v);
  auto r2 = common::json::from_value<Holder>(*v);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "missing field `status`");
}

TEST(JsonReader, MalformedTextIsRefused) {
  // The cases cover an unclosed object, a missing value, text after a complete value and empty
  // input. Each error must still name a position.
  for (const char* t : {"{", "{\"a\":}", "[1,2] x", ""}) {
    auto r = common::json::parse(t);
    EXPECT_FALSE(r) << t;
    if (!r) {
      EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
    }
  }
}

// `depth` nested containers around a number: arrays, objects keyed "a", or
// the two in turn, with the given text after the innermost value.
std::string nested(size_t depth, char kind, std::string_view tail = "") {
  // For '*', even levels are arrays and odd ones objects, so the outermost is an array:
  // nested(2,'*') gives [{"a":1}]. close is built outside-in and then reversed.
  std::string open, close;
  for (size_t i = 0; i < depth; ++i) {
    const bool object = kind == '{' || (kind == '*' && i % 2 == 1);
    open += object ? "{\"a\":" : "[";
    close += object ? '}' : ']';
  }
  std::reverse(close.begin(), close.end());
  return open + "1" + std::string(tail) + close;
}

// A level is one character as an array and five as {"a": in an object. The 65th level therefore
// opens at column 65, or 5*64+1=321, or 32*(1+5)+1=193 when the two alternate. Depth 100000
// reports the same column, so parsing stops at the first level too many.
TEST(JsonReader, NestingIsBoundedBeforeAnythingRecurses) {
  struct Case {
    size_t depth;
    char kind;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {1, '[', ""},
      {common::json::kMaxDepth, '[', ""},
      {common::json::kMaxDepth, '{', ""},
      {common::json::kMaxDepth, '*', ""},
      {common::json::kMaxDepth + 1, '[', "JSON nests deeper than 64 levels at line 1 column 65"},
      {common::json::kMaxDepth + 1, '{', "JSON nests deeper than 64 levels at line 1 column 321"},
      {common::json::kMaxDepth + 1, '*', "JSON nests deeper than 64 levels at line 1 column 193"},
      {100'000, '[', "JSON nests deeper than 64 levels at line 1 column 65"},
      {100'000, '{', "JSON nests deeper than 64 levels at line 1 column 321"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + c.kind);
    const std::string text = nested(c.depth, c.kind);
    auto v = common::json::parse(text);
    if (*c.error == '\0') {
      ASSERT_TRUE(v) << v.error();
      // An accepted value must write back to identical text and copy equal to itself at the full
      // depth.
      EXPECT_EQ(common::json::write(*v), text) << "copied and written back whole";
      common::json::Value copy = *v;
      EXPECT_EQ(copy, *v);
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error(), c.error);
    }
  }
  // Unclosed, or with a fault further in: the depth is what is reported.
  EXPECT_EQ(common::json::parse(std::string(1'000'000, '[')).error(), "JSON nests deeper than 64 levels at line 1 column 65");
  // The malformed ",}" lies deeper than the limit, so the depth is reported first.
  EXPECT_EQ(common::json::parse(nested(200, '[', ",}")).error(), "JSON nests deeper than 64 levels at line 1 column 65");
}

// A deep stored record is refused at once by the record readers, with the
// position of the first level too many (no second pass over the text).
// Reporting reads on past a problem: what was read before and around it is
// kept, the first problem is named, and malformed text is still refused.
TEST(JsonReader, ReportedProblemsStandBesideTheValue) {
  using Kind = common::json::Problem::Kind;
  // Too deep under max_depth 3, a value in an object becomes null, while one in an array is left
  // out. Reading then goes on, keeping "z":[2]. After a problem, a later repeated key is dropped
  // without being named, as in case d. Depth 2 still admits [1,2], and truncated text stays
  // refused.
  struct Case {
    std::string text;
    size_t max_depth;
    const char* value;  // written back; empty when refused
    std::optional<Kind> problem;
    const char* detail;  // the repeated key, or the refusal
  };
  const std::vector<Case> cases = {
      {R"({"id":"a","k":1,"k":2,"z":3})", 64, R"({"id":"a","k":1,"z":3})", Kind::RepeatedKey, "k"},
      // The value after a repeated key is read past whole, repeats inside it too.
      {R"({"id":"b","k":1,"k":{"x":{"y":1,"y":2,"w":3}},"z":3})", 64, R"({"id":"b","k":1,"z":3})", Kind::RepeatedKey,
       "k"},
      {R"({"id":"c","k":[[[1]]],"z":[2]})", 3, R"({"id":"c","k":[[]],"z":[2]})", Kind::TooDeep, ""},
      {R"({"id":"d","k":{"a":{"b":{}}},"k":1})", 3, R"({"id":"d","k":{"a":{"b":null}}})", Kind::TooDeep, ""},
      {R"({"id":"e","k":[1,2]})", 2, R"({"id":"e","k":[1,2]})", std::nullopt, ""},
      {R"({"id":"f","k":1,"k":)", 64, "", std::nullopt,
       "syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal at line 1 column 20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = common::json::read<common::json::Value>(
        c.text, {.max_depth = c.max_depth, .problems = common::json::Problems::Report});
    if (*c.value == '\0') {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.detail);
      continue;
    }
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(common::json::write(read->value), c.value);
    ASSERT_EQ(read->problem.has_value(), c.problem.has_value());
    if (!c.problem) continue;
    EXPECT_EQ(read->problem->kind, *c.problem);
    EXPECT_EQ(read->problem->key, c.detail);
    // The same words parse refuses the text with.
    auto refused = common::json::read<common::json::Value>(c.text, {.max_depth = c.max_depth});
    ASSERT_FALSE(refused);
    EXPECT_EQ(read->problem->message, refused.error());
  }
  // Default parsing refuses repeats; column 10 is the closing quote of the second "k".
  EXPECT_EQ(common::json::parse(R"({"k":1,"k":2})").error(), "duplicate field `k` at line 1 column 10");
}

TEST(JsonReader, DeepRecordsAreRefusedWithTheirPosition) {
  // After {"items": (nine characters), the object is level 1, so the 64th bracket opens the 65th
  // level at column 73.
  const std::string deep = "{\"items\":" + nested(32'000, '[') + "}";
  auto r = common::json::from_text<Holder>(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "JSON nests deeper than 64 levels at line 1 column 73");
  // At the bound the record's own rules speak.
  auto within = common::json::from_text<Holder>("{\"items\":" + nested(common::json::kMaxDepth - 1, '[') + "}");
  ASSERT_FALSE(within);
  EXPECT_EQ(within.error(), "invalid type: sequence, expected a map at line 1 column 135");
}

// Keys keep insertion order b, a, c rather than being sorted. 50.0 keeps its fraction, and 1e21 is
// written as 1e+21.
TEST(JsonWriter, KeepsKeyOrderAndShortestDoubles) {
  Item it{"OK", 3, std::nullopt, {}};
  EXPECT_EQ(common::json::to_text(it), R"({"status":"OK","size":3,"note":null,"parts":[]})");
  common::json::Value v = common::json::Value::object();
  v["b"] = 50.0;
  v["a"] = 0.1;
  v["c"] = 1e21;
  EXPECT_EQ(common::json::write(v), R"({"b":50.0,"a":0.1,"c":1e+21})");
}

// A record read and written from one table, with every kind of presence and
// a key that keeps its own form (a point as a two-number array).
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};
// Reads the point as exactly two numbers; another length is refused, as the at:[1] case below
// shows.
Point read_point(const common::json::In& in) {
  auto a = in.as<std::array<double, 2>>();
  return {a[0], a[1]};
}
common::json::Value write_point(const Point& p) { return common::json::Value::array({p.x, p.y}); }

struct Tabled {
  std::string name;
  std::optional<std::string> note;
  uint32_t count = 7;
  std::optional<std::string> owner;
  std::map<std::string, std::string> tags;
  std::optional<Point> at;
  std::array<uint16_t, 3> gaps{1, 2, 3};
  bool operator==(const Tabled&) const = default;
};

// Each presence rule has its own outcome. A plain field like name must be present. count and gaps
// keep the record's defaults when absent but refuse null. owner's key must appear, with null
// allowed. tags is left out when empty and refuses null. at is read and written through the point
// functions.
constexpr auto kTabledFields = std::tuple{
    common::json::Field{"name", &Tabled::name},
    common::json::Field{"note", &Tabled::note},
    common::json::Field{"count", &Tabled::count, common::json::Presence::Defaulted},
    common::json::Field{"owner", &Tabled::owner, common::json::Presence::KeyRequired},
    common::json::Field{"tags", &Tabled::tags, common::json::Presence::OmitWhenEmpty},
    common::json::Coded{"at", &Tabled::at, read_point, write_point},
    common::json::Field{"gaps", &Tabled::gaps, common::json::Presence::Defaulted},
};

// Starts from a default Tabled, so Defaulted fields keep 7 and {1,2,3} when their keys are absent.
Tabled read_tabled(std::string_view text) {
  auto v = common::json::parse(text);
  EXPECT_TRUE(v) << text;
  Tabled t;
  common::json::read_fields(common::json::In(*v), t, kTabledFields);
  return t;
}

// read_fields reports a problem by throwing ReadError. An empty string means the record read
// cleanly.
std::string tabled_error(std::string_view text) {
  auto v = common::json::parse(text);
  EXPECT_TRUE(v) << text;
  try {
    Tabled t;
    common::json::read_fields(common::json::In(*v), t, kTabledFields);
  } catch (const common::json::ReadError& e) {
    return e.message;
  }
  return "";
}

TEST(JsonFieldTable, WritesEveryKindOfPresence) {
  // With tags empty and at unset, tags is left out entirely while at is written as null.
  Tabled t{"a", std::nullopt, 2, std::nullopt, {}, std::nullopt, {4, 8, 30}};
  EXPECT_EQ(common::json::write(common::json::write_fields(t, kTabledFields)),
            R"({"name":"a","note":null,"count":2,"owner":null,"at":null,"gaps":[4,8,30]})");
  t.tags = {{"z", "1"}, {"b", "2"}};
  t.at = Point{1.5, -2.0};
  t.owner = "me";
  // The map writes its keys sorted, b before z, and the point as a two-number array.
  EXPECT_EQ(common::json::write(common::json::write_fields(t, kTabledFields)),
            R"({"name":"a","note":null,"count":2,"owner":"me","tags":{"b":"2","z":"1"},"at":[1.5,-2.0],)"
            R"("gaps":[4,8,30]})");
  // What was written reads back as the same record.
  EXPECT_EQ(read_tabled(common::json::write(common::json::write_fields(t, kTabledFields))), t);
  // Keys added to an object that holds others already follow them.
  common::json::Value into = common::json::Value::object();
  into["first"] = 1;
  // Fields are appended after first, which stays the object's first key.
  common::json::write_fields_into(into, t, kTabledFields);
  EXPECT_EQ(into.begin().key(), "first");
  EXPECT_EQ(common::json::keys_of(kTabledFields)[4], "tags");
}

TEST(JsonFieldTable, ReadsAbsentAndNullKeysByTheirPresence) {
  Tabled least = read_tabled(R"({"name":"a","owner":null})");
  EXPECT_EQ(least, (Tabled{"a", std::nullopt, 7, std::nullopt, {}, std::nullopt, {1, 2, 3}}));
  Tabled nulls = read_tabled(R"({"name":"a","note":null,"owner":"o","at":null,"tags":{"k":"v"}})");
  EXPECT_EQ(nulls.owner, "o");
  EXPECT_EQ(nulls.tags.at("k"), "v");

  struct Case {
    const char* text;
    const char* error;
  };
  // These errors carry no position, since they are read from an already parsed Value.
  const Case cases[] = {
      {R"({"owner":null})", "missing field `name`"},
      {R"({"name":"a"})", "missing field `owner`"},
      {R"({"name":"a","owner":null,"count":null})", "invalid type: null, expected u32"},
      {R"({"name":"a","owner":null,"gaps":[1,2]})", "invalid length 2, expected an array of length 3"},
      {R"({"name":"a","owner":null,"at":[1]})", "invalid length 1, expected an array of length 2"},
      {R"({"name":"a","owner":null,"tags":null})", "invalid type: null, expected a map"},
      {R"([1])", "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) EXPECT_EQ(tabled_error(c.text), c.error) << c.text;
}

TEST(JsonWriter, InvalidUtf8IsReplaced) {
  // The invalid byte is written as the UTF-8 form of U+FFFD.
  common::json::Value v = std::string("a\xff");
  EXPECT_EQ(common::json::write(v), "\"a\xEF\xBF\xBD\"");
}

}  // namespace

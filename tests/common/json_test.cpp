#include <gtest/gtest.h>

#include "common/json.hpp"

namespace {

struct Item {
  std::string status;
  int64_t size = 0;
  std::optional<std::string> note;
  std::vector<uint32_t> parts;
  static Item read_json(const json::In& in) {
    return {in.req<std::string>("status"), in.req<int64_t>("size"), in.maybe<std::string>("note"),
            in.opt<std::vector<uint32_t>>("parts", {})};
  }
  json::Value to_json() const {
    json::Value v = json::Value::object();
    v["status"] = status;
    v["size"] = size;
    v["note"] = json::to_value(note);
    v["parts"] = json::to_value(parts);
    return v;
  }
};

struct Holder {
  std::vector<Item> items;
  static Holder read_json(const json::In& in) { return {in.req<std::vector<Item>>("items")}; }
};

TEST(JsonReader, ReadsAndSkipsUnknownKeys) {
  auto r = json::from_text<Item>(R"({"status":"OK","size":5,"extra":[1,2],"parts":[1]})");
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
    auto r = json::from_text<Item>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(JsonReader, NestedErrorsPointIntoArrays) {
  auto r = json::from_text<Holder>("{\"items\":[{\"status\":\"A\",\"size\":1},\n{\"size\":2}]}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "missing field `status` at line 2 column 10");
  auto v = json::parse("{\"items\":[{\"size\":2}]}");
  ASSERT_TRUE(v);
  auto r2 = json::from_value<Holder>(*v);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "missing field `status`");
}

TEST(JsonReader, MalformedTextIsRefused) {
  for (const char* t : {"{", "{\"a\":}", "[1,2] x", ""}) {
    auto r = json::parse(t);
    EXPECT_FALSE(r) << t;
    if (!r) {
      EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
    }
  }
}

TEST(JsonWriter, KeepsKeyOrderAndShortestDoubles) {
  Item it{"OK", 3, std::nullopt, {}};
  EXPECT_EQ(json::to_text(it), R"({"status":"OK","size":3,"note":null,"parts":[]})");
  json::Value v = json::Value::object();
  v["b"] = 50.0;
  v["a"] = 0.1;
  v["c"] = 1e21;
  EXPECT_EQ(json::write(v), R"({"b":50.0,"a":0.1,"c":1e+21})");
}

TEST(JsonWriter, InvalidUtf8IsReplaced) {
  json::Value v = std::string("a\xff");
  EXPECT_EQ(json::write(v), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
